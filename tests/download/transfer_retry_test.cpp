// A video transfer tries transient failures again, resuming from the partial,
// and words failures without an HTTP status as what happened.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "download/video_transfer.h"
#include "tests/download/download_fixture.h"
#include "tools/demo_site/demo_site.h"

namespace pelk::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// What one Download reported, on its own thread.
struct TransferLog {
  std::mutex m;
  std::vector<std::string> statuses;
  std::vector<EventLog::Error> errors;
  TTransferEvents Events() {
    TTransferEvents e;
    e.OnStatus = [this](const std::string& text) {
      std::lock_guard l(m);
      statuses.push_back(text);
    };
    e.OnError = [this](TDownloaderErrorKind kind, std::int32_t code, const std::string& message) {
      std::lock_guard l(m);
      errors.push_back({kind, code, message});
    };
    return e;
  }
  bool SawStatus(std::string_view fragment) {
    std::lock_guard l(m);
    for (const auto& s : statuses)
      if (s.find(fragment) != std::string::npos) return true;
    return false;
  }
};

class TransferRetryTest : public DemoSiteTest {
 protected:
  void SetUp() override {
    DemoSiteTest::SetUp();
    ChangeSettings([](TRunningSettings& s) {
      s.RetryDelayMilliseconds = 10;
      s.RetryCount = 2;
      s.LowSpeedTimeoutSeconds = 1;
    });
  }
};

