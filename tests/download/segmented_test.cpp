// A file that can be split goes over several connections into one partial;
// a server that stops serving the same file for every range ends the split,
// never the file's integrity.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "download/partial_download.h"
#include "download/video_transfer.h"
#include "tests/download/download_fixture.h"
#include "tools/demo_site/demo_site.h"
#include "tools/demo_site/integrity_routes.h"

namespace pelk::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr std::size_t kSize = 8 << 20;

class SegmentedTest : public DemoSiteTest {
 protected:
  void SetUp() override {
    DemoSiteTest::SetUp();
    ChangeSettings([](TRunningSettings& s) {
      s.RetryDelayMilliseconds = 10;
      s.Connections = 4;
    });
  }
  void StartSite(std::int64_t throttle) {
    demo::TDemoSiteOptions options;
    options.ThrottleBytesPerSecond = throttle;
    DemoSiteTest::StartSite(options);
  }
  // Requests for ranges that start past byte 0: the extra connections.
  std::size_t LaterRanges() const {
    std::size_t n = 0;
    for (const auto& r : site_->Requests())
      if (!r.Range.empty() && r.Range != "bytes=0-" && !r.Range.starts_with("bytes=0-")) ++n;
    return n;
  }
};

TEST_F(SegmentedTest, EveryServerBehaviourYieldsTheSameFile) {
  const std::string n = std::to_string(kSize);
  struct Case {
    const char* name;
    std::string path;
    bool wantSplit;  // ranges past byte 0 were asked for
  };
  const Case cases[] = {
      {"ranges and a strong validator: split", "/integrity/ranged/" + n, true},
      {"no validator: one connection", "/integrity/resized/" + n, false},
      {"a small file: one connection", "/integrity/ranged/100000", false},
      {"a 200 to a later range: the rest on one connection", "/integrity/second-200/" + n, true},
      {"the ETag changes mid-way: the rest on one connection", "/integrity/etag-flip/" + n, true},
      {"one connection reset: tried again for what is missing", "/integrity/reset-once/" + n, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    site_->ClearRequests();
    const std::string target = Target(c.name);
    std::vector<std::string> errors;
    std::int64_t lastDownloaded = 0, doneLength = 0;
    TTransferEvents events;
    events.OnError = [&](TDownloaderErrorKind, std::int32_t, const std::string& m) { errors.push_back(m); };
    events.OnProgress = [&](const TDownloadProgress& p) { lastDownloaded = p.Downloaded; };
    events.OnFileDone = [&](const std::string&, std::int64_t length) { doneLength = length; };
    ASSERT_TRUE(MakeVideoTransfer()->Download(Video(c.path), target, false, {}, events))
        << (errors.empty() ? "" : errors.back());
    const std::size_t size = c.path.ends_with("100000") ? 100000 : kSize;
    EXPECT_TRUE(ReadFile(target) == demo::IntegrityBytes(0, size));
    EXPECT_EQ(c.wantSplit, LaterRanges() > 0) << site_->Requests().size() << " requests";
    EXPECT_GT(doneLength, 0);
    if (c.wantSplit) {
      EXPECT_EQ(static_cast<std::int64_t>(size), lastDownloaded);  // progress counts every connection
    }
    // A finished partial is an ordinary file again: no record of ranges stays.
    EXPECT_FALSE(ReadPartialSegments(target));
  }
}

// Bytes of an earlier file in the partial are never taken for this one's,
// not even when the split starts over a partial of the full size.
TEST_F(SegmentedTest, AFreshSplitDownloadTrustsNothingInTheOldPartial) {
  const std::string target = Target();
  WriteFile(target, std::string(kSize, 'x'));
  std::vector<std::string> errors;
  TTransferEvents events;
  events.OnError = [&](TDownloaderErrorKind, std::int32_t, const std::string& m) { errors.push_back(m); };
  const auto path = "/integrity/ranged/" + std::to_string(kSize);
  ASSERT_TRUE(MakeVideoTransfer()->Download(Video(path), target, false, {}, events))
      << (errors.empty() ? "" : errors.back());
  EXPECT_GT(LaterRanges(), 0u);
  EXPECT_TRUE(ReadFile(target) == demo::IntegrityBytes(0, kSize));
}

// A stopped split download keeps the ranges that are done; the next run asks
// only for the missing ones, and never for a byte twice.
TEST_F(SegmentedTest, AStoppedSplitResumesOnlyTheMissingRanges) {
  const std::string path = "/strong/bytes/" + std::to_string(kSize);
  const std::string target = Target();
  {
    auto transfer = MakeVideoTransfer();
    std::atomic<std::int64_t> downloaded{0};
    TTransferEvents events;
    events.OnProgress = [&](const TDownloadProgress& p) { downloaded = p.Downloaded; };
    std::atomic<int> result{-1};
    // 1 MB/s per connection: slow enough to stop part-way.
    std::thread worker(
        [&] { result = transfer->Download(Video(path + "?rate=1000000"), target, false, {}, events) ? 1 : 0; });
    ASSERT_TRUE(WaitFor([&] { return downloaded > static_cast<std::int64_t>(kSize / 3); }, 20s));
    transfer->Abort();
    ASSERT_TRUE(WaitFor([&] { return result != -1; }, 10s));
    worker.join();
    EXPECT_EQ(0, result.load());
  }
  const auto done = ReadPartialSegments(target);
  ASSERT_TRUE(done);
  std::int64_t have = 0;
  for (const auto& s : *done) have += s.End - s.Begin;
  EXPECT_GT(have, static_cast<std::int64_t>(kSize / 3));
  EXPECT_LT(have, static_cast<std::int64_t>(kSize));

  site_->ClearRequests();
  TTransferEvents events;
  std::vector<std::string> errors;
  events.OnError = [&](TDownloaderErrorKind, std::int32_t, const std::string& m) { errors.push_back(m); };
  const TResolvedVideo video = Video(path);
  ASSERT_TRUE(MakeVideoTransfer()->Download(video, target, true, {}, events)) << (errors.empty() ? "" : errors.back());
  EXPECT_TRUE(ReadFile(target) == demo::DemoBytes(0, kSize));
  for (const auto& r : site_->Requests()) {
    SCOPED_TRACE(r.Range);
    std::int64_t first = 0;
    ASSERT_EQ(1, std::sscanf(r.Range.c_str(), "bytes=%ld-", &first));
    for (const auto& s : *done) EXPECT_FALSE(first >= s.Begin && first < s.End);  // nothing done is asked again
    EXPECT_EQ("\"d\"", r.IfRange);
  }
}

}  // namespace
}  // namespace pelk::test
