/*
 * Checks the pure text helpers behind the queue window's status line, its totals line and its rate
 * cells, and the notice chosen when a batch ends, all against the English texts. The first test
 * feeds plain numbers to the formatters. The second walks a case table through BatchEndNotice. The
 * third drives one TStatusLine through pause, resume and a stopped batch, so it shows that the
 * line remembers the last job message.
 */
#include <gtest/gtest.h>

#include "app/queue_texts.h"
#include "tests/jobs/job_test_support.h"

namespace pelk::app {
namespace {

using pelk::test::EnglishTexts;
using TWhere = TBatchEndNotice::TWhere;

TEST(QueueTexts, StatusBarLinesAndRateCells) {
  const TLangLookup lang = EnglishTexts();
  EXPECT_EQ(" Status: Downloading video", JobMessageText("Downloading video", lang));
  // 1000 bytes stay in bytes, while 2000 bytes turn into Kb and show as 2.0, since 2000 / 1024 =
  // 1.95 rounds to one decimal.
  EXPECT_EQ("Current download: 1000 bytes / 2.0 Kb,  Total download: 1000 bytes",
            TotalsText({1000, 2000, 1000, 12.5}, lang));
  // 4000 / 1024 = 3.906 shows as 3.9 Kb, so a Kb here is 1024 bytes. Zero sizes print as "0
  // bytes", not as an empty cell.
  EXPECT_EQ("Current download: 0 bytes / 0 bytes,  Total download: 3.9 Kb", TotalsText({0, 0, 4000, 0}, lang));
  EXPECT_EQ("512.0 Kb/s", SpeedText({true, 512, 75}, QLocale::c()));
  EXPECT_EQ("1.536,5 Kb/s", SpeedText({true, 1536.5, 75}, QLocale(QLocale::German)));  // the user's locale
  // The third field, 75, comes out as one minute and fifteen seconds in hours:minutes:seconds.
  EXPECT_EQ("00:01:15", TimeLeftText({true, 512, 75}));
  EXPECT_EQ("", SpeedText({}));  // the download ended: the cells go blank
  EXPECT_EQ("", TimeLeftText({}));
}

// Which notice a batch's end gets, by what happened and where the window lives.
TEST(QueueTexts, BatchEndNotice) {
  // In this table the first field of TBatchEnd is non-zero only in the error cases. The second is
  // set only in the stopped case, and the third only in the cases where a countdown follows.
  struct Case {
    const char* name;
    TBatchEnd end;
    bool tray;
    const char* status;
    TWhere where;
    TMessageKind kind;
    const char* title;
    const char* text;
  };
  const Case kCases[] = {
      {"success",
       {0, false, false},
       false,
       "Done",
       TWhere::Box,
       TMessageKind::Information,
       "Information",
       "All downloads finished"},
      {"success in the tray",
       {0, false, false},
       true,
       "Done",
       TWhere::Balloon,
       TMessageKind::Information,
       "",
       "All downloads finished"},
      {"errors", {2, false, false}, false, "Done", TWhere::Box, TMessageKind::Warning, "Warning", "There was an error"},
      {"errors in the tray",
       {1, false, false},
       true,
       "Done",
       TWhere::Balloon,
       TMessageKind::Warning,
       "",
       "There was an error"},
      {"the countdown follows: no success box",
       {0, false, true},
       false,
       "Done",
       TWhere::Nothing,
       TMessageKind::Information,
       "",
       ""},
      {"the countdown follows: errors are told",
       {1, false, true},
       false,
       "Done",
       TWhere::Box,
       TMessageKind::Warning,
       "Warning",
       "There was an error"},
      {"the countdown follows: the tray still tells",
       {0, false, true},
       true,
       "Done",
       TWhere::Balloon,
       TMessageKind::Information,
       "",
       "All downloads finished"},
      {"stopped", {1, true, false}, false, " Status: Terminated", TWhere::Nothing, TMessageKind::Information, "", ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const TBatchEndNotice notice = BatchEndNotice(c.end, c.tray, EnglishTexts());
    EXPECT_EQ(c.status, notice.StatusLine);
    EXPECT_EQ(c.where, notice.Where);
    // With no notice to show, the kind, title and text are left unchecked, since nothing displays
    // them.
    if (c.where == TWhere::Nothing) continue;
    EXPECT_EQ(c.kind, notice.Kind);
    EXPECT_EQ(c.title, notice.Title);
    EXPECT_EQ(c.text, notice.Text);
    // A tray balloon is given 10 seconds and a box 0, which ties the timeout to where the notice
    // appears.
    EXPECT_EQ(c.where == TWhere::Balloon ? 10 : 0, notice.Seconds);
  }
}

// Pausing all replaces the status line without forgetting it. Resuming brings back the last job
// message, and a stopped batch's notice then overrides both.
TEST(QueueTexts, PausingAllKeepsTheLineForResume) {
  TStatusLine line(EnglishTexts());
  line.JobMessage("Downloading video");
  line.AllPausedChanged(true);
  EXPECT_EQ(" Status: Paused", line.Text());
  line.AllPausedChanged(false);
  EXPECT_EQ(" Status: Downloading video", line.Text());
  line.BatchEnded(BatchEndNotice({0, true, false}, false, EnglishTexts()));
  EXPECT_EQ(" Status: Terminated", line.Text());
}

}  // namespace
}  // namespace pelk::app
