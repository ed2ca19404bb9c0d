/*
 * Wraps a TRedirector so that each output block goes either into a capture buffer or to the
 * runner's text events, depending on the routing set by the last call. Prepare copies the folder,
 * program and arguments onto the redirector before every start. RunAndCapture picks a channel,
 * runs the child, waits for it (stopping it after a timeout) and returns the buffer.
 */
#include "convert/cmd_runner.h"

namespace pelk {

TCmdRunner::TCmdRunner(Dispatcher* dispatcher) : redirector_(dispatcher) {
  // The redirector's block is only a view for the duration of the call, so the event gets its own
  // string.
  redirector_.OnStdOut = [this](TRedirector&, std::string_view bytes) {
    if (capture_ == Capture::StdOut)
      captured_.append(bytes);
    else if (OnStdOut)
      OnStdOut(*this, std::string(bytes));
  };
  redirector_.OnStdErr = [this](TRedirector&, std::string_view bytes) {
    if (capture_ == Capture::StdErr)
      captured_.append(bytes);
    else if (OnStdErr)
      OnStdErr(*this, std::string(bytes));
  };
}

void TCmdRunner::Prepare() {
  redirector_.SetDirectory(WorkDir);
  redirector_.SetExecutable(ExePath);
  redirector_.SetArguments(Params);
}

void TCmdRunner::Start() {
  Prepare();
  redirector_.Execute();
}

std::string TCmdRunner::RunAndCapture(bool fromErrorOutput, std::chrono::milliseconds timeout) {
  Prepare();
  captured_.clear();
  // The routing stays afterwards: capture runners serve one call.
  capture_ = fromErrorOutput ? Capture::StdErr : Capture::StdOut;
  redirector_.Execute();
  // With no deadline, waiting is left open-ended instead of adding max() to the current time.
  if (timeout == std::chrono::milliseconds::max()) {
    redirector_.WaitFor();
  } else if (!redirector_.WaitFor(timeout)) {
    Stop();
    // The second wait lets the end event through, so captured_ holds every block read before the
    // kill.
    redirector_.WaitFor();
  }
  return captured_;
}

void TCmdRunner::Stop() {
  // Terminate raises on an inactive process, so the no-op case is handled here.
  if (!redirector_.Active()) return;
  try {
    redirector_.Terminate(kStoppedExitCode);
  } catch (const ERedirectorError&) {
    // It ended on its own between the test and the kill.
  }
}

}  // namespace pelk
