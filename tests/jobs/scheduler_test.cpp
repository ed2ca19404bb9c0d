/*
 * Drives the job scheduler end to end against fake download and conversion engines, stepping a
 * single-threaded dispatcher until a chosen condition holds. SchedulerTest builds one scheduler
 * per test over sandboxed settings and registers RecordingView as both its view and a list
 * observer, so each notice is kept as a string or flag the assertions compare. ContractObserver is
 * added in some tests to check that list notices come bracketed and that RowCount, Row, IndexOf
 * and Find agree at every begin and end. Fake jobs can be held in download or after it through
 * their defaults and let go by opening their release gates, which is how tests pin the scheduler
 * in a chosen state.
 */
#include <algorithm>
#include <filesystem>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/dispatcher.h"
#include "download/partial_download.h"
#include "jobs/batch_file.h"
#include "jobs/batch_list.h"
#include "jobs/scheduler.h"
#include "tests/jobs/job_fakes.h"
#include "tests/jobs/job_test_support.h"

namespace pelk::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Keeps each view and observer call in order so a test can compare whole sequences. Its scheduler
// pointer must be set before any row changes, because Changed reads the thread counts through it.
struct RecordingView : TSchedulerView, TJobListObserver {
  const TScheduler* scheduler = nullptr;
  std::vector<std::string> messages;  // "title: text"
  // Each SetPanelEnabled value in order; a batch that starts shows false, and its end adds true.
  std::vector<bool> panel;
  std::vector<bool> allPaused;
  std::vector<std::string> jobMessages;
  std::vector<TQueueTotals> totals;
  std::vector<std::string> ends;      // "errors=N stopped=B shutdown=B"
  std::vector<std::string> shutdown;  // "save", "countdown", "off" in order
  // Returned by RunShutdownCountdown; when true, the scheduler goes on to ShutDown, so the log
  // reads "save", "countdown", "off".
  bool countdownAnswer = true;
  // Returned to every AskYesNo whatever is asked; the abort test sets it to false, then true, to
  // answer No and then Yes.
  bool answerYes = true;
  // Peak thread counts sampled at row changes. With ten links and a limit of three, maxDownloaders
  // ends at 3.
  int maxDownloaders = 0;
  int maxConverters = 0;

  // Samples at every row change rather than at fixed times, so a peak between two notices is still
  // caught. It dereferences scheduler, which SetUp assigns before adding the observer.
  void Changed(std::size_t, TRowFields) override {
    maxDownloaders = std::max(maxDownloaders, scheduler->DownloaderCount());
    maxConverters = std::max(maxConverters, scheduler->ConverterCount());
  }
  void JobMessage(const std::string& text) override { jobMessages.push_back(text); }
  // Each call is kept, so a single PauseAll then DownloadAll shows up as {true, false}.
  void AllPausedChanged(bool paused) override { allPaused.push_back(paused); }
  void TotalsChanged(const TQueueTotals& t) override { totals.push_back(t); }
  void BatchEnded(const TBatchEnd& end) override {
    ends.push_back(fmt::format("errors={} stopped={} shutdown={}", end.Errors, end.Stopped, end.ShutdownFollows));
  }
  void SetPanelEnabled(bool enabled) override { panel.push_back(enabled); }
  // The message kind is dropped; only "title: text" is kept, which lets a test compare the last
  // message as one string.
  void ShowMessage(TMessageKind, const std::string& title, const std::string& text) override {
    messages.push_back(title + ": " + text);
  }
  bool AskYesNo(const std::string&, const std::string&) override { return answerYes; }
  void SaveState() override { shutdown.push_back("save"); }
  bool RunShutdownCountdown() override {
    shutdown.push_back("countdown");
    return countdownAnswer;
  }
  void ShutDown() override { shutdown.push_back("off"); }
};

using Strings = std::vector<std::string>;

// Holds the scheduler to the observer's contract at every notice: begin and
// end alternate (never nested, never left open), RowCount() and Row(i) show
// the list before a change at its begin and after it at its end, every row is
// readable (no empty slot), and IndexOf agrees with each row's place.
struct ContractObserver : TJobListObserver {
  // Holds the scheduler by reference, so the observer must be removed before either one goes away;
  // the tests call RemoveObserver at their end.
  explicit ContractObserver(const TScheduler& s) : scheduler(s) {}
  const TScheduler& scheduler;
  std::vector<std::string> events;  // "insert 0-2", "remove 3-3", "move 0+1>4", "reset"
  // Each broken rule, with the latest event appended; an empty list at the end means the contract
  // held throughout.
  std::vector<std::string> faults;
  // Field masks of every Changed notice in order, so a test can check which fields an edit or a
  // running job named.
  std::vector<TRowFields> changes;
  // Set once a row reaches Error through a status change while its Error text is still empty.
  bool errorWithoutText = false;

