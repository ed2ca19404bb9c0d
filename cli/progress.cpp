#include "cli/progress.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "core/file_utils.h"

namespace pelk::cli {

std::string FormatDuration(std::int64_t seconds) {
  seconds = std::max<std::int64_t>(seconds, 0);
  const std::int64_t h = seconds / 3600, m = seconds / 60 % 60, s = seconds % 60;
  if (h > 0) return fmt::format("{}:{:02}:{:02}", h, m, s);
  return fmt::format("{}:{:02}", m, s);
}

std::string ProgressLine(std::string_view name, const TDownloadProgress& p, int barWidth) {
  const std::string speed = FormatFileSize(static_cast<std::int64_t>(static_cast<double>(p.Speed) * 1024)) + "/s";
  if (p.Total <= 0) return fmt::format("{}  {}  {}", name, FormatFileSize(p.Downloaded), speed);
  const int percent = std::clamp<int>(p.Percent, 0, 100);
  const int filled = percent * barWidth / 100;
  return fmt::format("{}  [{}{}] {:3}%  {} / {}  {}  {} left", name, std::string(static_cast<std::size_t>(filled), '#'),
                     std::string(static_cast<std::size_t>(barWidth - filled), '-'), percent,
                     FormatFileSize(p.Downloaded), FormatFileSize(p.Total), speed, FormatDuration(p.TimeLeft));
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
    case ProgressStyle::None: break;
  }
}

void ProgressView::Finish() {
  if (drawn_) out_ << '\n' << std::flush;
  drawn_ = false;
}

}  // namespace pelk::cli
