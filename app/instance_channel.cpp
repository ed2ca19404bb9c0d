#include "app/instance_channel.h"

#include <cstdlib>
#include <thread>

#include <QLocalServer>
#include <QLocalSocket>

#include "core/debug_log.h"
#include "core/platform/local_socket.h"
#include "core/platform/peer.h"

namespace pelk::app {
namespace {

void PutU32(std::string& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((v >> shift) & 0xFF));
}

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
  out.append(text);
  return out;
}

TFrameReader::TState TFrameReader::Next(std::uint32_t& id, std::string& text) {
  if (buffer_.size() < 8) return TState::NeedMore;
  id = GetU32(buffer_);
  const std::uint32_t length = GetU32(std::string_view(buffer_).substr(4));
  // Judged from the header alone, so an oversize frame is never buffered whole.
  if (!CopyMessageFromNumber(id) || length > kMaxCommandText) return TState::Bad;
  if (buffer_.size() < 8 + std::size_t{length}) return TState::NeedMore;
  text.assign(buffer_, 8, length);
  buffer_.erase(0, 8 + std::size_t{length});
  return TState::Frame;
}

TInstancePaths InstancePathsFor(const std::string& runtimeFolder, const std::string& name) {
  std::string base = runtimeFolder;
  if (!base.empty() && base.back() != '/') base += '/';
  return {base + name + ".lock", base + name + ".sock"};
}

std::string RuntimeFolder(const std::string& fallback) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && runtime[0] == '/') return runtime;
  platform::MakeFolders(fallback, true);
  return fallback;
}

bool TInstanceLock::TryLock(TError* error) {
  if (lock_) return true;
  lock_ = platform::TFileLock::Acquire(paths_.LockFile, std::chrono::milliseconds(0), error);
  return lock_.has_value();
}

TInstanceServer::TInstanceServer(const TInstanceLock& lock, THandler handler, QObject* parent)
    : QObject(parent), lock_(lock), handler_(std::move(handler)) {}

TInstanceServer::~TInstanceServer() {
  if (server_) server_->close();
}

bool TInstanceServer::Listen(TError* error) {
  if (!lock_.Held()) {
    SetError(error, EPERM, "the instance lock is not held");
    return false;
  }
  const QString name = QString::fromStdString(lock_.Paths().Socket);
  // Only a killed owner leaves the file behind: we hold the lock it held.
  QLocalServer::removeServer(name);
  server_ = new QLocalServer(this);
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  connect(server_, &QLocalServer::newConnection, this, &TInstanceServer::OnNewConnection);
  if (!server_->listen(name)) {
    SetError(error, EADDRINUSE, "cannot listen on " + lock_.Paths().Socket + ": " + server_->errorString().toStdString());
    return false;
  }
  return true;
}

void TInstanceServer::OnNewConnection() {
  while (QLocalSocket* socket = server_->nextPendingConnection()) {
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    const auto peer = platform::PeerCredentials(static_cast<int>(socket->socketDescriptor()));
    if (!peer || peer->UserId != platform::CurrentUserId()) {
      DebugLogFmt("Refused a connection from another user ({})", peer ? std::to_string(peer->UserId) : "unknown");
      socket->abort();
      socket->deleteLater();
      continue;
    }
    auto reader = std::make_shared<TFrameReader>();
    const std::string sender = "PID: " + std::to_string(peer->ProcessId);
    connect(socket, &QLocalSocket::readyRead, this, [this, socket, reader, sender] {
      reader->Feed(socket->readAll().toStdString());
      std::uint32_t id = 0;
      std::string text;
      for (;;) {
        const TFrameReader::TState state = reader->Next(id, text);
        if (state == TFrameReader::TState::NeedMore) return;
        if (state == TFrameReader::TState::Bad) {
          DebugLogFmt("Refused a malformed message from {}", sender);
          socket->write(&kAckRefused, 1);
          socket->disconnectFromServer();
          return;
        }
        const bool handled = handler_(TStartCommand{static_cast<TCopyMessage>(id), text}, sender);
        // The socket may have gone while a command ran a nested event loop.
        if (socket->state() != QLocalSocket::ConnectedState) return;
        socket->write(handled ? &kAckHandled : &kAckRefused, 1);
        socket->flush();
      }
    });
  }
}

THandOver HandOverToRunningCopy(TInstanceLock& lock, const std::vector<TStartCommand>& commands,
                                const THandOverOptions& options, std::string* why) {
  using TClock = std::chrono::steady_clock;
  const auto deadline = TClock::now() + options.ConnectTimeout;
  platform::TLocalStream stream;
  for (;;) {
    // The lock first: a copy that takes it owns, whoever else starts now.
    if (lock.TryLock()) return THandOver::NoOwner;
    TError error;
    const auto result = stream.Connect(lock.Paths().Socket, &error);
    if (result == platform::TLocalStream::TConnect::Connected) break;
    // NoListener while the owner is still starting, Busy while its queue is
    // full; a plain failure will not mend itself.
    if (result == platform::TLocalStream::TConnect::Failed || TClock::now() >= deadline) {
      if (why) *why = "The running copy does not accept commands: " + error.Message;
      return THandOver::TimedOut;
    }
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
    if ((*answer)[0] != kAckHandled) {
      if (why) *why = "The running copy refused " + std::string(CopyMessageName(command.Id));
      return THandOver::Refused;
    }
  }
  return THandOver::Sent;
}

}  // namespace pelk::app
