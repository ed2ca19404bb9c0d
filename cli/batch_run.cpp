#include "cli/batch_run.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include <fmt/format.h>

#include "cli/resolve.h"
#include "core/dispatcher.h"
#include "core/file_utils.h"
#include "core/platform/file.h"
#include "core/platform/partial_file.h"
#include "core/lang_format.h"
#include "core/language.h"
#include "download/http_downloader.h"
#include "jobs/batch_file.h"
#include "jobs/engine_adapters.h"
#include "jobs/job_record.h"
#include "jobs/link_record.h"
#include "jobs/scheduler.h"
#include "tools/demo_site/demo_site.h"

namespace pelk::cli {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Ctrl+C only raises the flag; the main loop pauses the batch and saves it.
std::atomic<bool> gInterrupted{false};
extern "C" void OnInterrupt(int) { gInterrupted.store(true); }

class InterruptGuard {
 public:
  InterruptGuard() {
    gInterrupted.store(false);
    previous_ = std::signal(SIGINT, OnInterrupt);
  }
  ~InterruptGuard() { std::signal(SIGINT, previous_ == SIG_ERR ? SIG_DFL : previous_); }
  InterruptGuard(const InterruptGuard&) = delete;
  InterruptGuard& operator=(const InterruptGuard&) = delete;

 private:
  void (*previous_)(int) = SIG_DFL;
};

// Some failures come without a text of their own.
std::string ErrorText(const TTreeViewRecord& row) {
  return row.Error.empty() ? GetLangString("cSErrorDownloadFailed") : row.Error;
}

std::string Shown(const TTreeViewRecord& row) {
  const std::string link = MaskURLUserInfo(row.Link);
  return IsUntitled(row.Name, GetLangString) ? link : row.Name + " <" + link + ">";
}

// What the terminal shows of the queue: on a terminal one bar per running job
// and the totals line, redrawn in place; otherwise one plain line per change
// of a job's status, so logs stay readable. A job's end arrives as one change
// that carries its status, its error and its file together.
class CliView final : public TSchedulerView, public TJobListObserver {
 public:
  CliView(std::ostream& out, bool terminal) : out_(out), terminal_(terminal) {}
  CliView(const CliView&) = delete;
  CliView& operator=(const CliView&) = delete;
  ~CliView() override {
    if (scheduler_) scheduler_->RemoveObserver(*this);
  }

  void Follow(TScheduler& scheduler) {
    scheduler_ = &scheduler;
    scheduler.AddObserver(*this);
  }

  void Changed(std::size_t index, TRowFields fields) override {
    if (!(fields & rfStatus) || !scheduler_) return;
    const TTreeViewRecord& row = scheduler_->Row(index);
    if (row.Status != TJobStatus::OK && row.Status != TJobStatus::Error &&
        (terminal_ || (row.Status != TJobStatus::Downloading && row.Status != TJobStatus::Converting)))
      return;
    if (terminal_) ClearBars();
    switch (row.Status) {
      case TJobStatus::OK:
        // A job that ended is written down at once: a rerun after a kill
        // must not fetch a delivered file again.
        ended_ = true;
        if (row.FilePath.empty())
          Line(fmt::format("OK       {}", Shown(row)));
        else
          Line(fmt::format("OK       {} -> {} ({})", Shown(row), row.FilePath,
                           FormatFileSize(GetFileSize64(row.FilePath))));
        break;
      case TJobStatus::Error:
        ended_ = true;
        Line(fmt::format("Error    {}: {}", Shown(row), OneLine(ErrorText(row))));
        break;
      default:
        // Once per job and step: a job comes back to a step after a pause or
        // a wait in the queue.
        if (announced_.insert({row.Id, row.Status}).second)
          Line(fmt::format("{:<8} {}", StatusWord(row.Status), Shown(row)));
    }
  }
  void TotalsChanged(const TQueueTotals& totals) override {
    totals_ = LangFormat(GetLangString("cSInfoStatusPanelPattern"), FormatFileSize(totals.Done),
                         FormatFileSize(totals.Total), FormatFileSize(totals.Bytes));
  }
  std::optional<TLoginAnswer> FixedLogin;
  TLoginAnswer AskLogin(const TLoginRequest& request) override {
    if (FixedLogin) return *FixedLogin;
    // Without a terminal nobody answers; the job fails with the site's refusal.
    if (!terminal_) {
      Line(fmt::format("Login    {}: {} (no terminal to ask on)", request.Website, GetLangString("cSAutorizeLabel")));
      return {};
    }
    ClearBars();
    TLoginAnswer answer;
    out_ << "Login for " << request.Website << (request.PreviousFailed ? " (the last one was refused)" : "")
         << "\nUser name: " << std::flush;
    if (!std::getline(std::cin, answer.UserName)) return {};
    out_ << "Password: " << std::flush;
    if (!std::getline(std::cin, answer.Password)) return {};
    answer.Accepted = true;
    return answer;
  }

