/*
 * Reads the converter tool's text with ParseFromString patterns, in which %PARAM% captures the
 * variable part, and with number readers that accept only ASCII digits, '.' and ':'.
 * ParseVideoInfo chains its patterns: the codec feeds the pattern for the second item, that feeds
 * the frame size, and the frame size feeds the fallback frame-rate pattern. A missing field
 * therefore changes what the later patterns match. The probe and progress parsers share
 * ReadClockTime, ReadDecimal and RoundHalfEven.
 */
#include "convert/output_parser.h"

#include <charconv>
#include <cmath>

#include "core/ascii.h"
#include "core/debug_log.h"
#include "core/text_utils.h"

namespace pelk {
namespace {

bool Match(std::string_view pattern, std::string_view text, std::string& value) {
  return ParseFromString(pattern, text, value);
}

bool ReadUnsigned(std::string_view text, std::int64_t& value) {
  if (text.empty()) return false;
  // Checking for digits first rejects a sign, spaces or an empty part before from_chars sees the
  // text; a value too large for int64 fails through ec.
  for (char c : text)
    if (c < '0' || c > '9') return false;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size();
}

}  // namespace

std::int64_t RoundHalfEven(double x) { return static_cast<std::int64_t>(std::nearbyint(x)); }

bool ReadDecimal(std::string_view text, double& value) {
  if (text.empty()) return false;
  // from_chars does not take a leading '+', and the tool never writes one.
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed);
  // The fixed format rejects exponents; isfinite rejects "inf" and "nan", which from_chars
  // accepts.
  return ec == std::errc() && end == text.data() + text.size() && std::isfinite(value);
}

bool ReadClockTime(std::string_view text, std::int64_t& milliseconds) {
  const auto first = text.find(':');
  if (first == std::string_view::npos) return false;
  const auto second = text.find(':', first + 1);
  if (second == std::string_view::npos) return false;
  std::int64_t h = 0, m = 0, s = 0;
  std::string_view secondsPart = text.substr(second + 1);
  std::string_view fraction;
  if (const auto dot = secondsPart.find('.'); dot != std::string_view::npos) {
    fraction = secondsPart.substr(dot + 1);
    secondsPart = secondsPart.substr(0, dot);
    // "1:00:00." with nothing after the dot is rejected.
    if (fraction.empty()) return false;
  }
  if (!ReadUnsigned(text.substr(0, first), h) || !ReadUnsigned(text.substr(first + 1, second - first - 1), m) ||
      !ReadUnsigned(secondsPart, s) || m > 59 || s > 59 || h > 1'000'000)
    return false;
  std::int64_t ms = 0;
  if (!fraction.empty()) {
    std::int64_t digits = 0;
    // Only the first three digits count: 0.4567 s is 456 ms.
    const auto used = fraction.substr(0, 3);
    // The whole fraction must be digits, even the part past three places that is dropped.
    if (!ReadUnsigned(fraction, digits) || !ReadUnsigned(used, ms)) return false;
    // Short fractions are scaled up: "01:02:03.45" gives ms 45, then 450, for a total of
    // ((1*60+2)*60+3)*1000+450 = 3,723,450.
    for (std::size_t i = used.size(); i < 3; ++i) ms *= 10;
  }
  milliseconds = ((h * 60 + m) * 60 + s) * 1000 + ms;
  return true;
}

std::string_view LastLine(std::string_view block) {
  while (!block.empty() && (block.back() == '\r' || block.back() == '\n')) block.remove_suffix(1);
  const auto cut = block.find_last_of("\r\n");
  return cut == std::string_view::npos ? block : block.substr(cut + 1);
}

bool ParseVideoInfo(std::string_view output, TVideoInfo& info) {
  DebugLog("GetVideoInfo()");
  std::string d;
  if (Match("Duration: %PARAM%, start", output, d)) {
    DebugLog("Duration found: " + d);
    std::string fraction;
    if (Match(".%PARAM%", d, fraction)) {
      // The fraction is padded to three digits: "00:01:02.5" becomes "00:01:02.500".
      if (fraction.size() == 1) d += "00";
      if (fraction.size() == 2) d += "0";
    }
    info.DurationText = d;
    std::int64_t ms = 0;
    if (ReadClockTime(d, ms))
      info.DurationMs = ms;
    else
      DebugLog("TryStrToTime(" + d + ") FAILED!");
  } else {
    DebugLog("Failed to get video duration");
  }

  std::string codec;
  if (Match(": Video: %PARAM%,", output, codec)) info.VideoCodec = codec;
  // The second item of the stream description; left as the duration text
  // when there is none, as the frame-size step below has always expected.
  std::string second = d;
  Match(": Video: " + info.VideoCodec + ", %PARAM%,", output, second);
  std::string frameSize;
  if (Match(", " + second + ", %PARAM%,", output, frameSize)) info.FrameSizeText = frameSize;

  info.FrameRate = 0;
  std::string rate;
  double value = 0;
  // The first pattern reads the rate right after a bitrate ("... kb/s, 25 fps"); the frame-size
  // pattern is the fallback.
  if (Match("/s, %PARAM% fps", output, rate) && ReadDecimal(Trim(rate), value)) {
    DebugLog("FPS found: " + rate);
    info.FrameRate = value;
  } else if (rate.clear(), Match(info.FrameSizeText + ", %PARAM% fps", output, rate)) {
    if (ReadDecimal(Trim(rate), value)) {
      DebugLog("FPS found: " + rate);
      info.FrameRate = value;
    } else {
      DebugLog("TryStrToFloat(" + rate + ") FAILED!");
      info.FrameRate = -1;
    }
  }
  // Worked example: 10,000 ms at 25 fps gives 250 frames; with a rate of -1 the count comes out
  // negative.
  info.FrameCount = static_cast<std::int32_t>(RoundHalfEven(static_cast<double>(info.DurationMs) * info.FrameRate / 1000));
  if (info.DurationMs > 0 || info.FrameCount > 0 || info.FrameRate > 0) return true;
  return !info.FrameSizeText.empty();
}

bool ParseInputDuration(std::string_view line, std::int64_t& durationMs) {
  durationMs = 0;
  const std::string_view text = TrimView(line);
  constexpr std::string_view kDuration = "Duration: ";
  // For "Duration: N/A, start: ..." the value "N/A" fails ReadClockTime, so durationMs stays 0 but
  // the line still counts as the duration line.
  if (!text.starts_with(kDuration)) return false;
  std::string_view value = text.substr(kDuration.size());
  value = value.substr(0, value.find(','));
  std::int64_t ms = 0;
  if (ReadClockTime(TrimView(value), ms)) durationMs = ms;
  return true;
}

bool ParseProgressTime(std::string_view line, std::int64_t& positionMs) {
  positionMs = 0;
  std::string value;
  // The value must be followed by a space, as in "time=00:00:05.20 bitrate=". Plain seconds
  // ("12.345", giving 12,345 ms) are tried first; "00:00:05.20" fails as a decimal at the ':' and
  // is read as a clock time instead, giving 5,200 ms.
  if (!Match("time=%PARAM% ", line, value)) return false;
  const std::string v = Trim(value);
  double seconds = 0;
  if (ReadDecimal(v, seconds)) {
    // Zero or negative seconds leave the position at 0 but still count as a progress line.
    if (seconds > 0) positionMs = RoundHalfEven(seconds * 1000);
    return true;
  }
  std::int64_t ms = 0;
  if (!ReadClockTime(v, ms)) return false;
  positionMs = ms;
  return true;
}

}  // namespace pelk
