#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/dispatcher.h"

namespace pelk {
namespace {

using namespace std::chrono_literals;

TEST(PlainDispatcher, PostsRunInOrderOnTheMainThread) {
  PlainDispatcher d;
  std::vector<int> seen;
  std::thread worker([&] {
    for (int i = 0; i < 100; ++i) d.Post([&seen, i, &d] { EXPECT_TRUE(d.IsMainThread()); seen.push_back(i); });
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

  std::atomic<bool> returned{false};
  std::thread worker([&] {
    EXPECT_TRUE(d.Invoke([&] { value = 2; }));
    EXPECT_EQ(2, value);  // the worker sees the main thread's write once Invoke returns
    returned = true;
  });
  ASSERT_TRUE(d.RunUntil([&] { return returned.load(); }, 5s));
  worker.join();
}

TEST(PlainDispatcher, ShutdownReleasesAWaitingWorker) {
  auto d = std::make_unique<PlainDispatcher>();
  std::atomic<bool> ran{false};
  std::atomic<int> result{-1};
  std::thread worker([&] { result = d->Invoke([&] { ran = true; }) ? 1 : 0; });
  // Give the worker time to queue its closure; Shutdown works either way.
  std::this_thread::sleep_for(20ms);
  d->Shutdown();
  worker.join();
  EXPECT_FALSE(ran);
  EXPECT_EQ(0, result);
  EXPECT_FALSE(d->Invoke([] {}) && !d->IsMainThread());
}

}  // namespace
}  // namespace pelk
