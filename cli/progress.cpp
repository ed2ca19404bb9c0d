/*
 * Formats the CLI's progress text: durations, one download's line, a batch job's bar and a totals
 * line, each cut to the terminal width by counting code points. ProgressView draws one download
 * either as a bar rewritten in place after a carriage return or as plain lines at most once per
 * tenth, and Finish closes the bar's line.
 */
#include "cli/progress.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "cli/terminal_text.h"
#include "core/file_utils.h"

namespace pelk::cli {

namespace {

std::string Speed(double kbPerSecond) {
  // Speeds arrive in KB per second, so 1.5 becomes 1536 bytes before formatting.
  return FormatFileSize(static_cast<std::int64_t>(kbPerSecond * 1024)) + "/s";
}

}  // namespace

std::string FormatDuration(std::int64_t seconds) {
  seconds = std::max<std::int64_t>(seconds, 0);
  // 3723 seconds gives h=1, m=2, s=3, printed "1:02:03"; 75 seconds prints "1:15".
  const std::int64_t h = seconds / 3600, m = seconds / 60 % 60, s = seconds % 60;
  if (h > 0) return fmt::format("{}:{:02}:{:02}", h, m, s);
  return fmt::format("{}:{:02}", m, s);
}

std::string ProgressLine(std::string_view title, const TDownloadProgress& p, int barWidth) {
  const std::string name = TerminalText(title);
  const std::string speed = Speed(p.Speed);
  if (p.Total <= 0) return fmt::format("{}  {}  {}", name, FormatFileSize(p.Downloaded), speed);
  const int percent = std::clamp<int>(p.Percent, 0, 100);
  // At width 24 and 50 percent, 12 cells are '#' and 12 are '-'.
  const int filled = percent * barWidth / 100;
  return fmt::format("{}  [{}{}] {:3}%  {} / {}  {}  {} left", name, std::string(static_cast<std::size_t>(filled), '#'),
                     std::string(static_cast<std::size_t>(barWidth - filled), '-'), percent,
                     FormatFileSize(p.Downloaded), FormatFileSize(p.Total), speed, FormatDuration(p.TimeLeft));
}

std::string CutToColumns(std::string_view line, int columns) {
  if (columns <= 0) return std::string(line);
  const auto width = [](std::string_view text) {
    return static_cast<int>(std::count_if(text.begin(), text.end(), [](char c) { return (c & 0xC0) != 0x80; }));
  };
  if (width(line) <= columns) return std::string(line);
  // Each byte that is not a UTF-8 continuation byte starts a column. With columns 10, keep is 7:
  // the loop stops at the byte starting the eighth code point and "..." follows. With columns 2,
  // keep is 0 and only "..", the dots that fit, is returned.
  const int keep = std::max(columns - 3, 0);
  std::size_t end = 0;
  for (int seen = 0; end < line.size(); ++end) {
    if ((line[end] & 0xC0) != 0x80 && seen++ == keep) break;
  }
  return std::string(line.substr(0, end)) + std::string("...").substr(0, static_cast<std::size_t>(columns - keep));
}

std::string JobBarLine(int percent, std::string_view statusWord, const TJobRate& rate, std::string_view title,
                       int columns) {
  // Cleaned before the cut: a cut must count what the terminal shows.
  const std::string status = TerminalText(statusWord), name = TerminalText(title);
  percent = std::clamp(percent, 0, 100);
  const std::string speed = rate.Known ? Speed(rate.KBPerSecond) : std::string();
  const std::string left = rate.Known && rate.SecondsLeft > 0 ? FormatDuration(rate.SecondsLeft) + " left" : "";
  const std::string tail = fmt::format("{:3}% {:<11} {:>11} {:>10}  ", percent, status, speed, left);
  // The last column stays free: a terminal wraps a line that fills it.
  const int room = columns > 0 ? columns - 1 : 0;
  constexpr int kBar = 30, kShortestBar = 6, kName = 40, kShortestName = 12;
  int bar = kBar;
  // The tail is 41 bytes when its fields fit, so room 79 gives min(30, 79-41-12-3) = 23 cells.
  if (room > 0) bar = std::min(kBar, room - static_cast<int>(tail.size()) - kShortestName - 3);
  std::string line;
  // Below 6 cells the bar is dropped; with unknown width it keeps 30.
  if (bar >= kShortestBar) {
    const int filled = percent * bar / 100;
    line = fmt::format("[{}{}] ", std::string(static_cast<std::size_t>(filled), '#'),
                       std::string(static_cast<std::size_t>(bar - filled), ' '));
  }
  line += tail;
  line += CutToColumns(name, kName);
  return CutToColumns(line, room);
}

std::string TotalsLine(std::string_view base, const TQueueTotals& totals, int columns) {
  std::string line(base);
  if (totals.KBPerSecond > 0) {
    line += ",  " + Speed(totals.KBPerSecond);
    const std::int64_t rest = totals.Total - totals.Done;
    if (rest > 0)
      line += ", " + FormatDuration(static_cast<std::int64_t>(static_cast<double>(rest) / (totals.KBPerSecond * 1024))) +
              " left";
  }
  return CutToColumns(line, columns > 0 ? columns - 1 : 0);
}

ProgressView::ProgressView(std::ostream& out, ProgressStyle style, std::string name)
    : out_(out), style_(style), name_(std::move(name)) {}

void ProgressView::Update(const TDownloadProgress& p) {
  switch (style_) {
    case ProgressStyle::Bar:
      // "\x1b[K" clears what a longer previous line left on the right.
      out_ << '\r' << ProgressLine(name_, p) << "\x1b[K" << std::flush;
      drawn_ = true;
      break;
    case ProgressStyle::Plain: {
      if (p.Total <= 0) break;
      const int step = std::clamp<int>(p.Percent, 0, 100) / 10;
      // lastStep_ starts at 0, so nothing prints before 10 percent, then one line per new tenth; a
      // percent that falls back prints nothing.
      if (step <= lastStep_) break;
      lastStep_ = step;
      out_ << ProgressLine(name_, p) << '\n' << std::flush;
      break;
    }
    case ProgressStyle::None: break;
  }
}

void ProgressView::Finish() {
  // Only the bar style leaves the cursor on an unfinished line.
  if (drawn_) out_ << '\n' << std::flush;
  drawn_ = false;
}

}  // namespace pelk::cli
