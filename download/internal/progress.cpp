#include "download/internal/progress.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace pelk {

void ComputeProgress(std::int64_t resumeOffset, std::int64_t received, std::int64_t total, std::int64_t elapsedMs,
                     TDownloadProgress& p) {
  p.Total = total;
  p.Downloaded = resumeOffset + received;
  p.Elapsed = static_cast<std::uint32_t>(std::max<std::int64_t>(0, elapsedMs) / 1000);
  const double got = static_cast<double>(received);
  // Time left from the bytes still to come at this response's own rate; the
  // resumed part was not transferred now and must not count.
  const double remaining = static_cast<double>(std::max<std::int64_t>(0, total - p.Downloaded));
  const double left = got > 0 ? std::nearbyint(remaining / got * p.Elapsed) : 0.0;
  p.TimeLeft = static_cast<std::int32_t>(std::min(left, static_cast<double>(std::numeric_limits<std::int32_t>::max())));
  // During the first second the speed is the kilobytes received so far.
  p.Speed = static_cast<float>(got / 1024.0);
  if (p.Elapsed != 0) p.Speed /= static_cast<float>(p.Elapsed);
  // nearbyint rounds halves to the even neighbour in the default rounding mode.
  const double percent = std::nearbyint(static_cast<double>(p.Downloaded) / static_cast<double>(total) * 100.0);
  // Rounding must not show 100 while bytes are still missing: a transfer cut
  // at 99.6% would look finished.
  const double top = p.Downloaded < total ? 99.0 : 100.0;
  p.Percent = static_cast<std::uint8_t>(std::clamp(percent, 0.0, top));
}

}  // namespace pelk
