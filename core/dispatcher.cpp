#include "core/dispatcher.h"

#include <algorithm>
#include <exception>
#include <memory>

namespace pelk {
namespace {

// The promise between a waiting worker and the closure it queued. The state
// moves once out of kQueued: to kRunning when the main thread takes the
// closure, or to kAbandoned when the worker gives up first; whichever comes
// first under the mutex decides, so an abandoned closure never runs late.
struct TInvokeCall {
  enum State { kQueued, kRunning, kDone, kDropped, kAbandoned };
  std::mutex m;
  std::condition_variable_any cv;
  State state = kQueued;
  std::exception_ptr error;

  void Finish() {
    {
      std::lock_guard lock(m);
      state = kDone;
    }
    cv.notify_all();
  }
};

// Runs the call on the main thread. Its destructor reports a closure that was
// dropped unrun, whatever the dispatcher's reason was.
class TInvokeClosure {
 public:
  TInvokeClosure(std::shared_ptr<TInvokeCall> call, std::function<void()> fn)
      : call_(std::move(call)), fn_(std::move(fn)) {}
  TInvokeClosure(TInvokeClosure&& other) noexcept = default;
  TInvokeClosure(const TInvokeClosure&) = delete;
  TInvokeClosure& operator=(const TInvokeClosure&) = delete;
  TInvokeClosure& operator=(TInvokeClosure&&) = delete;
  ~TInvokeClosure() {
    if (!call_) return;
    {
      std::lock_guard lock(call_->m);
      if (call_->state != TInvokeCall::kQueued) return;
      call_->state = TInvokeCall::kDropped;
    }
    call_->cv.notify_all();
  }

  void operator()() {
    auto call = std::move(call_);
    {
      std::lock_guard lock(call->m);
      if (call->state != TInvokeCall::kQueued) return;  // the worker gave up
      call->state = TInvokeCall::kRunning;
    }
    try {
      fn_();
    } catch (...) {
      call->error = std::current_exception();  // read by the worker after kDone
    }
    call->Finish();
  }

 private:
  std::shared_ptr<TInvokeCall> call_;
  std::function<void()> fn_;
};

bool RunInvoke(Dispatcher& d, std::function<void()> fn, std::stop_token stop) {
  if (d.IsMainThread()) {
    if (stop.stop_requested()) return false;
    fn();
    return true;
  }
  auto call = std::make_shared<TInvokeCall>();
  // std::function needs a copyable target; the shared holder keeps the
  // closure move-only in spirit and single-shot in fact.
  auto closure = std::make_shared<TInvokeClosure>(call, std::move(fn));
  d.Post([closure]() { (*closure)(); });
  closure.reset();  // from here only the queue owns it: dropping the post destroys it

  std::unique_lock lock(call->m);
  call->cv.wait(lock, stop, [&] { return call->state == TInvokeCall::kDone || call->state == TInvokeCall::kDropped; });
  if (call->state == TInvokeCall::kQueued) {
    call->state = TInvokeCall::kAbandoned;  // stop requested before the main thread took it
    return false;
  }
  if (call->state == TInvokeCall::kRunning) {
    // Stop came while the closure runs on the main thread; it ends by itself.
    call->cv.wait(lock, [&] { return call->state == TInvokeCall::kDone; });
  }
  if (call->state == TInvokeCall::kDropped) return false;
  // Take the exception out under the lock: the main thread may drop the last
  // reference to the call after this, and must not be the one to free the
  // exception object the worker is still reading.
  const std::exception_ptr error = std::move(call->error);
  lock.unlock();
  if (error) std::rethrow_exception(error);
  return true;
}

}  // namespace

bool Dispatcher::Invoke(std::function<void()> fn) { return RunInvoke(*this, std::move(fn), std::stop_token{}); }

bool Dispatcher::Invoke(std::function<void()> fn, std::stop_token stop) {
  return RunInvoke(*this, std::move(fn), std::move(stop));
}

PlainDispatcher::PlainDispatcher() : main_(std::this_thread::get_id()) {}

PlainDispatcher::~PlainDispatcher() { Shutdown(); }

void PlainDispatcher::Post(std::function<void()> fn) {
  {
    std::lock_guard lock(mutex_);
    if (shut_) return;  // fn is destroyed on return, outside the lock
    queue_.push_back(std::move(fn));
  }
  wake_.notify_all();
}

std::size_t PlainDispatcher::Pending() const {
  std::lock_guard lock(mutex_);
  return queue_.size();
}

bool PlainDispatcher::RunOne(std::unique_lock<std::mutex>& lock) {
  if (queue_.empty()) return false;
  auto fn = std::move(queue_.front());
  queue_.pop_front();
  lock.unlock();
  fn();
  fn = nullptr;  // release captures before relocking
  lock.lock();
  return true;
}

void PlainDispatcher::RunPending() {
  std::unique_lock lock(mutex_);
  for (std::size_t n = queue_.size(); n > 0 && RunOne(lock); --n) {
  }
}

bool PlainDispatcher::RunUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::unique_lock lock(mutex_);
  for (;;) {
    lock.unlock();
    if (done()) return true;
    lock.lock();
    if (!RunOne(lock)) {
      // The condition may be changed by a worker without a post, so look again
      // every few milliseconds rather than only when work arrives.
      const auto now = std::chrono::steady_clock::now();
      if (now >= deadline) {
        lock.unlock();
        return done();
      }
      wake_.wait_until(lock, std::min(deadline, now + std::chrono::milliseconds(5)), [&] { return !queue_.empty(); });
    }
  }
}

void PlainDispatcher::Shutdown() {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(mutex_);
    shut_ = true;
    dropped.swap(queue_);
  }
  // Destroying the dropped closures outside the lock wakes their Invoke callers.
}

}  // namespace pelk
