#pragma once
// The base under every worker thread (download, job, conversion, update).
//
// One worker is one unit of work on its own std::jthread. Its stop token is
// the only cancel flag: it reaches the transfer, the script runner and the
// child process the body drives, and it opens the pause gate. Reports reach
// the main thread through the dispatcher; the owner token drops the ones
// still queued when the worker object is destroyed, so closures may capture
// `this`.
//
// Threads: construct, Start, Join and destroy on the main thread; RequestStop,
// Pause and Resume from any thread. Execute runs on the worker thread; Ended
// runs on the main thread after every report the body posted.
//
// A derived class whose Execute uses its own members calls StopAndJoin() in
// its own destructor: the base destructor runs after those members are gone.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>

#include "core/dispatcher.h"

namespace pelk {

// Where a paused worker waits. Resume and stop both open it.
class TPauseGate {
 public:
  // Any thread.
  void Pause();
  void Resume();
  bool IsPaused() const;
  // The waiting thread. Blocks while paused; false once `stop` is requested
  // (before or while waiting), true when it may go on.
  bool Wait(std::stop_token stop);

 private:
  mutable std::mutex mutex_;
  std::condition_variable_any opened_;
  bool paused_ = false;
};

// Progress coalescing of one unit of work: a report goes out when the percent
// moves, or when `interval` has passed since the last one (never, with
// kPercentOnly). One thread calls it.
class TProgressThrottle {
 public:
  static constexpr std::chrono::milliseconds kPercentOnly = std::chrono::milliseconds::max();
  explicit TProgressThrottle(std::chrono::milliseconds interval = std::chrono::milliseconds(250))
      : interval_(interval) {}
  bool ShouldReport(int percent, std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());

 private:
  std::chrono::milliseconds interval_;
  int lastPercent_ = -1;
  std::chrono::steady_clock::time_point lastSent_{};
};

class TWorker {
 public:
  virtual ~TWorker();
  TWorker(const TWorker&) = delete;
  TWorker& operator=(const TWorker&) = delete;

  // Main thread. Starts the body; once only, later calls do nothing.
  void Start();
  // Any thread. Asks the body to stop; opens the pause gate and releases a
  // wait in Invoke.
  void RequestStop();
  bool StopRequested() const { return stop_.stop_requested(); }
  // Any thread. Cooperative: the body waits at its next WaitWhilePaused.
  void Pause() { gate_->Pause(); }
  void Resume() { gate_->Resume(); }
  bool IsPaused() const { return gate_->IsPaused(); }
  // The one pause gate of this unit of work, to hand down like the stop
  // token: whatever the body drives (a resolution, a transfer) waits at it.
  const std::shared_ptr<TPauseGate>& PauseGate() const { return gate_; }
  bool Started() const { return started_; }
  // True once the body has returned (Ended may still be queued).
  bool Finished() const { return finished_; }
  // Main thread. Waits for the body to return; never deadlocks on a body that
  // waits in Invoke once stop was requested. Safe to call more than once.
  void Join();
  // Main thread. RequestStop, then Join.
  void StopAndJoin();

 protected:
  explicit TWorker(Dispatcher& dispatcher);

  // Worker thread. The unit of work.
  virtual void Execute(std::stop_token stop) = 0;
  // Worker thread, when Execute let an exception escape: report it as the
  // worker's own error. The default does nothing.
  virtual void ReportFailure(const std::string& message);
  // Main thread, last of all the worker's reports; not called when the
  // worker object was destroyed first.
  virtual void Ended() {}

  // Worker thread (or any). Queues fn for the main thread; dropped when the
  // worker object is destroyed before it runs.
  void Post(std::function<void()> fn);
  // Worker thread. Runs fn on the main thread and waits; false when stop was
  // requested first or the dispatcher shut down. fn's exception comes back.
  bool Invoke(std::function<void()> fn);
  // Worker thread. Waits while paused; false once stop is requested.
  bool WaitWhilePaused() { return gate_->Wait(stop_.get_token()); }
  std::stop_token StopToken() const { return stop_.get_token(); }
  Dispatcher& GetDispatcher() const { return dispatcher_; }

 private:
  // The owner token. `alive` is written and read on the main thread only.
  struct TLink {
    bool alive = true;
  };
  void Body();

  Dispatcher& dispatcher_;
  std::shared_ptr<TLink> link_;
  std::stop_source stop_;
  std::shared_ptr<TPauseGate> gate_ = std::make_shared<TPauseGate>();
  std::atomic<bool> started_{false};
  std::atomic<bool> finished_{false};
  std::jthread thread_;
};

}  // namespace pelk
