#include "jobs/scheduler.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "core/ascii.h"
#include "core/debug_log.h"
#include "core/lang_format.h"
#include "core/language.h"
#include "core/text_utils.h"
#include "core/url.h"
#include "download/partial_download.h"

namespace pelk {
namespace {

bool IsFileLink(const TTreeViewRecord& row) { return GetURLProtocol(row.Link) == upFile; }

bool IsPending(const TTreeViewRecord& row) {
  return !row.Paused && !row.Aborted &&
         (row.Status == kStatusQueued || row.Status == kStatusDownloading || row.Status == kStatusConverting);
}

std::int64_t DoneBytes(const TTreeViewRecord& row) {
  return std::llround(static_cast<double>(row.FileSize) / 100.0 * row.Progress);
}

bool Counted(const TTreeViewRecord& row) { return row.Downloader != nullptr && row.FileSize > 0; }

// What the converter tool reads: a stream address itself, a local file's path,
// else the downloaded file.
std::string ConversionInput(const TTreeViewRecord& row) {
  return ConverterReadsAddress(row.Link) ? ConverterInput(row.Link) : row.TempFilePath;
}

}  // namespace

TScheduler::TScheduler(TSchedulerContext context) : context_(std::move(context)) {}

TScheduler::~TScheduler() {
  // Destroying a thread stops and joins it; its queued reports are dropped.
  for (auto& row : rows_) {
    row->Downloader = nullptr;
    row->Converter = nullptr;
  }
  threads_.clear();
}

std::shared_ptr<const TRunningSettings> TScheduler::CurrentSettings() const {
  return context_.Settings ? context_.Settings() : GetRunningSettings();
}

std::string TScheduler::Text(std::string_view key) const {
  return context_.Lang ? context_.Lang(key) : GetLangString(key);
}

void TScheduler::ShowStatus(std::string text) {
  statusText_ = std::move(text);
  context_.View.ShowStatusText(statusText_);
}

// --- the list ---

TTreeViewRecord* TScheduler::FindRow(TJobId id) {
  const auto it = index_.find(id);
  return it == index_.end() ? nullptr : it->second;
}

const TTreeViewRecord* TScheduler::Find(TJobId id) const {
  const auto it = index_.find(id);
  return it == index_.end() ? nullptr : it->second;
}

std::optional<std::size_t> TScheduler::IndexOf(TJobId id) const {
  for (std::size_t i = 0; i < rows_.size(); ++i)
    if (rows_[i]->Id == id) return i;
  return std::nullopt;
}

std::vector<TJobId> TScheduler::AppendJobs(TTreeViewArray jobs) {
  std::vector<TJobId> ids;
  ids.reserve(jobs.size());
  const std::size_t first = rows_.size();
  rows_.reserve(rows_.size() + jobs.size());
  for (auto& job : jobs) {
    auto row = std::make_unique<TRow>();
    static_cast<TJobFields&>(*row) = std::move(job);
    row->Id = nextId_++;
    if (!row->TempFilePath.empty() && tempUse_.count(row->TempFilePath)) row->TempFilePath.clear();
    Account(*row);
    index_.emplace(row->Id, row.get());
    ids.push_back(row->Id);
    rows_.push_back(std::move(row));
  }
  if (!ids.empty()) context_.View.RowsAppended(first, ids.size());
  return ids;
}

TJobId TScheduler::AddJob(TJobFields job) {
  TTreeViewArray one;
  one.push_back(std::move(job));
  return AppendJobs(std::move(one)).front();
}

void TScheduler::JobsAdded() {
  if (!IsRunning()) return;
  CheckDownloaders();
  CheckConverters();
}

void TScheduler::EditJob(TJobId id, const std::function<void(TJobFields&)>& edit) {
  if (TRow* row = FindRow(id)) Update(*row, [&](TRow& r) { edit(r); });
}

void TScheduler::SetJobFormat(TJobId id, const std::string& format) {
  TRow* row = FindRow(id);
  if (!row || row->Format == format) return;
  Update(*row, [&](TRow& r) {
    r.Format = format;
    if (r.Status == kStatusOK) {
      r.Status.clear();
      r.IsConverted = false;
    }
  });
}

void TScheduler::MoveJob(TJobId id, std::size_t newIndex) {
  const auto from = IndexOf(id);
  if (!from) return;
  newIndex = std::min(newIndex, rows_.size() - 1);
  auto row = std::move(rows_[*from]);
  rows_.erase(rows_.begin() + static_cast<std::ptrdiff_t>(*from));
  rows_.insert(rows_.begin() + static_cast<std::ptrdiff_t>(newIndex), std::move(row));
}

bool TScheduler::TempFileShared(const TRow& row) const {
  const auto it = tempUse_.find(row.TempFilePath);
  return it != tempUse_.end() && it->second > 1;
}

// Only a file of ours: inside the temp folder, a regular file, and named by no
// other row (a loaded batch may name anything).
void TScheduler::DeleteTempFile(const TRow& row) {
  if (row.TempFilePath.empty() || TempFileShared(row)) return;
  const auto settings = CurrentSettings();
  if (settings->TempFolder.empty() || !IsRegularFileInFolder(row.TempFilePath, settings->TempFolder)) return;
  DeleteFileIfExists(row.TempFilePath);
  DeletePartialValidators(row.TempFilePath);
}

bool TScheduler::RemoveJob(TJobId id) {
  const auto at = IndexOf(id);
  if (!at) return false;
  TRow& row = *rows_[*at];
  if (row.IsActive()) return false;
  DeleteTempFile(row);
  Unaccount(row);
  index_.erase(id);
  rows_.erase(rows_.begin() + static_cast<std::ptrdiff_t>(*at));
  context_.View.RowRemoved(id);
  return true;
}

void TScheduler::ReleaseTempFile(TJobId id) {
  TRow* row = FindRow(id);
  if (!row || row->IsActive() || row->TempFilePath.empty()) return;
  if (row->Status != kStatusOK && GetFileSize64(row->TempFilePath) > 0) return;
  DeleteTempFile(*row);
  Update(*row, [](TRow& r) { r.TempFilePath.clear(); });
}

void TScheduler::RemoveFinishedJobs() {
  // One pass: removing rows one by one from a long list would move the rest
  // of it once per row.
  for (std::size_t i = rows_.size(); i-- > 0;) {
    TRow& row = *rows_[i];
    if (row.Status != kStatusOK || row.IsActive()) continue;
    DeleteTempFile(row);
    Unaccount(row);
    index_.erase(row.Id);
    context_.View.RowRemoved(row.Id);
    rows_[i].reset();
  }
  std::erase_if(rows_, [](const auto& row) { return row == nullptr; });
}

// --- totals ---

std::int64_t TScheduler::Contribution(const TRow& row) const {
  const std::int64_t full = convert_ ? 200 : 100;
  const std::int64_t half = convert_ ? 100 : 0;
  const std::int64_t progress = row.Progress;
  if (row.Status == kStatusDownloading) return progress;
  if (row.Status == kStatusConverting || (row.Status == kStatusPaused && row.IsDownloaded))
    return IsFileLink(row) ? 2 * progress : half + progress;
  if (row.Status == kStatusPaused) return progress;
  if (row.Status == kStatusQueued) return row.IsDownloaded && !IsFileLink(row) ? half : 0;
  return full;  // "OK", "Error", "Terminated" and any other word
}

void TScheduler::Account(const TRow& row) {
  if (Counted(row)) {
    activeDone_ += DoneBytes(row);
    activeTotal_ += row.FileSize;
  }
  taskbarSum_ += Contribution(row);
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
    if (it != tempUse_.end() && --it->second <= 0) tempUse_.erase(it);
  }
}

