#pragma once
// The window's words for the queue scheduler's facts: the status bar's two
// lines, the speed and time-left cells of a row, and the notice at the end of
// a batch (a tray balloon when the window lives in the tray, else a message
// box). The scheduler reports numbers and flags; this is where they become
// texts of the current catalogue.
//
// Threads: main thread; plain functions and one small value class.
#include <string>

#include <QLocale>

#include "jobs/job_record.h"
#include "jobs/scheduler_view.h"

namespace pelk::app {

// " Status: <line>": a job engine's line for the first status-bar line.
std::string JobMessageText(const std::string& message, const TLangLookup& lang);
// The second line: the running downloads' bytes of their sizes, and all bytes so far.
std::string TotalsText(const TQueueTotals& totals, const TLangLookup& lang);
// A row's rate cells, "12.3 Kb/s" (the number in the user's locale) and
// "0:01:15"; both empty once it ended.
std::string SpeedText(const TJobRate& rate, const QLocale& locale = QLocale());
std::string TimeLeftText(const TJobRate& rate);

// What the window shows when a batch ends.
struct TBatchEndNotice {
  enum class TWhere { Nothing, Balloon, Box };
  std::string StatusLine;  // the first status-bar line
  TWhere Where = TWhere::Nothing;
  TMessageKind Kind = TMessageKind::Information;
  std::string Title;  // a box's title; a balloon carries the product name
  std::string Text;
  int Seconds = 0;  // how long a balloon stays
};
// Errors are always told; success is told in the tray, or in a box unless the
// automatic shutdown's countdown follows. A stopped batch says so in the
// status bar only.
TBatchEndNotice BatchEndNotice(const TBatchEnd& end, bool minimizeToTray, const TLangLookup& lang);

// The first status-bar line: a job's latest line, " Status: Paused" while
// everything is paused (the line before comes back on resume), and the end
// of a batch.
class TStatusLine {
 public:
  explicit TStatusLine(TLangLookup lang) : lang_(std::move(lang)) {}
  const std::string& Text() const { return text_; }
  void JobMessage(const std::string& message) { text_ = JobMessageText(message, lang_); }
  void AllPausedChanged(bool paused);
  void BatchEnded(const TBatchEndNotice& notice) { text_ = notice.StatusLine; }

 private:
  TLangLookup lang_;
  std::string text_;
  std::string beforePause_;
};

}  // namespace pelk::app