  // At this point the new rows are not in the list yet, so first may equal RowCount when rows are
  // appended.
  void AboutToInsert(std::size_t first, std::size_t last) override {
    Begin("insert", first, last);
    Expect(first <= scheduler.RowCount() && first <= last, "insert range");
  }
  void Inserted() override {
    End("insert");
    // Inclusive span, so "insert 0-6" gives n = 7.
    const std::size_t n = span_.second - span_.first + 1;
    // Splices the new ids from the current list into the snapshot at span_.first, so only the rows
    // outside the span are required to keep their order.
    std::vector<TJobId> want = before_;
    const std::vector<TJobId> now = Ids();
    Expect(now.size() == want.size() + n, "count after insert");
    // The splice runs only when the count matched; otherwise the copy range could run past the
    // end, and the count fault is already recorded.
    if (now.size() == want.size() + n)
      want.insert(want.begin() + static_cast<std::ptrdiff_t>(span_.first),
                  now.begin() + static_cast<std::ptrdiff_t>(span_.first),
                  now.begin() + static_cast<std::ptrdiff_t>(span_.second + 1));
    Expect(now == want, "rows around the insert stay");
  }
  void AboutToRemove(std::size_t first, std::size_t last) override {
    Begin("remove", first, last);
    // The rows to go must still be present at the begin, so last must be below RowCount.
    Expect(first <= last && last < scheduler.RowCount(), "remove range");
  }
  void Removed() override {
    End("remove");
    std::vector<TJobId> want = before_;
    // Skips the checks when the span lies past the snapshot; the range fault was already recorded
    // at the begin.
    if (span_.second < want.size()) {
      for (std::size_t i = span_.first; i <= span_.second; ++i)
        Expect(!scheduler.IndexOf(want[i]) && !scheduler.Find(want[i]), "a removed row is gone");
      want.erase(want.begin() + static_cast<std::ptrdiff_t>(span_.first),
                 want.begin() + static_cast<std::ptrdiff_t>(span_.second + 1));
    }
    Expect(Ids() == want, "the rest stays in order");
  }
  void AboutToMove(std::size_t from, std::size_t count, std::size_t to) override {
    // The span is stored inclusive; Moved recovers the count as second - first + 1.
    Begin("move", from, from + count - 1);
    to_ = to;
    // A target of from or from + count would leave the list as it was, and a target inside the
    // block is meaningless, so both are refused.
    Expect(count > 0 && from + count <= scheduler.RowCount() && to <= scheduler.RowCount() &&
               (to < from || to > from + count),
           "move range");
  }
  void Moved() override {
    End("move");
    // Replaces the "move first-last" text that Begin logged with "from+count>to". For example,
    // moving row 0 before old row 4 reads "move 0+1>4".
    events.back() = fmt::format("move {}+{}>{}", span_.first, span_.second - span_.first + 1, to_);
    // Qt's rule: the block lands before row `to` of the list as it was.
    std::vector<TJobId> want = before_;
    const auto first = want.begin() + static_cast<std::ptrdiff_t>(span_.first);
    const auto last = want.begin() + static_cast<std::ptrdiff_t>(span_.second + 1);
    // Moving up rotates [to, last) so the block starts at to. Moving down rotates [first, to) so
    // the block ends just before old row to. Example: [a,b,c,d,e] with 0+1>4 becomes [b,c,d,a,e].
    if (to_ < span_.first)
      std::rotate(want.begin() + static_cast<std::ptrdiff_t>(to_), first, last);
    else
      std::rotate(first, last, want.begin() + static_cast<std::ptrdiff_t>(to_));
    Expect(Ids() == want, "rows after the move");
  }
  // A reset has no range; Begin still snapshots, but Reset checks only the bracket, since every
  // row may differ afterwards.
  void AboutToReset() override { Begin("reset", 0, 0); }
  void Reset() override { End("reset"); }
  void Changed(std::size_t index, TRowFields fields) override {
    // A change must come outside any bracket, name at least one field, and point at an existing
    // row.
    Expect(open_.empty(), "a change inside a bracket");
    Expect(fields != 0, "a change names its fields");
    Expect(index < scheduler.RowCount(), "a change names a row");
    // Returns early so Row is never called out of range after the fault is recorded.
    if (index >= scheduler.RowCount()) return;
    const TTreeViewRecord& row = scheduler.Row(index);
    Expect(scheduler.IndexOf(row.Id) == index, "a change's index is the row's");
    changes.push_back(fields);
    // The end report lands whole: the status and its reason together.
    if ((fields & rfStatus) && row.Status == TJobStatus::Error && row.Error.empty()) errorWithoutText = true;
  }

 private:
  // Each fault is tagged with the event it followed, or "start" if nothing was logged yet.
  void Expect(bool ok, const std::string& what) {
    if (!ok) faults.push_back(what + " at " + (events.empty() ? std::string("start") : events.back()));
  }
  // Snapshots the ids in list order while checking each row both ways: IndexOf must give back i,
  // and Find must return the very object Row(i) returned.
  std::vector<TJobId> Ids() {
    std::vector<TJobId> ids;
    for (std::size_t i = 0; i < scheduler.RowCount(); ++i) {
      const TTreeViewRecord& row = scheduler.Row(i);  // an empty slot would crash here
      Expect(scheduler.IndexOf(row.Id) == i && scheduler.Find(row.Id) == &row, "IndexOf agrees");
      ids.push_back(row.Id);
    }
    return ids;
  }
  // Flags nesting before overwriting open_, then snapshots the list as it stands before the
  // change.
  void Begin(const std::string& kind, std::size_t first, std::size_t last) {
    Expect(open_.empty(), kind + " begins inside " + open_);
    open_ = kind;
    span_ = {first, last};
    before_ = Ids();
    events.push_back(kind == "reset" ? kind : fmt::format("{} {}-{}", kind, first, last));
  }
  // Catches an end with no begin, or an end of a different kind.
  void End(const std::string& kind) {
    Expect(open_ == kind, kind + " ends without its begin");
    open_.clear();
  }

  // Empty while no bracket is open; otherwise it holds the kind of the open bracket.
  std::string open_;
  std::pair<std::size_t, std::size_t> span_;
  std::size_t to_ = 0;
  std::vector<TJobId> before_;
};

class SchedulerTest : public SandboxedTest {
 protected:
  // Settings come first because the context's settings callback hands out settings_ itself. Fields
  // a test changes after SetUp, such as MaxDownloadersThreads, are therefore what the scheduler
  // reads.
  void SetUp() override {
    SandboxedTest::SetUp();
    settings_ = SandboxSettings(sandbox().string());
    fs::create_directories(settings_->TempFolder);
    scheduler_ = std::make_unique<TScheduler>(
        TSchedulerContext{dispatcher_,
                          view_,
                          engines_,
                          EnglishTexts(),
                          {},
                          "Reelcast",
                          [this] { return std::shared_ptr<const TRunningSettings>(settings_); },
                          [](const std::string& rowFormat) -> std::optional<TChosenFormat> {
                            // The "none" row format yields no format, which a test uses to make
                            // conversion impossible. An empty format falls back to "-ab 128k"; any
                            // other format is used as the bitrate value.
                            if (rowFormat == "none") return std::nullopt;
                            return TChosenFormat{".mp3", {{"-ab", rowFormat.empty() ? "128k" : rowFormat}}};
                          }});
    // Conversion is off by default; tests that need it turn it on.
    scheduler_->SetConvert(false);
    // The pointer is set before AddObserver, so RecordingView::Changed never reads a null
    // scheduler.
    view_.scheduler = scheduler_.get();
    scheduler_->AddObserver(view_);
  }
  void TearDown() override {
    // The scheduler goes first, before the base teardown runs on the sandbox its settings point
    // into.
    scheduler_.reset();
    SandboxedTest::TearDown();
  }

