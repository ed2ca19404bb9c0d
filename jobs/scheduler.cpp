/*
 * Keeps the job list and runs its jobs: rows are owned in list order by rows_ and found by id
 * through index_, and observers hear of each insert, move, removal and reset before and after it
 * happens. CheckDownloaders and CheckConverters start thread jobs up to the configured limits,
 * scanning from the cursors downloadFrom_ and convertFrom_ so that rows which cannot start are not
 * scanned again. Reports from a thread come back by its Node id and are written to that row, and
 * the end report clears the row's thread pointer. Each thread end retires the thread, checks both
 * queues again, and ends the batch once nothing runs. Byte totals, the taskbar sum and temp-file
 * use counts are kept per row by Account and Unaccount, and Recount rebuilds them from scratch.
 */
#include "jobs/scheduler.h"

#include <algorithm>
#include <cmath>
#include <filesystem>

#include <fmt/format.h>

#include "convert/capture.h"
#include "convert/video_converter.h"
#include "core/ascii.h"
#include "core/debug_log.h"
#include "core/language.h"
#include "core/url.h"
#include "download/partial_download.h"

namespace pelk {
namespace {

namespace fs = std::filesystem;

// Contribution uses this: a local-file job's whole share comes from its conversion, so its
// conversion progress counts double and a queued, downloaded file link counts nothing yet.
bool IsFileLink(const TTreeViewRecord& row) { return GetURLProtocol(row.Link) == upFile; }

// A row is pending when it is neither paused nor aborted and still waits for or runs a step;
// AbortJobs uses this to tell whether a batch has anything left.
bool IsPending(const TTreeViewRecord& row) {
  return !row.Paused && !row.Aborted &&
         (row.Status == TJobStatus::Queued || row.Status == TJobStatus::Downloading ||
          row.Status == TJobStatus::Converting);
}

// Bytes done, estimated from the percent: FileSize 1000 at Progress 37 gives 1000 / 100 * 37 =
// 370.
std::int64_t DoneBytes(const TTreeViewRecord& row) {
  return std::llround(static_cast<double>(row.FileSize) / 100.0 * row.Progress);
}

// Only rows with a download thread and a known size enter the active byte totals; Account adds and
// Unaccount subtracts under this same test.
bool Counted(const TTreeViewRecord& row) { return row.Downloader != nullptr && row.FileSize > 0; }

// What the converter tool reads: a stream address itself, a local file's path,
// else the downloaded file.
std::string ConversionInput(const TTreeViewRecord& row) {
  // CheckConverters compares this result with TempFilePath to tell a conversion read from an
  // address from one read from the downloaded file.
  return ConverterReadsAddress(row.Link) ? ConverterInput(row.Link) : row.TempFilePath;
}

}  // namespace

TScheduler::TScheduler(TSchedulerContext context) : context_(std::move(context)) {}

TScheduler::~TScheduler() {
  // Destroying a thread stops and joins it; its queued reports are dropped.
  for (auto& row : rows_) {
    // Rows hold raw pointers to threads owned by threads_, so the pointers are cleared before the
    // threads are destroyed.
    row->Downloader = nullptr;
    row->Converter = nullptr;
  }
  threads_.clear();
}

// Each call may return a different snapshot, so a scheduling pass takes one and passes it on
// rather than asking again per row.
std::shared_ptr<const TRunningSettings> TScheduler::CurrentSettings() const {
  return context_.Settings ? context_.Settings() : GetRunningSettings();
}

std::string TScheduler::Text(std::string_view key) const {
  return context_.Lang ? context_.Lang(key) : GetLangString(key);
}

// Observers are kept as raw pointers, so one must be removed before it is destroyed; adding the
// same observer twice makes it hear each change twice, and RemoveObserver drops every copy.
void TScheduler::AddObserver(TJobListObserver& observer) { observers_.push_back(&observer); }

void TScheduler::RemoveObserver(TJobListObserver& observer) { std::erase(observers_, &observer); }

// Several fields share one flag: Status and StatusText give rfStatus, and the flags and thread
// pointers all give rfState. Example: a row going from Queued to Downloading as it gets a download
// thread yields rfStatus | rfState.
TRowFields TScheduler::ChangedFields(const TTreeViewRecord& a, const TTreeViewRecord& b) {
  TRowFields f = 0;
  if (a.Status != b.Status || a.StatusText != b.StatusText) f |= rfStatus;
  if (a.Progress != b.Progress) f |= rfProgress;
  if (a.Name != b.Name) f |= rfName;
  if (a.FileSize != b.FileSize) f |= rfSize;
  if (a.FilePath != b.FilePath) f |= rfFilePath;
  if (a.Error != b.Error) f |= rfError;
  if (a.Format != b.Format) f |= rfFormat;
  if (a.Folder != b.Folder) f |= rfFolder;
  if (a.Link != b.Link) f |= rfLink;
  if (a.Rate != b.Rate) f |= rfRate;
  if (a.TempFilePath != b.TempFilePath) f |= rfTempFile;
  if (a.IsDownloaded != b.IsDownloaded || a.IsConverted != b.IsConverted || a.Paused != b.Paused ||
      a.Aborted != b.Aborted || a.Downloader != b.Downloader || a.Converter != b.Converter)
    f |= rfState;
  if (a.VideoURL != b.VideoURL) f |= rfVideoURL;
  if (a.ReservedFile != b.ReservedFile) f |= rfReservedFile;
  return f;
}

// --- the list ---

TScheduler::TRow* TScheduler::FindRow(TJobId id) {
  // Null for an id that was never given out or whose row has been removed.
  const auto it = index_.find(id);
  return it == index_.end() ? nullptr : it->second;
}

void TScheduler::Renumber(std::size_t first, std::size_t last) {
  // The loop bound is clamped to the list, so callers may pass rows_.size() as last; RewindCursors
  // then gets the first row whose place may have changed.
  for (std::size_t i = first; i <= last && i < rows_.size(); ++i) rows_[i]->Index = i;
  RewindCursors(first);
}

// A paused row is not excluded here; it is the thread pointer that keeps a running job from
// starting twice.
bool TScheduler::MayDownload(const TTreeViewRecord& row) {
  return row.Status != TJobStatus::Error && !row.Aborted && !row.Downloader && !row.IsDownloaded;
}

// A conversion needs a finished download and no thread of either kind on the row.
bool TScheduler::MayConvert(const TTreeViewRecord& row) {
  return row.Status != TJobStatus::Error && !row.Aborted && !row.Converter && !row.Downloader && !row.IsConverted &&
         row.IsDownloaded;
}

// Cursors only move back here: a row that became startable above a cursor pulls it up so the next
// scan reaches it.
void TScheduler::Reconsider(const TRow& row) {
  if (row.Index < downloadFrom_ && MayDownload(row)) downloadFrom_ = row.Index;
  if (row.Index < convertFrom_ && MayConvert(row)) convertFrom_ = row.Index;
}

const TTreeViewRecord* TScheduler::Find(TJobId id) const {
  const auto it = index_.find(id);
  return it == index_.end() ? nullptr : it->second;
}

// nullopt for an unknown id; otherwise the row's current place in the list.
std::optional<std::size_t> TScheduler::IndexOf(TJobId id) const {
  const auto it = index_.find(id);
  if (it == index_.end()) return std::nullopt;
  return it->second->Index;
}

// An empty batch returns at once with no notification. Otherwise observers get the inclusive range
// first..last before insertion, and Inserted after it. Ids come from nextId_ and are not handed
// out twice.
std::vector<TJobId> TScheduler::AppendJobs(TTreeViewArray jobs) {
  std::vector<TJobId> ids;
  ids.reserve(jobs.size());
  if (jobs.empty()) return ids;
  const std::size_t first = rows_.size();
  Notify([&](TJobListObserver& o) { o.AboutToInsert(first, first + jobs.size() - 1); });
  rows_.reserve(rows_.size() + jobs.size());
  for (auto& job : jobs) {
    auto row = std::make_unique<TRow>();
    // Only the TJobFields part is copied from the job; Id and Index belong to the scheduler and
    // are set next.
    static_cast<TJobFields&>(*row) = std::move(job);
    row->Id = nextId_++;
    row->Index = rows_.size();
    // A temp path already in use is dropped, so the job gets its own file when it starts. Account
    // runs for each row inside this loop, so when two new jobs in one batch name the same file,
    // the second one loses it too.
    if (!row->TempFilePath.empty() && tempUse_.count(row->TempFilePath)) row->TempFilePath.clear();
    Account(*row);
    index_.emplace(row->Id, row.get());
    ids.push_back(row->Id);
    rows_.push_back(std::move(row));
  }
  Notify([](TJobListObserver& o) { o.Inserted(); });
  return ids;
}

TJobId TScheduler::AddJob(TJobFields job) {
  TTreeViewArray one;
  one.push_back(std::move(job));
  // One job in always gives one id out, so front() has an element.
  return AppendJobs(std::move(one)).front();
}

// Rows added while a batch runs start here; while idle they wait for DownloadAll.
void TScheduler::JobsAdded() {
  if (!IsRunning()) return;
  CheckDownloaders();
  CheckConverters();
}

void TScheduler::EditJob(TJobId id, const std::function<void(TJobFields&)>& edit) {
  // An unknown id is ignored; edit sees the row only as TJobFields.
  if (TRow* row = FindRow(id)) Update(*row, [&](TRow& r) { edit(r); });
}

void TScheduler::SetJobFormat(TJobId id, const std::string& format) {
  TRow* row = FindRow(id);
  if (!row || row->Format == format) return;
  Update(*row, [&](TRow& r) {
    r.Format = format;
    // A finished job is set back to unconverted: DownloadAll skips OK rows, so without this the
    // new format would never be applied.
    if (r.Status == TJobStatus::OK) {
      r.Status = TJobStatus::None;
      r.IsConverted = false;
    }
  });
}

void TScheduler::MoveJob(TJobId id, std::size_t newIndex) {
  const TRow* row = FindRow(id);
  if (!row) return;
  const std::size_t from = row->Index;
  // rows_ holds at least the found row, so size() - 1 does not wrap; an index past the end means
  // the last place.
  newIndex = std::min(newIndex, rows_.size() - 1);
  if (newIndex == from) return;
  // Observers get an insert-before position. Moving row 2 to place 5 gives to = 6, and rotate(2,
  // 3, 6) shifts rows 3..5 up one; moving row 5 to place 2 gives to = 2 and rotate(2, 5, 6).
  const std::size_t to = newIndex > from ? newIndex + 1 : newIndex;
  Notify([&](TJobListObserver& o) { o.AboutToMove(from, 1, to); });
  const auto at = [&](std::size_t i) { return rows_.begin() + static_cast<std::ptrdiff_t>(i); };
  if (newIndex > from)
    std::rotate(at(from), at(from + 1), at(newIndex + 1));
  else
    std::rotate(at(newIndex), at(from), at(from + 1));
  // Only rows between the two places changed index.
  Renumber(std::min(from, newIndex), std::max(from, newIndex));
  Notify([](TJobListObserver& o) { o.Moved(); });
}

bool TScheduler::TempFileShared(const TRow& row) const {
  // tempUse_ counts the rows that name each path; above one, the file is shared and is neither
  // reused nor deleted.
  const auto it = tempUse_.find(row.TempFilePath);
  return it != tempUse_.end() && it->second > 1;
}

// Only a file of ours (a loaded batch may name anything, another run's live
// partial included) and named by no other row.
void TScheduler::DeleteTempFile(const TRow& row) {
  if (row.TempFilePath.empty() || TempFileShared(row)) return;
  const auto settings = CurrentSettings();
  // The third argument tells IsOwnPartial whether this run created the name.
  if (!IsOwnPartial(row.TempFilePath, settings->TempFolder, madeTemps_.count(row.TempFilePath) > 0)) return;
  DeleteFileIfExists(row.TempFilePath);
  DeletePartialValidators(row.TempFilePath);
}

// Rows first..last, inactive, with their files already dealt with.
void TScheduler::RemoveRange(std::size_t first, std::size_t last) {
  Notify([&](TJobListObserver& o) { o.AboutToRemove(first, last); });
  for (std::size_t i = first; i <= last; ++i) {
    // Each row leaves the totals and the temp use counts before it is freed.
    Unaccount(*rows_[i]);
    index_.erase(rows_[i]->Id);
    pausedFrom_.erase(rows_[i]->Id);
  }
  rows_.erase(rows_.begin() + static_cast<std::ptrdiff_t>(first),
              rows_.begin() + static_cast<std::ptrdiff_t>(last + 1));
  // Every row after the removed range shifted up, so all of them are renumbered.
  Renumber(first, rows_.size());
  Notify([](TJobListObserver& o) { o.Removed(); });
}

bool TScheduler::RemoveJob(TJobId id) {
  TRow* row = FindRow(id);
  // An active row has a thread that reports by its id, so it is refused and the call returns
  // false.
  if (!row || row->IsActive()) return false;
  DeleteTempFile(*row);
  RemoveRange(row->Index, row->Index);
  return true;
}

void TScheduler::ReleaseTempFile(TJobId id) {
  TRow* row = FindRow(id);
  if (!row || row->IsActive() || row->TempFilePath.empty()) return;
  // An unfinished job's non-empty partial is kept for resuming. For example, a job in Error with 5
  // MB downloaded keeps its file, while a 0-byte one loses it.
  if (row->Status != TJobStatus::OK && GetFileSize64(row->TempFilePath) > 0) return;
  DeleteTempFile(*row);
  // The path is cleared even when DeleteTempFile left a shared or foreign file in place.
  Update(*row, [](TRow& r) { r.TempFilePath.clear(); });
}

void TScheduler::RemoveFinishedJobs() {
  const auto finished = [](const TRow& row) { return row.Status == TJobStatus::OK && !row.IsActive(); };
  // Runs of neighbouring finished rows, top down.
  std::vector<std::pair<std::size_t, std::size_t>> runs;
  // Example: finished rows 1, 2, 3 and 7 give the runs (1,3) and (7,7).
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    if (!finished(*rows_[i])) continue;
    if (!runs.empty() && runs.back().second + 1 == i)
      runs.back().second = i;
    else
      runs.emplace_back(i, i);
  }
  if (runs.empty()) return;
  // The files go before any row is unaccounted, so a temp file that two finished rows share still
  // counts as shared and is kept.
  for (const auto& row : rows_)
    if (finished(*row)) DeleteTempFile(*row);
  if (runs.size() <= kMaxRemovedRanges) {
    // Bottom up, so the runs above keep their places.
    for (auto run = runs.rbegin(); run != runs.rend(); ++run) RemoveRange(run->first, run->second);
    return;
  }
  // One pass: removing many runs one by one from a long list would move the
  // rest of it once per run.
  Notify([](TJobListObserver& o) { o.AboutToReset(); });
  // These rows are never unaccounted one by one; Recount below rebuilds the totals instead.
  for (const auto& row : rows_) {
    if (!finished(*row)) continue;
    index_.erase(row->Id);
    pausedFrom_.erase(row->Id);
  }
  std::erase_if(rows_, [&](const auto& row) { return finished(*row); });
  Renumber(0, rows_.size());
  Recount();
  Notify([](TJobListObserver& o) { o.Reset(); });
}