void TScheduler::Recount() {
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
  if (rows_.size() <= okAtStart_) return 0;
  const auto left = static_cast<std::int64_t>(rows_.size() - okAtStart_);
  const double percent = static_cast<double>(taskbarSum_ - static_cast<std::int64_t>(okAtStart_) * full) /
                         static_cast<double>(full * left) * 100.0;
  return static_cast<int>(std::clamp<long>(std::lround(percent), 0L, 100L));
}

void TScheduler::ShowTotals(bool idle) {
  const std::int64_t done = idle ? 0 : activeDone_;
  const std::int64_t total = idle ? 0 : activeTotal_;
  std::string text = LangFormat(Text("cSInfoStatusPanelPattern"), FormatFileSize(done), FormatFileSize(total),
                                FormatFileSize(done + static_cast<std::int64_t>(bytesDownloaded_)));
  if (text == totalsText_) return;
  totalsText_ = std::move(text);
  context_.View.ShowTotalsText(totalsText_);
}

void TScheduler::ShowTaskbar() { context_.View.SetTaskbarProgress(true, OverallPercent()); }

bool TScheduler::HasWork() const {
  return std::any_of(rows_.begin(), rows_.end(),
                     [&](const auto& row) { return !row->IsDownloaded || (convert_ && !row->IsConverted); });
}

// --- starting jobs ---