  // Links are numbered from 0 with the given prefix, e.g. v0 to v9 for count 10. Each is named
  // "Unknown", and ids come back in list order.
  std::vector<TJobId> AddLinks(int count, const std::string& prefix = "http://127.0.0.1/v") {
    std::vector<TJobId> ids;
    for (int i = 0; i < count; ++i) {
      TJobFields job;
      job.Link = prefix + std::to_string(i);
      job.Name = "Unknown";
      ids.push_back(scheduler_->AddJob(job));
    }
    return ids;
  }
  // Dereferences Find without a check, so it is only for ids still in the list.
  const TTreeViewRecord& RowOf(TJobId id) { return *scheduler_->Find(id); }
  // The row's status as the batch file would store it.
  std::string Word(TJobId id) { return std::string(StoredStatusWord(RowOf(id))); }
  // Gives up after 10 seconds and returns false, which is why callers wrap it in ASSERT_TRUE.
  bool RunUntil(const std::function<bool()>& done) { return dispatcher_.RunUntil(done, 10s); }
  // Lets every held job go as soon as it exists, until the batch is over.
  bool RunBatchToEnd() {
    // Reopens every gate on each pass, since new jobs appear as earlier ones end and each one
    // holds until released.
    return RunUntil([&] {
      for (auto& p : engines_.downloads) p->release.Open();
      for (auto& p : engines_.conversions) p->release.Open();
      return !scheduler_->IsRunning();
    });
  }
  // Each row's stored status word in list order; an empty string means the row has no status.
  std::vector<std::string> Statuses() {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < scheduler_->RowCount(); ++i)
      out.push_back(std::string(StoredStatusWord(scheduler_->Row(i))));
    return out;
  }

  PlainDispatcher dispatcher_;
  RecordingView view_;
  FakeEngineFactory engines_;
  std::shared_ptr<TRunningSettings> settings_;
  std::unique_ptr<TScheduler> scheduler_;
};

TEST_F(SchedulerTest, LimitThreeTenRowsStartInListOrder) {
  // With every download held, three start (the sandbox limit) and the other seven stay Queued.
  engines_.downloadDefaults.holdInDownload = true;
  const auto ids = AddLinks(10);
  scheduler_->DownloadAll();
  ASSERT_EQ(3u, engines_.downloads.size());
  EXPECT_EQ((std::vector<std::string>{"Downloading", "Downloading", "Downloading", "Queued", "Queued", "Queued",
                                      "Queued", "Queued", "Queued", "Queued"}),
            Statuses());
  EXPECT_EQ((std::vector<bool>{false}), view_.panel);

  // v9 moves to row 3, ahead of v3 to v8. When v1 is released its slot frees, so the fourth
  // download is v9.
  scheduler_->MoveJob(ids[9], 3);  // moving a row up changes which job starts next
  engines_.downloads[1]->release.Open();
  ASSERT_TRUE(RunUntil([&] { return engines_.downloads.size() == 4 && engines_.downloads[3]->inDownload; }));
  EXPECT_EQ("http://127.0.0.1/v9", engines_.downloads[3]->url);
  EXPECT_EQ(TJobStatus::OK, RowOf(ids[1]).Status);

  ASSERT_TRUE(RunBatchToEnd());
  EXPECT_EQ(std::vector<std::string>(10, "OK"), Statuses());
  EXPECT_EQ(10u, engines_.downloads.size());
  EXPECT_EQ(3, view_.maxDownloaders);
  EXPECT_TRUE(fs::exists(settings_->OutputDir + "/Clip - 9.mp4"));
  EXPECT_TRUE(view_.messages.empty());  // the front end words the end
  EXPECT_EQ((Strings{"errors=0 stopped=false shutdown=false"}), view_.ends);
  // The panel is locked once when the batch starts and unlocked once at its end.
  EXPECT_EQ((std::vector<bool>{false, true}), view_.panel);
}

// A row above the running ones that may start again (reset while the batch
// runs) is found: the scheduler does not walk from the top only once.
TEST_F(SchedulerTest, ARowResetAboveTheRunningOnesStartsNextInListOrder) {
  // With one slot, v0 runs and is released. v1 then runs while v0, now OK, is reset to Queued
  // above it.
  settings_->MaxDownloadersThreads = 1;
  engines_.downloadDefaults.holdInDownload = true;
  const auto ids = AddLinks(3);
  scheduler_->DownloadAll();
  engines_.downloads[0]->release.Open();
  ASSERT_TRUE(RunUntil([&] { return engines_.downloads.size() == 2 && engines_.downloads[1]->inDownload; }));
  ASSERT_EQ(TJobStatus::OK, RowOf(ids[0]).Status);
  scheduler_->ResetJobs(std::vector<TJobId>{ids[0]});
  EXPECT_EQ(TJobStatus::Queued, RowOf(ids[0]).Status);
  // Releasing v1 frees the slot, and the scheduler picks v0 again rather than v2. That makes 4
  // downloads for 3 rows.
  engines_.downloads[1]->release.Open();
  ASSERT_TRUE(RunUntil([&] { return engines_.downloads.size() == 3 && engines_.downloads[2]->inDownload; }));
  EXPECT_EQ("http://127.0.0.1/v0", engines_.downloads[2]->url);
  ASSERT_TRUE(RunBatchToEnd());
  EXPECT_EQ(std::vector<std::string>(3, "OK"), Statuses());
  EXPECT_EQ(4u, engines_.downloads.size());
}

TEST_F(SchedulerTest, AFailedRowIsNotRestartedUntilQueuedAgain) {
  // The script makes v1's download fail, so the batch ends with one error.
  engines_.downloadScripts["http://127.0.0.1/v1"].download = false;
  const auto ids = AddLinks(3);
  scheduler_->DownloadAll();
  ASSERT_TRUE(RunBatchToEnd());
  EXPECT_EQ((std::vector<std::string>{"OK", "Error", "OK"}), Statuses());
  EXPECT_EQ(3u, engines_.downloads.size());  // the failed row ran once
  EXPECT_EQ((Strings{"errors=1 stopped=false shutdown=false"}), view_.ends);

  engines_.downloadScripts.clear();
  // A stale error is planted to show that requeuing clears it as the row starts again.
  scheduler_->EditJob(ids[1], [](TJobFields& f) { f.Error = "old error"; });
  scheduler_->DownloadAll();
  EXPECT_EQ("Downloading", Word(ids[1]));
  EXPECT_TRUE(RowOf(ids[1]).Error.empty());
  ASSERT_TRUE(RunBatchToEnd());
  EXPECT_EQ((std::vector<std::string>{"OK", "OK", "OK"}), Statuses());
  // Only the failed row runs again, so the count is 3 + 1 = 4.
  EXPECT_EQ(4u, engines_.downloads.size());  // rows already "OK" are left alone
}

