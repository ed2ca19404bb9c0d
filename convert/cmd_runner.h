#pragma once
// A small front on TRedirector: program, arguments and folder as fields,
// output as text events, run-and-wait and run-and-capture, pause, resume,
// stop and priority. Threads and delivery as TRedirector says: with a
// dispatcher the text events run on the main thread, without one on the
// thread waiting in WaitFor. Pause, Resume, Stop and the priority may come
// from any thread while the child runs. Destroying a runner kills its child.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "convert/redirector.h"

namespace pelk {

class TCmdRunner {
 public:
  explicit TCmdRunner(Dispatcher* dispatcher = nullptr);

  std::string ExePath;
  std::vector<std::string> Params;  // one element per argument
  std::string WorkDir;              // empty: ours
  using TTextEvent = std::function<void(TCmdRunner& sender, const std::string& text)>;
  TTextEvent OnStdOut;
  TTextEvent OnStdErr;

  // Starts and returns at once. Raises ERedirectorError.
  void Start();
  void WaitFor() { redirector_.WaitFor(); }
  bool WaitFor(std::chrono::milliseconds timeout) { return redirector_.WaitFor(timeout); }
  // Runs to the end and returns everything the chosen channel wrote (stderr
  // when `fromErrorOutput`); the other channel still reaches its event. A
  // child still running after `timeout` is stopped, and what it wrote so far
  // is returned.
  std::string RunAndCapture(bool fromErrorOutput,
                            std::chrono::milliseconds timeout = std::chrono::milliseconds::max());

  bool Pause() { return redirector_.Pause(); }
  bool Resume() { return redirector_.Resume(); }
  // Kills the child with exit code 4; a no-op when none runs.
  void Stop();

  std::int32_t Priority() const { return redirector_.Priority(); }
  void SetPriority(std::int32_t priority) { redirector_.SetPriority(priority); }
  bool IsRunning() const { return redirector_.Active(); }
  bool WasStopped() const { return redirector_.TerminatedByRequest(); }
  std::uint32_t ExitCode() const { return redirector_.ExitCode(); }
  std::string CommandLineText() const { return redirector_.CommandLineText(); }
  std::int64_t ProcessId() const { return redirector_.ProcessId(); }

  static constexpr std::uint32_t kStoppedExitCode = 4;

 private:
  enum class Capture { None, StdOut, StdErr };
  void Prepare();

  TRedirector redirector_;
  Capture capture_ = Capture::None;
  std::string captured_;
};

}  // namespace pelk