bool TScheduler::ClearJobs() {
  // Refused while a thread runs, returning false. An empty list succeeds without notifying, and no
  // temp file is deleted here.
  if (IsRunning()) return false;
  if (rows_.empty()) return true;
  Notify([](TJobListObserver& o) { o.AboutToReset(); });
  rows_.clear();
  index_.clear();
  pausedFrom_.clear();
  RewindCursors(0);
  Recount();
  Notify([](TJobListObserver& o) { o.Reset(); });
  return true;
}

// --- totals ---

std::int64_t TScheduler::Contribution(const TRow& row) const {
  // A row's share of taskbarSum_ is out of full: 100, or 200 when downloads are converted, with
  // the download as the first half. With conversion on, a job converting at 40% gives 100 + 40 =
  // 140, a file link at 40% gives 80, and a job downloading at 60% gives 60.
  const std::int64_t full = convert_ ? 200 : 100;
  const std::int64_t half = convert_ ? 100 : 0;
  const std::int64_t progress = row.Progress;
  if (row.Status == TJobStatus::Downloading) return progress;
  if (row.Status == TJobStatus::Converting || (row.Status == TJobStatus::Paused && row.IsDownloaded))
    return IsFileLink(row) ? 2 * progress : half + progress;
  if (row.Status == TJobStatus::Paused) return progress;
  if (row.Status == TJobStatus::Queued) return row.IsDownloaded && !IsFileLink(row) ? half : 0;
  return full;  // "OK", "Error", "Terminated" and any other word
}