  // True once after any job ended since the last call.
  bool TakeEnded() { return std::exchange(ended_, false); }
  bool Ended() const { return ended_; }

  // Terminal only: the bars of the running jobs and the totals line.
  void Draw(const TScheduler& scheduler) {
    if (!terminal_) return;
    ClearBars();
    std::string text;
    for (std::size_t i = 0; i < scheduler.RowCount(); ++i) {
      const auto& row = scheduler.Row(i);
      if (!row.IsActive()) continue;
      const int percent = std::clamp(row.Progress, 0, 100);
      const int filled = percent * 30 / 100;
      std::string name = Shown(row);
      if (name.size() > 40) name = name.substr(0, 37) + "...";
      text +=
          fmt::format("[{}{}] {:3}% {:<11} {}\n", std::string(static_cast<std::size_t>(filled), '#'),
                      std::string(static_cast<std::size_t>(30 - filled), ' '), percent, StoredStatusWord(row), name);
      ++drawn_;
    }
    text += totals_ + '\n';
    ++drawn_;
    out_ << text << std::flush;
  }

 private:
  static std::string OneLine(std::string text) {
    std::replace(text.begin(), text.end(), '\r', ' ');
    std::replace(text.begin(), text.end(), '\n', ' ');
    return text;
  }
  void Line(const std::string& text) { out_ << text << '\n' << std::flush; }
  void ClearBars() {
    if (drawn_ == 0) return;
    out_ << "\x1b[" << drawn_ << "F\x1b[J";
    drawn_ = 0;
  }

