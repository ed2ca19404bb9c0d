/*
 * Tests the debug log. It writes only while debug mode is on in the running settings and a sink is
 * set. Each line starts with a bracketed millisecond timestamp, and lines from many threads must
 * never interleave. Both the sink and the settings are process-wide, so the fixture saves the
 * settings before each test, then clears the sink and republishes them afterwards.
 */
#include <cstdio>
#include <regex>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "core/debug_log.h"
#include "core/settings.h"
#include "tests/support/recording_sink.h"

namespace pelk {
namespace {

using test::RecordingSink;

// The log reads process-wide state; each test puts it back.
class DebugLogTest : public ::testing::Test {
 protected:
  void SetUp() override { saved_ = *GetRunningSettings(); }
  void TearDown() override {
    SetDebugSink(nullptr);
    PublishRunningSettings(saved_);
  }
  // Publishes a changed copy of the current snapshot, so DebugMode is the only field that differs.
  static void SetDebugMode(bool on) {
    TRunningSettings s = *GetRunningSettings();
    s.DebugMode = on;
    PublishRunningSettings(s);
  }

 private:
  TRunningSettings saved_;
};

TEST_F(DebugLogTest, SilentWithoutDebugMode) {
  auto sink = std::make_shared<RecordingSink>();
  SetDebugSink(sink);
  SetDebugMode(false);
  DebugLog("not shown");
  DebugLogFmt("not shown {}", 2);
  // A sink is set, but debug mode is off, so the log reports itself inactive and the sink receives
  // nothing.
  EXPECT_FALSE(DebugLogActive());
  EXPECT_TRUE(sink->lines.empty());

  SetDebugMode(true);
  EXPECT_TRUE(DebugLogActive());
  // Braces inside an argument are inserted as they stand and are not read as another format
  // pattern.
  DebugLogFmt("job {} says {}", 7, "{not a pattern}");
  ASSERT_EQ(1u, sink->lines.size());
  // A line is the timestamp in square brackets with date, time and milliseconds, a space, and then
  // the formatted message.
  const std::regex line(R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}\] job 7 says \{not a pattern\})");
  EXPECT_TRUE(std::regex_match(sink->lines[0], line)) << sink->lines[0];

  SetDebugSink(nullptr);  // no sink: nothing to write to, nothing fails
  DebugLog("dropped");
  // Being active needs a sink as well as debug mode.
  EXPECT_FALSE(DebugLogActive());
}

TEST_F(DebugLogTest, LinesFromManyThreadsArriveWhole) {
  std::FILE* file = std::tmpfile();
  ASSERT_NE(nullptr, file);
  // TStderrDebugSink writes to the FILE it is given, and a temporary file lets the test read the
  // output back.
  SetDebugSink(std::make_shared<TStderrDebugSink>(file));
  SetDebugMode(true);

  constexpr int kThreads = 8;
  constexpr int kLines = 200;
  const std::string payload(300, 'p');  // long enough to tear if writes were split
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t, &payload] {
      for (int i = 0; i < kLines; ++i) DebugLogFmt("t{} n{} {} end", t, i, payload);
    });
  for (auto& th : threads) th.join();
  SetDebugSink(nullptr);

  std::rewind(file);
  std::string text;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) text.append(buffer, n);
  std::fclose(file);

  const std::regex whole(R"(\[[^\]]+\] t(\d+) n(\d+) p{300} end)");
  std::set<std::string> seen;
  std::size_t start = 0;
  // Splits the output at each newline. Every piece must match the whole-line pattern, so one write
  // breaking into another fails the ASSERT.
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    const std::string line = text.substr(start, end - start);
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, whole)) << line.substr(0, 80);
    // Keys are thread/line pairs. 8 threads × 200 lines = 1600 distinct keys shows no line was
    // lost or repeated.
    seen.insert(m[1].str() + "/" + m[2].str());
  }
  EXPECT_EQ(text.size(), start);  // nothing after the last newline
  EXPECT_EQ(static_cast<std::size_t>(kThreads * kLines), seen.size());
}

}  // namespace
}  // namespace pelk
