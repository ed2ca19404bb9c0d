/*
 * Runs the end-of-batch power-off in three steps. A modal window counts down from
 * kCountdownSeconds on an injected clock: reaching zero ends it Accepted, while its only button
 * ends it Rejected. FinishAutoShutdown then checks the host for running jobs, saves its state and
 * asks TShutdown for the power-off. The answer comes back later through a callback that only
 * reports a refusal. MakeTimerClock supplies the real clock: a QTimer that ticks once a second.
 */
#include "app/auto_shutdown.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <fmt/format.h>

#include "app/message_dlg.h"
#include "core/debug_log.h"

namespace pelk::app {
namespace {

class TTimerClock final : public TCountdownClock {
 public:
  TTimerClock() { timer_.setInterval(1000); }
  void Start(std::function<void()> tick) override {
    // A second Start drops the earlier tick, so one timeout never runs two callbacks.
    QObject::disconnect(&timer_, nullptr, nullptr, nullptr);
    QObject::connect(&timer_, &QTimer::timeout, std::move(tick));
    timer_.start();
  }
  void Stop() override { timer_.stop(); }

 private:
  QTimer timer_;
};

}  // namespace

std::unique_ptr<TCountdownClock> MakeTimerClock() { return std::make_unique<TTimerClock>(); }

void TLogindShutdown::PowerOff(std::function<void(TPowerOffResult)> done) {
  QDBusMessage call = QDBusMessage::createMethodCall("org.freedesktop.login1", "/org/freedesktop/login1",
                                                     "org.freedesktop.login1.Manager", "PowerOff");
  call << true;  // interactive: the user may be asked to authorise
  // Interactive authorisation may wait for the user far longer than the bus's
  // default time-out; the answer arrives asynchronously, the window stays alive.
  call.setInteractiveAuthorizationAllowed(true);
  // Allows 10 × 60 × 1000 = 600000 ms, ten minutes, for the answer; the watcher lives on the heap
  // until its handler deletes it.
  auto* watcher = new QDBusPendingCallWatcher(QDBusConnection::systemBus().asyncCall(call, 10 * 60 * 1000));
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, [done = std::move(done)](QDBusPendingCallWatcher* w) {
    const QDBusPendingReply<> reply = *w;
    // Deleted later, after the reply has already been copied out of it.
    w->deleteLater();
    TPowerOffResult result;
    result.Ok = !reply.isError();
    if (!result.Ok) result.Message = reply.error().message().toStdString();
    done(std::move(result));
  });
}

std::string FormatCountdown(int seconds) {
  // Negative counts show as zero; e.g. 300 gives "05:00", 59 gives "00:59".
  if (seconds < 0) seconds = 0;
  return fmt::format("{:02d}:{:02d}", seconds / 60, seconds % 60);
}

TAutoShutdownForm::TAutoShutdownForm(QWidget* owner, std::unique_ptr<TCountdownClock> clock)
    : TReelcastGradientFormWithOKButton(owner), clock_(std::move(clock)) {
  setObjectName("AutoShutdownForm");
  setWindowFlag(Qt::WindowStaysOnTopHint);
  lAutoShutdownMessage1 = new QLabel(pnlMain);
  lAutoShutdownMessage1->setAlignment(Qt::AlignCenter);
  lAutoShutdownMessage1->setWordWrap(true);
  lCountdown = new QLabel(pnlMain);
  lCountdown->setAlignment(Qt::AlignCenter);
  QFont big = lCountdown->font();
  big.setPixelSize(20);
  lCountdown->setFont(big);
  ContentLayout()->addWidget(lAutoShutdownMessage1);
  ContentLayout()->addWidget(lCountdown);
  // A single centred button that cancels: stretch on both sides of it.
  BottomGroup()->addStretch(1);
  // The button's link to accept is swapped for reject, so only the countdown reaching zero can
  // accept.
  disconnect(btnOK, &QPushButton::clicked, this, &QDialog::accept);
  connect(btnOK, &QPushButton::clicked, this, &QDialog::reject);
  // Shows the full "05:00" before the first tick arrives.
  ShowRemaining();
  // Named with the class, since only this class's override can run inside its own constructor.
  TAutoShutdownForm::ApplyLanguage();
  setMinimumWidth(360);
  // Started last, after the labels exist, because each tick updates lCountdown.
  clock_->Start([this] { tmrCountdownTimer(); });
}

// Stopped here because the tick captures this and must not run after the form is gone.
TAutoShutdownForm::~TAutoShutdownForm() { clock_->Stop(); }

void TAutoShutdownForm::ApplyLanguage() {
  TReelcastGradientFormWithOKButton::ApplyLanguage();
  setWindowTitle(LangText("cSAutoShutdownForm"));
  lAutoShutdownMessage1->setText(LangText("cSAutoShutdownMessage1"));
  btnOK->setText(LangText("cSbtnCancel"));
}

void TAutoShutdownForm::ShowRemaining() { lCountdown->setText(QString::fromStdString(FormatCountdown(remaining_))); }

void TAutoShutdownForm::tmrCountdownTimer() {
  // Ticks after zero do nothing; at 1 the count goes to 0, shows "00:00", stops the clock and
  // accepts.
  if (remaining_ <= 0) return;
  --remaining_;
  ShowRemaining();
  if (remaining_ == 0) {
    clock_->Stop();
    done(QDialog::Accepted);
  }
}

TAutoShutdownOutcome FinishAutoShutdown(int modalResult, QWidget* owner, TAutoShutdownHost& host, TShutdown& shutdown) {
  // The button or closing the window gives Rejected, and nothing is switched off.
  if (modalResult != QDialog::Accepted) return TAutoShutdownOutcome::Cancelled;
  // The user may have added and started work while the countdown ran.
  if (host.AnythingRunning()) {
    DebugLog("AutoShutdown: jobs are running, power-off skipped");
    return TAutoShutdownOutcome::StillRunning;
  }
  // State is saved before the request, since an accepted power-off ends the program.
  host.SaveState();
  // The answer may come after the owner is destroyed; the guard then holds null instead of a
  // dangling pointer.
  QPointer<QWidget> guard(owner);
  shutdown.PowerOff([guard](TPowerOffResult result) {
    if (result.Ok) return;
    DebugLogFmt("AutoShutdown: power-off refused: {}", result.Message);
    MessageDlgZq(guard, result.Message, {}, mbOK, TMsgDlgType::mtError);
  });
  // Returned before the answer arrives; a refusal shows up later as an error box.
  return TAutoShutdownOutcome::Requested;
}

TAutoShutdownOutcome RunAutoShutdown(QWidget* owner, TAutoShutdownHost& host, TShutdown& shutdown,
                                     std::unique_ptr<TCountdownClock> clock) {
  // Acts on the owner's top-level window; with no owner nothing is raised.
  if (QWidget* top = owner ? owner->window() : nullptr) {
    if (top->isMinimized()) top->showNormal();
    top->raise();
    top->activateWindow();
  }
  int result = QDialog::Rejected;
  {
    TAutoShutdownForm form(owner, std::move(clock));
    result = form.exec();
  }
  return FinishAutoShutdown(result, owner, host, shutdown);
}

}  // namespace pelk::app