void TScheduler::Account(const TRow& row) {
  if (Counted(row)) {
    activeDone_ += DoneBytes(row);
    activeTotal_ += row.FileSize;
  }
  taskbarSum_ += Contribution(row);
  // Account and Unaccount must mirror each other exactly, or the totals and use counts drift.
  if (!row.TempFilePath.empty()) ++tempUse_[row.TempFilePath];
}

void TScheduler::Unaccount(const TRow& row) {
  if (Counted(row)) {
    activeDone_ -= DoneBytes(row);
    activeTotal_ -= row.FileSize;
  }
  taskbarSum_ -= Contribution(row);
  if (!row.TempFilePath.empty()) {
    const auto it = tempUse_.find(row.TempFilePath);
    // An entry is erased when its count reaches zero, so find() in TempFileShared sees only live
    // paths.
    if (it != tempUse_.end() && --it->second <= 0) tempUse_.erase(it);
  }
}

void TScheduler::Recount() {
  // Starts from zero and accounts each row again.
  activeDone_ = activeTotal_ = taskbarSum_ = 0;
  tempUse_.clear();
  for (const auto& row : rows_) Account(*row);
}

void TScheduler::SetConvert(bool convert) {
  if (convert == convert_) return;
  convert_ = convert;
  Recount();  // every row's share of the overall percent changes with it
}

