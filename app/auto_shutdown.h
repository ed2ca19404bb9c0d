#pragma once
// Switching the computer off after the batch: the five-minute countdown
// window and the power-off behind an interface.
//
// The real power-off asks logind over the system bus, interactively, so
// inhibitors (another program's unsaved work, a running update) and the
// desktop's authorisation rules apply; it never forces. Tests and the CLI use a
// fake: nothing in the test programs may switch the machine off.
//
// Threads: main thread only.
#include <functional>
#include <memory>
#include <string>

#include "app/forms.h"

class QLabel;
class QTimer;

namespace pelk::app {

struct TPowerOffResult {
  bool Ok = false;
  std::string Message;  // why it was refused; empty when accepted
};

class TShutdown {
 public:
  virtual ~TShutdown() = default;
  // Asks for a power-off; `done` runs on the main thread once the answer is in
  // (for the real one, after the user answered any authorisation prompt).
  virtual void PowerOff(std::function<void(TPowerOffResult)> done) = 0;
};

// logind's Manager.PowerOff(interactive = true) on the system bus.
class TLogindShutdown final : public TShutdown {
 public:
  void PowerOff(std::function<void(TPowerOffResult)> done) override;
};

// The countdown's once-a-second tick; tests drive a fake one.
class TCountdownClock {
 public:
  virtual ~TCountdownClock() = default;
  virtual void Start(std::function<void()> tick) = 0;
  virtual void Stop() = 0;
};
std::unique_ptr<TCountdownClock> MakeTimerClock();  // a QTimer of 1000 ms

class TAutoShutdownForm : public TReelcastGradientFormWithOKButton {
  Q_OBJECT
 public:
  static constexpr int kCountdownSeconds = 300;

  explicit TAutoShutdownForm(QWidget* owner, std::unique_ptr<TCountdownClock> clock = MakeTimerClock());
  ~TAutoShutdownForm() override;

  void ApplyLanguage() override;
  int Remaining() const { return remaining_; }

  // One second passed: the label counts down; at zero the window ends with
  // QDialog::Accepted (shut down). The button and closing end it with Rejected.
  void tmrCountdownTimer();

  QLabel* lAutoShutdownMessage1;
  QLabel* lCountdown;

 private:
  void ShowRemaining();

  std::unique_ptr<TCountdownClock> clock_;
  int remaining_ = kCountdownSeconds;
};

// "MM:SS" of the remaining seconds.
std::string FormatCountdown(int seconds);

// What the batch's owner offers the shutdown: whether jobs run (a job may have
// been added during the five minutes) and saving the batch and the settings,
// which the power-off would otherwise lose.
class TAutoShutdownHost {
 public:
  virtual ~TAutoShutdownHost() = default;
  virtual bool AnythingRunning() = 0;
  virtual void SaveState() = 0;
};

enum class TAutoShutdownOutcome { Cancelled, StillRunning, Requested };

// After the countdown window ended with `modalResult`: when it ran out and
// nothing runs, saves the state and asks for the power-off; a refusal is shown
// in a message box when it arrives.
TAutoShutdownOutcome FinishAutoShutdown(int modalResult, QWidget* owner, TAutoShutdownHost& host, TShutdown& shutdown);

// The whole sequence at the end of a batch: brings the program to the front,
// runs the countdown window modally, then FinishAutoShutdown.
TAutoShutdownOutcome RunAutoShutdown(QWidget* owner, TAutoShutdownHost& host, TShutdown& shutdown,
                                     std::unique_ptr<TCountdownClock> clock = MakeTimerClock());

}  // namespace pelk::app
