/*
 * Drives TConversionWorker over a TVideoConverter that runs the MakeFakeTool script. A
 * PlainDispatcher is pumped on the test thread, so the worker's OnProgress and OnDone callbacks
 * can be checked for their values and their thread. Make builds the converter and the worker
 * around the given script body. WaitDone runs the dispatcher until OnDone has stored a result or
 * 20 seconds have passed.
 */
#include <chrono>
#include <fstream>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "convert/conversion_worker.h"
#include "tests/convert/fake_tool.h"
#include "tests/support/http_test_server.h"
#include "tests/support/sandbox.h"

namespace pelk {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class ConversionWorkerTest : public test::SandboxedTest {
 protected:
  std::unique_ptr<TConversionWorker> Make(std::string_view body) {
    auto c = std::make_unique<TVideoConverter>(nullptr, test::MakeFakeTool(sandbox(), body));
    test::WriteFile(sandbox() / "in.mp4", "x");
    c->SourceFile = (sandbox() / "in.mp4").string();
    c->SetOutputFolder((sandbox() / "out").string());
    c->Title = "Clip";
    c->Extension = ".mkv";
    auto w = std::make_unique<TConversionWorker>(dispatcher_, std::move(c));
    // Records each progress report and flags any that arrives off the dispatcher's main thread;
    // the tests expect none.
    w->OnProgress = [this](std::int32_t p, std::int32_t d) {
      progress_.push_back({p, d});
      offMain_ |= !dispatcher_.IsMainThread();
    };
    w->OnDone = [this](const TConversionResult& r) { result_ = r; };
    return w;
  }
  bool WaitDone() { return dispatcher_.RunUntil([this] { return result_.has_value(); }, 20s); }

  PlainDispatcher dispatcher_;
  std::vector<std::pair<std::int32_t, std::int32_t>> progress_;
  bool offMain_ = false;
  std::optional<TConversionResult> result_;
};

TEST_F(ConversionWorkerTest, ReportsProgressThenTheResultOnTheMainThread) {
  auto w = Make("echo done > \"$out\"");
  w->Start();
  ASSERT_TRUE(WaitDone());
  EXPECT_TRUE(result_->Ok) << result_->Error;
  EXPECT_EQ((sandbox() / "out" / "Clip.mkv").string(), result_->OutputFile);
  // The duration came from the tool's own description of its input.
  ASSERT_EQ(1u, progress_.size());
  // The script prints a Duration of 00:00:02.00, then one stats line at time=00:00:01.00, so the
  // single report is 1000 ms of 2000 ms.
  EXPECT_EQ((std::pair<std::int32_t, std::int32_t>{1000, 2000}), progress_.back());
  EXPECT_FALSE(offMain_);
}

TEST_F(ConversionWorkerTest, StopEndsAPausedConversion) {
  auto w = Make("echo started >> \"$out\"\nexec sleep 30");
  w->Start();
  // Waits until the script has logged its start and the converter reports running, so the pause
  // and the stop reach a live child.
  ASSERT_TRUE(test::WaitFor([&] { return w->Converter().IsRunning() && fs::exists(sandbox() / "runs"); }, 10s));
  w->PauseConversion();
  w->RequestStop();  // also while paused
  ASSERT_TRUE(WaitDone());
  EXPECT_FALSE(result_->Ok);
  EXPECT_TRUE(result_->Stopped);
  // The output folder stays empty: the partial text the script wrote to its output path is not
  // kept after a stop.
  EXPECT_TRUE(fs::is_empty(sandbox() / "out"));
}

TEST_F(ConversionWorkerTest, AToolThatCannotStartIsTheWorkersError) {
  auto c = std::make_unique<TVideoConverter>(nullptr, (sandbox() / "missing-tool").string());
  c->SourceFile = "x.mp4";
  c->SetOutputFolder(sandbox().string());
  TConversionWorker w(dispatcher_, std::move(c));
  w.OnDone = [this](const TConversionResult& r) { result_ = r; };
  w.Start();
  ASSERT_TRUE(WaitDone());
  // A missing executable surfaces as the runner's message unchanged; 2 is the errno for a missing
  // file (ENOENT).
  EXPECT_EQ("Error creating process : 2", result_->Error);
}

}  // namespace
}  // namespace pelk