int TScheduler::OverallPercent() const {
  const std::int64_t full = convert_ ? 200 : 100;
  // Rows already OK when the batch began are left out; if none remain, the result is 0.
  if (rows_.size() <= okAtStart_) return 0;
  const auto left = static_cast<std::int64_t>(rows_.size() - okAtStart_);
  // Example with conversion off: four rows, one OK at start, and sums of 100 + 50 + 0 + 100 = 250
  // give (250 - 100) / (100 * 3) * 100 = 50. The result is clamped because rows may be removed or
  // reset during a batch.
  const double percent = static_cast<double>(taskbarSum_ - static_cast<std::int64_t>(okAtStart_) * full) /
                         static_cast<double>(full * left) * 100.0;
  return static_cast<int>(std::clamp<long>(std::lround(percent), 0L, 100L));
}

void TScheduler::ShowTotals(bool idle) {
  TQueueTotals totals;
  // When idle, the live transfer figures read zero, but Bytes still includes what earlier
  // downloads added to bytesDownloaded_.
  totals.Done = idle ? 0 : activeDone_;
  totals.Total = idle ? 0 : activeTotal_;
  totals.Bytes = totals.Done + static_cast<std::int64_t>(bytesDownloaded_);
  if (!idle) {
    // Over the running threads, not the list: a handful, however long the list.
    for (const auto& [thread, owned] : threads_)
      if (const TRow* row = FindRow(thread->Node); row && row->Rate.Known) totals.KBPerSecond += row->Rate.KBPerSecond;
  }
  // The view hears only of a real change.
  if (totals_ == totals) return;
  totals_ = totals;
  context_.View.TotalsChanged(totals);
}

void TScheduler::ShowTaskbar() { context_.View.SetTaskbarProgress(true, OverallPercent()); }

bool TScheduler::HasWork() const {
  // There is work when any row is not downloaded, or, with conversion on, not yet converted.
  return std::any_of(rows_.begin(), rows_.end(),
                     [&](const auto& row) { return !row->IsDownloaded || (convert_ && !row->IsConverted); });
}

void TScheduler::FailJob(TRow& row, const std::string& reason) {
  DebugLogFmt("FailJob(${}): {}", row.Id, reason);
  // The reason becomes the row's Error and any status text is cleared, in one change.
  Update(row, [&](TRow& r) {
    r.Status = TJobStatus::Error;
    r.StatusText.clear();
    r.Error = reason;
  });
}

std::vector<TJobId> TScheduler::EndStrandedJobs(const std::string& reason) {
  std::vector<TJobId> ended;
  // Only when no thread runs: a row still showing Queued, Downloading or Converting then has no
  // thread left to end it, so it is failed with the reason and the word it showed, as in "reason
  // (it was still "Downloading")".
  if (IsRunning()) return ended;
  for (auto& row : rows_) {
    const TJobStatus status = row->Status;
    if (status != TJobStatus::Queued && status != TJobStatus::Downloading && status != TJobStatus::Converting)
      continue;
    FailJob(*row, fmt::format("{} (it was still \"{}\")", reason, StatusWord(status)));
    ended.push_back(row->Id);
  }
  return ended;
}

// --- starting jobs ---

