#pragma once
// The one seam across threads. Workers never touch the job list or a window:
// they hand closures to the main thread. Capture values, never references to
// rows or records: the row may be gone by the time the closure runs.
//
//   Post   - queued; the worker goes on at once.
//   Invoke - the worker waits until the main thread has run the closure; runs
//            inline when called on the main thread itself.
//
// An implementation provides Post and IsMainThread only; Invoke is built on
// Post here, so every implementation waits, gives up and carries exceptions
// back the same way. An implementation that stops running posts (shutdown)
// must destroy the closures it drops: that is how a waiting Invoke learns the
// closure will never run.
//
// The Qt application implements this over its event loop; PlainDispatcher below
// serves the CLI and the tests.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <stop_token>
#include <thread>

namespace pelk {

class Dispatcher {
 public:
  virtual ~Dispatcher() = default;
  // Any thread. After shutdown the closure is destroyed without running.
  virtual void Post(std::function<void()> fn) = 0;
  virtual bool IsMainThread() const = 0;

  // Any thread. True once the closure has run; an exception it throws comes
  // back out of Invoke on the calling thread. False (closure not run) when the
  // dispatcher drops it at shutdown, so a worker never waits for a loop that
  // will not come back.
  bool Invoke(std::function<void()> fn);
  // The same, and false as soon as `stop` is requested while the closure still
  // waits in the queue (it will not run later). A closure already running on
  // the main thread is waited for: it ends by itself. This is the form every
  // worker uses, so the main thread can stop and join a worker that waits for
  // it without running its loop.
  bool Invoke(std::function<void()> fn, std::stop_token stop);
};

// A plain loop: the thread that creates it is the main thread.
class PlainDispatcher final : public Dispatcher {
 public:
  PlainDispatcher();
  ~PlainDispatcher() override;
  PlainDispatcher(const PlainDispatcher&) = delete;
  PlainDispatcher& operator=(const PlainDispatcher&) = delete;

  void Post(std::function<void()> fn) override;
  bool IsMainThread() const override { return std::this_thread::get_id() == main_; }

  // Main thread. Runs queued closures until `done()` holds (checked after each
  // one) or the timeout passes; returns done(). A closure may post more work.
  bool RunUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout);
  // Main thread. Runs what is queued now, without waiting.
  void RunPending();
  // Any thread. Closures queued and not yet taken.
  std::size_t Pending() const;
  // Main thread. Drops what is queued and every later post, which releases the
  // workers waiting in Invoke. Called by the destructor.
  void Shutdown();

 private:
  bool RunOne(std::unique_lock<std::mutex>& lock);

  const std::thread::id main_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  bool shut_ = false;
};

}  // namespace pelk
