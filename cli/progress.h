#pragma once
// How pelk-cli shows a running download: a bar redrawn in place on a terminal,
// a few plain lines otherwise (logs and pipes get no carriage returns).
// Pure formatting; the caller owns the stream and the clock.
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

#include "download/downloader.h"

namespace pelk::cli {

// "0:07", "12:34", "1:02:03".
std::string FormatDuration(std::int64_t seconds);

// One line, no line end: name, bar, percent, sizes, speed, time left. With an
// unknown total only the bytes so far and the speed.
std::string ProgressLine(std::string_view name, const TDownloadProgress& p, int barWidth = 24);

enum class ProgressStyle { Bar, Plain, None };

// Draws one download's progress in the chosen style.
class ProgressView {
 public:
  ProgressView(std::ostream& out, ProgressStyle style, std::string name);
  void Update(const TDownloadProgress& p);
  // Ends the bar's line; later output starts on a fresh line.
  void Finish();

 private:
  std::ostream& out_;
  ProgressStyle style_;
  std::string name_;
  int lastStep_ = 0;  // plain style: the last tenth printed
  bool drawn_ = false;
};

}  // namespace pelk::cli