  std::ostream& out_;
  bool terminal_;
  TScheduler* scheduler_ = nullptr;
  std::set<std::pair<TJobId, TJobStatus>> announced_;
  std::string totals_;
  int drawn_ = 0;
  bool ended_ = false;
};

// The run's jobs as given: the batch file's rows, then the links, then the
// caller's own rows; the same link twice is one job.
bool InputJobs(const TBatchRun& run, TTreeViewArray& jobs, std::ostream& err) {
  const std::string unknown = GetLangString(kUnknownKey);
  if (!run.BatchFile.empty()) {
    std::string why;
    const TBatchFormat format = BatchFormatOf(run.BatchFile);
    const bool read = format == TBatchFormat::XML ? ReadBatchRecords(run.BatchFile, jobs, &why)
                                                  : ReadTextBatch(run.BatchFile, unknown, jobs, &why);
    if (!read) {
      err << "pelk-cli: cannot read the batch file " << run.BatchFile << ": " << why << '\n';
      return false;
    }
  }
  for (const auto& link : run.Links) jobs.push_back(NewReceivedLinkJob(link, unknown, false));
  jobs.insert(jobs.end(), run.Jobs.begin(), run.Jobs.end());
  ConfineBatchPaths(jobs, run.Settings.TempFolder);
  std::unordered_set<std::string> seen;
  std::erase_if(jobs, [&](const TJobFields& job) { return !seen.insert(job.Link).second; });
  return true;
}

// A listing page becomes the videos it lists (one request for the page, none
// for the videos). A listing that cannot be read stays as a row that failed
// with the reason; `failed` names those rows.
void ExpandListings(const TBatchRun& run, TTreeViewArray& jobs, std::unordered_set<std::string>& failed,
                    std::ostream& out) {
  const std::string unknown = GetLangString(kUnknownKey);
  TListingDetector listings;
  TTreeViewArray expanded;
  std::unordered_set<std::string> seen;
  for (auto& job : jobs) {
    if (job.Status == TJobStatus::OK || !listings.IsListing(job.Link)) {
      if (seen.insert(job.Link).second) expanded.push_back(std::move(job));
      continue;
    }
    const TResolvedLink listing = ResolveLink(job.Link, run.Resolve);
    if (!listing.Ok || listing.ListingLinks.empty()) {
      job.Status = TJobStatus::Error;
      job.Error = listing.Error.empty() ? GetLangString("cSNothingToDownload") : listing.Error;
      failed.insert(job.Link);
      if (seen.insert(job.Link).second) expanded.push_back(std::move(job));
      continue;
    }
    out << "Listed   " << MaskURLUserInfo(job.Link) << ": " << listing.Title << '\n';
    for (const auto& [link, title] : listing.ListingLinks) {
      TJobFields item = NewExpandedReceivedLinkJob(link, title, unknown, false);
      item.Format = job.Format;
      if (seen.insert(item.Link).second) expanded.push_back(std::move(item));
    }
  }
  jobs = std::move(expanded);
}

// A link the record knows takes the record's row (its partial file, its
// "OK"); every other row starts afresh.
void MergeRecord(const TBatchRun& run, TTreeViewArray& record, TTreeViewArray& jobs,
                 const std::unordered_set<std::string>& failedListings) {
  std::unordered_map<std::string, std::size_t> byLink;
  for (std::size_t i = 0; i < record.size(); ++i) byLink.emplace(record[i].Link, i);
  std::vector<bool> taken(record.size());
  for (auto& job : jobs) {
    if (failedListings.count(job.Link)) continue;
    if (const auto known = byLink.find(job.Link); known != byLink.end() && !taken[known->second]) {
      job = record[known->second];
      taken[known->second] = true;
    }
    if (run.Force && job.Status == TJobStatus::OK) {
      job.Status = TJobStatus::None;
      job.IsDownloaded = job.IsConverted = false;
      job.TempFilePath.clear();
    }
    if (job.Status != TJobStatus::OK) {
      job.Status = TJobStatus::None;
      job.StatusText.clear();
      job.IsDownloaded = job.IsConverted = false;
      if (!run.Format.empty() && job.Format.empty()) job.Format = run.Format;
    }
  }
  TTreeViewArray rest;
  for (std::size_t i = 0; i < record.size(); ++i)
    if (!taken[i]) rest.push_back(std::move(record[i]));
  record = std::move(rest);
}

// The record as the file holds it now; a damaged one is moved aside.
TTreeViewArray ReadRecord(const fs::path& file, const std::string& tempFolder, std::ostream& err) {
  TTreeViewArray rows;
  std::error_code ec;
  if (!fs::exists(file, ec)) return rows;
  std::string why;
  if (ReadBatchRecords(file.string(), rows, &why)) {
    ConfineBatchPaths(rows, tempFolder);
  } else {
    const std::string aside = MoveDamagedBatchAside(file.string());
    err << "pelk-cli: the record " << file.string() << " is damaged (" << why << ")"
        << (aside.empty() ? std::string() : "; kept as " + aside) << '\n';
  }
  return rows;
}

std::optional<platform::TFileLock> LockRecord(const fs::path& file, std::ostream& err) {
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  TError why;
  auto lock = platform::TFileLock::Acquire(file.string() + ".lock", 10s, &why);
  if (!lock) err << "pelk-cli: cannot lock the record " << file.string() << ": " << why.Message << '\n';
  return lock;
}

// Several runs may share the record: under its lock the file is read again,
// the rows of other runs stay as they are now, and this run's rows are
// written as they are.
bool SaveRecord(const fs::path& file, const std::string& tempFolder, const TScheduler& scheduler,
                std::ostream& err) {
  const auto lock = LockRecord(file, err);
  if (!lock) return false;
  TTreeViewArray others = ReadRecord(file, tempFolder, err);
  std::unordered_set<std::string_view> mine;
  for (std::size_t i = 0; i < scheduler.RowCount(); ++i) mine.insert(scheduler.Row(i).Link);
  std::erase_if(others, [&](const TJobFields& row) { return mine.count(row.Link) > 0; });
  std::vector<const TJobFields*> rows;
  for (const auto& row : others) rows.push_back(&row);
  for (std::size_t i = 0; i < scheduler.RowCount(); ++i) rows.push_back(&scheduler.Row(i));
  std::string why;
  if (WriteXMLBatch(file.string(), rows, &why)) return true;
  err << "pelk-cli: cannot save the record of this run in " << file.string() << ": " << why << '\n';
  return false;
}

// A run's claims on its links. The claim files go when the run ends, still
// locked, so they do not pile up run after run. A run that opened one just
// before may still lock the unlinked file; the lock of the partial file
// itself keeps two runs from writing one download all the same.
struct TClaims {
  std::vector<platform::TFileLock> Locks;
  std::vector<fs::path> Files;
  TClaims() = default;
  TClaims(const TClaims&) = delete;
  TClaims& operator=(const TClaims&) = delete;
  ~TClaims() {
    std::error_code ec;
    for (const auto& file : Files) fs::remove(file, ec);
  }
};

// A run claims each of its links for as long as it runs, so two runs never
// work on one partial file. The links another run holds are dropped here.
void ClaimLinks(const fs::path& recordFile, TTreeViewArray& jobs, TClaims& claims,
                std::vector<std::string>& refused) {
  const fs::path folder = recordFile.string() + ".claims";
  std::error_code ec;
  fs::create_directories(folder, ec);
  std::erase_if(jobs, [&](const TJobFields& job) {
    const fs::path claim = folder / fmt::format("{:016x}.lock", std::hash<std::string>{}(job.Link));
    auto lock = platform::TFileLock::Acquire(claim.string(), 0ms);
    if (lock) {
      claims.Locks.push_back(std::move(*lock));
      claims.Files.push_back(claim);
      return false;
    }
    refused.push_back(job.Link);
    return true;
  });
}

// pelk-cli's record from before every link ran on the scheduler, read once:
// its partial files become rows of this record, so the next run that names
// their links resumes them.
void ImportOldRecord(const TBatchRun& run, TTreeViewArray& record, std::ostream& err) {
  std::error_code ec;
  if (run.OldRecordFile.empty() || !fs::exists(fs::symlink_status(run.OldRecordFile, ec))) return;
  std::vector<std::string> known;
  for (const auto& row : record) known.push_back(row.Link);
  TLinkRecordImport imported =
      ImportLinkRecord(run.OldRecordFile, run.Settings.TempFolder, run.Roots, GetLangString(kUnknownKey), known);
  for (const auto& warning : imported.Warnings) err << "pelk-cli: " << warning << '\n';
  if (!imported.Read) return;
  if (!imported.Rows.empty()) {
    record.insert(record.end(), imported.Rows.begin(), imported.Rows.end());
    std::vector<const TJobFields*> rows;
    for (const auto& row : record) rows.push_back(&row);
    std::string why;
    if (!WriteXMLBatch(run.RecordFile.string(), rows, &why)) {
      err << "pelk-cli: cannot save the record " << run.RecordFile.string() << ": " << why << '\n';
      return;  // the old record stays for the next run
    }
  }
  DeleteLinkRecord(run.OldRecordFile);
}

// Under the record's lock: what killed runs left behind. Saves of the record
// that never got renamed, restart files of partials nobody holds, and
// validators whose partial is gone.
void CleanLeftovers(const TBatchRun& run, const TTreeViewArray& record) {
  std::error_code ec;
  const std::string saves = run.RecordFile.filename().string() + ".tmp-";
  for (const auto& entry : fs::directory_iterator(run.RecordFile.parent_path(), ec)) {
    if (entry.path().filename().string().starts_with(saves) && entry.is_regular_file(ec)) fs::remove(entry.path(), ec);
  }
  if (run.Settings.TempFolder.empty()) return;
  std::unordered_set<std::string> named;
  for (const auto& row : record) named.insert(row.TempFilePath);
  // The temp folder may be any folder the user chose: only names of our own
  // making ("X.tmp.restart-XXXXXX", "X.tmp.validators") are touched.
  constexpr std::string_view kRestart = ".tmp.restart-";
  constexpr std::string_view kValidators = ".tmp.validators";
  constexpr std::size_t kRestartSuffix = 6;
  for (const auto& entry : fs::directory_iterator(run.Settings.TempFolder, ec)) {
    if (!entry.is_regular_file(ec) || entry.is_symlink(ec)) continue;
    const std::string path = entry.path().string();
    const auto restart = path.rfind(kRestart);
    if (restart != std::string::npos && path.size() == restart + kRestart.size() + kRestartSuffix) {
      const std::string partial = path.substr(0, restart + 4);  // up to and with ".tmp"
      if (!PartialFileInUse(partial)) fs::remove(entry.path(), ec);
    } else if (path.ends_with(kValidators)) {
      const std::string partial = path.substr(0, path.size() - kValidators.size() + 4);
      if (!fs::exists(fs::symlink_status(partial, ec)) && !named.count(partial)) fs::remove(entry.path(), ec);
    }
  }
}

// The record keeps finished rows (so a rerun skips them); their temporary
// copies are not needed once the file is delivered, nor empty ones of
// failed jobs.
void ReleaseFinishedTempFiles(TScheduler& scheduler) {
  std::vector<TJobId> done;
  for (std::size_t i = 0; i < scheduler.RowCount(); ++i) {
    const auto& row = scheduler.Row(i);
    const bool ended = row.Status == TJobStatus::OK || row.Status == TJobStatus::Error;
    if (ended && !row.IsActive() && !row.TempFilePath.empty()) done.push_back(row.Id);
  }
  for (const TJobId id : done) scheduler.ReleaseTempFile(id);
}

}  // namespace

