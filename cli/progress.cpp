#include "cli/progress.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

namespace pelk::cli {

std::string FormatSize(std::int64_t bytes) {
  if (bytes < 1024) return fmt::format("{} B", std::max<std::int64_t>(bytes, 0));
  static constexpr const char* kUnits[] = {"KB", "MB", "GB", "TB", "PB"};
  double value = static_cast<double>(bytes) / 1024;
  std::size_t unit = 0;
  while (value >= 1024 && unit + 1 < std::size(kUnits)) {
    value /= 1024;
    ++unit;
  }
  // Round first, so 1023.96 KB shows as 1.00 MB rather than "1024 KB".
  if (std::round(value) >= 1024 && unit + 1 < std::size(kUnits)) {
    value /= 1024;
    ++unit;
  }
  if (value < 10) return fmt::format("{:.2f} {}", value, kUnits[unit]);
  if (value < 100) return fmt::format("{:.1f} {}", value, kUnits[unit]);
  return fmt::format("{:.0f} {}", value, kUnits[unit]);
}

std::string FormatDuration(std::int64_t seconds) {
  seconds = std::max<std::int64_t>(seconds, 0);
  const std::int64_t h = seconds / 3600, m = seconds / 60 % 60, s = seconds % 60;
  if (h > 0) return fmt::format("{}:{:02}:{:02}", h, m, s);
  return fmt::format("{}:{:02}", m, s);
}

std::string ProgressLine(std::string_view name, const TDownloadProgress& p, int barWidth) {
  const std::string speed = FormatSize(static_cast<std::int64_t>(static_cast<double>(p.Speed) * 1024)) + "/s";
  if (p.Total <= 0) return fmt::format("{}  {}  {}", name, FormatSize(p.Downloaded), speed);
  const int percent = std::clamp<int>(p.Percent, 0, 100);
  const int filled = percent * barWidth / 100;
  return fmt::format("{}  [{}{}] {:3}%  {} / {}  {}  {} left", name, std::string(static_cast<std::size_t>(filled), '#'),
                     std::string(static_cast<std::size_t>(barWidth - filled), '-'), percent,
                     FormatSize(p.Downloaded), FormatSize(p.Total), speed, FormatDuration(p.TimeLeft));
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
      if (step <= lastStep_) break;
      lastStep_ = step;
      out_ << ProgressLine(name_, p) << '\n' << std::flush;
      break;
    }
    case ProgressStyle::None:
      break;
  }
}

void ProgressView::Finish() {
  if (drawn_) out_ << '\n' << std::flush;
  drawn_ = false;
}

}  // namespace pelk::cli
