#pragma once
// The queue scheduler: the batch list, which jobs run (two limits, list
// order), the reports of the job threads written into the rows, the queue
// commands, the totals, the end of a batch. No user interface here: the rows
// are followed through TJobListObserver, the facts of the queue go to
// TSchedulerView, and the front ends choose the words.
//
// Threads: everything on the main thread, driven by the dispatcher that the
// job threads report through. The scheduler owns the job threads; a row only
// names its running thread. A thread is destroyed (and joined) after its end
// report has been handled, never inside it.
//
// Every command checks its enable rule first and does nothing when the rule
// says no, whoever calls it (a key, a message from another copy, the CLI).
#include <atomic>
#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/dispatcher.h"
#include "core/file_utils.h"
#include "core/settings.h"
#include "jobs/batch_file.h"
#include "jobs/engines.h"
#include "jobs/job_record.h"
#include "jobs/reelcast_thread.h"
#include "jobs/scheduler_view.h"

namespace pelk {

// The conversion a job gets: the chosen format's extension and, in order, one
// (name, value) pair per parameter (the selected item, else the default).
struct TChosenFormat {
  std::string Extension;
  std::vector<std::pair<std::string, std::string>> Args;
};

struct TSchedulerContext {
  Dispatcher& Dispatch;
  TSchedulerView& View;
  TJobEngineFactory& Engines;
  TLangLookup Lang;         // the current catalogue; GetLangString when empty
  TFolderRoots Roots;       // where scratch names go when no temp folder is set
  std::string ProductName;  // the program's name; the front ends word the notices
  // The running settings at the moment of a decision; GetRunningSettings when empty.
  std::function<std::shared_ptr<const TRunningSettings>()> Settings;
  // The format for a job: the row's own format name (empty = the panel's
  // choice); nullopt when there is no such format.
  std::function<std::optional<TChosenFormat>(const std::string& rowFormat)> ChooseFormat;
  // The global output folder wins over rows' own folders (pelk-cli's "-o").
  bool OutputDirWins = false;
};

class TScheduler {
 public:
  explicit TScheduler(TSchedulerContext context);
  // Stops and joins every job thread still running; their end reports are dropped.
  ~TScheduler();
  TScheduler(const TScheduler&) = delete;
  TScheduler& operator=(const TScheduler&) = delete;

  // --- observers ---
  // Not owned; an observer removes itself before it goes. Notices go to the
  // observers in the order they were added.
  void AddObserver(TJobListObserver& observer);
  void RemoveObserver(TJobListObserver& observer);

  // --- the list ---
  std::size_t RowCount() const { return rows_.size(); }
  const TTreeViewRecord& Row(std::size_t index) const { return *rows_[index]; }
  const TTreeViewRecord* Find(TJobId id) const;
  // Constant time: every row knows its place.
  std::optional<std::size_t> IndexOf(TJobId id) const;
  // Appends rows as they are (their status included); returns the new ids. A
  // temporary file another row already uses is dropped from the new row.
  std::vector<TJobId> AppendJobs(TTreeViewArray jobs);
  TJobId AddJob(TJobFields job);
  // After the add dialog, a link from another copy or dropped files: a running
  // batch picks the new jobs up at once. (Loaded batches wait for a thread end.)
  void JobsAdded();
  // The user's edit of a row's stored fields (name, link, format, folder).
  void EditJob(TJobId id, const std::function<void(TJobFields&)>& edit);
  // A finished row whose format changes is to be converted again.
  void SetJobFormat(TJobId id, const std::string& format);
  void MoveJob(TJobId id, std::size_t newIndex);
  // Only an inactive row; its temporary file goes too (when it is ours alone).
  bool RemoveJob(TJobId id);
  // At close with automatic removal: every inactive OK row, each run of
  // neighbouring rows as one removal, bottom up. Past kMaxRemovedRanges runs
  // the list is reset instead: each removal moves the rest of the list.
  static constexpr std::size_t kMaxRemovedRanges = 64;
  void RemoveFinishedJobs();
  // Forgets every row (their files stay); only while no job thread runs.
  bool ClearJobs();
  // A row that stays in the list after it ended (a front end that keeps
  // finished rows as its record) gives its temporary file back to the disk:
  // after "OK", or whenever the file holds nothing to resume.
  void ReleaseTempFile(TJobId id);

  // --- state ---
  bool IsRunning() const { return DownloaderCount() > 0 || ConverterCount() > 0; }
  // This scheduler's live job threads of each kind (another scheduler's
  // threads are not counted). Read on any thread.
  int DownloaderCount() const { return downloaders_; }
  int ConverterCount() const { return converters_; }
  bool HasWork() const;
  bool AllPaused() const { return allPaused_; }
  bool StopRequested() const { return stopRequested_; }
  // The format panel's "Convert" box.
  bool Convert() const { return convert_; }
  void SetConvert(bool convert);
  std::uint64_t BytesDownloaded() const { return bytesDownloaded_; }
  void SetBytesDownloaded(std::uint64_t bytes) { bytesDownloaded_ = bytes; }
  // Sum over running downloads with a known size: bytes done and bytes in all.
  std::int64_t CurrentDone() const { return activeDone_; }
  std::int64_t CurrentTotal() const { return activeTotal_; }
  // The taskbar's overall percent.
  int OverallPercent() const;
  // The totals with nothing current: no running bytes and the stored total.
  // At start-up, and after each download that was not stopped.
  void ShowIdleTotals() { ShowTotals(true); }