void TScheduler::CheckDownloaders() {
  if (stopRequested_) return;
  DebugLog("CheckDownloaders()");
  const auto settings = CurrentSettings();
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    if (DownloaderCount() >= settings->MaxDownloadersThreads) break;
    TRow& row = *rows_[i];
    if (row.Status == kStatusError || row.Aborted || row.Downloader || row.IsDownloaded) continue;
    StartDownload(row, settings);
  }
}

void TScheduler::StartDownload(TRow& row, const std::shared_ptr<const TRunningSettings>& settings) {
  auto engine = context_.Engines.MakeResolveEngine();
  if (!engine) return;
  // Keep a partial download to resume, but only a file of ours that no other
  // row names; anything else gets a fresh reserved name.
  std::string temp = row.TempFilePath;
  if (temp.empty() || TempFileShared(row) || settings->TempFolder.empty() ||
      !IsRegularFileInFolder(temp, settings->TempFolder))
    temp = UniqueGuidFileName(".tmp", settings->TempFolder, context_.Roots);
  if (temp.empty()) {
    Update(row, [&](TRow& r) {
      r.Status = kStatusError;
      r.Error = Text("cSTempFolderMustExist") + "\r\n" + settings->TempFolder;
    });
    return;
  }
  auto thread = std::make_unique<TReelcastDownloader>(context_.Dispatch, std::move(engine));
  TReelcastDownloader& downloader = *thread;
  downloader.Node = row.Id;
  downloader.URL = row.Link;
  downloader.TempFile = temp;
  downloader.MoveToOutput = !convert_;
  downloader.UserTitle = row.Name;
  downloader.Settings = settings;
  downloader.Lang = context_.Lang ? context_.Lang : TLangLookup(GetLangString);
  WireReports(downloader);
  downloader.OnDone = [this](TReelcastThread& sender, const std::string&, std::int64_t) {
    TRow* r = FindRow(sender.Node);
    if (!r) return;
    const bool testing = sender.Settings && sender.Settings->TestingMode;
    Update(*r, [&](TRow& x) {
      x.IsDownloaded = true;
      if (!testing) x.Status = kStatusQueued;
    });
    context_.View.TitleChanged();
  };
  downloader.OnAutorize = [this](TReelcastThread&, const TLoginRequest& request) {
    return context_.View.AskLogin(request);
  };
  downloader.OnTerminate = [this](TReelcastThread& sender) { OnDownloaderThreadTerminate(sender); };
  Update(row, [&](TRow& r) {
    r.TempFilePath = temp;
    r.Downloader = &downloader;
  });
  threads_.emplace(&downloader, std::move(thread));
  downloader.Resume();
}

void TScheduler::CheckConverters() {
  const auto settings = CurrentSettings();
  if (settings->TestingMode || stopRequested_) return;
  DebugLog("CheckConverters()");
  if (!convert_ || !context_.ChooseFormat) return;  // no catalogue, nothing to convert with
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    if (ConverterCount() >= settings->MaxConvertersThreads) break;
    TRow& row = *rows_[i];
    // A download thread still delivering its end reports is left to finish:
    // its own end starts the conversion.
    // A local file or a stream is converted from its address: its temporary
    // file is only a marker and stays empty.
    const bool fromAddress = ConversionInput(row) != row.TempFilePath;
    if (row.Status == kStatusError || row.Aborted || row.Converter || row.Downloader || row.IsConverted ||
        !row.IsDownloaded || (!fromAddress && GetFileSize64(row.TempFilePath) <= 0))
      continue;
    const std::optional<TChosenFormat> format = context_.ChooseFormat(row.Format);
    if (!format) continue;
    StartConversion(row, *format, settings);
  }
}

void TScheduler::StartConversion(TRow& row, const TChosenFormat& format,
                                 const std::shared_ptr<const TRunningSettings>& settings) {
  auto engine = context_.Engines.MakeConvertEngine();
  if (!engine) return;
  auto thread = std::make_unique<TReelcastConverter>(context_.Dispatch, std::move(engine));
  TReelcastConverter& converter = *thread;
  converter.Node = row.Id;
  converter.InputFile = ConversionInput(row);
  converter.OutputFolder = row.Folder.empty() ? settings->OutputDir : row.Folder;
  converter.Title = row.Name;
  converter.Extension = format.Extension;
  for (const auto& [name, value] : format.Args) converter.AddArg(name, value);
  converter.Settings = settings;
  converter.Lang = context_.Lang ? context_.Lang : TLangLookup(GetLangString);
  WireReports(converter);
  converter.OnDone = [this](TReelcastThread& sender) {
    if (TRow* r = FindRow(sender.Node))
      Update(*r, [](TRow& x) {
        x.IsConverted = true;
        x.Status = kStatusOK;
      });
  };
  converter.OnTerminate = [this](TReelcastThread& sender) { OnConverterThreadTerminate(sender); };
  Update(row, [&](TRow& r) { r.Converter = &converter; });
  threads_.emplace(&converter, std::move(thread));
  converter.Resume();
  Update(row, [](TRow& r) { r.Progress = 0; });
}