void TScheduler::CheckDownloaders() {
  // After a stop, no new thread starts until DownloadAll clears the flag.
  if (stopRequested_) return;
  DebugLog("CheckDownloaders()");
  const auto settings = CurrentSettings();
  bool blocked = false;  // a row that may start but did not holds the cursor
  // The cursor advances past rows that cannot start only while no earlier row in this pass is
  // still startable. Example: with row 0 in Error, row 1 left waiting because no engine came, and
  // row 2 downloaded, the cursor moves from 0 to 1 and stays there.
  for (std::size_t i = downloadFrom_; i < rows_.size(); ++i) {
    if (DownloaderCount() >= settings->MaxDownloadersThreads) break;
    TRow& row = *rows_[i];
    if (!MayDownload(row)) {
      if (!blocked && downloadFrom_ == i) downloadFrom_ = i + 1;
      continue;
    }
    StartDownload(row, settings);
    // Started (it has a thread now), failed for good (Error), or left waiting.
    if (!blocked && downloadFrom_ == i && !MayDownload(row)) downloadFrom_ = i + 1;
    blocked = blocked || MayDownload(row);
  }
}

bool TScheduler::FailWithoutConverter(TRow& row, const TRunningSettings& settings, bool converts) {
  // A stream or a local file is read by the converter tool itself.
  if (!converts && !IsCaptureAddress(row.Link)) return false;
  if (ConverterToolFound(settings.ConverterPath)) return false;
  Update(row, [](TRow& r) {
    r.Status = TJobStatus::Error;
    r.Error = std::string(kConverterNotFound);
  });
  return true;
}

void TScheduler::StartDownload(TRow& row, const std::shared_ptr<const TRunningSettings>& settings) {
  // Told before anything is downloaded, not by a failing start afterwards.
  // Testing mode only probes addresses: it neither converts nor captures.
  if (!settings->TestingMode && FailWithoutConverter(row, *settings, convert_ && context_.ChooseFormat)) return;
  auto engine = context_.Engines.MakeResolveEngine();
  // Without an engine the row is left unchanged and stays startable, so CheckDownloaders keeps its
  // cursor on it.
  if (!engine) return;
  // Keep a partial download to resume, but only a file of ours that no other
  // row names; anything else gets a fresh reserved name and is left alone.
  std::string temp = row.TempFilePath;
  // New names are recorded in madeTemps_, so IsOwnPartial recognises them as this run's files
  // later.
  if (temp.empty() || TempFileShared(row) || !IsOwnPartial(temp, settings->TempFolder, madeTemps_.count(temp) > 0)) {
    temp = UniqueGuidFileName(".tmp", settings->TempFolder, context_.Roots);
    if (!temp.empty()) madeTemps_.insert(temp);
  }
  // No unique name could be made, so the row fails and the message names the temp folder.
  if (temp.empty()) {
    Update(row, [&](TRow& r) {
      r.Status = TJobStatus::Error;
      r.Error = Text("cSTempFolderMustExist") + "\r\n" + settings->TempFolder;
    });
    return;
  }
  // The thread holds downloaders_ as its live counter from this point until just before its end
  // report.
  auto thread = std::make_unique<TReelcastDownloader>(context_.Dispatch, std::move(engine), downloaders_);
  TReelcastDownloader& downloader = *thread;
  downloader.Node = row.Id;
  downloader.URL = row.Link;
  downloader.TempFile = temp;
  // Only when nothing is converted does the thread itself deliver the file to the output folder.
  downloader.MoveToOutput = !convert_;
  downloader.UserTitle = row.Name;
  downloader.ReservedFile = row.ReservedFile;
  downloader.Settings = settings;
  downloader.Lang = context_.Lang ? context_.Lang : TLangLookup(GetLangString);
  WireReports(downloader);
  // Outside testing mode, a finished download goes back to Queued to wait for its conversion.
  downloader.OnDone = [this](TReelcastThread& sender, const std::string&, std::int64_t) {
    TRow* r = FindRow(sender.Node);
    if (!r) return;
    const bool testing = sender.Settings && sender.Settings->TestingMode;
    Update(*r, [&](TRow& x) {
      x.IsDownloaded = true;
      if (!testing) x.Status = TJobStatus::Queued;
    });
    context_.View.TitleChanged();
  };
  // The reserved output name is stored on the row, so an interrupted delivery can later be
  // finished under the same name; an empty name gives it up.
  downloader.OnReserve = [this](TReelcastThread& sender, const std::string& file) {
    if (TRow* r = FindRow(sender.Node)) Update(*r, [&](TRow& x) { x.ReservedFile = file; });
  };
  downloader.OnAutorize = [this](TReelcastThread&, const TLoginRequest& request) {
    return context_.View.AskLogin(request);
  };
  downloader.OnTerminate = [this](TReelcastThread& sender, const TJobEnd& end) { OnThreadTerminate(sender, end); };
  // The row and threads_ both know the thread before Resume starts its worker.
  Update(row, [&](TRow& r) {
    r.TempFilePath = temp;
    r.Downloader = &downloader;
  });
  threads_.emplace(&downloader, std::move(thread));
  downloader.Resume();
}