// A front end that keeps finished rows gives their temporary files back:
// after "OK" (whose file was moved into the output folder), and after an
// error that left nothing to resume.
TEST_F(SchedulerTest, AFinishedRowGivesItsTempFileBack) {
  engines_.downloadScripts["http://127.0.0.1/v1"].download = false;
  const auto ids = AddLinks(2);
  scheduler_->DownloadAll();
  ASSERT_TRUE(RunBatchToEnd());
  ASSERT_EQ((std::vector<std::string>{"OK", "Error"}), Statuses());
  for (const TJobId id : ids) {
    const std::string temp = RowOf(id).TempFilePath;
    ASSERT_FALSE(temp.empty());
    // An OK row's temp file is already gone and an Error row's remains; ReleaseTempFile then
    // deletes what is left and clears the path.
    EXPECT_EQ(RowOf(id).Status != TJobStatus::OK, fs::exists(temp)) << temp;
    scheduler_->ReleaseTempFile(id);
    EXPECT_FALSE(fs::exists(temp)) << temp;
    EXPECT_EQ("", RowOf(id).TempFilePath);
  }
}

// A local file is converted from its address: its temporary file is only an
// empty marker, which must not hold the conversion back.
TEST_F(SchedulerTest, ALocalFileIsConvertedFromItsAddress) {
  // An empty body makes the local file's temp file an empty marker.
  engines_.downloadScripts["file:///videos/a.mp4"].body = "";
  scheduler_->SetConvert(true);
  TJobFields job;
  job.Link = "file:///videos/a.mp4";
  job.Name = "a";
  const TJobId id = scheduler_->AddJob(job);
  scheduler_->DownloadAll();
  ASSERT_TRUE(RunBatchToEnd());
  ASSERT_EQ(1u, engines_.conversions.size());
  // The conversion reads the path taken from the file link, not the temp file.
  EXPECT_EQ("/videos/a.mp4", engines_.conversions[0]->source);
  EXPECT_EQ("OK", Word(id));
}

TEST_F(SchedulerTest, PauseResumeAndAbortThroughTheQueue) {
  engines_.downloadDefaults.holdInDownload = true;
  const auto ids = AddLinks(2);
  scheduler_->DownloadAll();
  ASSERT_TRUE(RunUntil([&] { return engines_.downloads.size() == 2 && engines_.downloads[1]->inDownload; }));

  // One PauseAll pauses both rows and their gates, and sends a single all-paused notice.
  scheduler_->PauseAll();
  EXPECT_TRUE(scheduler_->AllPaused());
  EXPECT_EQ((std::vector<std::string>{"Paused", "Paused"}), Statuses());
  EXPECT_TRUE(RowOf(ids[0]).Paused && engines_.downloads[0]->gate->IsPaused());
  EXPECT_EQ((std::vector<bool>{true}), view_.allPaused);
  scheduler_->DownloadAll();  // while all is paused: resumes everything
  EXPECT_FALSE(scheduler_->AllPaused());
  EXPECT_EQ((std::vector<bool>{true, false}), view_.allPaused);
  EXPECT_EQ((std::vector<std::string>{"Downloading", "Downloading"}), Statuses());
  EXPECT_FALSE(engines_.downloads[0]->gate->IsPaused());

  const TJobId first[] = {ids[0]};
  // The row keeps its Paused flag while Terminating. Aborting one of two jobs is not a batch stop,
  // so StopRequested stays false.
  scheduler_->PauseJobs(first);
  scheduler_->AbortJobs(first);  // a paused job is resumed so its thread can end
  EXPECT_EQ("Terminating", Word(ids[0]));
  EXPECT_TRUE(RowOf(ids[0]).Paused);
  ASSERT_TRUE(RunUntil([&] { return RowOf(ids[0]).Downloader == nullptr; }));
  EXPECT_EQ("Terminated", Word(ids[0]));
  EXPECT_FALSE(scheduler_->StopRequested());

  ASSERT_TRUE(RunBatchToEnd());
  EXPECT_EQ((std::vector<std::string>{"Terminated", "OK"}), Statuses());
  EXPECT_EQ((Strings{"errors=0 stopped=false shutdown=false"}), view_.ends);  // the normal end

  const TJobId both[] = {ids[0], ids[1]};
  // Reset clears the status to an empty word and drops the Aborted, Paused and IsDownloaded flags.
  scheduler_->ResetJobs(both);
  EXPECT_EQ((std::vector<std::string>{"", ""}), Statuses());
  EXPECT_FALSE(RowOf(ids[0]).Aborted || RowOf(ids[0]).Paused || RowOf(ids[1]).IsDownloaded);
}

TEST_F(SchedulerTest, APauseTooLateToHoldTheJobLeavesNoPausedRow) {
  scheduler_->SetConvert(true);
  // The download finishes its file and then holds, so a pause arrives when nothing is left to
  // pause.
  engines_.downloadDefaults.holdAfterDone = true;
  const auto ids = AddLinks(1);
  scheduler_->DownloadAll();
  ASSERT_TRUE(RunUntil([&] { return engines_.downloads[0]->fileDone.load(); }));
  ASSERT_TRUE(RunUntil([&] { return RowOf(ids[0]).IsDownloaded; }));
  scheduler_->PauseJobs(ids);  // the download has no step left at which to wait
  EXPECT_EQ("Paused", Word(ids[0]));
  engines_.downloads[0]->release.Open();
  ASSERT_TRUE(RunUntil([&] { return RowOf(ids[0]).Downloader == nullptr; }));
  // Once the thread ends, the Paused flag is cleared even though the row showed "Paused".
  EXPECT_FALSE(RowOf(ids[0]).Paused);
  EXPECT_EQ(1u, engines_.conversions.size());  // its conversion started as usual
  ASSERT_TRUE(RunBatchToEnd());
  EXPECT_EQ("OK", Word(ids[0]));
}

TEST_F(SchedulerTest, JobsAddedWhileRunningJoinTheBatch) {
  engines_.downloadDefaults.holdInDownload = true;
  AddLinks(1);
  scheduler_->DownloadAll();
  scheduler_->PauseAll();
  scheduler_->DownloadAll();  // "-start" while all is paused resumes everything
  EXPECT_EQ(TJobStatus::Downloading, scheduler_->Row(0).Status);
  scheduler_->DownloadAll();  // while running and not paused: nothing
  EXPECT_EQ(1u, engines_.downloads.size());

  scheduler_->PauseAll();
  TJobFields added = NewReceivedLinkJob("127.0.0.1/new", "Unknown", scheduler_->IsRunning());
  EXPECT_EQ(TJobStatus::Queued, added.Status);
  const TJobId id = scheduler_->AddJob(added);
  scheduler_->JobsAdded();  // a paused thread counts, but the limit has room: a new, unpaused thread
  EXPECT_EQ("Downloading", Word(id));
  EXPECT_FALSE(RowOf(id).Paused);
  EXPECT_EQ("http://127.0.0.1/new", RowOf(id).Link);
  ASSERT_TRUE(RunUntil([&] { return engines_.downloads.size() == 2 && engines_.downloads[1]->inDownload; }));
  scheduler_->ResumeAll();
  ASSERT_TRUE(RunBatchToEnd());
  EXPECT_EQ((std::vector<std::string>{"OK", "OK"}), Statuses());
}

