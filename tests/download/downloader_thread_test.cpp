/*
 * Runs TDownloaderThread end to end against a local RawHttpServer and checks how its events look
 * once PlainDispatcher delivers them on the main thread. ThreadLog hooks every handler and records
 * the event order, the progress snapshots and whether any handler ran off the main thread.
 * ThreadRig attaches a log to a thread and starts it. Each test pumps the dispatcher with RunUntil
 * so queued events reach the log, then inspects the log and the file on disk.
 */
#include <gtest/gtest.h>

#include "core/dispatcher.h"
#include "download/downloader_thread.h"
#include "download/http_downloader.h"
#include "tests/download/download_fixture.h"

namespace pelk::test {
namespace {

using namespace std::chrono_literals;

// What reached the main thread, in order: "p" progress, "d" done, "e1"/"e2" errors, "end".
struct ThreadLog {
  std::vector<std::string> order;
  std::vector<TDownloadProgress> progress;
  bool offMainThread = false;

  void Attach(TDownloaderThread& t, PlainDispatcher& d) {
    // Sticky: a single off-thread call leaves the flag set, even if every later call runs on the
    // main thread.
    auto check = [this, &d] { offMainThread |= !d.IsMainThread(); };
    t.OnProgress = [this, check](TDownloaderThread&, const TDownloadProgress& p) {
      check();
      progress.push_back(p);
      order.push_back("p");
    };
    t.OnFileDone = [this, check](TDownloaderThread&, const std::string&, std::int64_t) {
      check();
      order.push_back("d");
    };
    t.OnError = [this, check](TDownloaderThread&, TDownloaderErrorKind kind, std::int32_t, const std::string&) {
      check();
      order.push_back("e" + std::to_string(kind));
    };
    t.OnEnd = [this, check](TDownloaderThread&) {
      check();
      order.push_back("end");
    };
  }
  // True only when the last recorded event is the end, so tests can pump until the thread has
  // finished reporting.
  bool Ended() const { return !order.empty() && order.back() == "end"; }
};

// A started thread fetching url into target, its events recorded.
struct ThreadRig {
  PlainDispatcher dispatcher;  // declared first: outlives the thread
  TDownloaderThread thread{std::make_unique<THTTPDownloader>(), dispatcher};
  ThreadLog log;
  ThreadRig(const std::string& url, const std::string& target) {
    // Handlers are attached before Start, so the first events already find them in place.
    log.Attach(thread, dispatcher);
    thread.SetURL(url);
    thread.SetFileName(target);
    thread.Start();
  }
};

TEST_F(DownloadTest, ThreadDeliversCoalescedProgressThenDoneThenEnd) {
  const std::string content = TestContent(16 * 1024 * 1024);
  RawHttpServer server(Serving(content, Serve::Honour));
  ThreadRig rig(server.Url("/v"), Target());
  auto& dispatcher = rig.dispatcher;
  auto& log = rig.log;
  // Events are queued for the main thread, so the dispatcher must be pumped here or nothing would
  // reach the log.
  ASSERT_TRUE(dispatcher.RunUntil([&] { return log.Ended(); }, 30s));

  EXPECT_FALSE(log.offMainThread);
  EXPECT_TRUE(ReadFile(Target()) == content);
  ASSERT_GE(log.order.size(), 3u);
  EXPECT_EQ((std::vector<std::string>{"p", "d", "end"}),
            std::vector<std::string>(log.order.end() - 3, log.order.end()));
  // Every percent step once, plus a few timed repeats: not one per chunk.
  EXPECT_LE(log.progress.size(), 101u + 8u * (log.progress.back().Elapsed + 1));
  EXPECT_EQ(100, log.progress.back().Percent);
  // Percent never goes backwards from one delivered report to the next.
  for (std::size_t i = 1; i < log.progress.size(); ++i) EXPECT_GE(log.progress[i].Percent, log.progress[i - 1].Percent);
}

TEST_F(DownloadTest, ThreadTerminateCancelsAFlowingOrSilentTransfer) {
  const std::string content = TestContent(1024 * 1024);
  for (Serve mode : {Serve::StallBody, Serve::StallHead}) {
    SCOPED_TRACE(static_cast<int>(mode));
    RawHttpServer server(Serving(content, mode));
    ThreadRig rig(server.Url("/v"), Target());
    auto& dispatcher = rig.dispatcher;
    auto& thread = rig.thread;
    auto& log = rig.log;
    if (mode == Serve::StallBody) {
      // This mode lets some body through, so progress arrives; the dispatcher is pumped because
      // progress is only seen once it is delivered on the main thread.
      ASSERT_TRUE(dispatcher.RunUntil([&] { return !log.progress.empty(); }, 10s));
    } else {
      // A stalled head gives no progress to wait for, so the test waits instead for the server to
      // have seen the request.
      ASSERT_TRUE(WaitFor([&] { return server.Requests().size() == 1; }, 10s));
    }
    thread.Terminate();
    ASSERT_TRUE(dispatcher.RunUntil([&] { return log.Ended(); }, 10s));
    std::vector<std::string> tail(log.order.end() - 3, log.order.end());
    // In both modes the last three events are the two error reports followed by the end.
    EXPECT_EQ((std::vector<std::string>{"e2", "e1", "end"}), tail);
    // No file-done event appears anywhere in the log.
    EXPECT_EQ(log.order.end(), std::find(log.order.begin(), log.order.end(), "d"));
  }
}

TEST_F(DownloadTest, ThreadWithoutHandlersRunsToItsEnd) {
  const std::string content = TestContent(256 * 1024);
  RawHttpServer server(Serving(content, Serve::Honour));
  PlainDispatcher dispatcher;
  TDownloaderThread thread(std::make_unique<THTTPDownloader>(), dispatcher);
  thread.SetURL(server.Url("/v"));
  thread.SetFileName(Target());
  thread.Start();
  // No handlers are set, so the test polls Finished instead of waiting for an end event.
  ASSERT_TRUE(dispatcher.RunUntil([&] { return thread.Finished(); }, 10s));
  // Drains the events still queued after Finished; they must run even though no handler is
  // present.
  dispatcher.RunPending();
  EXPECT_TRUE(ReadFile(Target()) == content);
}

// The worker never waits on the main thread, so dropping a running thread
// from the main thread returns, and what it had queued is not delivered.
TEST_F(DownloadTest, DestroyingARunningThreadNeitherHangsNorDeliversLater) {
  const std::string content = TestContent(1024 * 1024);
  RawHttpServer server(Serving(content, Serve::StallBody));
  PlainDispatcher dispatcher;
  int delivered = 0;
  {
    TDownloaderThread thread(std::make_unique<THTTPDownloader>(), dispatcher);
    thread.OnProgress = [&](TDownloaderThread&, const TDownloadProgress&) { ++delivered; };
    thread.OnError = [&](TDownloaderThread&, TDownloaderErrorKind, std::int32_t, const std::string&) { ++delivered; };
    thread.OnEnd = [&](TDownloaderThread&) { ++delivered; };
    thread.SetURL(server.Url("/v"));
    thread.SetFileName(Target());
    thread.Start();
    // The scope ends only once the request is in and the transfer is busy, so the thread is
    // destroyed in the middle of a transfer.
    ASSERT_TRUE(WaitFor([&] { return thread.Busy() && server.Requests().size() == 1; }, 10s));
  }
  // Anything queued before destruction would run here, and the count must stay zero.
  dispatcher.RunPending();
  EXPECT_EQ(0, delivered);
}

}  // namespace
}  // namespace pelk::test
