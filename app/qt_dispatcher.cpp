#include "app/qt_dispatcher.h"

#include <mutex>

#include <QCoreApplication>
#include <QObject>

namespace pelk::app {

struct TQtDispatcher::State {
  std::mutex mutex;
  bool shut = false;
  // Receives the queued calls on the main thread; its events are what
  // Shutdown drops (and deleting it drops them too).
  QObject context;
};

TQtDispatcher::TQtDispatcher() : main_(std::this_thread::get_id()), state_(std::make_shared<State>()) {}

TQtDispatcher::~TQtDispatcher() { Shutdown(); }

void TQtDispatcher::Post(std::function<void()> fn) {
  {
    std::lock_guard lock(state_->mutex);
    // Under the lock: Shutdown cannot drop the queue between the test and the post.
    if (!state_->shut) {
      QMetaObject::invokeMethod(&state_->context, std::move(fn), Qt::QueuedConnection);
      return;
    }
  }
  fn = nullptr;  // refused: destroyed here, outside the lock, never run
}

void TQtDispatcher::Shutdown() {
  {
    std::lock_guard lock(state_->mutex);
    if (state_->shut) return;
    state_->shut = true;
  }
  // Posted events addressed to the context are destroyed with their functors,
  // which releases every waiting Invoke. Outside the lock: a dropped closure's
  // captures may post again on their way out.
  QCoreApplication::removePostedEvents(&state_->context);
}

}  // namespace pelk::app
