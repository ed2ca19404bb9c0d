/*
 * Checks ComputeProgress, which fills a TDownloadProgress from the resumed offset, the bytes of
 * this response, the total and the elapsed milliseconds.
 */
#include <gtest/gtest.h>

#include "download/internal/progress.h"

namespace pelk {
namespace {

TEST(DownloadProgress, ArithmeticOfOneResponse) {
  struct Case {
    const char* name;
    std::int64_t resume, received, total, elapsedMs;
    int percent;
    std::int32_t timeLeft;
    float speed;
    std::uint32_t elapsed;
  };
  // Percent counts resumed plus received bytes and rounds half to even. Speed is received KiB per
  // whole elapsed second, or the KiB so far below one second. TimeLeft divides the missing bytes
  // by that rate: for example, 12288 bytes at 2048 per second gives 6.
  const Case cases[] = {
      {"half rounds down to even", 0, 5, 200, 0, 2, 0, 5.0f / 1024, 0},  // 2.5 %
      {"half rounds up to even", 0, 7, 200, 0, 4, 0, 7.0f / 1024, 0},    // 3.5 %
      {"first second: speed is KB so far", 0, 2048, 8192, 999, 25, 0, 2.0f, 0},
      {"rate over whole seconds", 0, 4096, 16384, 2500, 25, 6, 2.0f, 2},  // 12 KiB more at 2 KiB/s
      // Resumed at 50 %: 25 % more came in 2 s, so 25 % (2 s) remain; the
      // resumed half must not count as transferred now.
      {"resumed part not in the rate", 500, 250, 1000, 2000, 75, 2, 250.0f / 1024 / 2, 2},
      {"nothing received yet", 300, 0, 1000, 5000, 30, 0, 0.0f, 5},
      {"complete", 0, 1000, 1000, 3000, 100, 0, 1000.0f / 1024 / 3, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TDownloadProgress p;
    ComputeProgress(c.resume, c.received, c.total, c.elapsedMs, p);
    EXPECT_EQ(c.total, p.Total);
    EXPECT_EQ(c.resume + c.received, p.Downloaded);
    EXPECT_EQ(c.elapsed, p.Elapsed);
    EXPECT_EQ(c.percent, p.Percent);
    EXPECT_EQ(c.timeLeft, p.TimeLeft);
    EXPECT_FLOAT_EQ(c.speed, p.Speed);
  }
}

}  // namespace
}  // namespace pelk