void TScheduler::CheckConverters() {
  const auto settings = CurrentSettings();
  // Testing mode only probes addresses, and a stop holds back new conversions.
  if (settings->TestingMode || stopRequested_) return;
  DebugLog("CheckConverters()");
  if (!convert_ || !context_.ChooseFormat) return;  // no catalogue, nothing to convert with
  bool blocked = false;  // a row that may start but did not holds the cursor
  for (std::size_t i = convertFrom_; i < rows_.size(); ++i) {
    if (ConverterCount() >= settings->MaxConvertersThreads) break;
    TRow& row = *rows_[i];
    // A download thread still delivering its end reports is left to finish:
    // its own end starts the conversion.
    if (!MayConvert(row)) {
      if (!blocked && convertFrom_ == i) convertFrom_ = i + 1;
      continue;
    }
    // A local file or a stream is converted from its address: its temporary
    // file is only a marker and stays empty.
    const bool fromAddress = ConversionInput(row) != row.TempFilePath;
    const bool present = fromAddress || fs::exists(row.TempFilePath);
    // A gone file waits (a reset downloads it again); an empty one or a format
    // the catalogue lacks would wait for ever, so those end here with the reason.
    if (present && !fromAddress && GetFileSize64(row.TempFilePath) <= 0) {
      FailJob(row, "The download is empty (0 bytes): there is nothing to convert.");
    } else if (present) {
      // A format name the catalogue cannot supply also ends the job, with a message that tells an
      // empty choice apart from an unknown name.
      if (const auto format = context_.ChooseFormat(row.Format))
        StartConversion(row, *format, settings);
      else
        FailJob(row, row.Format.empty() ? std::string("No conversion format is chosen for this job.")
                                        : "There is no conversion format \"" + row.Format + "\".");
    }
    if (!blocked && convertFrom_ == i && !MayConvert(row)) convertFrom_ = i + 1;
    blocked = blocked || MayConvert(row);
  }
}

void TScheduler::StartConversion(TRow& row, const TChosenFormat& format,
                                 const std::shared_ptr<const TRunningSettings>& settings) {
  if (FailWithoutConverter(row, *settings, true)) return;
  auto engine = context_.Engines.MakeConvertEngine();
  if (!engine) return;
  auto thread = std::make_unique<TReelcastConverter>(context_.Dispatch, std::move(engine), converters_);
  TReelcastConverter& converter = *thread;
  converter.Node = row.Id;
  converter.InputFile = ConversionInput(row);
  // The settings' output folder is used when the row names none or when context_.OutputDirWins is
  // set.
  converter.OutputFolder = row.Folder.empty() || context_.OutputDirWins ? settings->OutputDir : row.Folder;
  converter.Title = row.Name;
  converter.Extension = format.Extension;
  // The format's parameters must reach the engine before the thread starts.
  for (const auto& [name, value] : format.Args) converter.AddArg(name, value);
  converter.Settings = settings;
  converter.Lang = context_.Lang ? context_.Lang : TLangLookup(GetLangString);
  WireReports(converter);
  converter.OnDone = [this](TReelcastThread& sender) {
    if (TRow* r = FindRow(sender.Node)) Update(*r, [](TRow& x) { x.IsConverted = true; });
  };
  converter.OnTerminate = [this](TReelcastThread& sender, const TJobEnd& end) { OnThreadTerminate(sender, end); };
  Update(row, [&](TRow& r) { r.Converter = &converter; });
  threads_.emplace(&converter, std::move(thread));
  converter.Resume();
  // The row still shows its download percent; conversion progress starts again from 0.
  Update(row, [](TRow& r) { r.Progress = 0; });
}

void TScheduler::WireReports(TReelcastThread& thread) {
  thread.OnStatus = [this](TReelcastThread& sender, TStatusKind kind, const std::string& text) {
    OnStatus(sender, kind, text);
  };
  thread.OnState = [this](TReelcastThread& sender, TJobStatus status) { OnState(sender, status); };
  thread.OnProgress = [this](TReelcastThread& sender, const TProgressData& progress) { OnProgress(sender, progress); };
}

// --- reports ---

void TScheduler::OnStatus(TReelcastThread& thread, TStatusKind kind, const std::string& text) {
  // A plain message concerns the status bar only and needs no row.
  if (kind == skMessage) {
    context_.View.JobMessage(text);
    return;
  }
  TRow* row = FindRow(thread.Node);
  if (!row) return;
  switch (kind) {
    case skTitle:
      // A name the user gave is kept; only an untitled row takes the resolved title.
      if (IsUntitled(row->Name, context_.Lang ? context_.Lang : TLangLookup(GetLangString)))
        Update(*row, [&](TRow& r) { r.Name = text; });
      break;
    case skVideoURL: Update(*row, [&](TRow& r) { r.VideoURL = text; }); break;
    case skRetry:
      context_.View.JobMessage(text);  // the status bar says it too
      context_.View.JobRetrying(*row, text);
      break;
    // Already handled above, before the row lookup.
    case skMessage: break;
  }
}

void TScheduler::OnState(TReelcastThread& thread, TJobStatus status) {
  if (TRow* row = FindRow(thread.Node))
    Update(*row, [&](TRow& r) {
      // A new state replaces any status text left by an earlier step.
      r.Status = status;
      r.StatusText.clear();
    });
}

void TScheduler::OnProgress(TReelcastThread& thread, const TProgressData& progress) {
  TRow* row = FindRow(thread.Node);
  if (!row) return;
  Update(*row, [&](TRow& r) {
    // A conversion report carries no size, so the downloaded size stays on the row.
    r.Progress = std::clamp<int>(progress.Percent, 0, 100);
    // A conversion reports no size; the downloaded size stays on the row.
    if (progress.FileSize > 0) r.FileSize = progress.FileSize;
    r.Rate = {true, progress.Speed, progress.SecondsLeft};
  });
  // The byte totals are refreshed only while some active download has counted bytes.
  if (activeDone_ != 0) ShowTotals(false);
  ShowTaskbar();
}

