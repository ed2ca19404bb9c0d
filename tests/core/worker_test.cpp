#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>

#include "core/dispatcher.h"
#include "core/worker.h"

namespace pelk {
namespace {

using namespace std::chrono_literals;

// A worker whose body is a closure, with every hook recorded.
class TestWorker final : public TWorker {
 public:
  using Body = std::function<void(TestWorker&, std::stop_token)>;
  TestWorker(Dispatcher& d, Body body) : TWorker(d), body_(std::move(body)) {}
  ~TestWorker() override { StopAndJoin(); }

  using TWorker::Invoke;
  using TWorker::Post;
  using TWorker::WaitWhilePaused;

  std::string failure;  // written on the worker before Ended is posted
  std::atomic<int> ended{0};

 private:
  void Execute(std::stop_token stop) override { body_(*this, stop); }
  void ReportFailure(const std::string& message) override { failure = message; }
  void Ended() override { ++ended; }
  Body body_;
};

TEST(Worker, AnEscapedExceptionBecomesAFailureReportAndTheEndStillComes) {
  PlainDispatcher d;
  TestWorker w(d, [](TestWorker&, std::stop_token) { throw std::runtime_error("disk full"); });
  w.Start();
  ASSERT_TRUE(d.RunUntil([&] { return w.ended == 1; }, 5s));
  EXPECT_EQ("disk full", w.failure);
  EXPECT_TRUE(w.Finished());
}

TEST(Worker, ReportsArriveInOrderWithTheEndLast) {
  PlainDispatcher d;
  std::vector<int> seen;
  TestWorker w(d, [&seen](TestWorker& self, std::stop_token) {
    for (int i = 0; i < 3; ++i) self.Post([&seen, i] { seen.push_back(i); });
  });
  w.Start();
  ASSERT_TRUE(d.RunUntil([&] { return w.ended == 1; }, 5s));
  EXPECT_EQ((std::vector<int>{0, 1, 2}), seen);
}

TEST(Worker, ReportsOfADestroyedWorkerAreDropped) {
  PlainDispatcher d;
  auto runs = std::make_shared<std::atomic<int>>(0);
  {
    TestWorker w(d, [runs](TestWorker& self, std::stop_token) { self.Post([runs] { ++*runs; }); });
    w.Start();
    w.Join();
    EXPECT_EQ(2u, d.Pending());  // the report and the end
  }
  d.RunPending();
  EXPECT_EQ(0, runs->load());
}

// A paused worker whose body has reached its pause gate; `gateResult` is what
// the gate answered (-1 while it holds).
struct HeldAtTheGate {
  PlainDispatcher d;
  std::atomic<bool> waiting{false};
  std::atomic<int> gateResult{-1};
  TestWorker w{d, [this](TestWorker& self, std::stop_token) {
                 waiting = true;
                 gateResult = self.WaitWhilePaused() ? 1 : 0;
               }};
  HeldAtTheGate() {
    w.Pause();
    w.Start();
    while (!waiting) std::this_thread::yield();
  }
};

TEST(Worker, StopOpensThePauseGate) {
  HeldAtTheGate held;
  auto joined = std::async(std::launch::async, [&] { held.w.StopAndJoin(); });
  ASSERT_EQ(std::future_status::ready, joined.wait_for(5s));
  EXPECT_EQ(0, held.gateResult);
}

// Resume once the body is at (or inside) the gate, so a Resume that opens the
// gate without waking a sleeper shows as a timeout.
TEST(Worker, ResumeLetsAPausedBodyGoOn) {
  HeldAtTheGate held;
  EXPECT_EQ(-1, held.gateResult);  // still held
  held.w.Resume();
  ASSERT_TRUE(held.d.RunUntil([&] { return held.w.ended == 1; }, 5s));
  EXPECT_EQ(1, held.gateResult);
}

TEST(Worker, JoiningAWorkerThatWaitsInInvokeDoesNotDeadlock) {
  PlainDispatcher d;
  std::atomic<int> answered{-1};
  TestWorker w(d, [&](TestWorker& self, std::stop_token) { answered = self.Invoke([] {}) ? 1 : 0; });
  w.Start();
  while (d.Pending() == 0) std::this_thread::yield();
  // The main thread stops and joins without running its loop.
  auto joined = std::async(std::launch::async, [&] { w.StopAndJoin(); });
  if (joined.wait_for(5s) != std::future_status::ready) {
    d.RunPending();
    FAIL() << "join deadlocked on a worker inside Invoke";
  }
  EXPECT_EQ(0, answered);
}

TEST(ProgressThrottle, ReportsPercentChangesAndOtherwiseEveryInterval) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point t0{};
  struct Case {
    int percent;
    int atMs;
    bool want;
  };
  const Case cases[] = {
      {0, 1000, true},                    // first report
      {0, 1100, false},                   // same percent, too soon
      {1, 1110, true},                    // percent moved
      {1, 1359, false}, {1, 1360, true},  // interval passed
  };
  TProgressThrottle throttle(250ms);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.atMs);
    EXPECT_EQ(c.want, throttle.ShouldReport(c.percent, t0 + std::chrono::milliseconds(c.atMs)));
  }
  TProgressThrottle percentOnly(TProgressThrottle::kPercentOnly);
  EXPECT_TRUE(percentOnly.ShouldReport(5, t0));
  EXPECT_FALSE(percentOnly.ShouldReport(5, t0 + 1h));
  EXPECT_TRUE(percentOnly.ShouldReport(6, t0 + 1h));
}

}  // namespace
}  // namespace pelk