TEST_F(SchedulerTest, QuietAbortEndsTheBatchAsStopped) {
  settings_->MaxDownloadersThreads = 1;
  engines_.downloadDefaults.holdInDownload = true;
  AddLinks(3);
  scheduler_->DownloadAll();
  ASSERT_TRUE(RunUntil([&] { return engines_.downloads[0]->inDownload.load(); }));
  // With answerYes false, the first AbortAll is refused and requests no stop.
  view_.answerYes = false;
  scheduler_->AbortAll();  // the user said No
  EXPECT_FALSE(scheduler_->StopRequested());
  view_.answerYes = true;
  scheduler_->AbortAll();
  // Only the running row goes to Terminating; the queued rows fall back to no status instead of
  // starting.
  EXPECT_EQ((std::vector<std::string>{"Terminating", "", ""}), Statuses());
  ASSERT_TRUE(RunUntil([&] { return !scheduler_->IsRunning(); }));
  // Runs the notices still posted, so the final statuses and the end report are in place before
  // the checks.
  dispatcher_.RunPending();
  EXPECT_EQ((std::vector<std::string>{"Terminated", "", ""}), Statuses());
  EXPECT_EQ(1u, engines_.downloads.size());  // nothing new started
  EXPECT_TRUE(view_.messages.empty());
  EXPECT_EQ((Strings{"errors=0 stopped=true shutdown=false"}), view_.ends);
  EXPECT_EQ((std::vector<bool>{false, true}), view_.panel);
}

TEST_F(SchedulerTest, ConversionsFollowDownloadsUnderTheirOwnLimit) {
  scheduler_->SetConvert(true);
  // Three downloads feed conversions, but only one converter may run at a time, as maxConverters
  // of 1 shows.
  settings_->MaxConvertersThreads = 1;
  TTreeViewArray jobs(3);
  jobs[0].Link = "http://127.0.0.1/a";
  jobs[0].Name = "First";
  jobs[1].Link = "mms://127.0.0.1/b";
  jobs[1].Name = "Second";
  jobs[1].Folder = sandbox().string() + "/own";
  jobs[1].Format = "320k";
  jobs[2].Link = "file:///media/c.mp4";
  jobs[2].Name = "Third";
  scheduler_->AppendJobs(jobs);
  scheduler_->DownloadAll();
  ASSERT_TRUE(RunBatchToEnd());
  EXPECT_EQ((std::vector<std::string>{"OK", "OK", "OK"}), Statuses());
  ASSERT_EQ(3u, engines_.conversions.size());
  EXPECT_EQ(1, view_.maxConverters);
  // Downloads end in any order; each conversion is told apart by its title.
  const auto conversion = [&](const std::string& title) -> const ConvertProbe& {
    return **std::find_if(engines_.conversions.begin(), engines_.conversions.end(),
                          [&](const auto& p) { return p->title == title; });
  };
  const auto& first = conversion("First");
  EXPECT_EQ(scheduler_->Row(0).TempFilePath, first.source);
  EXPECT_EQ(settings_->OutputDir, first.folder);
  EXPECT_EQ((std::vector<std::pair<std::string, std::string>>{{"-ab", "128k"}}), first.args);
  // The mms link reaches the converter as mmsh, and the row's own folder and "320k" format are
  // passed through.
  EXPECT_EQ("mmsh://127.0.0.1/b", conversion("Second").source);
  EXPECT_EQ(sandbox().string() + "/own", conversion("Second").folder);
  EXPECT_EQ("320k", conversion("Second").args.at(0).second);
  EXPECT_EQ("/media/c.mp4", conversion("Third").source);
  // The output name is the row name plus the extension the format chooser returned.
  EXPECT_EQ(settings_->OutputDir + "/First.mp3", scheduler_->Row(0).FilePath);
  EXPECT_TRUE(scheduler_->Row(0).IsConverted);
}

TEST_F(SchedulerTest, ABatchThatStartsNothingUnlocksThePanel) {
  scheduler_->SetConvert(true);
  TJobFields job;
  job.Link = "http://127.0.0.1/a";
  job.IsDownloaded = true;  // its temporary file is gone: nothing can convert it
  job.TempFilePath = settings_->TempFolder + "/gone.tmp";
  scheduler_->AddJob(job);
  // HasWork counts the row, but DownloadAll finds nothing it can start, so the batch locks and
  // unlocks the panel at once.
  ASSERT_TRUE(scheduler_->HasWork());
  scheduler_->DownloadAll();
  EXPECT_FALSE(scheduler_->IsRunning());
  EXPECT_EQ((std::vector<bool>{false, true}), view_.panel);

  scheduler_->SetConvert(false);  // downloaded and not converting: nothing left
  scheduler_->DownloadAll();
  EXPECT_EQ("Information: Nothing to download", view_.messages.back());
}

// A downloaded job that no conversion can take ends "Error" with the reason
// at once; waiting would leave it queued for good.
TEST_F(SchedulerTest, ADownloadNoConversionCanTakeEndsWithTheReason) {
  scheduler_->SetConvert(true);
  struct Case {
    std::string body, format, reason;
  };
  // One case per cause: a zero-byte download, and a format the chooser rejects.
  const Case cases[] = {
      {"", "", "empty (0 bytes)"},
      {"video-bytes", "none", "no conversion format \"none\""},
  };
  // Numbers the links so each case's row is a separate job.
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    engines_.downloadDefaults.body = c.body;
    TJobFields job;
    job.Link = fmt::format("http://127.0.0.1/cannot{}", n++);
    job.Format = c.format;
    const TJobId id = scheduler_->AddJob(job);
    scheduler_->DownloadAll();
    ASSERT_TRUE(RunBatchToEnd());
    EXPECT_EQ(TJobStatus::Error, RowOf(id).Status);
    EXPECT_NE(std::string::npos, RowOf(id).Error.find(c.reason)) << RowOf(id).Error;
    // Stays empty across both cases, since neither download reached a converter.
    EXPECT_TRUE(engines_.conversions.empty());
  }
}