// A pause that arrived after the job's last step could not hold it: the job
// ended anyway, and its row must not go on showing "Paused".
void TScheduler::UndoLatePause(TRow& row, bool aborted) {
  // pausedFrom_ holds the status the row had when it was paused. After an abort the entry is
  // dropped and nothing is restored; otherwise the paused flag is cleared, and the old status
  // returns only if the row still says Paused.
  const auto saved = pausedFrom_.find(row.Id);
  if (saved == pausedFrom_.end()) return;
  const TJobStatus before = saved->second;
  pausedFrom_.erase(saved);
  if (aborted || !row.Paused) return;
  Update(row, [&](TRow& r) {
    r.Paused = false;
    if (r.Status == TJobStatus::Paused) r.Status = before;
  });
}

// The job's one end report: its final state, error and file land on the row
// in one change, so a view never sees "Error" without its reason.
void TScheduler::OnThreadTerminate(TReelcastThread& thread, const TJobEnd& end) {
  // The kind of thread decides which pointer is cleared and whether the row's size joins
  // bytesDownloaded_.
  const bool download = dynamic_cast<TReelcastDownloader*>(&thread) != nullptr;
  DebugLogFmt("OnThreadTerminate({})  LEFT = {}", download ? "download" : "conversion",
              download ? DownloaderCount() : ConverterCount());
  if (TRow* row = FindRow(thread.Node)) {
    const bool aborted = thread.IsAborted();
    Update(*row, [&](TRow& r) {
      if (download) {
        r.Downloader = nullptr;
        r.Rate = {};
      } else {
        r.Converter = nullptr;
      }
      // Status None leaves the row showing whatever it shows, as for a job stopped without being
      // aborted.
      if (end.Status != TJobStatus::None) {
        r.Status = end.Status;
        r.StatusText = end.StatusText;
      }
      if (end.Error.IsSet()) r.Error = end.Error.Message;
      if (!end.File.empty()) r.FilePath = end.File;
      if (r.Status == TJobStatus::OK) r.ReservedFile.clear();  // delivered: nothing left to finish
    });
    UndoLatePause(*row, aborted);
    // Only a download that was not aborted adds its size to the bytes downloaded across the
    // session.
    if (download && !aborted) {
      if (row->FileSize > 0) bytesDownloaded_ += static_cast<std::uint64_t>(row->FileSize);
      ShowIdleTotals();
    }
  }
  // The thread leaves threads_ before the queues are checked again, so the next check can use its
  // slot.
  Retire(thread);
  AfterThreadEnd();
}

void TScheduler::Retire(TReelcastThread& thread) {
  const auto it = threads_.find(&thread);
  if (it == threads_.end()) return;
  // We are inside the thread's own end report: destroy it (and join) later.
  std::shared_ptr<TReelcastThread> ended(it->second.release());
  threads_.erase(it);
  context_.Dispatch.Post([ended] {});
}

void TScheduler::AfterThreadEnd() {
  // Each thread end may free a slot, so both queues are scanned again.
  CheckDownloaders();
  CheckConverters();
  if (!IsRunning()) EndOfBatch();
}

void TScheduler::EndOfBatch() {
  // Once per batch: the boxes below run nested loops in which more thread ends
  // (or a new batch) may arrive.
  if (!batchOpen_) return;
  // The flag is cleared before any box appears, so a thread end that arrives inside one of the
  // nested loops below returns here at once.
  batchOpen_ = false;
  context_.View.SetTaskbarProgress(false, 0);
  context_.View.SetPanelEnabled(true);
  const auto settings = CurrentSettings();
  TBatchEnd end;
  // Errors counts every row in Error, including rows that were in Error before this batch.
  end.Errors = static_cast<std::size_t>(
      std::count_if(rows_.begin(), rows_.end(), [](const auto& row) { return row->Status == TJobStatus::Error; }));
  end.Stopped = stopRequested_;
  end.ShutdownFollows = !end.Stopped && settings->AutoShutdown;
  context_.View.BatchEnded(end);
  // The shutdown is skipped when the batch was stopped, when AutoShutdown is off, or when a new
  // batch started during the BatchEnded box.
  if (!end.ShutdownFollows || IsRunning()) return;
  // Nothing may be lost to the power-off, and a batch started during the
  // countdown keeps the machine on.
  context_.View.SaveState();
  // The countdown box runs a nested loop, so IsRunning is asked again after it.
  if (context_.View.RunShutdownCountdown() && !IsRunning()) context_.View.ShutDown();
}

// --- commands ---

void TScheduler::DownloadAll() {
  if (!CanDownloadAll()) return;
  // A running batch that is all paused is resumed rather than started again.
  if (IsRunning() && allPaused_) {
    ResumeAll();
    return;
  }
  stopRequested_ = false;
  if (!HasWork()) {
    context_.View.ShowMessage(TMessageKind::Information, Text("cSDlgTypeInformation"), Text("cSNothingToDownload"));
    return;
  }
  // OverallPercent leaves these rows out, so the taskbar starts at 0 and not at their share.
  okAtStart_ = static_cast<std::size_t>(
      std::count_if(rows_.begin(), rows_.end(), [](const auto& row) { return row->Status == TJobStatus::OK; }));
  context_.View.SetPanelEnabled(false);
  batchOpen_ = true;
  for (auto& row : rows_) {
    if (row->Status == TJobStatus::OK) continue;
    // Every unfinished row is queued again, with its error, abort and pause cleared.
    Update(*row, [](TRow& r) {
      r.Status = TJobStatus::Queued;
      r.StatusText.clear();
      r.Error.clear();
      r.Aborted = false;
      r.Paused = false;
    });
  }
  CheckDownloaders();
  CheckConverters();
  if (!IsRunning()) {
    // Nothing could start (say, downloaded rows whose files are gone): the
    // batch is over before it began, so the panel must not stay locked.
    batchOpen_ = false;
    context_.View.SetPanelEnabled(true);
    context_.View.SetTaskbarProgress(false, 0);
    return;
  }
  context_.View.SetTaskbarProgress(true, 0);
}

