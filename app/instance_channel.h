#pragma once
// The running copy's listening socket: later starts hand their commands over
// here (app/hand_over.h has the frames, the lock and the sender's side).
//
// Threads: main thread only; needs a running Qt event loop.
#include <functional>
#include <string>

#include <QObject>

#include "app/command_line.h"
#include "app/hand_over.h"

class QLocalServer;
class QLocalSocket;

namespace pelk::app {

// The owner's listening socket. Needs the lock held and a Qt event loop.
class TInstanceServer : public QObject {
  Q_OBJECT
 public:
  // Called for each accepted command, in arrival order, from the event loop
  // just after the sender has had its answer. `sender` is "PID: <n>" of the peer.
  using THandler = std::function<bool(const TStartCommand& command, const std::string& sender)>;

  TInstanceServer(const TInstanceLock& lock, THandler handler, QObject* parent = nullptr);
  ~TInstanceServer() override;

  // Removes a stale socket file (the lock shows its owner is gone) and
  // listens, reachable by this user only.
  bool Listen(TError* error = nullptr);

 private:
  void OnNewConnection();
  void OnReadyRead(QLocalSocket* socket);

  const TInstanceLock& lock_;
  THandler handler_;
  QLocalServer* server_ = nullptr;
};

}  // namespace pelk::app
