#pragma once
// The one seam across threads. Workers never touch the job list or a window:
// they hand closures to the main thread. Capture values, never references to
// rows or records: the row may be gone by the time the closure runs.
//
//   Post   - queued; the worker goes on at once.
//   Invoke - the worker waits until the main thread has run the closure; runs
//            inline when called on the main thread itself.
//
// The Qt application implements this over its event loop; PlainDispatcher below
// serves the CLI and the tests.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace pelk {

class Dispatcher {
 public:
  virtual ~Dispatcher() = default;
  // Any thread.
  virtual void Post(std::function<void()> fn) = 0;
  // Any thread. Returns false (closure not run) when the dispatcher is shutting
  // down, so a worker never waits for a loop that will not come back.
  virtual bool Invoke(std::function<void()> fn) = 0;
  virtual bool IsMainThread() const = 0;
};

// A plain loop: the thread that creates it is the main thread.
class PlainDispatcher final : public Dispatcher {
 public:
  PlainDispatcher();
  ~PlainDispatcher() override;
  PlainDispatcher(const PlainDispatcher&) = delete;
  PlainDispatcher& operator=(const PlainDispatcher&) = delete;

  void Post(std::function<void()> fn) override;
  bool Invoke(std::function<void()> fn) override;
  bool IsMainThread() const override { return std::this_thread::get_id() == main_; }

  // Main thread. Runs queued closures until `done()` holds (checked after each
  // one) or the timeout passes; returns done(). A closure may post more work.
  bool RunUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout);
  // Main thread. Runs what is queued now, without waiting.
  void RunPending();
  // Main thread. Refuses further Invoke calls and releases the waiting ones;
  // queued posts are dropped. Called by the destructor.
  void Shutdown();

 private:
  bool RunOne(std::unique_lock<std::mutex>& lock);

  const std::thread::id main_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  bool shut_ = false;
};

}  // namespace pelk