TReelcastThread* TScheduler::ThreadOf(const TRow& row) const {
  // The download thread comes first; MayConvert lets a conversion start only on a row without one.
  if (row.Downloader) return row.Downloader;
  return row.Converter;
}

void TScheduler::PauseNode(TRow& row) {
  DebugLogFmt("PauseNode(${})", row.Id);
  TReelcastThread* thread = ThreadOf(row);
  // The status is saved first, so UndoLatePause can restore it if the job ends before the pause
  // takes hold.
  if (!thread || thread->Finished() || row.Paused) return;  // a job whose work ended stays as it is
  pausedFrom_[row.Id] = row.Status;
  Update(row, [](TRow& r) { r.Paused = true; });
  thread->Pause();
}

void TScheduler::ResumeNode(TRow& row) {
  DebugLogFmt("ResumeNode(${})", row.Id);
  TReelcastThread* thread = ThreadOf(row);
  if (!thread || !row.Paused) return;
  pausedFrom_.erase(row.Id);
  // A thread whose work has ended cannot resume; only the row's flag is cleared.
  if (thread->Finished()) {
    Update(row, [](TRow& r) { r.Paused = false; });
    return;
  }
  Update(row, [](TRow& r) { r.Paused = false; });
  thread->Resume();
}

void TScheduler::AbortNode(TRow& row) {
  DebugLogFmt("AbortNode(${})", row.Id);
  TReelcastThread* thread = ThreadOf(row);
  if (!thread || thread->Finished()) return;
  if (row.Paused) thread->Resume();  // a held thread could never end and say so
  // The row is marked aborted before Abort, which reports Terminating at once.
  Update(row, [](TRow& r) { r.Aborted = true; });
  thread->Abort();
}

void TScheduler::ResetNode(TRow& row) {
  DebugLogFmt("ResetNode(${})", row.Id);
  if (row.IsActive()) return;
  // The file goes, but the path stays on the row; StartDownload reuses it only if it is still ours
  // and unshared.
  DeleteTempFile(row);  // the next download starts from zero
  const bool running = IsRunning();
  Update(row, [&](TRow& r) {
    r.Status = NewJobStatus(running);
    r.StatusText.clear();
    r.Error.clear();
    r.Aborted = r.Paused = r.IsDownloaded = r.IsConverted = false;
    r.Progress = 0;
  });
}

void TScheduler::PauseAll() {
  const bool was = allPaused_;
  // The flag is set even when no row could be paused; the view hears of it only when it changes.
  allPaused_ = true;
  for (auto& row : rows_) PauseNode(*row);
  if (!was) context_.View.AllPausedChanged(true);
}

void TScheduler::ResumeAll() {
  const bool was = allPaused_;
  allPaused_ = false;
  for (auto& row : rows_) ResumeNode(*row);
  if (was) context_.View.AllPausedChanged(false);
}

void TScheduler::PauseOrResumeAll() {
  if (!IsRunning()) return;
  if (allPaused_)
    ResumeAll();
  else
    PauseAll();
}

void TScheduler::AbortAll() {
  if (!IsRunning()) return;
  // The user is asked first; AbortAllQuiet does the same without asking.
  if (context_.View.AskYesNo(Text("cSDlgTypeConfirmation"), Text("cSQuestionTerminateAll"))) AbortAllQuiet();
}

void TScheduler::AbortAllQuiet() {
  if (!IsRunning()) return;
  // This holds back new threads until the next DownloadAll.
  stopRequested_ = true;
  allPaused_ = false;
  for (auto& row : rows_) AbortNode(*row);
  // Queued rows have no thread to end them, so they go back to None, and EndStrandedJobs will not
  // fail them later.
  for (auto& row : rows_)
    if (row->Status == TJobStatus::Queued) Update(*row, [](TRow& r) { r.Status = TJobStatus::None; });
  context_.View.TitleChanged();
}

void TScheduler::PauseJobs(std::span<const TJobId> ids) {
  for (const TJobId id : ids)
    if (TRow* row = FindRow(id)) PauseNode(*row);
}

void TScheduler::ResumeJobs(std::span<const TJobId> ids) {
  for (const TJobId id : ids)
    if (TRow* row = FindRow(id)) ResumeNode(*row);
}

void TScheduler::AbortJobs(std::span<const TJobId> ids) {
  bool any = false;
  for (const TJobId id : ids) {
    // Inactive rows are passed over; any is set only when a thread was actually told to abort.
    if (TRow* row = FindRow(id); row && row->IsActive()) {
      AbortNode(*row);
      any = true;
    }
  }
  if (!any || !CurrentSettings()->AutoShutdown) return;
  // Stopping the last pending jobs by hand ends the batch as stopped, so the
  // machine is not switched off behind the user's back.
  stopRequested_ = std::none_of(rows_.begin(), rows_.end(), [](const auto& row) { return IsPending(*row); });
}

void TScheduler::ResetJobs(std::span<const TJobId> ids) {
  // ResetNode leaves active rows alone, so running jobs keep their state.
  for (const TJobId id : ids)
    if (TRow* row = FindRow(id)) ResetNode(*row);
}

}  // namespace pelk
