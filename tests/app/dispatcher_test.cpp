/*
 * Tests TQtDispatcher, which hands closures from worker threads to the main thread. Post queues
 * and returns. Invoke blocks until the closure has run on the main loop, or runs it inline when
 * called there. Shutdown or a stop request releases waiters with false. The main thread runs
 * queued work only through SpinUntil or processEvents, so the order of posting and spinning
 * decides what has run.
 */
#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/qt_dispatcher.h"
#include "tests/app/app_test_support.h"

namespace pelk::app {
namespace {

using test::SpinUntil;

TEST(QtDispatcher, PostRunsOnTheMainThreadInOrder) {
  TQtDispatcher dispatcher;
  std::vector<int> seen;
  std::atomic<bool> wrongThread = false;
  std::jthread worker([&] {
    for (int i = 0; i < 100; ++i) {
      dispatcher.Post([&, i] {
        if (!dispatcher.IsMainThread()) wrongThread = true;
        seen.push_back(i);
      });
    }
  });
  worker.join();
  // The worker is joined before any event processing, so nothing can have run yet.
  EXPECT_TRUE(seen.empty());  // queued, not run by the poster
  ASSERT_TRUE(SpinUntil([&] { return seen.size() == 100; }));
  EXPECT_FALSE(wrongThread);
  // Closures from one posting thread run in the order they were posted.
  for (int i = 0; i < 100; ++i) ASSERT_EQ(i, seen[i]);
}

TEST(QtDispatcher, InvokeWaitsForTheMainThreadAndRunsInlineThere) {
  TQtDispatcher dispatcher;
  bool inlineRan = false;
  // On the main thread Invoke runs the closure at once; waiting would block the very loop that has
  // to run it.
  EXPECT_TRUE(dispatcher.Invoke([&] { inlineRan = true; }));
  EXPECT_TRUE(inlineRan);

  int value = 0;
  std::atomic<bool> returned = false;
  std::atomic<bool> result = false;
  std::jthread worker([&] {
    result = dispatcher.Invoke([&] { value = 42; });
    // The closure has run by the time Invoke returns.
    if (value != 42) result = false;
    returned = true;
  });
  ASSERT_TRUE(SpinUntil([&] { return returned.load(); }));
  EXPECT_TRUE(result);
  EXPECT_EQ(42, value);
}

TEST(QtDispatcher, ShutdownReleasesWaitingWorkersAndRefusesMore) {
  TQtDispatcher dispatcher;
  std::atomic<int> returned = 0;
  std::atomic<int> ran = 0;
  std::vector<std::jthread> workers;
  for (int i = 0; i < 3; ++i) {
    workers.emplace_back([&] {
      if (dispatcher.Invoke([&] { ++ran; })) ++ran;
      ++returned;
    });
  }
  // Give the workers time to queue without running the loop.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  dispatcher.Shutdown();
  for (auto& w : workers) w.join();
  EXPECT_EQ(3, returned);
  // Released workers get false, and their closures never run.
  EXPECT_EQ(0, ran);
  dispatcher.Post([&] { ++ran; });
  std::jthread late([&] { EXPECT_FALSE(dispatcher.Invoke([&] { ++ran; })); });
  late.join();
  // Processing events after Shutdown shows that the later Post and the refused Invoke were
  // dropped, not kept for later.
  QCoreApplication::processEvents();
  EXPECT_EQ(0, ran);
}

TEST(QtDispatcher, InvokeCarriesTheExceptionBackAndGivesUpOnStop) {
  TQtDispatcher dispatcher;
  std::atomic<bool> caught = false;
  std::jthread thrower([&] {
    try {
      dispatcher.Invoke([] { throw std::runtime_error("from the main thread"); });
    } catch (const std::runtime_error& e) {
      caught = std::string(e.what()) == "from the main thread";
    }
  });
  ASSERT_TRUE(SpinUntil([&] { return caught.load(); }));

  // The main thread does not run its loop; a stop request alone releases the worker.
  std::stop_source stop;
  std::atomic<int> result = -1;
  bool ran = false;
  // `result` stays -1 until Invoke returns; 0 means it gave up.
  std::jthread waiter([&] { result = dispatcher.Invoke([&] { ran = true; }, stop.get_token()) ? 1 : 0; });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  stop.request_stop();
  waiter.join();
  EXPECT_EQ(0, result);
  QCoreApplication::processEvents();
  EXPECT_FALSE(ran);  // given up means never run later
}

}  // namespace
}  // namespace pelk::app
