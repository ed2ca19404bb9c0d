#pragma once
// One copy owns the batch list; later starts hand their commands to it.
//
// The owner holds an advisory lock on "<name>.lock" in the runtime folder
// ($XDG_RUNTIME_DIR) for its whole life and listens on "<name>.sock" beside
// it. The lock decides: two copies started together never both own, and a
// socket file left by a killed owner is removed by the next one that takes
// the lock. A second copy connects and sends one frame per command:
//
//   u32 id (1..6), u32 length, `length` bytes of UTF-8 text   (big-endian)
//
// and waits for one byte after each (kAckHandled or kAckRefused), so the
// owner takes the commands in order and "sent" means the owner has judged the
// command and put it in its command queue, which runs it in that order (at
// once, or after start-up). The answer never waits for the command itself: a
// command may open a confirmation box, and the rest must not be lost to a
// time-out meanwhile. Peers of
// another user are refused (the kernel's peer credentials), as are frames
// with another id, a text over kMaxCommandText or a text RefuseCommand rejects;
// a malformed frame ends the connection.
//
// This half is free of Qt: the launcher that hands a second start over uses
// it. The listening side is TInstanceServer (app/instance_channel.h).
//
// Threads: one thread per object; stateless functions anywhere.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/command_line.h"
#include "core/error.h"
#include "core/platform/file.h"

namespace pelk::app {

inline constexpr char kAckHandled = 0x06;
inline constexpr char kAckRefused = 0x15;

std::string EncodeFrame(std::uint32_t id, std::string_view text);

// Cuts frames out of a byte stream as they arrive.
class TFrameReader {
 public:
  enum class TState { NeedMore, Frame, Bad };
  void Feed(std::string_view bytes) { buffer_.append(bytes); }
  // Frame: `id` and `text` hold the next frame. Bad: an id outside 1..6 or a
  // length over the cap; the stream cannot be resynchronised.
  TState Next(std::uint32_t& id, std::string& text);

 private:
  std::string buffer_;
};

struct TInstancePaths {
  std::string LockFile;
  std::string Socket;
};
// "<folder>/<name>.lock" and "<folder>/<name>.sock".
TInstancePaths InstancePathsFor(const std::string& runtimeFolder, const std::string& name);
// The program's own: "Pelk.lock" and "Pelk.sock" in RuntimeFolder with a
// fallback under the user's cache folder. A copy is found by the program's
// name, as the window class names it on other systems, whatever the branding.
TInstancePaths ProgramInstancePaths();
// $XDG_RUNTIME_DIR when it is set and absolute; else `fallback` (a private
// folder of this user, created 0700), never a shared folder such as /tmp.
std::string RuntimeFolder(const std::string& fallback);

// The owner's lock. Plain POSIX, so a second copy decides before it builds
// anything of Qt.
class TInstanceLock {
 public:
  explicit TInstanceLock(TInstancePaths paths) : paths_(std::move(paths)) {}
  // Takes the lock without waiting; false when another copy holds it.
  bool TryLock(TError* error = nullptr);
  bool Held() const { return lock_.has_value(); }
  const TInstancePaths& Paths() const { return paths_; }

 private:
  TInstancePaths paths_;
  std::optional<platform::TFileLock> lock_;
};

enum class THandOver {
  NoOwner,   // this copy took the lock: it owns, and nothing was sent
  Sent,      // the owner took every command
  TimedOut,  // another copy holds the lock but did not accept or answer in time
  Refused,   // the owner refused a command; the later ones were not sent
};

struct THandOverOptions {
  std::chrono::milliseconds ConnectTimeout{5000};
  std::chrono::milliseconds AnswerTimeout{5000};
};

// The second copy's side. Takes the lock when nobody holds it (NoOwner: the
// caller owns from now on); else connects, retrying while the owner is still
// starting, and sends the commands one by one, each waiting for its answer.
// A copy started with "-instance" still sends when another copy owns.
// Without a lock (the launcher) it only connects: NoOwner when nobody listens.
THandOver HandOverToRunningCopy(const TInstancePaths& paths, TInstanceLock* lock,
                                const std::vector<TStartCommand>& commands, const THandOverOptions& options = {},
                                std::string* why = nullptr);

}  // namespace pelk::app