int RunBatch(const TBatchRun& run, std::ostream& out, std::ostream& err) {
  TTreeViewArray jobs;
  if (!InputJobs(run, jobs, err)) return 2;
  std::unordered_set<std::string> failedListings;
  ExpandListings(run, jobs, failedListings, out);
  if (jobs.empty()) {
    err << "pelk-cli: no links given\n";
    return 2;
  }
  // The links are claimed first and the record read after, so what it says
  // of them is what the last run that held them left.
  std::vector<std::string> refused;
  TClaims claims;
  ClaimLinks(run.RecordFile, jobs, claims, refused);
  for (const auto& link : refused)
    err << "pelk-cli: " << MaskURLUserInfo(link) << ": is being downloaded by another run\n";
  TTreeViewArray record;
  {
    const auto lock = LockRecord(run.RecordFile, err);
    record = ReadRecord(run.RecordFile, run.Settings.TempFolder, err);
    if (lock) {
      ImportOldRecord(run, record, err);
      CleanLeftovers(run, record);
    }
  }
  MergeRecord(run, record, jobs, failedListings);

  auto settings = std::make_shared<const TRunningSettings>(run.Settings);
  PlainDispatcher dispatcher;
  CliView view(out, run.Terminal);
  if (run.AnswerLogins) view.FixedLogin = run.Login;
  TProgramEngineFactory engines(settings->ConverterPath);
  engines.SetTrace(run.Resolve.DebugTrace);
  engines.SetLinkMayBeFile(true);
  TSchedulerContext context{dispatcher, view, engines, {}, run.Roots, "pelk-cli", [settings] { return settings; }, {}};
  const bool anyFormat =
      std::any_of(jobs.begin(), jobs.end(), [](const TJobFields& job) { return !job.Format.empty(); });
  if (anyFormat && run.Catalogue) {
    TVideoSettings* catalogue = run.Catalogue;
    context.ChooseFormat = [catalogue](const std::string& rowFormat) {
      return ChooseCatalogueFormat(*catalogue, rowFormat);
    };
  }
  TScheduler scheduler(std::move(context));
  view.Follow(scheduler);
  // Only rows with a format of their own are converted.
  scheduler.SetConvert(anyFormat);
  scheduler.AppendJobs(std::move(jobs));
  const std::size_t doneBefore = [&] {
    std::size_t n = 0;
    for (std::size_t i = 0; i < scheduler.RowCount(); ++i) n += scheduler.Row(i).Status == TJobStatus::OK;
    return n;
  }();
  for (std::size_t i = 0; i < scheduler.RowCount(); ++i)
    if (scheduler.Row(i).Status == TJobStatus::OK)
      out << "Skipped  " << Shown(scheduler.Row(i)) << " (ended OK in an earlier run; --force downloads it again)\n";

  bool interrupted = false;
  {
    InterruptGuard guard;
    if (scheduler.HasWork()) {
      scheduler.DownloadAll();
      // The record is saved as the batch goes, so a killed run loses at most
      // the last moments of progress.
      auto lastSave = std::chrono::steady_clock::now();
      SaveRecord(run.RecordFile, settings->TempFolder, scheduler, err);
      while (scheduler.IsRunning()) {
        if (gInterrupted.load()) {
          interrupted = true;
          scheduler.PauseAll();
          break;
        }
        dispatcher.RunUntil([&] { return !scheduler.IsRunning() || gInterrupted.load() || view.Ended(); }, 250ms);
        view.Draw(scheduler);
        const bool ended = view.TakeEnded();
        if (ended) ReleaseFinishedTempFiles(scheduler);
        if (ended || std::chrono::steady_clock::now() - lastSave > 2s) {
          SaveRecord(run.RecordFile, settings->TempFolder, scheduler, err);
          lastSave = std::chrono::steady_clock::now();
        }
      }
      dispatcher.RunPending();
    }
  }
  ReleaseFinishedTempFiles(scheduler);
  SaveRecord(run.RecordFile, settings->TempFolder, scheduler, err);

  std::map<std::string, int> byStatus;
  std::size_t ok = 0;
  bool failedAsExpected = false;
  for (std::size_t i = 0; i < scheduler.RowCount(); ++i) {
    const auto& row = scheduler.Row(i);
    ok += row.Status == TJobStatus::OK;
    if (!run.ExpectedFailure.empty() && row.Link == run.ExpectedFailure && row.Status == TJobStatus::Error) {
      failedAsExpected = true;
      continue;
    }
    if (row.Status == TJobStatus::OK) continue;
    const std::string_view word = StoredStatusWord(row);
    ++byStatus[word.empty() ? std::string("not started") : std::string(word)];
  }
  out << fmt::format("\n{} of {} jobs OK ({} from earlier runs)", ok, scheduler.RowCount() + refused.size(),
                     doneBefore);
  if (!refused.empty()) out << fmt::format(", {} held by another run", refused.size());
  for (const auto& [status, count] : byStatus) out << fmt::format(", {} {}", count, status);
  if (failedAsExpected) out << " (the failure was meant)";
  out << "; files in " << settings->OutputDir << '\n' << std::flush;
  if (interrupted)
    out << "Paused: partial files and the batch are kept in " << run.RecordFile.string()
        << "; run the same command again to resume.\n";
  for (std::size_t i = 0; i < scheduler.RowCount(); ++i) {
    const auto& row = scheduler.Row(i);
    if (row.Status == TJobStatus::Error && row.Link != run.ExpectedFailure)
      err << "pelk-cli: " << MaskURLUserInfo(row.Link) << ": " << ErrorText(row) << '\n';
  }
  out << std::flush;
  return refused.empty() && ok + (failedAsExpected ? 1 : 0) == scheduler.RowCount() ? 0 : 1;
}