// A row the batch left waiting (its download is gone, so no conversion can
// start it) ends "Error" once the front end says the batch is over; while
// jobs run nothing is touched.
TEST_F(SchedulerTest, StrandedRowsEndAsErrorsWithTheirReason) {
  scheduler_->SetConvert(true);
  engines_.downloadDefaults.holdInDownload = true;
  TJobFields stranded;
  stranded.Link = "http://127.0.0.1/a";
  stranded.IsDownloaded = true;
  stranded.TempFilePath = settings_->TempFolder + "/gone.tmp";
  const TJobId id = scheduler_->AddJob(stranded);
  const TJobId other = AddLinks(1).front();
  scheduler_->DownloadAll();
  ASSERT_TRUE(scheduler_->IsRunning());
  // While jobs run, EndStrandedJobs touches nothing and returns no ids.
  EXPECT_TRUE(scheduler_->EndStrandedJobs("left over").empty());
  EXPECT_EQ(TJobStatus::Queued, RowOf(id).Status);

  ASSERT_TRUE(RunBatchToEnd());
  EXPECT_EQ(TJobStatus::Queued, RowOf(id).Status);
  // After the end it returns the ids it closed, and the reason gets the row's previous status
  // appended.
  EXPECT_EQ(std::vector<TJobId>{id}, scheduler_->EndStrandedJobs("left over"));
  EXPECT_EQ(TJobStatus::Error, RowOf(id).Status);
  EXPECT_EQ("left over (it was still \"Queued\")", RowOf(id).Error);
  EXPECT_EQ(TJobStatus::OK, RowOf(other).Status);
}

// pelk-cli's "-o" wins over a row's own folder; the window keeps the row's.
TEST_F(SchedulerTest, TheOutputFolderWinsOverRowsFoldersWhenToldTo) {
  // Each pass builds its own scheduler, in turn without and with OutputDirWins.
  for (const bool wins : {false, true}) {
    SCOPED_TRACE(wins);
    // Clears the previous pass's probes so index 0 is this pass's conversion.
    engines_.conversions.clear();
    TSchedulerContext context{dispatcher_, view_, engines_, EnglishTexts(), {}, "Reelcast",
                              [this] { return std::shared_ptr<const TRunningSettings>(settings_); },
                              [](const std::string&) { return std::optional(TChosenFormat{".mp3", {}}); }};
    context.OutputDirWins = wins;
    TScheduler scheduler(std::move(context));
    scheduler.SetConvert(true);
    TJobFields job;
    job.Link = "http://127.0.0.1/own-folder";
    job.Folder = sandbox().string() + "/own";
    job.Format = "mp3";
    scheduler.AddJob(job);
    scheduler.DownloadAll();
    // Runs the loop inline because RunBatchToEnd watches scheduler_, not this local scheduler.
    ASSERT_TRUE(RunUntil([&] {
      for (auto& p : engines_.downloads) p->release.Open();
      for (auto& p : engines_.conversions) p->release.Open();
      return !scheduler.IsRunning();
    }));
    ASSERT_EQ(1u, engines_.conversions.size());
    EXPECT_EQ(wins ? settings_->OutputDir : sandbox().string() + "/own", engines_.conversions[0]->folder);
  }
}

TEST_F(SchedulerTest, AutoShutdownSavesFirstAndIsPreventedByAStop) {
  settings_->AutoShutdown = true;
  AddLinks(1);
  scheduler_->DownloadAll();
  ASSERT_TRUE(RunBatchToEnd());
  // State is saved before the countdown, and shutdown follows only when the countdown returns
  // true.
  EXPECT_EQ((std::vector<std::string>{"save", "countdown", "off"}), view_.shutdown);
  EXPECT_EQ((Strings{"errors=0 stopped=false shutdown=true"}), view_.ends);  // the countdown follows

  view_.shutdown.clear();
  engines_.downloadDefaults.holdInDownload = true;
  // Downloads are held now, so the new w0 job can be aborted mid-download.
  const auto ids = AddLinks(1, "http://127.0.0.1/w");
  scheduler_->DownloadAll();
  ASSERT_TRUE(RunUntil([&] { return engines_.downloads.back()->inDownload.load(); }));
  // Aborting the last pending job counts as a stop, so no save, countdown or shutdown follows.
  scheduler_->AbortJobs(ids);  // the last pending job stopped by hand
  EXPECT_TRUE(scheduler_->StopRequested());
  ASSERT_TRUE(RunUntil([&] { return !scheduler_->IsRunning(); }));
  dispatcher_.RunPending();
  EXPECT_TRUE(view_.shutdown.empty());
  EXPECT_EQ("errors=0 stopped=true shutdown=false", view_.ends.back());
}

TEST_F(SchedulerTest, TotalsAndOverallPercentFollowProgress) {
  engines_.downloadDefaults.holdInDownload = true;
  // Each download reports 50% of 2000 bytes and then holds; one slot keeps the second row waiting.
  engines_.downloadDefaults.percents = {50};
  engines_.downloadDefaults.size = 2000;
  settings_->MaxDownloadersThreads = 1;
  AddLinks(2);
  scheduler_->DownloadAll();
  ASSERT_TRUE(RunUntil([&] { return scheduler_->Row(0).Progress == 50; }));
  EXPECT_EQ(1000, scheduler_->CurrentDone());
  EXPECT_EQ(2000, scheduler_->CurrentTotal());
  ASSERT_FALSE(view_.totals.empty());
  EXPECT_EQ(1000, view_.totals.back().Done);
  EXPECT_EQ(2000, view_.totals.back().Total);
  EXPECT_EQ(1000, view_.totals.back().Bytes);
  EXPECT_EQ(25, scheduler_->OverallPercent());  // (50 + 0) of 2 x 100
  ASSERT_TRUE(RunBatchToEnd());
  // After the end the current total is back to 0 and the bytes add up to 2 x 2000 = 4000.
  EXPECT_EQ(0, scheduler_->CurrentTotal());
  EXPECT_EQ(4000u, scheduler_->BytesDownloaded());
  // Done and Total are back to zero, and Bytes holds 4000.
  EXPECT_EQ((TQueueTotals{0, 0, 4000, 0}), view_.totals.back());
}

