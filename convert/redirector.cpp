#include "convert/redirector.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "core/ascii.h"
#include "core/dispatcher.h"
#include "core/platform/process.h"

namespace pelk {

int NiceValueFor(std::int32_t priority) {
  switch (priority) {
    case ppLow: return 19;
    case ppBelowNormal: return 10;
    case ppAboveNormal: return -5;
    case ppHigh: return -10;
    case ppRealTime: return -20;
    default: return 0;
  }
}

// One child's run. The reader thread only fills the queue; whoever delivers
// takes `delivery` for popping and raising together, so blocks reach the
// owner in the order they were read and the end comes last.
struct TRedirector::State {
  struct Event {
    enum Kind { StdOut, StdErr, End } kind;
    std::string data;
    int code = 0;
  };

  std::mutex mutex;
  std::condition_variable changed;
  std::deque<Event> queue;
  bool ended = false;  // the end has been delivered

  // Held while delivering; the owner clears `owner` under it when it goes away,
  // so a delivery closure that runs late raises nothing.
  std::recursive_mutex delivery;
  TRedirector* owner = nullptr;

  platform::TChildProcess child;
  std::thread reader;

  void Push(Event event, Dispatcher* dispatcher, const std::weak_ptr<State>& self) {
    {
      std::lock_guard lock(mutex);
      queue.push_back(std::move(event));
    }
    changed.notify_all();
    if (dispatcher) {
      dispatcher->Post([self] {
        if (auto s = self.lock()) s->Deliver();
      });
    }
  }

  void Deliver() {
    std::lock_guard hold(delivery);
    for (;;) {
      Event e;
      {
        std::lock_guard lock(mutex);
        if (queue.empty()) return;
        e = std::move(queue.front());
        queue.pop_front();
      }
      TRedirector* o = owner;
      if (e.kind == Event::End) {
        if (o) {
          o->exitCode_ = o->terminatedByRequest_ ? o->requestedExitCode_.load() : static_cast<std::uint32_t>(e.code);
          o->active_ = false;
        }
        {
          std::lock_guard lock(mutex);
          ended = true;
        }
        changed.notify_all();
        continue;
      }
      if (!o) continue;
      const auto& handler = e.kind == Event::StdOut ? o->OnStdOut : o->OnStdErr;
      if (handler) handler(*o, e.data);
    }
  }
};

TRedirector::TRedirector(Dispatcher* dispatcher) : dispatcher_(dispatcher) {}

TRedirector::~TRedirector() {
  if (!state_) return;
  {
    std::lock_guard hold(state_->delivery);
    state_->owner = nullptr;
  }
  state_->child.Kill();
  if (state_->reader.joinable()) state_->reader.join();
}

void TRedirector::Fail(const std::string& message) {
  if (Active() && state_) state_->child.Kill();
  throw ERedirectorError(message);
}

void TRedirector::SetExecutable(std::string path) {
  if (Active() && !EqualsNoCase(path, executable_)) Fail("Cannot change Commandline while process is active");
  executable_ = std::move(path);
}

void TRedirector::SetArguments(std::vector<std::string> arguments) {
  if (Active() && arguments != arguments_) Fail("Cannot change Commandline while process is active");
  arguments_ = std::move(arguments);
}

void TRedirector::SetDirectory(std::string folder) {
  if (Active() && !EqualsNoCase(folder, directory_)) Fail("Cannot change Directory while process is active");
  directory_ = std::move(folder);
}

std::string TRedirector::CommandLineText() const {
  std::string text;
  auto add = [&text](const std::string& part) {
    if (!text.empty()) text += ' ';
    if (part.empty() || part.find_first_of(" \t\"") != std::string::npos)
      text += '"' + part + '"';
    else
      text += part;
  };
  add(executable_);
  for (const auto& a : arguments_) add(a);
  return text;
}

void TRedirector::SetPriority(std::int32_t priority) {
  priority_ = priority;
  if (Active() && state_) state_->child.SetNice(NiceValueFor(priority));
}

std::int64_t TRedirector::ProcessId() const { return Active() && state_ ? state_->child.ProcessId() : 0; }

void TRedirector::Execute() {
  terminatedByRequest_ = false;
  if (Active()) Fail("Process is already active");
  if (TrimView(executable_).empty()) Fail("No commandline to run");
  if (state_ && state_->reader.joinable()) state_->reader.join();

  auto state = std::make_shared<State>();
  state->owner = this;
  platform::TSpawnOptions options;
  options.Argv.reserve(arguments_.size() + 1);
  options.Argv.push_back(executable_);
  options.Argv.insert(options.Argv.end(), arguments_.begin(), arguments_.end());
  options.WorkDir = directory_;
  options.OutputMode = platform::TSpawnOptions::Output::Pipes;
  options.MergeStdErr = MergeStdErr;
  // The converter must never outlive us: a killed program would leave it
  // writing on. Its own group lets a stop take whatever it started along.
  // The thread that starts it waits for its end (WaitFor, or the destructor's
  // kill), so the death signal never fires under a child still wanted.
  options.DieWithParent = true;
  options.OwnProcessGroup = true;
  TError error;
  if (!state->child.Start(options, &error))
    throw ERedirectorError("Error creating process : " + std::to_string(error.Code));
  if (priority_ != ppNormal) state->child.SetNice(NiceValueFor(priority_));

  active_ = true;
  state_ = state;
  state->reader = std::thread([s = state.get(), self = std::weak_ptr<State>(state), d = dispatcher_] {
    using Channel = platform::TChildProcess::Channel;
    auto sink = [&](Channel channel, std::string_view bytes) {
      s->Push({channel == Channel::StdOut ? State::Event::StdOut : State::Event::StdErr, std::string(bytes)}, d,
              self);
    };
    try {
      while (s->child.ReadOutput(sink, std::chrono::milliseconds(100))) {
      }
    } catch (...) {
      // Out of memory for a block: the child cannot be followed any more.
      s->child.Kill();
      s->child.Wait();
    }
    // The end follows every block in the queue, so nobody sees it early.
    s->Push({State::Event::End, {}, s->child.ExitCode().value_or(-1)}, d, self);
  });
}

void TRedirector::Terminate(std::uint32_t exitCode) {
  if (!Active() || !state_) Fail("Cannot Terminate an inactive process");
  requestedExitCode_ = exitCode;
  terminatedByRequest_ = true;
  state_->child.Kill();
}

bool TRedirector::Pause() { return Active() && state_ && state_->child.Stop(); }
bool TRedirector::Resume() { return Active() && state_ && state_->child.Continue(); }

void TRedirector::WaitFor() { WaitUntil(std::chrono::steady_clock::time_point::max()); }

bool TRedirector::WaitFor(std::chrono::milliseconds timeout) {
  return WaitUntil(std::chrono::steady_clock::now() + timeout);
}

bool TRedirector::WaitUntil(std::chrono::steady_clock::time_point deadline) {
  const auto s = state_;
  if (!s) return true;
  const bool deliverHere = dispatcher_ == nullptr || dispatcher_->IsMainThread();
  for (;;) {
    if (deliverHere) s->Deliver();
    std::unique_lock lock(s->mutex);
    if (s->ended) return true;
    if (deliverHere && !s->queue.empty()) continue;
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return false;
    s->changed.wait_until(lock, std::min(deadline, now + std::chrono::milliseconds(100)));
  }
}

}  // namespace pelk
