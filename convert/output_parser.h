#pragma once
// Reading the converter tool's text: the probe output (duration, video codec,
// frame size, frame rate) and the progress lines. Pure functions; any thread.
// Numbers are read with "." and ":" whatever the process locale says.
#include <cstdint>
#include <string>
#include <string_view>

namespace pelk {

struct TVideoInfo {
  std::string DurationText;  // as printed, the fraction padded to three digits
  std::int64_t DurationMs = 0;
  std::int32_t FrameCount = 0;  // nearest(DurationMs * FrameRate / 1000)
  std::string VideoCodec;
  std::string FrameSizeText;  // "640x360 [SAR 1:1 DAR 16:9]"
  double FrameRate = 0;       // -1 when a rate was found but not readable
};

// True when anything usable was found.
bool ParseVideoInfo(std::string_view output, TVideoInfo& info);
// One output line; true when it carries a "time=" position, given in ms.
bool ParseProgressTime(std::string_view line, std::int64_t& positionMs);
// One line of the tool's description of an input; true when it is the
// "Duration: ..." line, with the duration in ms, or 0 when the input has none
// ("Duration: N/A", a live stream).
bool ParseInputDuration(std::string_view line, std::int64_t& durationMs);

// "h:mm:ss.fff" or "h:mm:ss" in milliseconds. The fraction is decimal
// ("10.5" seconds is 10,500 ms) and hours have no upper bound.
bool ReadClockTime(std::string_view text, std::int64_t& milliseconds);
// A plain decimal number ("12.34", "-1"); false for anything else.
bool ReadDecimal(std::string_view text, double& value);
// The integer nearest to x, halves to the even neighbour.
std::int64_t RoundHalfEven(double x);
// The last line of a block of output (lines end in CR, LF or CR LF; a break
// at the very end adds no empty line).
std::string_view LastLine(std::string_view block);

}  // namespace pelk