TEST_F(SchedulerTest, AnUnusableTempFolderFailsTheJobNotTheBatch) {
  settings_->TempFolder = sandbox().string() + "/blocked";
  // A plain file sits where the temp folder should be, so no job can make its temp file.
  WriteFile(settings_->TempFolder, "a file where the folder should be");
  const auto ids = AddLinks(2);
  scheduler_->DownloadAll();
  // Both rows fail while DownloadAll runs; no thread starts and the batch is already over.
  EXPECT_EQ((std::vector<std::string>{"Error", "Error"}), Statuses());
  EXPECT_NE(std::string::npos, RowOf(ids[0]).Error.find("/blocked"));
  EXPECT_FALSE(scheduler_->IsRunning());
  EXPECT_EQ((std::vector<bool>{false, true}), view_.panel);
}

TEST_F(SchedulerTest, ResetDeletesOnlyItsOwnTemporaryFile) {
  // A name inside the temp folder, with validators written beside it, marks this file as a partial
  // owned by the scheduler.
  const std::string ours = settings_->TempFolder + "/0A1B2C3D.tmp";
  const std::string outside = sandbox().string() + "/keep.tmp";
  WriteFile(ours, "part");
  ASSERT_TRUE(WritePartialValidators(ours, {"\"v1\"", "", 4}));  // a partial of ours has them beside it
  WriteFile(outside, "user data");
  TJobFields a;
  a.Link = "http://127.0.0.1/a";
  a.TempFilePath = ours;
  TJobFields b = a;  // a second row naming the same file gets none
  TJobFields c;
  c.Link = "http://127.0.0.1/c";
  c.TempFilePath = outside;
  const auto ids = scheduler_->AppendJobs({a, b, c});
  // Only the first row claims the shared file; the duplicate's path is cleared on append.
  EXPECT_TRUE(RowOf(ids[1]).TempFilePath.empty());
  scheduler_->ResetJobs(ids);
  // Reset deletes the owned partial but leaves a file outside the temp folder alone.
  EXPECT_FALSE(fs::exists(ours));
  EXPECT_TRUE(fs::exists(outside));
}

TEST_F(SchedulerTest, BatchesLoadAndSaveThroughTheList) {
  const std::string path = sandbox().string() + "/Save/Default.xml";
  fs::create_directories(sandbox() / "Save");
  TJobFields paused;
  paused.Link = "http://127.0.0.1/p";
  paused.Name = "Two\r\nlines";
  paused.Status = TJobStatus::Paused;
  paused.Error = "HTTP error code: 500\r\nboom";
  const TBatchListContext context{settings_->TempFolder, EnglishTexts()};
  // An empty list is refused as an input error before anything is written.
  EXPECT_EQ(TErrorKind::Input, SaveBatch(*scheduler_, path).Kind);  // an empty list saves nothing
  scheduler_->AddJob(paused);
  ASSERT_FALSE(SaveDefaultBatch(*scheduler_, path).IsSet());
  // A ".dat" path is refused and no file appears.
  EXPECT_EQ(TErrorKind::Input, SaveBatch(*scheduler_, sandbox().string() + "/list.dat").Kind);
  EXPECT_FALSE(fs::exists(sandbox() / "list.dat"));

  // Loading appends to the list, so the one saved row joins the row still there, giving 2 rows.
  ASSERT_FALSE(LoadDefaultBatch(*scheduler_, path, context).IsSet());
  ASSERT_EQ(2u, scheduler_->RowCount());
  const auto& loaded = scheduler_->Row(1);
  EXPECT_EQ(TJobStatus::Paused, loaded.Status);  // shown paused, but without a thread
  EXPECT_FALSE(loaded.IsActive() || loaded.Paused);
  EXPECT_EQ(paused.Error, loaded.Error);
  EXPECT_EQ(paused.Name, loaded.Name);

  // Truncated XML makes the default batch fail to load.
  WriteFile(path, "<Data><row Link='cut");
  const TError damaged = LoadDefaultBatch(*scheduler_, path, context);
  EXPECT_EQ(TErrorKind::Input, damaged.Kind);
  EXPECT_EQ("Batch XML file is invalid", damaged.Message);
  EXPECT_FALSE(fs::exists(path));  // moved aside, so closing cannot overwrite it
  EXPECT_EQ("<Data><row Link='cut", ReadFile(sandbox() / "Save" / "Default.damaged.xml"));
  // A failed load leaves the list unchanged.
  EXPECT_EQ(2u, scheduler_->RowCount());
  EXPECT_FALSE(LoadDefaultBatch(*scheduler_, path, context).IsSet());  // no file: nothing to load, no error

  // In a plain text list, blank lines are skipped and the spaces around a link are trimmed, so two
  // rows join at indexes 2 and 3.
  WriteFile(sandbox() / "links.txt", "a.example/1\n\n  b.example/2 \n");
  ASSERT_FALSE(LoadBatch(*scheduler_, (sandbox() / "links.txt").string(), context).IsSet());
  EXPECT_EQ("a.example/1", scheduler_->Row(2).Link);
  EXPECT_EQ("Unknown", scheduler_->Row(3).Name);
}