namespace {

// The catalogue's display name of the format with this extension.
std::string FormatByExtension(const TVideoSettings& catalogue, std::string_view extension) {
  for (const auto& format : catalogue.Formats)
    if (format.Extension == extension) return format.GetDisplayName();
  return {};
}

void WriteListedPage(const fs::path& page, const std::string& title, const std::string& media) {
  std::error_code ec;
  fs::create_directories(page.parent_path(), ec);
  std::ofstream(page) << fmt::format(
      "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>{0}</title>\n"
      "<meta property=\"og:title\" content=\"{0}\">\n<meta property=\"og:video\" content=\"{1}\">\n"
      "</head><body><video src=\"{1}\"></video></body></html>\n",
      title, media);
}

}  // namespace

int RunDemo(TBatchRun run, const fs::path& siteRoot, std::ostream& out, std::ostream& err) {
  demo::TDemoSiteOptions options;
  options.Root = siteRoot;
  demo::TDemoSite site(options);
  if (TError why; !site.Start(&why)) {
    err << "pelk-cli: the demo website did not start: " << why.Message << '\n';
    return 2;
  }
  const std::string base = site.BaseURL();
  out << "The demo website serves " << siteRoot.string() << " at " << base << '\n';
  const std::string unknown = GetLangString(kUnknownKey);
  const auto job = [&](const std::string& path, std::string_view extension = {}) {
    TJobFields fields = NewReceivedLinkJob(base + path, unknown, false);
    if (!extension.empty() && run.Catalogue) fields.Format = FormatByExtension(*run.Catalogue, extension);
    run.Jobs.push_back(std::move(fields));
  };
  job("/pelk-demo/binary/clip.bin");     // a direct link
  job("/watch/demo1.html");              // the generic page kinds
  job("/watch/demo2.html");
  job("/watch/demo3.html");
  job("/pelk-demo/private/clip1.html");  // a definition with a login
  job("/pelk-demo/script/clip.html");    // a definition with a script call
  // A listing page becomes the videos it lists, as the add dialog expands it.
  const TResolvedLink listing = ResolveLink(base + "/pelk-demo/list/1.html", TResolveOptions{});
  if (listing.ListingLinks.empty()) job("/pelk-demo/list/1.html");  // its error shows in the summary
  int media = 0;
  for (const auto& [link, title] : listing.ListingLinks) {
    run.Jobs.push_back(NewExpandedReceivedLinkJob(link, title, unknown, false));
    // The listing names pages of its own; a tree without them gets small
    // pages of the demo's media, so the listed videos download.
    const fs::path page = siteRoot / fs::path(link.substr(std::min(link.size(), base.size() + 1)));
    if (std::error_code ec; !fs::exists(page, ec) && page.filename() != ".." && link.starts_with(base + "/watch/"))
      WriteListedPage(page, title, fmt::format("/media/demo{}.mp4", media++ % 3 + 1));
  }
  run.ExpectedFailure = base + "/pelk-demo/binary/missing.bin";
  job("/pelk-demo/binary/missing.bin");
  run.AnswerLogins = true;
  run.Login = {true, options.LoginUser, options.LoginPassword};
  int code = RunBatch(run, out, err);
  // Conversion is a switch of the whole batch, as in the window: the
  // conversions are a second batch.
  run.Jobs.clear();
  run.ExpectedFailure.clear();
  out << "\nConverting to MP3 and WebM\n";
  job("/media/demo1.mp4", ".mp3");
  job("/media/demo2.mp4", ".webm");
  code = std::max(code, RunBatch(run, out, err));
  out << "\nThe results:\n";
  std::error_code ec;
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(run.Settings.OutputDir, ec)) files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  for (const auto& file : files) out << fmt::format("  {:>10}  {}\n", FormatFileSize(static_cast<std::int64_t>(fs::file_size(file, ec))), file.filename().string());
  out << (code == 0 ? "The demo ran green" : "The demo did not run green") << "; the results are in "
      << run.Settings.OutputDir << '\n';
  return code;
}

}  // namespace pelk::cli
