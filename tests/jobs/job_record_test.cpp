/*
 * Tests the pure helpers around a job row. They cover how stored status words map to translated
 * display text, and how the untitled placeholder depends on the current catalogue. They also check
 * that a `TTreeViewRecord` copied through its `TJobFields` base keeps only the persisted fields.
 * Last come the name and initial-value rules for each way a job enters the batch: the add dialog,
 * a received link, a dropped file and a text batch line.
 */
#include <map>

#include <gtest/gtest.h>

#include "jobs/batch_file.h"
#include "jobs/job_record.h"

namespace pelk {
namespace {

// A catalogue as the language module would answer: key -> text, empty when missing.
TLangLookup Catalogue(std::map<std::string, std::string, std::less<>> texts) {
  // The map is moved into the lambda. Its transparent `std::less<>` lets `find` take the
  // `string_view` key without building a string.
  return [texts = std::move(texts)](std::string_view key) {
    const auto it = texts.find(key);
    return it == texts.end() ? std::string() : it->second;
  };
}

TEST(JobRecord, StatusDisplayText) {
  const TLangLookup german = Catalogue({{"cSQueued", "Wartend"},
                                        {"cSDownloading", "L\u00E4dt"},
                                        {"cSConverting", "Konvertiert"},
                                        {"cSOK", "Fertig"},
                                        {"cSError", "Fehler"},
                                        {"cSPaused", "Pause"},
                                        {"cSTerminating", "Beendet..."},
                                        {"cSTerminated", "Abgebrochen"}});
  struct Case {
    std::string_view stored;  // as the batch file holds it
    std::string_view shown;
  };
  // Only the eight exact status words are translated. Any other stored text, even one that differs
  // only by case, is shown unchanged.
  constexpr Case kCases[] = {
      {"Queued", "Wartend"},
      {"Downloading", "L\u00E4dt"},
      {"Converting", "Konvertiert"},
      {"OK", "Fertig"},
      {"Error", "Fehler"},
      {"Paused", "Pause"},
      {"Terminating", "Beendet..."},
      {"Terminated", "Abgebrochen"},
      {"", ""},              // a job not yet queued
      {"skip", "skip"},      // testing mode's word has no key
      {"200 OK", "200 OK"},  // testing mode's HTTP lines are shown as stored
      {"queued", "queued"},  // the stored words are exact
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.stored);
    TJobFields job;
    // The word is parsed into the job first, so the test covers the round trip from stored word to
    // display text.
    SetStatusFromWord(job, c.stored);
    EXPECT_EQ(c.shown, GetStatusDisplayText(job, german));
  }
}

TEST(JobRecord, UntitledFollowsTheCurrentCatalogue) {
  const TLangLookup english = Catalogue({{"cSUnknown", "Unknown"}});
  const TLangLookup french = Catalogue({{"cSUnknown", "Inconnu"}});
  EXPECT_TRUE(IsUntitled("Unknown", english));
  EXPECT_FALSE(IsUntitled("My video", english));
  // After a language change, the old placeholder is an ordinary title.
  EXPECT_FALSE(IsUntitled("Unknown", french));
  EXPECT_TRUE(IsUntitled("Inconnu", french));
}

TEST(JobRecord, NewRecordAndPersistedPart) {
  // A fresh record has no converter and no flags set, so it is not active.
  TTreeViewRecord record;
  EXPECT_FALSE(record.IsActive());
  EXPECT_FALSE(record.Aborted || record.Paused || record.IsDownloaded || record.IsConverted);
  EXPECT_EQ(0, record.Progress);

  record.Link = "http://example.com/v";
  record.FileSize = std::int64_t{6} << 30;                            // 6 GiB: no 32-bit wrap
  record.Converter = reinterpret_cast<TReelcastConverter*>(&record);  // any non-null reference
  record.Paused = true;
  // Setting a converter and the Paused flag makes the record count as active.
  EXPECT_TRUE(record.IsActive());

  // What a batch writer receives carries the persisted fields only.
  const TJobFields saved = record;
  TTreeViewRecord loaded;
  // Only the base part is assigned. The runtime flags and the converter pointer keep their
  // defaults, which is why the loaded record is neither active nor paused.
  static_cast<TJobFields&>(loaded) = saved;
  EXPECT_EQ("http://example.com/v", loaded.Link);
  EXPECT_EQ(std::int64_t{6} << 30, loaded.FileSize);
  EXPECT_FALSE(loaded.IsActive());
  EXPECT_FALSE(loaded.Paused);
}

TEST(JobRecord, NewJobStatus) {
  EXPECT_EQ(TJobStatus::Queued, NewJobStatus(true));  // e.g. while a conversion alone runs
  EXPECT_EQ(TJobStatus::None, NewJobStatus(false));
}

TEST(JobRecord, NamesByRoad) {
  struct Case {
    bool manual;
    std::string_view dialogTitle, videoTitle, single, expanded;
  };
  // In the first case, manual naming trims "  Trip " and " Day 1 " and joins them with a backslash
  // into "Trip\\Day 1". When naming is not manual the dialog title is ignored, and a blank video
  // title falls back to the placeholder.
  constexpr Case kCases[] = {
      {true, "  Trip ", " Day 1 ", "Trip", "Trip\\Day 1"},
      {true, "   ", " Day 1 ", "Unknown", "Day 1"},  // a blank dialog title is no title
      {false, "Trip", " Day 1 ", "Unknown", "Day 1"},
      {false, "Trip", "  ", "Unknown", "Unknown"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.expanded);
    EXPECT_EQ(c.single, AddDialogJobName(c.manual, c.dialogTitle, "Unknown"));
    EXPECT_EQ(c.expanded, ExpandedVideoJobName(c.manual, c.dialogTitle, c.videoTitle, "Unknown"));
  }
}

TEST(JobRecord, InitialValuesByRoad) {
  TAddDialogChoice plain;
  TAddDialogChoice chosen;
  chosen.SetManually = true;
  chosen.Title = " Trip ";
  chosen.UseFormat = true;
  chosen.Format = " MP4 ";
  chosen.UseFolder = true;
  chosen.Folder = " /v/out ";
  TAddDialogChoice blankTargets = chosen;
  blankTargets.Format = "  ";
  blankTargets.Folder = "  ";
  TAddDialogChoice untickedTargets = chosen;
  untickedTargets.UseFormat = untickedTargets.UseFolder = false;

  struct Case {
    const char* road;
    TJobFields got;
    std::string_view link, name, status, format, folder;
  };
  const Case cases[] = {
      {"dialog, bare host", NewAddDialogJob("  example.com/v?id=1 ", plain, "Unknown", false),
       "http://example.com/v?id=1", "Unknown", "", "", ""},
      {"dialog, local path", NewAddDialogJob(" /v/My Clip.mp4", plain, "Unknown", true), "file:///v/My Clip.mp4",
       "Unknown", "Queued", "", ""},
      {"dialog, rtmp kept", NewAddDialogJob("RTMP://h/live", chosen, "Unknown", false), "RTMP://h/live", "Trip", "",
       "MP4", " /v/out "},
      {"dialog, blank targets", NewAddDialogJob("http://h/v", blankTargets, "Unknown", false), "http://h/v", "Trip", "",
       "", ""},
      {"dialog, unticked targets", NewAddDialogJob("http://h/v", untickedTargets, "Unknown", false), "http://h/v",
       "Trip", "", "", ""},
      {"dialog, expanded", NewExpandedAddDialogJob(" h/v/1 ", " Day 1 ", chosen, "Unknown", true), "http://h/v/1",
       "Trip\\Day 1", "Queued", "MP4", " /v/out "},
      {"dialog, expanded untitled", NewExpandedAddDialogJob("http://h/v/2", " ", plain, "Unknown", false),
       "http://h/v/2", "Unknown", "", "", ""},
      {"message", NewReceivedLinkJob("h/v", "Unknown", true), "http://h/v", "Unknown", "Queued", "", ""},
      {"message, file address", NewReceivedLinkJob("file:///C:\\v\\a.mp4", "Unknown", false), "file:///C:/v/a.mp4",
       "Unknown", "", "", ""},
      {"message, expanded", NewExpandedReceivedLinkJob(" h/v/3 ", " Day 3 ", "Unknown", false), "http://h/v/3", "Day 3",
       "", "", ""},
      {"message, expanded untitled", NewExpandedReceivedLinkJob("http://h/v/4", "", "Unknown", true), "http://h/v/4",
       "Unknown", "Queued", "", ""},
      {"dropped file", NewDroppedFileJob("/home/u/My.Trip.mkv", false), "file:///home/u/My.Trip.mkv", "My.Trip", "", "",
       ""},
      {"dropped file, hidden", NewDroppedFileJob("/home/u/.clip", true), "file:///home/u/.clip", ".clip", "Queued", "",
       ""},
      // Text batch lines are taken as written: no scheme is added, no status set.
      {"text batch", NewTextBatchJob("  example.com/v \r", "Unknown"), "example.com/v", "Unknown", "", "", ""},
  };
  // Every road starts with zero progress and with empty temp path, file path and error, whatever
  // other fields it sets.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.road);
    EXPECT_EQ(c.link, c.got.Link);
    EXPECT_EQ(c.name, c.got.Name);
    EXPECT_EQ(c.status, StatusWord(c.got.Status));
    EXPECT_EQ(c.format, c.got.Format);
    EXPECT_EQ(c.folder, c.got.Folder);
    EXPECT_EQ(0, c.got.Progress);
    EXPECT_TRUE(c.got.TempFilePath.empty() && c.got.FilePath.empty() && c.got.Error.empty());
  }
}

}  // namespace
}  // namespace pelk