TEST_F(SchedulerTest, ObserversSeeEveryChangeBracketedAndTheListConsistent) {
  ContractObserver contract(*scheduler_);
  scheduler_->AddObserver(contract);
  // Statuses as a loaded batch brings them: OK rows in runs of 2, 1 and 1.
  const char* kWords[] = {"OK", "OK", "Error", "OK", "", "Terminated", "OK"};
  TTreeViewArray jobs;
  for (const char* word : kWords) {
    TJobFields job;
    job.Link = "http://127.0.0.1/v" + std::to_string(jobs.size());
    SetStatusFromWord(job, word);
    jobs.push_back(job);
  }
  // One AppendJobs call gives one bracket, "insert 0-6"; the single AddJob gives "insert 7-7".
  const auto ids = scheduler_->AppendJobs(jobs);
  TJobFields extra;
  extra.Link = "http://127.0.0.1/extra";
  const TJobId last = scheduler_->AddJob(extra);
  EXPECT_EQ(7u, scheduler_->IndexOf(last));

  scheduler_->MoveJob(ids[0], 3);   // down: lands before old row 4
  scheduler_->MoveJob(last, 0);     // up
  scheduler_->MoveJob(last, 0);     // already there: no notice
  // The target is clamped to RowCount, so from index 5 the event reads "move 5+1>8".
  scheduler_->MoveJob(ids[4], 99);  // past the end: to the last place
  EXPECT_EQ(0u, scheduler_->IndexOf(last));
  EXPECT_EQ(4u, scheduler_->IndexOf(ids[0]));
  EXPECT_EQ(7u, scheduler_->IndexOf(ids[4]));
  // Now: extra, OK(1), Error(2), OK(3), OK(0), Terminated(5), OK(6), none(4).
  EXPECT_EQ(
      (Strings{"OK", "Error", "OK", "OK", "Terminated", "OK", ""}),
      (Strings{Word(ids[1]), Word(ids[2]), Word(ids[3]), Word(ids[0]), Word(ids[5]), Word(ids[6]), Word(ids[4])}));

  scheduler_->EditJob(ids[2], [](TJobFields& f) {
    f.Name = "renamed";
    f.Format = "mp3";
  });
  ASSERT_FALSE(contract.changes.empty());
  EXPECT_EQ(rfName | rfFormat, contract.changes.back());
  const std::size_t changesBefore = contract.changes.size();
  scheduler_->EditJob(ids[2], [](TJobFields&) {});  // no change, no notice
  EXPECT_EQ(changesBefore, contract.changes.size());

  // Terminated(5) sits at index 5 and goes alone as "remove 5-5"; OK(3), OK(0) and OK(6) then sit
  // together at 3 to 5.
  EXPECT_TRUE(scheduler_->RemoveJob(ids[5]));
  // Runs, bottom up: OK(3) OK(0) OK(6), which met when Terminated(5) went, then OK(1).
  scheduler_->RemoveFinishedJobs();
  EXPECT_EQ((Strings{"insert 0-6", "insert 7-7", "move 0+1>4", "move 7+1>0", "move 5+1>8", "remove 5-5", "remove 3-5",
                     "remove 1-1"}),
            contract.events);
  // What is left: extra, Error(2) and the row with no status.
  EXPECT_EQ((Strings{"", "Error", ""}), Statuses());
  EXPECT_EQ(last, scheduler_->Row(0).Id);

  // A running job: progress, rate and its end, each a change of named fields.
  engines_.downloadScripts["http://127.0.0.1/v2"].findService = false;
  engines_.downloadScripts["http://127.0.0.1/v2"].findError = "This website is not supported";
  engines_.downloadDefaults.percents = {40};
  contract.changes.clear();
  scheduler_->DownloadAll();
  ASSERT_TRUE(RunBatchToEnd());
  dispatcher_.RunPending();
  EXPECT_EQ((Strings{"OK", "Error", "OK"}), Statuses());
  EXPECT_EQ("This website is not supported", RowOf(ids[2]).Error);
  EXPECT_FALSE(contract.errorWithoutText);
  EXPECT_TRUE(std::any_of(contract.changes.begin(), contract.changes.end(),
                          [](TRowFields f) { return (f & rfProgress) && (f & rfRate); }));
  EXPECT_FALSE(RowOf(last).Rate.Known);  // the rate cells go blank at the end

  // Clearing the list is one reset, and IndexOf no longer knows any id.
  EXPECT_TRUE(scheduler_->ClearJobs());
  EXPECT_EQ(0u, scheduler_->RowCount());
  EXPECT_EQ("reset", contract.events.back());
  EXPECT_FALSE(scheduler_->IndexOf(last));
  EXPECT_EQ((Strings{}), contract.faults);
  scheduler_->RemoveObserver(contract);
}

// Many scattered finished rows: one reset instead of a removal per run.
TEST_F(SchedulerTest, RemovingManyRunsOfFinishedRowsResetsTheList) {
  ContractObserver contract(*scheduler_);
  scheduler_->AddObserver(contract);
  TTreeViewArray jobs;
  // Alternating OK and Error rows give kMaxRemovedRanges + 1 separate runs of one OK row each, one
  // run over the limit.
  for (std::size_t i = 0; i < 2 * (TScheduler::kMaxRemovedRanges + 1); ++i) {
    TJobFields job;
    job.Link = "http://127.0.0.1/v" + std::to_string(i);
    job.Status = i % 2 == 0 ? TJobStatus::OK : TJobStatus::Error;
    jobs.push_back(job);
  }
  const auto ids = scheduler_->AppendJobs(jobs);
  scheduler_->RemoveFinishedJobs();
  EXPECT_EQ((Strings{fmt::format("insert 0-{}", jobs.size() - 1), "reset"}), contract.events);
  ASSERT_EQ(jobs.size() / 2, scheduler_->RowCount());
  for (std::size_t i = 0; i < scheduler_->RowCount(); ++i) {
    // Only the Error rows, at the odd places, remain, still in order and correctly indexed.
    EXPECT_EQ(ids[2 * i + 1], scheduler_->Row(i).Id);
    EXPECT_EQ(i, scheduler_->IndexOf(ids[2 * i + 1]));
  }
  EXPECT_EQ((Strings{}), contract.faults);
  scheduler_->RemoveObserver(contract);
}

// Each scheduler counts its own threads: one that runs nothing is idle even
// while another runs beside it in the same process.
TEST_F(SchedulerTest, ThreadCountersBelongToTheirScheduler) {
  engines_.downloadDefaults.holdInDownload = true;
  AddLinks(2);
  scheduler_->DownloadAll();
  ASSERT_TRUE(RunUntil([&] { return engines_.downloads.size() == 2 && engines_.downloads[1]->inDownload; }));

  RecordingView otherView;
  FakeEngineFactory otherEngines;
  // A second scheduler sharing the dispatcher and settings but with its own view and engines; it
  // has no format chooser, and conversion stays off.
  TScheduler other(TSchedulerContext{dispatcher_,
                                     otherView,
                                     otherEngines,
                                     EnglishTexts(),
                                     {},
                                     "Reelcast",
                                     [this] { return std::shared_ptr<const TRunningSettings>(settings_); },
                                     {}});
  otherView.scheduler = &other;
  other.SetConvert(false);
  EXPECT_EQ(2, scheduler_->DownloaderCount());
  EXPECT_EQ(0, other.DownloaderCount());
  EXPECT_FALSE(other.IsRunning());
  TJobFields job;
  job.Link = "http://127.0.0.1/other";
  other.AddJob(job);
  EXPECT_TRUE(other.CanDownloadAll());  // another scheduler's batch does not lock this one
  other.DownloadAll();
  EXPECT_EQ(1, other.DownloaderCount());
  EXPECT_EQ(2, scheduler_->DownloaderCount());
  // The other batch ends while this scheduler's two downloads are still held.
  ASSERT_TRUE(RunUntil([&] { return !other.IsRunning(); }));
  EXPECT_EQ(TJobStatus::OK, other.Row(0).Status);
  EXPECT_TRUE(scheduler_->IsRunning());
  // Releases the held downloads so the first batch ends before the test does.
  ASSERT_TRUE(RunBatchToEnd());
}

}  // namespace
}  // namespace pelk::test
