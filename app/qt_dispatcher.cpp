#include "app/qt_dispatcher.h"

#include <condition_variable>
#include <mutex>

#include <QCoreApplication>
#include <QObject>

namespace pelk::app {

// Shared with every queued closure, so a closure that runs (or is dropped)
// after the dispatcher is gone finds the shut flag instead of a dead object.
struct TQtDispatcher::State {
  std::mutex mutex;
  bool shut = false;
  QObject context;  // lives on the main thread; deleting it drops queued calls
};

namespace {

// Wakes the Invoke caller whether the closure ran or was dropped: Qt destroys
// a queued functor it never calls when its context object dies.
struct TInvokeWaiter {
  std::mutex mutex;
  std::condition_variable wake;
  bool finished = false;
  bool ran = false;
};

struct TFinishOnDestroy {
  std::shared_ptr<TInvokeWaiter> waiter;
  TFinishOnDestroy(std::shared_ptr<TInvokeWaiter> w) : waiter(std::move(w)) {}
  TFinishOnDestroy(const TFinishOnDestroy&) = delete;
  TFinishOnDestroy& operator=(const TFinishOnDestroy&) = delete;
  ~TFinishOnDestroy() {
    std::lock_guard lock(waiter->mutex);
    waiter->finished = true;
    waiter->wake.notify_all();
  }
};

}  // namespace

TQtDispatcher::TQtDispatcher() : main_(std::this_thread::get_id()), state_(std::make_shared<State>()) {}

TQtDispatcher::~TQtDispatcher() { Shutdown(); }

void TQtDispatcher::Post(std::function<void()> fn) {
  std::lock_guard lock(state_->mutex);
  if (state_->shut) return;
  // Under the lock: Shutdown cannot delete the context between the test and the post.
  QMetaObject::invokeMethod(&state_->context, std::move(fn), Qt::QueuedConnection);
}

bool TQtDispatcher::Invoke(std::function<void()> fn) {
  if (IsMainThread()) {
    fn();
    return true;
  }
  auto waiter = std::make_shared<TInvokeWaiter>();
  {
    auto finish = std::make_shared<TFinishOnDestroy>(waiter);
    std::lock_guard lock(state_->mutex);
    if (state_->shut) return false;
    QMetaObject::invokeMethod(
        &state_->context,
        [fn = std::move(fn), finish, waiter]() {
          fn();
          std::lock_guard l(waiter->mutex);
          waiter->ran = true;
        },
        Qt::QueuedConnection);
  }
  std::unique_lock lock(waiter->mutex);
  waiter->wake.wait(lock, [&] { return waiter->finished; });
  return waiter->ran;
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
