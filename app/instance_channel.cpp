#include "app/instance_channel.h"

#include <memory>

#include <QLocalServer>
#include <QLocalSocket>

#include "core/debug_log.h"
#include "core/platform/peer.h"

namespace pelk::app {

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
    SetError(error, EADDRINUSE,
             "cannot listen on " + lock_.Paths().Socket + ": " + server_->errorString().toStdString());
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
        // Judged now, executed right after: the answer must not wait for a
        // command that opens a confirmation box, or the sender would time out
        // and drop the rest of its command line. Posted calls run in arrival
        // order, and the command queue keeps that order through nested loops.
        const TStartCommand command{static_cast<TCopyMessage>(id), text};
        const std::string why = RefuseCommand(command);
        if (!why.empty()) DebugLogFmt("Refused message {} from {}: {}", id, sender, why);
        socket->write(why.empty() ? &kAckHandled : &kAckRefused, 1);
        socket->flush();
        if (why.empty())
          QMetaObject::invokeMethod(
              this, [this, command, sender] { handler_(command, sender); }, Qt::QueuedConnection);
      }
    });
  }
}

}  // namespace pelk::app
