#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>
#include <thread>

#include "core/dispatcher.h"

namespace pelk {
namespace {

using namespace std::chrono_literals;

// Waits on the main thread, without running the loop, until the worker has
// queued its closure.
void WaitForQueued(const PlainDispatcher& d, std::size_t n) {
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (d.Pending() < n && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  ASSERT_EQ(n, d.Pending());
}

TEST(PlainDispatcher, PostsRunInOrderOnTheMainThread) {
  PlainDispatcher d;
  std::vector<int> seen;
  std::thread worker([&] {
    for (int i = 0; i < 100; ++i)
      d.Post([&seen, i, &d] {
        EXPECT_TRUE(d.IsMainThread());
        seen.push_back(i);
      });
  });
  worker.join();
  ASSERT_TRUE(d.RunUntil([&] { return seen.size() == 100; }, 5s));
  for (int i = 0; i < 100; ++i) EXPECT_EQ(i, seen[static_cast<std::size_t>(i)]);
}

TEST(PlainDispatcher, InvokeWaitsForTheMainThreadAndIsInlineThere) {
  PlainDispatcher d;
  int value = 0;
  EXPECT_TRUE(d.Invoke([&] { value = 1; }));  // inline on the main thread
  EXPECT_EQ(1, value);
  EXPECT_EQ(0u, d.Pending());

  std::atomic<bool> returned{false};
  std::thread worker([&] {
    EXPECT_TRUE(d.Invoke([&] { value = 2; }));
    EXPECT_EQ(2, value);  // the worker sees the main thread's write once Invoke returns
    returned = true;
  });
  ASSERT_TRUE(d.RunUntil([&] { return returned.load(); }, 5s));
  worker.join();
}

TEST(PlainDispatcher, InvokeCarriesTheClosuresExceptionBackToTheWorker) {
  PlainDispatcher d;
  std::atomic<bool> returned{false};
  std::string caught;
  std::thread worker([&] {
    try {
      d.Invoke([] { throw std::runtime_error("no credentials"); });
    } catch (const std::runtime_error& e) {
      caught = e.what();
    }
    returned = true;
  });
  ASSERT_TRUE(d.RunUntil([&] { return returned.load(); }, 5s));
  worker.join();
  EXPECT_EQ("no credentials", caught);
}

TEST(PlainDispatcher, StopReleasesAWaitingWorkerSoTheMainThreadCanJoinIt) {
  PlainDispatcher d;
  std::stop_source stop;
  std::atomic<bool> ran{false};
  auto result = std::async(std::launch::async, [&] { return d.Invoke([&] { ran = true; }, stop.get_token()); });
  WaitForQueued(d, 1);
  // The main thread does not run its loop: it stops the worker and waits for
  // it, as a window closing with a login prompt pending would.
  stop.request_stop();
  if (result.wait_for(5s) != std::future_status::ready) {
    d.RunPending();  // release the worker so the test can end, then fail
    FAIL() << "Invoke did not give up after stop";
  }
  EXPECT_FALSE(result.get());
  d.RunPending();  // the abandoned closure must not run late
  EXPECT_FALSE(ran);
}

TEST(PlainDispatcher, InvokeWithAStopAlreadyRequestedRunsNothing) {
  PlainDispatcher d;
  std::stop_source stop;
  stop.request_stop();
  bool ran = false;
  EXPECT_FALSE(d.Invoke([&] { ran = true; }, stop.get_token()));  // main thread too
  EXPECT_FALSE(ran);
}

TEST(PlainDispatcher, ShutdownReleasesWaitingWorkersAndRefusesLaterOnes) {
  auto d = std::make_unique<PlainDispatcher>();
  std::atomic<bool> ran{false};
  auto queued = std::async(std::launch::async, [&] { return d->Invoke([&] { ran = true; }); });
  WaitForQueued(*d, 1);
  d->Shutdown();
  ASSERT_EQ(std::future_status::ready, queued.wait_for(5s));
  EXPECT_FALSE(queued.get());

  auto late = std::async(std::launch::async, [&] { return d->Invoke([&] { ran = true; }); });
  ASSERT_EQ(std::future_status::ready, late.wait_for(5s));
  EXPECT_FALSE(late.get());
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace pelk
