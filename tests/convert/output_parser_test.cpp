/*
 * Checks the text parsers for the converter tool's output. ParseVideoInfo reads the input
 * description, ParseProgressTime reads stats lines, and ReadClockTime reads h:mm:ss[.frac] values;
 * LastLine and RoundHalfEven are checked too. The cases are table-driven, and two real captures
 * are read from the fixtures folder through Fixture.
 */
#include <string>

#include <gtest/gtest.h>

#include "convert/output_parser.h"
#include "tests/support/sandbox.h"

namespace pelk {
namespace {

// Reads a captured tool output from the convert subfolder of the fixtures directory given at build
// time.
std::string Fixture(const char* name) { return test::ReadFile(std::string(PELK_FIXTURES_DIR) + "/convert/" + name); }

TEST(OutputParser, ReadsTheProbe) {
  struct Case {
    const char* name;
    std::string text;
    bool ok;
    std::string durationText;
    std::int64_t durationMs;
    std::string codec, frameSize;
    double fps;
    std::int32_t frames;
  };
  // The frame count is duration times rate, rounded: 83.45 s at 25 fps is 2086.25, so 2086, and
  // 10.5 s at 29.97 fps is 314.685, so 315. The duration text is normalised to three fraction
  // digits. A missing or N/A duration makes the parse fail. An unreadable rate gives -1 while the
  // parse still succeeds.
  const Case cases[] = {
      {"two-digit fraction",
       "  Duration: 00:01:23.45, start: 0.000000, bitrate: 500 kb/s\n"
       "    Stream #0.0: Video: h264, yuv420p, 640x360 [PAR 1:1 DAR 16:9], 25 fps, 25 tbr\n",
       true, "00:01:23.450", 83450, "h264", "640x360 [PAR 1:1 DAR 16:9]", 25, 2086},
      {"rate after a bit rate",
       "Duration: 00:00:10.5, start: 0\nStream #0.0: Video: mpeg4, yuv420p, 320x240, 1500 kb/s, 29.97 fps, 29.97 tbr\n",
       true, "00:00:10.500", 10500, "mpeg4", "320x240", 29.97, 315},
      {"no duration", "Duration: N/A, start: 0.000000\n", false, "N/A", 0, "", "", 0, 0},
      {"nothing at all", "garbage", false, "", 0, "", "", 0, 0},
      {"unreadable rate", "Stream #0.0: Video: h264, yuv420p, 64x64, x fps\n", true, "", 0, "h264", "64x64", -1, 0},
      {"hours past a day", "Duration: 30:00:00.00, start: 0\n", true, "30:00:00.000", 108000000, "", "", 0, 0},
      {"real mp4 from ffmpeg 5.1", Fixture("probe_mp4.txt"), true, "00:00:01.000", 1000,
       "h264 (High 4:4:4 Predictive) (avc1 / 0x31637661)", "160x120 [SAR 1:1 DAR 4:3]", 10, 10},
      {"real mp3 from ffmpeg 5.1", Fixture("probe_mp3.txt"), true, "00:00:02.530", 2530, "", "", 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TVideoInfo info;
    EXPECT_EQ(c.ok, ParseVideoInfo(c.text, info));
    EXPECT_EQ(c.durationText, info.DurationText);
    EXPECT_EQ(c.durationMs, info.DurationMs);
    EXPECT_EQ(c.codec, info.VideoCodec);
    EXPECT_EQ(c.frameSize, info.FrameSizeText);
    EXPECT_DOUBLE_EQ(c.fps, info.FrameRate);
    EXPECT_EQ(c.frames, info.FrameCount);
  }
}

TEST(OutputParser, ReadsProgressLines) {
  struct Case {
    std::string line;
    bool ok;
    std::int64_t ms;
  };
  // Time may be plain seconds or a clock value. 0.0005 s is 0.5 ms, which rounds half-even to 0. A
  // negative clock, N/A or a line with no time= field fails. 26 hours is 26 × 3600000 = 93600000
  // ms.
  const Case cases[] = {
      {"frame=  250 fps= 50 q=2.0 size=    1024kB time=10.00 bitrate= 838.9kbits/s", true, 10000},
      {"frame=  250 fps= 50 q=2.0 size=    1024kB time=00:00:10.00 bitrate= 838.9kbits/s", true, 10000},
      {"size=    1024kB time=00:00:10.50 bitrate=1kbits/s", true, 10500},  // a decimal fraction
      {"size=    1024kB time=26:00:00.00 bitrate=1kbits/s", true, 93600000},
      {"size=    1024kB time=0.0005 bitrate=", true, 0},  // rounds to half-even 0
      {"size=    1024kB time=-577014:32:22.77 bitrate=N/A", false, 0},
      {"frame=  250 fps= 50 q=2.0 size=    1024kB", false, 0},  // stops before the time field
      {"frame=  250 time=00:00:10.00", true, 10000},  // the blank may stand anywhere in the line
      {"time=N/A bitrate=N/A", false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    // Starting at -1 proves the parser always writes ms, setting 0 on failure too.
    std::int64_t ms = -1;
    EXPECT_EQ(c.ok, ParseProgressTime(c.line, ms));
    EXPECT_EQ(c.ms, ms);
  }
}

TEST(OutputParser, RealStatsBlockEndsInTheLastPosition) {
  const std::string block = Fixture("stats_copy.txt");
  std::int64_t ms = 0;
  // LastLine picks the final line of the captured block, and that line's time is 1020 ms.
  ASSERT_TRUE(ParseProgressTime(LastLine(block), ms));
  EXPECT_EQ(1020, ms);
}

TEST(OutputParser, ClockTimesAndLines) {
  struct Case {
    const char* text;
    bool ok;
    std::int64_t ms;
  };
  // Minutes and seconds must be below 60, and three fields are required. A dot needs digits after
  // it. Hours may be one digit: 1:02:03 is 3723 s. Fraction digits beyond milliseconds are
  // dropped, not rounded, so .2345 gives 1234.
  const Case cases[] = {
      {"00:00:01.5", true, 1500}, {"00:01:23.450", true, 83450}, {"1:02:03", true, 3723000},
      {"00:60:00", false, 0},     {"00:00:60", false, 0},        {"00:00", false, 0},
      {"00:00:01.", false, 0},    {"aa:00:00", false, 0},         {"00:00:01.2345", true, 1234},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::int64_t ms = 0;
    EXPECT_EQ(c.ok, ReadClockTime(c.text, ms));
    if (c.ok) {
      EXPECT_EQ(c.ms, ms);
    }
  }
  // Both \r\n and a lone \r end a line, so stats lines ended by \r split too. A trailing line end
  // is ignored, and a text holding only a line end gives an empty line.
  EXPECT_EQ("c", LastLine("a\r\nb\rc\r\n"));
  EXPECT_EQ("", LastLine("\r\n"));
  // Ties go to the even neighbour: 2.5 becomes 2, and 3.5 becomes 4.
  EXPECT_EQ(2, RoundHalfEven(2.5));
  EXPECT_EQ(4, RoundHalfEven(3.5));
}

}  // namespace
}  // namespace pelk
