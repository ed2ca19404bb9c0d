#include "core/worker.h"

#include <exception>

namespace pelk {

void TPauseGate::Pause() {
  std::lock_guard lock(mutex_);
  paused_ = true;
}

void TPauseGate::Resume() {
  {
    std::lock_guard lock(mutex_);
    paused_ = false;
  }
  opened_.notify_all();
}

bool TPauseGate::IsPaused() const {
  std::lock_guard lock(mutex_);
  return paused_;
}

bool TPauseGate::Wait(std::stop_token stop) {
  std::unique_lock lock(mutex_);
  // The stop-aware wait registers a callback that wakes it, so a stop request
  // that lands between the test and the sleep is not missed.
  opened_.wait(lock, stop, [&] { return !paused_; });
  return !stop.stop_requested();
}

bool TProgressThrottle::ShouldReport(int percent, std::chrono::steady_clock::time_point now) {
  const bool due = interval_ != kPercentOnly && now - lastSent_ >= interval_;
  if (percent == lastPercent_ && !due) return false;
  lastPercent_ = percent;
  lastSent_ = now;
  return true;
}

TWorker::TWorker(Dispatcher& dispatcher) : dispatcher_(dispatcher), link_(std::make_shared<TLink>()) {}

TWorker::~TWorker() {
  link_->alive = false;  // reports still queued find no one
  StopAndJoin();
}

void TWorker::Start() {
  if (started_.exchange(true)) return;
  // The body takes the worker's own stop source, not the jthread's: a stop
  // requested before Start must not be lost.
  thread_ = std::jthread([this] { Body(); });
}

void TWorker::RequestStop() { stop_.request_stop(); }

void TWorker::Join() {
  if (thread_.joinable()) thread_.join();
}

void TWorker::StopAndJoin() {
  RequestStop();
  Join();
}

void TWorker::ReportFailure(const std::string&) {}

void TWorker::Post(std::function<void()> fn) {
  dispatcher_.Post([link = link_, fn = std::move(fn)] {
    if (link->alive) fn();
  });
}

bool TWorker::Invoke(std::function<void()> fn) {
  return dispatcher_.Invoke(
      [link = link_, fn = std::move(fn)] {
        if (link->alive) fn();
      },
      stop_.get_token());
}

void TWorker::Body() {
  // An exception leaving a thread ends the process: every failure becomes
  // the worker's own error report.
  try {
    Execute(stop_.get_token());
  } catch (const std::exception& e) {
    try {
      ReportFailure(e.what());
    } catch (...) {
    }
  } catch (...) {
    try {
      ReportFailure("Unexpected failure");
    } catch (...) {
    }
  }
  finished_ = true;
  Post([this] { Ended(); });
}

}  // namespace pelk
