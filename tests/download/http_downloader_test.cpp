/*
 * Drives THTTPDownloader directly against a RawHttpServer whose answers are chosen by Serve mode,
 * and also against a killed child process and the downloader factory. Each test builds a Rig with
 * a URL and a target file and calls Download, with or without resume. It then checks the server's
 * recorded requests, the bytes on disk and the EventLog. Blocking calls run on a separate
 * std::thread wherever the test has to cancel, pause or resume from outside the transfer.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <optional>
#include <thread>

#include "download/downloader.h"
#include "download/http_downloader.h"
#include "tests/download/download_fixture.h"
#include "tests/support/http_peers.h"

namespace pelk::test {
namespace {

using namespace std::chrono_literals;

// One file request against a server that answers as `mode`, from a given
// starting state of the target file.
TEST_F(DownloadTest, FileRequestsAgainstEachServerBehaviour) {
  const std::string content = TestContent(300 * 1024);
  const std::string prefix = content.substr(0, 1000);
  const std::string junk = TestContent(400 * 1024).substr(7);  // longer than content, wrong bytes
  struct Case {
    const char* name;
    Serve mode;
    std::optional<std::string> existing;  // nullopt: no file
    bool resume;
    const char* wantRange;  // "" = no Range header
    bool wantOk;
    std::string wantFile;
    int wantErrorCode;  // -1: no error event; -2: an error with any code
  };
  // An empty file still sends bytes=0-, while a missing file sends no Range at all. For the 416
  // case the content is 300 * 1024 = 307200 bytes, so a whole existing file asks for
  // bytes=307200-, one past its end, and the answer counts as success with the file unchanged. In
  // the cut case the file keeps the first 153600 bytes.
  const Case cases[] = {
      {"no file, resume", Serve::Honour, std::nullopt, true, "", true, content, -1},
      {"empty file, resume", Serve::Honour, std::string(), true, "bytes=0-", true, content, -1},
      {"partial file, 206 appends", Serve::Honour, prefix, true, "bytes=1000-", true, content, -1},
      {"partial file, 200 restarts", Serve::IgnoreRange, junk.substr(0, 1000), true, "bytes=1000-", true, content, -1},
      {"longer file, no resume: truncated", Serve::Honour, junk, false, "", true, content, -1},
      {"206 with the wrong start", Serve::WrongStart, prefix, true, "bytes=1000-", false, prefix, 0},
      {"416 on a whole file", Serve::Complete416, content, true, "bytes=307200-", true, content, -1},
      {"404 page not appended", Serve::NotFound, prefix, true, "bytes=1000-", false, prefix, 404},
      {"body cut off", Serve::Cut, std::nullopt, false, "", false, content.substr(0, content.size() / 2), -2},
      {"no Content-Length", Serve::NoLength, std::nullopt, false, "", true, content, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawHttpServer server(Serving(content, c.mode));
    const std::string target = Target();
    // Removed first so no file from the previous case leaks in; only cases with an existing state
    // write one.
    std::filesystem::remove(target);
    if (c.existing) WriteFile(target, *c.existing);

    Rig rig(server.Url("/video.mp4"), target);
    auto& d = rig.d;
    auto& log = rig.log;
    EXPECT_EQ(c.wantOk, d.Download(c.resume));

    // Exactly one request per case: neither a failure nor a 200 restart is followed by a retry.
    ASSERT_EQ(1u, server.Requests().size());
    EXPECT_EQ(c.wantRange, HeaderValue(server.Requests()[0], "Range"));
    EXPECT_TRUE(ReadFile(target) == c.wantFile) << "file has " << ReadFile(target).size() << " bytes";
    EXPECT_EQ(c.wantOk ? 1u : 0u, log.done.size());  // file-done only for a complete transfer
    if (c.wantErrorCode == -1) {
      EXPECT_TRUE(log.errors.empty());
    } else {
      ASSERT_EQ(1u, log.errors.size());
      // Every failing case here, whatever its cause, reports dekRequestFailed.
      EXPECT_EQ(dekRequestFailed, log.errors[0].kind);
      if (c.wantErrorCode >= 0) {
        EXPECT_EQ(c.wantErrorCode, log.errors[0].code);
      }
      EXPECT_FALSE(log.errors[0].message.empty());
    }
    if (c.mode == Serve::NoLength) {
      EXPECT_TRUE(log.progress.empty());  // nothing to measure against
      ASSERT_EQ(1u, log.done.size());
      // The file-done size still counts every byte received, even without a length to measure
      // against.
      EXPECT_EQ(static_cast<std::int64_t>(content.size()), log.done[0].second);
    }
  }
}

TEST_F(DownloadTest, ProgressCountsTheResumedPartAndRoundsPercent) {
  const std::string content = TestContent(2 * 1024 * 1024);
  // A quarter, 524288 of 2097152 bytes, is already on disk.
  const std::size_t have = content.size() / 4;
  RawHttpServer server(Serving(content, Serve::Honour));
  WriteFile(Target(), content.substr(0, have));
  Rig rig(server.Url("/v"), Target());
  auto& d = rig.d;
  auto& log = rig.log;
  ASSERT_TRUE(d.Download(true));

  ASSERT_FALSE(log.progress.empty());
  // Downloaded includes the resumed part, so the first report is already past 524288 bytes and at
  // least 25 percent.
  EXPECT_GT(log.progress.front().Downloaded, static_cast<std::int64_t>(have));
  EXPECT_GE(log.progress.front().Percent, 25);
  std::int64_t last = 0;
  for (const auto& p : log.progress) {
    EXPECT_EQ(static_cast<std::int64_t>(content.size()), p.Total);
    EXPECT_EQ("video/mp4", p.ContentType);
    EXPECT_GT(p.Downloaded, last);
    last = p.Downloaded;
    // Rounded to the nearest, but never 100 before the last byte.
    const double rounded = std::nearbyint(static_cast<double>(p.Downloaded) * 100.0 / static_cast<double>(p.Total));
    // Example: 2096000 of 2097152 bytes is 99.945 percent, which rounds to 100 but must be
    // reported as 99.
    EXPECT_EQ(p.Downloaded < p.Total ? std::min(rounded, 99.0) : rounded, p.Percent);
    EXPECT_GE(p.TimeLeft, 0);
    EXPECT_GT(p.Speed, 0.0f);
  }
  EXPECT_EQ(100, log.progress.back().Percent);
  // The final report has no time left.
  EXPECT_EQ(0, log.progress.back().TimeLeft);
  EXPECT_EQ((std::vector<char>{'p', 'd'}), std::vector<char>(log.order.end() - 2, log.order.end()));
  ASSERT_EQ(1u, log.done.size());
  EXPECT_EQ("video/mp4", log.done[0].first);
  // The done size counts only this session's bytes: 2097152 - 524288 = 1572864.
  EXPECT_EQ(static_cast<std::int64_t>(content.size() - have), log.done[0].second);
}

// Cancel must reach a transfer that receives nothing, as well as one in flow.
TEST_F(DownloadTest, CancelEndsARunningOrStalledTransfer) {
  const std::string content = TestContent(1024 * 1024);
  for (const auto& [mode, viaStop] : {std::pair{Serve::StallBody, false}, std::pair{Serve::StallHead, false},
                                      std::pair{Serve::StallBody, true}, std::pair{Serve::StallHead, true}}) {
    // Folds mode and route into one number: mode times ten, plus 1 when the stop token is used.
    SCOPED_TRACE(static_cast<int>(mode) * 10 + viaStop);
    RawHttpServer server(Serving(content, mode));
    Rig rig(server.Url("/v"), Target());
    auto& d = rig.d;
    auto& log = rig.log;
    // The unit of work's stop token cancels as Cancel does.
    std::stop_source stop;
    d.SetStopToken(stop.get_token());
    std::atomic<int> result{-1};
    // Download blocks, so it runs on its own thread while this one cancels; -1 marks it as still
    // running.
    std::thread worker([&] { result = d.Download(false) ? 1 : 0; });
    const std::thread::id worker_id = worker.get_id();
    if (mode == Serve::StallBody) {
      ASSERT_TRUE(WaitFor([&] { return log.ProgressCount() > 0; }, 10s));
    } else {
      ASSERT_TRUE(WaitFor([&] { return server.Requests().size() == 1; }, 10s));
    }
    if (viaStop) {
      stop.request_stop();
    } else {
      d.Cancel();
    }
    ASSERT_TRUE(WaitFor([&] { return result != -1; }, 10s));
    worker.join();
    // A cancelled transfer returns false.
    EXPECT_EQ(0, result);
    EXPECT_TRUE(log.done.empty());
    // Both reports come from the transfer's own thread: the cancel, then the
    // aborted request.
    ASSERT_EQ(2u, log.errors.size());
    EXPECT_EQ(dekCancelled, log.errors[0].kind);
    EXPECT_EQ(0, log.errors[0].code);
    EXPECT_EQ("", log.errors[0].message);
    EXPECT_EQ(dekRequestFailed, log.errors[1].kind);
    EXPECT_EQ(worker_id, log.errorThreads[0]);
    EXPECT_EQ(worker_id, log.errorThreads[1]);
    // The downloader is no longer busy once Download has returned.
    EXPECT_FALSE(d.IsBusy());
    // Cancelled stays in force until Reset.
    EXPECT_FALSE(d.Download(false));
  }
}

// Held by its own Pause, or by the job's pause gate it was given.
TEST_F(DownloadTest, PauseHoldsTheTransferUntilResumeOrCancel) {
  const std::string content = TestContent(512 * 1024);
  RawHttpServer server(Serving(content, Serve::Honour));
  const std::pair<bool, bool> kCases[] = {{false, false}, {false, true}, {true, false}, {true, true}};
  // atGate picks a shared TPauseGate over the downloader's own Pause, and cancel picks Cancel over
  // resuming.
  for (const auto& [atGate, cancel] : kCases) {
    SCOPED_TRACE(std::string(cancel ? "cancel" : "resume") + (atGate ? " at the job's gate" : ""));
    Rig rig(server.Url("/v"), Target());
    auto& d = rig.d;
    auto& log = rig.log;
    const auto gate = std::make_shared<TPauseGate>();
    if (atGate) {
      // SetPauseGate must accept the gate, and the gate is paused only after it has been handed
      // over.
      ASSERT_TRUE(d.SetPauseGate(gate));
      gate->Pause();
    } else {
      d.Pause();  // pausing an idle downloader holds its next transfer
    }
    std::atomic<int> result{-1};
    std::thread worker([&] { result = d.Download(false) ? 1 : 0; });
    // Busy, yet with no result and no progress, shows that the transfer is held rather than
    // finished or flowing.
    ASSERT_TRUE(WaitFor([&] { return d.IsBusy(); }, 10s));
    EXPECT_EQ(-1, result.load());
    EXPECT_EQ(0u, log.ProgressCount());
    if (cancel)
      d.Cancel();
    else if (atGate)
      gate->Resume();
    else
      d.Resume();
    ASSERT_TRUE(WaitFor([&] { return result != -1; }, 10s));
    worker.join();
    // A cancel while paused still ends Download with false.
    EXPECT_EQ(cancel ? 0 : 1, result.load());
    if (!cancel) {
      EXPECT_TRUE(ReadFile(Target()) == content);
    }
  }
}

TEST_F(DownloadTest, AStalledConnectionTimesOutFromSettings) {
  // With one second allowed at low speed, a stalled body ends the transfer instead of holding it
  // open.
  ChangeSettings([](TRunningSettings& s) { s.LowSpeedTimeoutSeconds = 1; });
  const std::string content = TestContent(64 * 1024);
  RawHttpServer server(Serving(content, Serve::StallBody));
  Rig rig(server.Url("/v"), Target());
  auto& d = rig.d;
  auto& log = rig.log;
  // The body never finishes, so only the timeout can make Download return.
  EXPECT_FALSE(d.Download(false));
  ASSERT_EQ(1u, log.errors.size());
  EXPECT_EQ(dekRequestFailed, log.errors[0].kind);
  EXPECT_TRUE(log.done.empty());
}

TEST_F(DownloadTest, ResumesAfterTheFetchingProcessWasKilled) {
  const std::string content = TestContent(8 * 1024 * 1024);
  const std::size_t firstPart = content.size() / 4;
  std::atomic<bool> firstRequest{true};
  RawHttpServer server([&](RawConnection& conn, const std::string& head) {
    // exchange ensures that only the first connection gets the truncated answer, and every later
    // one is served in full.
    if (firstRequest.exchange(false)) {
      // The first client gets a quarter, then silence: it is killed while waiting.
      conn.Send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(content.size()) + "\r\n\r\n");
      conn.Send(std::string_view(content).substr(0, firstPart));
      conn.Stall();
      return;
    }
    ServeContent(conn, head, content, Serve::Honour);
  });
  const std::string target = Target();
  ChildProcess child({std::string(PELK_RUNTIME_DIR) + "/pelk_fetch", server.Url("/v"), target},
                     sandbox() / "fetch.log");
  // Waits until the child has written exactly the quarter, 2097152 of 8388608 bytes, then kills it
  // while it waits for more.
  ASSERT_TRUE(WaitFor(
      [&] {
        std::error_code ec;
        return std::filesystem::file_size(target, ec) == firstPart;
      },
      20s));
  child.Kill();

  Rig rig(server.Url("/v"), target);
  auto& d = rig.d;
  auto& log = rig.log;
  ASSERT_TRUE(d.Download(true));
  // The two requests are the child's and this resume.
  ASSERT_EQ(2u, server.Requests().size());
  // The resume starts exactly where the killed process left off.
  EXPECT_EQ("bytes=" + std::to_string(firstPart) + "-", HeaderValue(server.Requests()[1], "Range"));
  EXPECT_TRUE(ReadFile(target) == content);
  EXPECT_EQ(1u, log.done.size());
}

TEST_F(DownloadTest, ALinkAtTheTargetIsNotFollowed) {
  const std::string content = TestContent(1024);
  RawHttpServer server(Serving(content, Serve::Honour));
  const auto victim = sandbox() / "victim.txt";
  WriteFile(victim, "keep me");
  // The target is a symlink to a file outside, which the download must not write through.
  std::filesystem::create_symlink(victim, Target());
  Rig rig(server.Url("/v"), Target());
  auto& d = rig.d;
  auto& log = rig.log;
  EXPECT_FALSE(d.Download(false));
  ASSERT_EQ(1u, log.errors.size());
  // The failure carries a nonzero code, and the file behind the link keeps its text.
  EXPECT_NE(0, log.errors[0].code);
  EXPECT_EQ("keep me", ReadFile(victim));
}

TEST(DownloaderFactory, ChoosesByProtocol) {
  struct Case {
    const char* url;
    bool http;
  };
  const Case cases[] = {
      {"http://example.invalid/a", true}, {"HTTPS://example.invalid/a", true},
      {"ftp://example.invalid/a", false}, {"rtmp://example.invalid/a", false},
      {"file:///tmp/a", false},           {"no address", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    // The scheme match ignores case, as the HTTPS entry shows; the other schemes listed, and text
    // without a scheme, give nullptr.
    auto d = GetDownloaderInstanceForURL(c.url);
    EXPECT_EQ(c.http, d != nullptr);
    if (d) {
      // An HTTP downloader is never a stream capture.
      EXPECT_FALSE(d->IsStreamCapture());
    }
  }
  // One protocol number yields a downloader and another yields none.
  EXPECT_NE(nullptr, GetDownloaderInstanceForProtocol(2));
  EXPECT_EQ(nullptr, GetDownloaderInstanceForProtocol(7));
}

}  // namespace
}  // namespace pelk::test