void TScheduler::WireReports(TReelcastThread& thread) {
  thread.OnStatus = [this](TReelcastThread& sender, TStatusKind kind, const std::string& text) {
    OnStatus(sender, kind, text);
  };
  thread.OnProgress = [this](TReelcastThread& sender, const TProgressData& progress) { OnProgress(sender, progress); };
}

// --- reports ---

void TScheduler::OnStatus(TReelcastThread& thread, TStatusKind kind, const std::string& text) {
  if (kind == skMessage) {
    ShowStatus(LangFormat(Text("cSStatusPattern"), text));
    return;
  }
  TRow* row = FindRow(thread.Node);
  if (!row) return;
  switch (kind) {
    case skState: Update(*row, [&](TRow& r) { r.Status = text; }); break;
    case skError: Update(*row, [&](TRow& r) { r.Error = text; }); break;
    case skTitle:
      if (IsUntitled(row->Name, context_.Lang ? context_.Lang : TLangLookup(GetLangString)))
        Update(*row, [&](TRow& r) { r.Name = text; });
      break;
    case skVideoURL: context_.View.RowVideoURL(*row, text); break;
    case skFilePath: Update(*row, [&](TRow& r) { r.FilePath = text; }); break;
    case skMessage: break;
  }
}

void TScheduler::OnProgress(TReelcastThread& thread, const TProgressData& progress) {
  TRow* row = FindRow(thread.Node);
  if (!row) return;
  Update(*row, [&](TRow& r) {
    r.Progress = std::clamp<int>(progress.Percent, 0, 100);
    // A conversion reports no size; the downloaded size stays on the row.
    if (progress.FileSize > 0) r.FileSize = progress.FileSize;
  });
  context_.View.RowRateChanged(*row, fmt::format("{:.1f} Kb/s", progress.Speed),
                               MillisecondsToTimeStr(std::int64_t(progress.SecondsLeft) * 1000));
  if (activeDone_ != 0) ShowTotals(false);
  ShowTaskbar();
}

// A pause that arrived after the job's last step could not hold it: the job
// ended anyway, and its row must not go on showing "Paused".
void TScheduler::UndoLatePause(TRow& row, bool aborted) {
  const auto saved = pausedFrom_.find(row.Id);
  if (saved == pausedFrom_.end()) return;
  std::string before = std::move(saved->second);
  pausedFrom_.erase(saved);
  if (aborted || !row.Paused) return;
  Update(row, [&](TRow& r) {
    r.Paused = false;
    if (r.Status == kStatusPaused) r.Status = std::move(before);
  });
}

void TScheduler::OnDownloaderThreadTerminate(TReelcastThread& thread) {
  DebugLogFmt("OnDownloaderThreadTerminate()  LEFT = {}", DownloaderCount());
  if (TRow* row = FindRow(thread.Node)) {
    UndoLatePause(*row, thread.IsAborted());
    context_.View.RowRateChanged(*row, {}, {});
    const bool aborted = thread.IsAborted();
    Update(*row, [&](TRow& r) {
      r.Downloader = nullptr;
      if (aborted) r.Status = kStatusTerminated;
    });
    if (!aborted) {
      if (row->FileSize > 0) bytesDownloaded_ += static_cast<std::uint64_t>(row->FileSize);
      ShowIdleTotals();
    }
  }
  Retire(thread);
  AfterThreadEnd();
}

void TScheduler::OnConverterThreadTerminate(TReelcastThread& thread) {
  DebugLogFmt("OnConverterThreadTerminate()  LEFT = {}", ConverterCount());
  if (TRow* row = FindRow(thread.Node)) {
    const bool aborted = thread.IsAborted();
    UndoLatePause(*row, aborted);
    const std::string output = aborted ? std::string() : static_cast<TReelcastConverter&>(thread).OutputFile();
    Update(*row, [&](TRow& r) {
      r.Converter = nullptr;
      if (aborted)
        r.Status = kStatusTerminated;
      else if (!output.empty())
        r.FilePath = output;
    });
  }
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
  CheckDownloaders();
  CheckConverters();
  if (!IsRunning()) EndOfBatch();
}

