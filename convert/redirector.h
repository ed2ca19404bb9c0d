#pragma once
// One child process with its output read as it arrives. The child gets
// /dev/null as stdin and no descriptor of ours; its stdout and stderr are
// pipes that a reader thread polls. It leads a process group of its own and
// is killed when the thread that called Execute ends (the program killed
// included).
//
// Threads: the owner's thread configures, calls Execute and waits in WaitFor.
// The output events and the end of the child are delivered in order, every
// block before the end:
//   - with a dispatcher, on the main thread through it; a WaitFor on the main
//     thread itself delivers them while it waits, so the main thread never
//     blocks on output only it could deliver;
//   - without one, on the thread waiting in WaitFor.
// Terminate, Pause, Resume and SetPriority may come from any thread.
// Failures raise ERedirectorError with the system's messages.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace pelk {

class Dispatcher;

enum TProcessPriority : std::int32_t {
  ppLow = -2,
  ppBelowNormal = -1,
  ppNormal = 0,
  ppAboveNormal = 1,
  ppHigh = 2,
  ppRealTime = 3,
};
// The nice value a priority stands for; anything out of range is normal (0).
int NiceValueFor(std::int32_t priority);

class ERedirectorError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TRedirector {
 public:
  explicit TRedirector(Dispatcher* dispatcher = nullptr);
  // Kills a running child, reaps it and closes its pipes; undelivered output
  // is dropped.
  ~TRedirector();
  TRedirector(const TRedirector&) = delete;
  TRedirector& operator=(const TRedirector&) = delete;

  using TDataEvent = std::function<void(TRedirector& sender, std::string_view bytes)>;
  TDataEvent OnStdOut;
  TDataEvent OnStdErr;
  bool MergeStdErr = false;

  // The program and its arguments, one element each; never joined into a
  // command string. While active only the same value may be set again (the
  // program and folder compared without regard to ASCII case).
  void SetExecutable(std::string path);
  void SetArguments(std::vector<std::string> arguments);
  void SetDirectory(std::string folder);
  const std::string& Executable() const { return executable_; }
  const std::vector<std::string>& Arguments() const { return arguments_; }
  const std::string& Directory() const { return directory_; }
  // For the log: the program and the arguments, each quoted when it holds a blank.
  std::string CommandLineText() const;

  // Stored; applied at once to a running child.
  void SetPriority(std::int32_t priority);
  std::int32_t Priority() const { return priority_.load(); }

  void Execute();
  // Kills the running child; its ExitCode becomes `exitCode`.
  void Terminate(std::uint32_t exitCode);
  // Returns once the child has ended and all its output has been delivered.
  void WaitFor();
  // As WaitFor, giving up after `timeout`; false then (the child still runs).
  bool WaitFor(std::chrono::milliseconds timeout);
  // Whole process stop and continue (SIGSTOP/SIGCONT); false without a child.
  bool Pause();
  bool Resume();

  bool Active() const { return active_.load(); }
  bool TerminatedByRequest() const { return terminatedByRequest_.load(); }
  // Of the last child: its code, 128 + signal when a signal ended it, or the
  // code given to Terminate.
  std::uint32_t ExitCode() const { return exitCode_.load(); }
  std::int64_t ProcessId() const;

 private:
  struct State;
  [[noreturn]] void Fail(const std::string& message);
  bool WaitUntil(std::chrono::steady_clock::time_point deadline);

  Dispatcher* dispatcher_;
  std::shared_ptr<State> state_;
  std::string executable_;
  std::vector<std::string> arguments_;
  std::string directory_;
  std::atomic<std::int32_t> priority_{ppNormal};
  std::atomic<bool> active_{false};
  std::atomic<bool> terminatedByRequest_{false};
  std::atomic<std::uint32_t> exitCode_{0};
  std::atomic<std::uint32_t> requestedExitCode_{0};
};

}  // namespace pelk