TEST_F(TransferRetryTest, TransientFailuresAreRetriedAndResumed) {
  constexpr std::size_t N = 300000;
  const std::string n = std::to_string(N);
  struct Case {
    const char* name;
    std::string path;
    bool wantOk;
    std::size_t wantRequests;
    std::string wantSecondRange;  // the Range of the second request, when there is one
    TDownloaderErrorKind wantKind;  // on failure
    std::int32_t wantCode;          // on failure, -1: any
    std::string wantText;           // a fragment of the failure or of a status line
  };
  const Case cases[] = {
      {"closed after half the body: resumed", "/flaky/bytes/" + n, true, 2, "bytes=150000-", {}, 0, "(1 of 2)"},
      {"503 with Retry-After: 2, then the file", "/busy/bytes/" + n, true, 2, "", {}, 0, "Retrying in 2 s (1 of 2)"},
      {"404 is not retried", "/status/404", false, 1, "", dekRequestFailed, 404, "Not Found"},
      {"500 every time: retried, then the server's text", "/status/500", false, 3, "", dekRequestFailed, 500, ""},
      {"cut every time: the bytes that came, in words",
       "/cut/bytes/" + n + "?after=1000",
       false,
       3,
       "bytes=1000-",
       dekTransferFailed,
       -1,
       "The connection was closed after 2.9 Kb of 293.0 Kb"},
      {"no data: the silence, in words", "/stall/bytes/" + n, false, 3, "", dekTransferFailed, -1, "No data for 1 s"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    site_->ClearRequests();
    const std::string target = Target(c.name);
    auto transfer = MakeVideoTransfer();
    TransferLog log;
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(c.wantOk, transfer->Download(Video(c.path), target, false, {}, log.Events()));
    const auto requests = site_->Requests();
    EXPECT_EQ(c.wantRequests, requests.size());
    if (!c.wantSecondRange.empty() && requests.size() > 1) {
      EXPECT_EQ(c.wantSecondRange, requests[1].Range);
    }
    if (c.wantOk) {
      EXPECT_TRUE(log.errors.empty()) << log.errors.front().message;
      EXPECT_TRUE(ReadFile(target) == demo::DemoBytes(0, N));
      EXPECT_TRUE(log.SawStatus(c.wantText));
    } else {
      ASSERT_EQ(1u, log.errors.size());  // only the last try's failure reaches the job
      EXPECT_EQ(c.wantKind, log.errors[0].kind);
      if (c.wantCode >= 0) {
        EXPECT_EQ(c.wantCode, log.errors[0].code);
      }
      EXPECT_NE(std::string::npos, log.errors[0].message.find(c.wantText)) << log.errors[0].message;
      EXPECT_EQ(std::string::npos, log.errors[0].message.find("HTTP error code")) << log.errors[0].message;
    }
    if (c.path.starts_with("/busy/")) {
      EXPECT_GE(std::chrono::steady_clock::now() - started, 1900ms);  // Retry-After was honoured
    }
  }
}

TEST_F(TransferRetryTest, ARefusedConnectionSaysSoAndIsNotRetried) {
  // A port that was just free: nothing listens there.
  int port = 0;
  {
    demo::TDemoSite gone(demo::TDemoSiteOptions{});
    TError error;
    ASSERT_TRUE(gone.Start(&error)) << error.Message;
    port = gone.Port();
  }
  TResolvedVideo video;
  video.Request.URL = "http://127.0.0.1:" + std::to_string(port) + "/bytes/1000";
  TransferLog log;
  EXPECT_FALSE(MakeVideoTransfer()->Download(video, Target(), false, {}, log.Events()));
  ASSERT_EQ(1u, log.errors.size());
  EXPECT_EQ(dekTransferFailed, log.errors[0].kind);
  EXPECT_EQ("Could not connect to 127.0.0.1: connection refused", log.errors[0].message);
  EXPECT_FALSE(log.SawStatus("Retrying"));
}

// A server that asks for a pause with 503 and Retry-After gets it from every
// transfer of the program, not only from the one it answered.
TEST_F(TransferRetryTest, ARetryAfterHoldsTheOtherTransfersToThatServer) {
  TransferLog first;
  std::atomic<int> firstResult{-1};
  std::thread worker([&] {
    firstResult = MakeVideoTransfer()->Download(Video("/busy/bytes/5000"), Target("first"), false, {},
                                                first.Events()) ? 1 : 0;
  });
  ASSERT_TRUE(WaitFor([&] { return first.SawStatus("Retrying in 2 s"); }, 10s));
  const auto asked = std::chrono::steady_clock::now();
  TransferLog second;
  EXPECT_TRUE(MakeVideoTransfer()->Download(Video("/bytes/5000"), Target("second"), false, {}, second.Events()));
  EXPECT_GE(std::chrono::steady_clock::now() - asked, 1500ms);  // it waited for the hold
  worker.join();
  EXPECT_EQ(1, firstResult.load());
  EXPECT_TRUE(ReadFile(Target("second")) == demo::DemoBytes(0, 5000));
}

// A long Retry-After must not hold a job that is stopped or paused.
TEST_F(TransferRetryTest, PauseAndAbortEndTheWaitAtOnce) {
  ChangeSettings([](TRunningSettings& s) { s.RetryCount = 5; });
  for (const bool pauseFirst : {false, true}) {
    SCOPED_TRACE(pauseFirst ? "pause, resume, then the file" : "abort");
    // A server of its own: the hold its answer asks for applies to every
    // transfer to it in this process.
    StartSite();
    const std::string path = "/busy/bytes/5000?after=60";
    auto transfer = MakeVideoTransfer();
    TransferLog log;
    std::atomic<int> result{-1};
    std::thread worker([&] { result = transfer->Download(Video(path), Target(), false, {}, log.Events()) ? 1 : 0; });
    ASSERT_TRUE(WaitFor([&] { return log.SawStatus("Retrying in 60 s (1 of 5)"); }, 10s));
    const auto asked = std::chrono::steady_clock::now();
    if (pauseFirst) {
      transfer->Pause();
      std::this_thread::sleep_for(100ms);
      EXPECT_EQ(1u, site_->Requests().size());  // held while paused
      transfer->Resume();
    } else {
      transfer->Abort();
    }
    ASSERT_TRUE(WaitFor([&] { return result != -1; }, 10s));
    worker.join();
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 5s);
    EXPECT_EQ(pauseFirst ? 1 : 0, result.load());
    if (!pauseFirst) {
      EXPECT_EQ(1u, site_->Requests().size());
      ASSERT_FALSE(log.errors.empty());
      EXPECT_EQ(dekCancelled, log.errors.back().kind);
    }
  }
}

}  // namespace
}  // namespace pelk::test
