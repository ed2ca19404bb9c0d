#pragma once
// How pelk-cli shows a running download: a bar redrawn in place on a terminal,
// a few plain lines otherwise (logs and pipes get no carriage returns).
// Pure formatting; the caller owns the stream and the clock.
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

#include "download/downloader.h"
#include "jobs/job_record.h"
#include "jobs/scheduler_view.h"

namespace pelk::cli {

// "0:07", "12:34", "1:02:03".
std::string FormatDuration(std::int64_t seconds);

// One line, no line end: name (cleaned for the terminal), bar, percent, sizes, speed, time left. With an
// unknown total only the bytes so far and the speed.
std::string ProgressLine(std::string_view name, const TDownloadProgress& p, int barWidth = 24);

// The first `columns` columns of a line (a code point counted as a column),
// never cutting a character in two; "..." marks the cut. columns <= 0: as it is.
std::string CutToColumns(std::string_view line, int columns);

// A running job's bar in the batch view: bar, percent, status word, speed and
// time left (blank while the rate is unknown), then the name. `columns` is the
// terminal's width (0 = unknown): the bar shortens, then goes, and the line is
// cut so a narrow terminal never wraps it.
std::string JobBarLine(int percent, std::string_view status, const TJobRate& rate, std::string_view name,
                       int columns);

// The totals line under the bars: `base` (the catalogue's sizes text) with
// the batch's overall speed and the time left for the bytes still to come.
std::string TotalsLine(std::string_view base, const TQueueTotals& totals, int columns);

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
