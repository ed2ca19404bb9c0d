/*
 * Holds the client half of single-instance hand-over and the framing both halves share.
 * EncodeFrame and TFrameReader write and cut the id, length and text frames. ProgramInstancePaths
 * picks the lock and socket paths in the runtime folder. HandOverToRunningCopy either takes the
 * lock or connects to the owner's socket, then sends each command as a frame and waits for a
 * one-byte answer before sending the next.
 */
#include "app/hand_over.h"

#include <cstdlib>
#include <thread>

#include "core/platform/local_socket.h"

namespace pelk::app {
namespace {

void PutU32(std::string& out, std::uint32_t v) {
  // Most significant byte first: 0x00000102 becomes 00 00 01 02.
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((v >> shift) & 0xFF));
}

// Reads the first four bytes; the caller must supply at least four.
std::uint32_t GetU32(std::string_view in) {
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(in[static_cast<std::size_t>(i)]);
  return v;
}

}  // namespace

std::string EncodeFrame(std::uint32_t id, std::string_view text) {
  std::string out;
  out.reserve(8 + text.size());
  PutU32(out, id);
  PutU32(out, static_cast<std::uint32_t>(text.size()));
  // Worked: id 3 and text "ab" give 00 00 00 03 00 00 00 02 followed by 'a' 'b', ten bytes in all.
  out.append(text);
  return out;
}

TFrameReader::TState TFrameReader::Next(std::uint32_t& id, std::string& text) {
  if (buffer_.size() < 8) return TState::NeedMore;
  id = GetU32(buffer_);
  const std::uint32_t length = GetU32(std::string_view(buffer_).substr(4));
  // Judged from the header alone, so an oversize frame is never buffered whole.
  if (!CopyMessageFromNumber(id) || length > kMaxCommandText) return TState::Bad;
  // A partial frame stays buffered, and its header is read again on the next call.
  if (buffer_.size() < 8 + std::size_t{length}) return TState::NeedMore;
  text.assign(buffer_, 8, length);
  // Only this frame's bytes are removed; any bytes of the next frame stay for the next call.
  buffer_.erase(0, 8 + std::size_t{length});
  return TState::Frame;
}

TInstancePaths InstancePathsFor(const std::string& runtimeFolder, const std::string& name) {
  std::string base = runtimeFolder;
  // Adds a separator only when one is missing: "/run/x" and "/run/x/" both give "/run/x/Pelk.lock"
  // for the name "Pelk".
  if (!base.empty() && base.back() != '/') base += '/';
  return {base + name + ".lock", base + name + ".sock"};
}

TInstancePaths ProgramInstancePaths() {
  std::string cache;
  const char* xdgCache = std::getenv("XDG_CACHE_HOME");
  const char* home = std::getenv("HOME");
  // A relative XDG_CACHE_HOME or HOME is ignored, and the next choice is tried.
  if (xdgCache && xdgCache[0] == '/')
    cache = xdgCache;
  else if (home && home[0] == '/')
    cache = std::string(home) + "/.cache";
  else
    cache = platform::UserHomeFolder() + "/.cache";
  return InstancePathsFor(RuntimeFolder(cache + "/pelk-run"), "Pelk");
}

std::string RuntimeFolder(const std::string& fallback) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && runtime[0] == '/') return runtime;
  platform::MakeFolders(fallback, true);
  return fallback;
}

bool TInstanceLock::TryLock(TError* error) {
  // A lock already held is kept; a second call does not acquire again.
  if (lock_) return true;
  lock_ = platform::TFileLock::Acquire(paths_.LockFile, std::chrono::milliseconds(0), error);
  return lock_.has_value();
}

THandOver HandOverToRunningCopy(const TInstancePaths& paths, TInstanceLock* lock,
                                const std::vector<TStartCommand>& commands, const THandOverOptions& options,
                                std::string* why) {
  using TClock = std::chrono::steady_clock;
  const auto deadline = TClock::now() + options.ConnectTimeout;
  platform::TLocalStream stream;
  for (;;) {
    // The lock first: a copy that takes it owns, whoever else starts now.
    if (lock && lock->TryLock()) return THandOver::NoOwner;
    TError error;
    const auto result = stream.Connect(paths.Socket, &error);
    if (result == platform::TLocalStream::TConnect::Connected) break;
    if (!lock && result == platform::TLocalStream::TConnect::NoListener) return THandOver::NoOwner;
    // NoListener while the owner is still starting, Busy while its queue is
    // full; a plain failure will not mend itself.
    if (result == platform::TLocalStream::TConnect::Failed || TClock::now() >= deadline) {
      if (why) *why = "The running copy does not accept commands: " + error.Message;
      return THandOver::TimedOut;
    }
    // With the default ConnectTimeout of 5000 ms this allows at most about 500 rounds, each a lock
    // attempt followed by a connect.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  for (const TStartCommand& command : commands) {
    TError error;
    if (!stream.WriteAll(EncodeFrame(static_cast<std::uint32_t>(command.Id), command.Text), options.AnswerTimeout,
                         &error)) {
      if (why) *why = "The running copy does not answer: " + error.Message;
      return THandOver::TimedOut;
    }
    const auto answer = stream.ReadExact(1, options.AnswerTimeout, &error);
    if (!answer) {
      if (why) *why = "The running copy does not answer: " + error.Message;
      return THandOver::TimedOut;
    }
    // Any byte other than kAckHandled counts as a refusal, and the remaining commands are not
    // sent.
    if ((*answer)[0] != kAckHandled) {
      if (why) *why = "The running copy refused " + std::string(CopyMessageName(command.Id));
      return THandOver::Refused;
    }
  }
  return THandOver::Sent;
}

}  // namespace pelk::app