void TScheduler::EndOfBatch() {
  // Once per batch: the boxes below run nested loops in which more thread ends
  // (or a new batch) may arrive.
  if (!batchOpen_) return;
  batchOpen_ = false;
  context_.View.SetTaskbarProgress(false, 0);
  context_.View.SetPanelEnabled(true);
  if (stopRequested_) {
    ShowStatus(LangFormat(Text("cSStatusPattern"), Text("cSTerminated")));
    return;
  }
  ShowStatus(Text("cSStatusDone"));
  const auto settings = CurrentSettings();
  const bool errors =
      std::any_of(rows_.begin(), rows_.end(), [](const auto& row) { return row->Status == kStatusError; });
  if (errors) {
    if (settings->MinimizeToTray)
      context_.View.ShowTrayBalloon(TMessageKind::Warning, context_.ProductName, Text("cSDownloadErrors"), 10);
    else
      context_.View.ShowMessage(TMessageKind::Warning, Text("cSDlgTypeWarning"), Text("cSDownloadErrors"));
  } else if (settings->MinimizeToTray) {
    context_.View.ShowTrayBalloon(TMessageKind::Information, context_.ProductName, Text("cSDownloadSuccess"), 10);
  } else if (!settings->AutoShutdown) {
    context_.View.ShowMessage(TMessageKind::Information, Text("cSDlgTypeInformation"), Text("cSDownloadSuccess"));
  }
  if (!settings->AutoShutdown || IsRunning()) return;
  // Nothing may be lost to the power-off, and a batch started during the
  // countdown keeps the machine on.
  context_.View.SaveState();
  if (context_.View.RunShutdownCountdown() && !IsRunning()) context_.View.ShutDown();
}

// --- commands ---

void TScheduler::DownloadAll() {
  if (!CanDownloadAll()) return;
  if (IsRunning() && allPaused_) {
    ResumeAll();
    return;
  }
  stopRequested_ = false;
  if (!HasWork()) {
    context_.View.ShowMessage(TMessageKind::Information, Text("cSDlgTypeInformation"), Text("cSNothingToDownload"));
    return;
  }
  okAtStart_ = static_cast<std::size_t>(
      std::count_if(rows_.begin(), rows_.end(), [](const auto& row) { return row->Status == kStatusOK; }));
  context_.View.SetPanelEnabled(false);
  batchOpen_ = true;
  for (auto& row : rows_) {
    if (row->Status == kStatusOK) continue;
    Update(*row, [](TRow& r) {
      r.Status = kStatusQueued;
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
  if (row.Downloader) return row.Downloader;
  return row.Converter;
}

void TScheduler::PauseNode(TRow& row) {
  DebugLogFmt("PauseNode(${})", row.Id);
  TReelcastThread* thread = ThreadOf(row);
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
  Update(row, [](TRow& r) { r.Aborted = true; });
  thread->Abort();
}

void TScheduler::ResetNode(TRow& row) {
  DebugLogFmt("ResetNode(${})", row.Id);
  if (row.IsActive()) return;
  DeleteTempFile(row);  // the next download starts from zero
  const bool running = IsRunning();
  Update(row, [&](TRow& r) {
    r.Status = NewJobStatus(running);
    r.Error.clear();
    r.Aborted = r.Paused = r.IsDownloaded = r.IsConverted = false;
    r.Progress = 0;
  });
}

void TScheduler::PauseAll() {
  allPaused_ = true;
  for (auto& row : rows_) PauseNode(*row);
  if (CurrentSettings()->MinimizeToTray) context_.View.SetTrayPaused(true);
  savedStatusText_ = statusText_;
  ShowStatus(LangFormat(Text("cSStatusPattern"), Text("cSPaused")));
}

void TScheduler::ResumeAll() {
  if (allPaused_) {
    ShowStatus(std::move(savedStatusText_));
    savedStatusText_.clear();
  }
  allPaused_ = false;
  for (auto& row : rows_) ResumeNode(*row);
  if (CurrentSettings()->MinimizeToTray) context_.View.SetTrayPaused(false);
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
  if (context_.View.AskYesNo(Text("cSDlgTypeConfirmation"), Text("cSQuestionTerminateAll"))) AbortAllQuiet();
}

void TScheduler::AbortAllQuiet() {
  if (!IsRunning()) return;
  stopRequested_ = true;
  allPaused_ = false;
  for (auto& row : rows_) AbortNode(*row);
  for (auto& row : rows_)
    if (row->Status == kStatusQueued) Update(*row, [](TRow& r) { r.Status.clear(); });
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
  for (const TJobId id : ids)
    if (TRow* row = FindRow(id)) ResetNode(*row);
}

}  // namespace pelk