  // --- commands ---
  bool CanDownloadAll() const { return !rows_.empty() && (!IsRunning() || allPaused_); }
  void DownloadAll();
  void PauseAll();
  void ResumeAll();
  void PauseOrResumeAll();
  // Asks first (Yes/No).
  void AbortAll();
  void AbortAllQuiet();
  void PauseJobs(std::span<const TJobId> ids);
  void ResumeJobs(std::span<const TJobId> ids);
  void AbortJobs(std::span<const TJobId> ids);
  void ResetJobs(std::span<const TJobId> ids);
  void CheckDownloaders();
  void CheckConverters();
  // After a batch ended (nothing runs): every row still Queued, Downloading or
  // Converting could only wait for ever, so it ends "Error" with `reason` and
  // the status it was stuck in, and goes to the debug log. A front end that
  // ends with its batch calls this, so a fault shows as an error, never as a
  // silent "Queued". Returns the rows it ended; none while jobs run.
  std::vector<TJobId> EndStrandedJobs(const std::string& reason);

  // Batch files are loaded and saved through jobs/batch_list.h, while this
  // rule allows it.
  bool CanLoadOrSaveBatch() const { return !IsRunning(); }

 private:
  struct TRow : TTreeViewRecord {
    std::size_t Index = 0;  // its place in rows_, kept current
  };
  TRow* FindRow(TJobId id);
  std::shared_ptr<const TRunningSettings> CurrentSettings() const;
  std::string Text(std::string_view key) const;
  template <typename F>
  void Notify(F&& notice) {
    for (TJobListObserver* observer : observers_) notice(*observer);
  }
  void Renumber(std::size_t first, std::size_t last);
  // The rows above a cursor cannot start: a long list is not walked from
  // the top at every thread end. A change that may let a row start moves the
  // cursor back to it.
  static bool MayDownload(const TTreeViewRecord& row);
  static bool MayConvert(const TTreeViewRecord& row);
  void Reconsider(const TRow& row);
  void RewindCursors(std::size_t index) {
    downloadFrom_ = std::min(downloadFrom_, index);
    convertFrom_ = std::min(convertFrom_, index);
  }
  void RemoveRange(std::size_t first, std::size_t last);

  // Every change of a row goes through here: the totals and the shared-file
  // count follow each change instead of walking the list per report, and
  // the observers hear which fields changed.
  template <typename F>
  void Update(TRow& row, F&& change) {
    const TTreeViewRecord before = row;
    Unaccount(row);
    change(row);
    Account(row);
    if (const TRowFields fields = ChangedFields(before, row)) {
      Reconsider(row);
      Notify([&](TJobListObserver& o) { o.Changed(row.Index, fields); });
    }
  }
  static TRowFields ChangedFields(const TTreeViewRecord& before, const TTreeViewRecord& after);
  void Account(const TRow& row);
  void Unaccount(const TRow& row);
  std::int64_t Contribution(const TRow& row) const;
  void ShowTotals(bool idle);
  void ShowTaskbar();
  void Recount();
  bool TempFileShared(const TRow& row) const;
  // Ends the row Error (kConverterNotFound) when it needs the converter tool
  // (`converts`, or a link the tool reads itself) and the tool is missing.
  bool FailWithoutConverter(TRow& row, const TRunningSettings& settings, bool converts);
  void DeleteTempFile(const TRow& row);

  void StartDownload(TRow& row, const std::shared_ptr<const TRunningSettings>& settings);
  void StartConversion(TRow& row, const TChosenFormat& format, const std::shared_ptr<const TRunningSettings>& settings);
  void WireReports(TReelcastThread& thread);
  void OnStatus(TReelcastThread& thread, TStatusKind kind, const std::string& text);
  void OnState(TReelcastThread& thread, TJobStatus status);
  void OnProgress(TReelcastThread& thread, const TProgressData& progress);
  void OnThreadTerminate(TReelcastThread& thread, const TJobEnd& end);
  void UndoLatePause(TRow& row, bool aborted);
  void AfterThreadEnd();
  void Retire(TReelcastThread& thread);
  void EndOfBatch();

  void PauseNode(TRow& row);
  void ResumeNode(TRow& row);
  void AbortNode(TRow& row);
  void ResetNode(TRow& row);
  TReelcastThread* ThreadOf(const TRow& row) const;
  void FailJob(TRow& row, const std::string& reason);

  TSchedulerContext context_;
  std::vector<TJobListObserver*> observers_;
  // Before threads_: a thread lowers its counter when it is destroyed.
  std::atomic<int> downloaders_{0};
  std::atomic<int> converters_{0};
  std::vector<std::unique_ptr<TRow>> rows_;
  std::unordered_map<TJobId, TRow*> index_;
  std::unordered_map<std::string, int> tempUse_;  // temporary file -> rows naming it
  // Temporary names this list reserved itself: ours even before a byte or a
  // validator lands in them (a capture writes none).
  std::unordered_set<std::string> madeTemps_;
  std::unordered_map<TReelcastThread*, std::unique_ptr<TReelcastThread>> threads_;
  std::unordered_map<TJobId, TJobStatus> pausedFrom_;  // a paused row's status before the pause
  TJobId nextId_ = 1;
  std::size_t downloadFrom_ = 0;  // no row above may start a download
  std::size_t convertFrom_ = 0;   // no row above may start a conversion

  bool convert_ = true;
  bool allPaused_ = false;
  bool stopRequested_ = false;
  bool batchOpen_ = false;  // a "Download all" started threads; its end is still to come
  std::uint64_t bytesDownloaded_ = 0;
  std::size_t okAtStart_ = 0;
  std::optional<TQueueTotals> totals_;  // the last sent
  std::int64_t activeDone_ = 0;
  std::int64_t activeTotal_ = 0;
  std::int64_t taskbarSum_ = 0;
};

}  // namespace pelk
