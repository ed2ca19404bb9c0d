/*
 * Tests the auto-shutdown countdown window and the step that follows it, with the clock, the
 * power-off service and the host replaced by fakes. A message hook records texts instead of
 * showing boxes. The form counts down through the TCountdownClock it is given, so each test drives
 * seconds by calling Tick from a zero-delay timer that fires inside the form's modal exec loop.
 * FinishAutoShutdown turns the modal result and the host's state into an outcome. RunAutoShutdown
 * chains the form and that step.
 */
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include "app/auto_shutdown.h"
#include "app/message_dlg.h"
#include "tests/app/app_test_support.h"

namespace pelk::app {
namespace {

// Ticks only when the test says so.
class FakeClock final : public TCountdownClock {
 public:
  // The clock is handed to the form as a unique_ptr, so the constructor writes its own address
  // into `self` for the test to keep driving it while the form lives.
  explicit FakeClock(FakeClock** self) { *self = this; }
  void Start(std::function<void()> tick) override {
    tick_ = std::move(tick);
    running = true;
  }
  void Stop() override { running = false; }
  // The loop checks `running` before each tick, so ticks asked for after Stop do nothing. For
  // example, Tick(240) from 04:01 leaves 00:01 and the clock still running; the next tick reaches
  // zero.
  void Tick(int n = 1) {
    for (int i = 0; i < n && running; ++i) tick_();
  }
  bool running = false;

 private:
  std::function<void()> tick_;
};

// Never powers anything off: records the request and answers as told.
class FakeShutdown final : public TShutdown {
 public:
  // Answers synchronously with the preset result, so FinishAutoShutdown has the outcome before
  // PowerOff returns.
  void PowerOff(std::function<void(TPowerOffResult)> done) override {
    ++requests;
    done(answer);
  }
  int requests = 0;
  // Success with an empty message unless a test sets a refusal.
  TPowerOffResult answer{true, {}};
};

class FakeHost final : public TAutoShutdownHost {
 public:
  bool AnythingRunning() override { return running; }
  void SaveState() override { ++saves; }
  bool running = false;
  int saves = 0;
};

class AutoShutdownTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::LoadEnglish();
    // Every message box raised during a test lands in `messages` and answers OK, so nothing blocks
    // the run; TearDown removes the hook.
    SetMessageDlgHook([this](const std::string& text, const std::string&, TMsgDlgButtons, TMsgDlgType) {
      messages.push_back(text);
      return int(mrOk);
    });
  }
  void TearDown() override { SetMessageDlgHook(nullptr); }
  std::vector<std::string> messages;
};

TEST_F(AutoShutdownTest, CountsDownFiveMinutesAndEndsWithOK) {
  FakeClock* clock = nullptr;
  TAutoShutdownForm form(nullptr, std::make_unique<FakeClock>(&clock));
  EXPECT_EQ("Auto Shutdown in Progress", form.windowTitle().toStdString());
  EXPECT_EQ("&Cancel", form.btnOK->text().toStdString());
  EXPECT_TRUE(form.windowFlags() & Qt::WindowStaysOnTopHint);
  EXPECT_EQ("05:00", form.lCountdown->text().toStdString());
  ASSERT_TRUE(clock->running);

  // The ticks must run inside exec's loop, which the zero-delay single shot ensures. The ticks are
  // 1 + 58 + 240 = 299, leaving one second, and the last tick reaches zero, accepting the dialog.
  QTimer::singleShot(0, &form, [&] {
    clock->Tick();
    EXPECT_EQ("04:59", form.lCountdown->text().toStdString());
    clock->Tick(58);
    EXPECT_EQ("04:01", form.lCountdown->text().toStdString());
    clock->Tick(240);
    EXPECT_EQ("00:01", form.lCountdown->text().toStdString());
    clock->Tick();
  });
  EXPECT_EQ(QDialog::Accepted, form.exec());
  EXPECT_EQ("00:00", form.lCountdown->text().toStdString());
  EXPECT_EQ(0, form.Remaining());
  EXPECT_FALSE(clock->running);
}

TEST_F(AutoShutdownTest, TheButtonCancelsAtAnyTime) {
  // Covers the first second, the middle and the last second before zero; the button, labelled
  // Cancel, rejects in each case.
  for (int ticks : {0, 150, 299}) {
    SCOPED_TRACE(ticks);
    FakeClock* clock = nullptr;
    TAutoShutdownForm form(nullptr, std::make_unique<FakeClock>(&clock));
    QTimer::singleShot(0, &form, [&] {
      clock->Tick(ticks);
      form.btnOK->click();
    });
    EXPECT_EQ(QDialog::Rejected, form.exec());
  }
}

TEST_F(AutoShutdownTest, PowersOffOnlyWhenTheCountdownRanOutAndNothingRuns) {
  struct Case {
    const char* name;
    int modal;
    bool running;
    TAutoShutdownOutcome want;
    int saves, requests;
  };
  // Only an accepted run with nothing running saves state and asks for power-off. A busy host or a
  // cancel does neither.
  const Case kCases[] = {
      {"ran out", QDialog::Accepted, false, TAutoShutdownOutcome::Requested, 1, 1},
      {"cancelled", QDialog::Rejected, false, TAutoShutdownOutcome::Cancelled, 0, 0},
      {"new work started", QDialog::Accepted, true, TAutoShutdownOutcome::StillRunning, 0, 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    FakeHost host;
    host.running = c.running;
    FakeShutdown shutdown;
    EXPECT_EQ(c.want, FinishAutoShutdown(c.modal, nullptr, host, shutdown));
    EXPECT_EQ(c.saves, host.saves);
    EXPECT_EQ(c.requests, shutdown.requests);
  }
  EXPECT_TRUE(messages.empty());
}

TEST_F(AutoShutdownTest, ARefusedPowerOffIsShown) {
  FakeHost host;
  FakeShutdown shutdown;
  shutdown.answer = {false, "Operation inhibited by \"updater\""};
  // A refused power-off still counts as Requested; its text reaches the message hook verbatim.
  EXPECT_EQ(TAutoShutdownOutcome::Requested, FinishAutoShutdown(QDialog::Accepted, nullptr, host, shutdown));
  EXPECT_EQ(1, host.saves);  // saved before asking
  ASSERT_EQ(1u, messages.size());
  EXPECT_EQ("Operation inhibited by \"updater\"", messages[0]);
}

TEST_F(AutoShutdownTest, TheWholeSequenceWithAFakeClock) {
  FakeHost host;
  FakeShutdown shutdown;
  FakeClock* clock = nullptr;
  auto fake = std::make_unique<FakeClock>(&clock);
  // A full countdown of ticks reaches zero once RunAutoShutdown's form is processing events. The
  // idle host and the succeeding fake then give exactly one request.
  QTimer::singleShot(0, [&] { clock->Tick(TAutoShutdownForm::kCountdownSeconds); });
  EXPECT_EQ(TAutoShutdownOutcome::Requested, RunAutoShutdown(nullptr, host, shutdown, std::move(fake)));
  EXPECT_EQ(1, shutdown.requests);
}

}  // namespace
}  // namespace pelk::app
