/*
 * Turns the scheduler's numbers and flags into catalogue texts for the status bar, a row's rate
 * cells and the end-of-batch notice. Every key goes through Say, so a caller can pass its own
 * lookup, and TStatusLine holds the first status-bar line together with the line a pause hides.
 */
#include "app/queue_texts.h"

#include <fmt/format.h>

#include "core/file_utils.h"
#include "core/lang_format.h"
#include "core/language.h"
#include "core/text_utils.h"

namespace pelk::app {
namespace {

// An empty lookup falls back to the global catalogue.
std::string Say(const TLangLookup& lang, std::string_view key) { return lang ? lang(key) : GetLangString(key); }

}  // namespace

std::string JobMessageText(const std::string& message, const TLangLookup& lang) {
  return LangFormat(Say(lang, "cSStatusPattern"), message);
}

std::string TotalsText(const TQueueTotals& totals, const TLangLookup& lang) {
  return LangFormat(Say(lang, "cSInfoStatusPanelPattern"), FormatFileSize(totals.Done), FormatFileSize(totals.Total),
                    FormatFileSize(totals.Bytes));
}

std::string SpeedText(const TJobRate& rate, const QLocale& locale) {
  if (!rate.Known) return {};
  // The number gets one decimal in the locale's notation: 12.34 becomes "12.3 Kb/s", or "12,3
  // Kb/s" under a comma-decimal locale.
  return locale.toString(rate.KBPerSecond, 'f', 1).toStdString() + " Kb/s";
}

std::string TimeLeftText(const TJobRate& rate) {
  // The seconds are widened to 64 bits before multiplying, so a large count cannot overflow: 75 s
  // becomes 75000 ms.
  return rate.Known ? MillisecondsToTimeStr(std::int64_t{rate.SecondsLeft} * 1000) : std::string();
}

TBatchEndNotice BatchEndNotice(const TBatchEnd& end, bool minimizeToTray, const TLangLookup& lang) {
  TBatchEndNotice notice;
  if (end.Stopped) {
    notice.StatusLine = JobMessageText(Say(lang, "cSTerminated"), lang);
    return notice;
  }
  notice.StatusLine = Say(lang, "cSStatusDone");
  // Errors are told even when a shutdown follows: a batch with 2 errors and ShutdownFollows still
  // gets a Warning.
  if (end.Errors > 0) {
    notice.Kind = TMessageKind::Warning;
    notice.Text = Say(lang, "cSDownloadErrors");
  } else if (minimizeToTray || !end.ShutdownFollows) {
    notice.Kind = TMessageKind::Information;
    notice.Text = Say(lang, "cSDownloadSuccess");
  } else {
    return notice;  // the countdown is the notice
  }
  if (minimizeToTray) {
    notice.Where = TBatchEndNotice::TWhere::Balloon;
    notice.Seconds = 10;
  } else {
    notice.Where = TBatchEndNotice::TWhere::Box;
    notice.Title = Say(lang, notice.Kind == TMessageKind::Warning ? "cSDlgTypeWarning" : "cSDlgTypeInformation");
  }
  return notice;
}

void TStatusLine::AllPausedChanged(bool paused) {
  if (paused) {
    // A second true in a row would save the paused line itself; a job message that arrives during
    // the pause is overwritten by the restored line on resume.
    beforePause_ = text_;
    text_ = JobMessageText(Say(lang_, "cSPaused"), lang_);
  } else {
    text_ = std::move(beforePause_);
    beforePause_.clear();
  }
}

}  // namespace pelk::app
