#include "core/dispatcher.h"

#include <algorithm>
#include <memory>

namespace pelk {

PlainDispatcher::PlainDispatcher() : main_(std::this_thread::get_id()) {}

PlainDispatcher::~PlainDispatcher() { Shutdown(); }

void PlainDispatcher::Post(std::function<void()> fn) {
  {
    std::lock_guard lock(mutex_);
    if (shut_) return;
    queue_.push_back(std::move(fn));
  }
  wake_.notify_all();
}

bool PlainDispatcher::Invoke(std::function<void()> fn) {
  if (IsMainThread()) {
    fn();
    return true;
  }
  struct Waiter {
    std::mutex m;
    std::condition_variable cv;
    bool finished = false;
    bool ran = false;
  };
  auto waiter = std::make_shared<Waiter>();
  // The closure signals completion whether it ran or was dropped at shutdown:
  // the destructor of the wrapper runs in both cases.
  struct Signal {
    std::shared_ptr<Waiter> w;
    ~Signal() {
      if (!w) return;
      std::lock_guard l(w->m);
      w->finished = true;
      w->cv.notify_all();
    }
  };
  auto signal = std::make_shared<Signal>();
  signal->w = waiter;  // set after construction: a temporary Signal would signal on its own death
  {
    std::lock_guard lock(mutex_);
    if (shut_) return false;
    queue_.push_back([fn = std::move(fn), signal, waiter]() mutable {
      fn();
      std::lock_guard l(waiter->m);
      waiter->ran = true;
    });
  }
  signal.reset();  // now only the queued closure holds it
  wake_.notify_all();
  std::unique_lock l(waiter->m);
  waiter->cv.wait(l, [&] { return waiter->finished; });
  return waiter->ran;
}

bool PlainDispatcher::RunOne(std::unique_lock<std::mutex>& lock) {
  if (queue_.empty()) return false;
  auto fn = std::move(queue_.front());
  queue_.pop_front();
  lock.unlock();
  fn();
  fn = nullptr;  // release captures (and wake an Invoke) before relocking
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
      wake_.wait_until(lock, std::min(deadline, now + std::chrono::milliseconds(5)),
                       [&] { return !queue_.empty(); });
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
