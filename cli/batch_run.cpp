#include "cli/batch_run.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include <fmt/format.h>

#include "cli/progress.h"
#include "cli/resolve.h"
#include "cli/terminal_login.h"
#include "cli/terminal_text.h"
#include "core/debug_log.h"
#include "core/dispatcher.h"
#include "core/file_utils.h"
#include "core/platform/file.h"
#include "core/lang_format.h"
#include "core/language.h"
#include "download/http_downloader.h"
#include "jobs/batch_file.h"
#include "jobs/engine_adapters.h"
#include "jobs/job_record.h"
#include "jobs/job_store.h"
#include "jobs/listing_expander.h"
#include "jobs/scheduler.h"
#include "services/engine.h"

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

// Some failures come without a text of their own. A page without a video
// is where --explain helps: it shows what the page offered and why none was taken.
std::string ErrorText(const TTreeViewRecord& row) {
  if (row.Error.empty()) return GetLangString("cSErrorDownloadFailed");
  if (!row.Error.starts_with(NoVideoOnPageText())) return row.Error;
  std::string quoted = "'";  // as a shell reads it back
  for (const char c : MaskURLUserInfo(row.Link)) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return row.Error + " To see what the page offers: pelk-cli --explain " + quoted + "'";
}

// Every line from here carries outside text (titles, links, what pages and
// servers said), so it reaches the terminal cleaned.
void Say(std::ostream& out, std::string_view line) { out << TerminalText(line) << '\n'; }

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
  CliView(std::ostream& out, bool terminal, std::function<int()> columns)
      : out_(out), terminal_(terminal), columns_(std::move(columns)) {}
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
        endedJobs_.push_back(row.Id);
        if (row.FilePath.empty())
          Line(fmt::format("OK       {}", Shown(row)));
        else
          Line(fmt::format("OK       {} -> {} ({})", Shown(row), row.FilePath,
                           FormatFileSize(GetFileSize64(row.FilePath))));
        break;
      case TJobStatus::Error:
        ended_ = true;
        endedJobs_.push_back(row.Id);
        Line(fmt::format("Error    {}: {}", Shown(row), ErrorText(row)));
        break;
      default:
        // Once per job and step: a job comes back to a step after a pause or
        // a wait in the queue.
        if (announced_.insert({row.Id, row.Status}).second)
          Line(fmt::format("{:<8} {}", StatusWord(row.Status), Shown(row)));
    }
  }
  void JobRetrying(const TTreeViewRecord& row, const std::string& text) override {
    if (OnRetrying) OnRetrying(row, text);
    if (terminal_) ClearBars();
    Line(fmt::format("{:<8} {}: {}", "Retry", Shown(row), text));
  }
  // A transfer waits to try again; for the run's script output.
  std::function<void(const TTreeViewRecord& row, const std::string& text)> OnRetrying;
  void TotalsChanged(const TQueueTotals& totals) override { totals_ = totals; }
  std::optional<TLoginAnswer> FixedLogin;
  // The terminal's link of the run's credentials chain; the chain asks it
  // before a job falls back to AskLogin here.
  std::shared_ptr<TTerminalLogin> Terminal;
  TLoginAnswer AskLogin(const TLoginRequest& request) override {
    if (FixedLogin) return *FixedLogin;
    // Without a terminal nobody answers; the job fails with the site's refusal.
    if (Terminal && Terminal->NoTerminal())
      Line(fmt::format("Login    {}: {} (no terminal to ask on)", request.Website, GetLangString("cSAutorizeLabel")));
    return {};
  }

  // True once after any job ended since the last call.
  bool TakeEnded() { return std::exchange(ended_, false); }
  // The jobs that ended since the last call.
  std::vector<TJobId> TakeEndedJobs() { return std::exchange(endedJobs_, {}); }
  bool Ended() const { return ended_; }

  // Terminal only: the bars of the running jobs and the totals line.
  void Draw(const TScheduler& scheduler) {
    // A login question holds the terminal.
    if (!terminal_ || (Terminal && Terminal->Asking())) return;
    ClearBars();
    const int columns = columns_ ? columns_() : 0;
    std::string text;
    for (std::size_t i = 0; i < scheduler.RowCount(); ++i) {
      const auto& row = scheduler.Row(i);
      if (!row.IsActive()) continue;
      text += JobBarLine(row.Progress, StoredStatusWord(row), row.Rate, Shown(row), columns) + '\n';
      ++drawn_;
    }
    // Between jobs and after the batch nothing runs: a totals line would
    // only say "0 bytes / 0 bytes".
    if (drawn_ == 0) return;
    const std::string base = LangFormat(GetLangString("cSInfoStatusPanelPattern"), FormatFileSize(totals_.Done),
                                        FormatFileSize(totals_.Total), FormatFileSize(totals_.Bytes));
    text += TotalsLine(base, totals_, columns) + '\n';
    ++drawn_;
    out_ << text << std::flush;
  }
  // The bars go before the summary.
  void Finish() {
    if (terminal_) ClearBars();
  }

 private:
  void Line(const std::string& text) {
    Say(out_, text);
    out_ << std::flush;
  }
  void ClearBars() {
    if (drawn_ == 0) return;
    out_ << "\x1b[" << drawn_ << "F\x1b[J";
    drawn_ = 0;
  }

  std::ostream& out_;
  bool terminal_;
  TScheduler* scheduler_ = nullptr;
  std::set<std::pair<TJobId, TJobStatus>> announced_;
  std::function<int()> columns_;
  TQueueTotals totals_;
  int drawn_ = 0;
  bool ended_ = false;
  std::vector<TJobId> endedJobs_;
};

// The run's jobs as given: the batch file's rows, then the links, then the
// caller's own rows; the same link twice is one job.
bool InputJobs(const TBatchRun& run, TTreeViewArray& jobs, std::ostream& err) {
  const std::string unknown = GetLangString(kUnknownKey);
  if (!run.BatchFile.empty()) {
    TError why;
    const TBatchFormat format = BatchFormatOf(run.BatchFile);
    const bool read = format == TBatchFormat::XML ? ReadBatchRecords(run.BatchFile, jobs, &why)
                                                  : ReadTextBatch(run.BatchFile, unknown, jobs, &why);
    if (!read) {
      Say(err, "pelk-cli: cannot read the batch file " + run.BatchFile + ": " + why.Message);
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
// for the videos). A listing read in an earlier run is taken from the record
// without a request (--force reads it again); each page read is told as it
// begins, since a long listing takes minutes. A listing that cannot be read
// stays as a row that failed with the reason; `failed` names those rows.
void ExpandListings(const TBatchRun& run, TJobStore& store, TTreeViewArray& jobs,
                    std::unordered_set<std::string>& failed, std::ostream& out, std::ostream& err) {
  const std::string unknown = GetLangString(kUnknownKey);
  std::map<std::size_t, TListingOutcome> listed;
  std::vector<std::string> links;
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    const auto& job = jobs[i];
    std::string link = job.Status == TJobStatus::OK ? std::string() : job.Link;
    if (!link.empty() && !run.Force)
      if (auto kept = store.FindListing(link)) {
        TListingOutcome o;
        o.Index = i;
        o.Link = link;
        o.Summary = fmt::format("{} videos as an earlier run read it (--force reads the listing again)", kept->size());
        o.Videos = std::move(*kept);
        listed.emplace(i, std::move(o));
        link.clear();
      }
    links.push_back(std::move(link));
  }
  std::vector<std::size_t> fresh;
  {
    PlainDispatcher dispatcher;
    TListingExpanderOptions options;
    options.Trace = run.Resolve.DebugTrace;
    TListingExpander expander(dispatcher, std::move(links), std::move(options));
    bool ended = false;
    expander.OnPage = [&](const TListingPage& p) {
      Say(out, "Reading listing page " + std::to_string(p.Page) + ": " + MaskURLUserInfo(p.Link));
      out << std::flush;
    };
    expander.OnListing = [&](const TListingOutcome& o) {
      fresh.push_back(o.Index);
      listed.emplace(o.Index, o);
    };
    expander.OnEnded = [&](bool) { ended = true; };
    expander.Start();
    // No deadline of our own: the expander bounds each listing's walk.
    while (!dispatcher.RunUntil([&] { return ended; }, 1h)) continue;
  }
  for (const std::size_t i : fresh) {
    const TListingOutcome& o = listed.at(i);
    if (o.Error.IsSet() || o.Videos.empty()) continue;
    if (TError why; !store.RememberListing(o.Link, o.Videos, &why))
      Say(err, "pelk-cli: cannot keep what " + MaskURLUserInfo(o.Link) + " listed: " + why.Message);
  }
  TTreeViewArray expanded;
  std::unordered_set<std::string> seen;
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    auto& job = jobs[i];
    const auto listing = listed.find(i);
    if (listing == listed.end()) {
      if (seen.insert(job.Link).second) expanded.push_back(std::move(job));
      continue;
    }
    const TListingOutcome& o = listing->second;
    if (o.Error.IsSet() || o.Videos.empty()) {
      job.Status = TJobStatus::Error;
      job.Error = o.Error.Message.empty() ? GetLangString("cSNothingToDownload") : o.Error.Message;
      failed.insert(job.Link);
      if (seen.insert(job.Link).second) expanded.push_back(std::move(job));
      continue;
    }
    Say(out, "Listed   " + MaskURLUserInfo(job.Link) + ": " + o.Summary);
    for (const auto& video : o.Videos) {
      TJobFields item = NewExpandedReceivedLinkJob(video.Link, video.Title, unknown, false);
      item.Format = job.Format;
      if (seen.insert(item.Link).second) expanded.push_back(std::move(item));
    }
  }
  jobs = std::move(expanded);
}

// The record keeps finished rows (so a rerun skips them); their temporary
// copies are not needed once the file is delivered, nor empty ones of
// failed jobs.
void ReleaseFinishedTempFiles(TScheduler& scheduler, std::vector<TJobId> ended) {
  for (const TJobId id : ended) {
    const auto* row = scheduler.Find(id);
    if (row && (row->Status == TJobStatus::OK || row->Status == TJobStatus::Error) && !row->IsActive() &&
        !row->TempFilePath.empty())
      scheduler.ReleaseTempFile(id);
  }
}

// "OK" is the end of a job, whatever else a batch or the record says of it:
// such a row is skipped (and said so once), never downloaded or converted.
void SettleFinishedJobs(TTreeViewArray& jobs) {
  for (auto& job : jobs)
    if (job.Status == TJobStatus::OK) job.IsDownloaded = job.IsConverted = true;
}

// The folders this run delivered into, the output folder first; just the
// output folder when nothing was delivered.
std::string WrittenFolders(const TScheduler& scheduler, const std::unordered_set<TJobId>& doneBefore,
                           const std::string& outputDir) {
  std::vector<std::string> folders;
  for (std::size_t i = 0; i < scheduler.RowCount(); ++i) {
    const auto& row = scheduler.Row(i);
    if (row.Status != TJobStatus::OK || row.FilePath.empty() || doneBefore.count(row.Id)) continue;
    const std::string folder = fs::path(row.FilePath).parent_path().string();
    if (std::find(folders.begin(), folders.end(), folder) == folders.end()) folders.push_back(folder);
  }
  const auto own = std::find(folders.begin(), folders.end(), outputDir);
  if (own != folders.end()) std::rotate(folders.begin(), own, own + 1);
  if (folders.empty()) folders.push_back(outputDir);
  std::string text;
  for (const auto& folder : folders) text += (text.empty() ? "" : ", ") + folder;
  return text;
}

}  // namespace

int RunBatch(const TBatchRun& run, std::ostream& out, std::ostream& err) {
  TTreeViewArray jobs;
  if (!InputJobs(run, jobs, err)) return 2;
  if (jobs.empty()) {
    err << "pelk-cli: no links given\n";
    return 2;
  }
  TJobStoreOptions storeOptions;
  storeOptions.Folder = run.StateFolder;
  storeOptions.ImportBatch = run.ImportBatch;
  storeOptions.ImportLinkRecord = run.OldRecordFile;
  storeOptions.TempFolder = run.Settings.TempFolder;
  storeOptions.OutputFolder = run.Settings.OutputDir;
  storeOptions.Roots = run.Roots;
  storeOptions.UnknownTitle = GetLangString(kUnknownKey);
  TError storeError;
  std::vector<std::string> warnings;
  const auto store = TJobStore::Open(storeOptions, storeError, &warnings);
  for (const auto& warning : warnings) Say(err, "pelk-cli: " + warning);
  if (!store) {
    Say(err, "pelk-cli: " + storeError.Message);
    return storeError.Kind == TErrorKind::Busy ? 3 : 2;
  }
  // Listings are read once the record is open: it knows those read before.
  std::unordered_set<std::string> failedListings;
  ExpandListings(run, *store, jobs, failedListings, out, err);
  store->AutoSave(true);  // a long walk may have outlasted the heartbeat
  // The links are claimed first and the record read after, so what it says
  // of them is what the last run that held them left.
  std::vector<std::string> links;
  links.reserve(jobs.size());
  for (const auto& job : jobs) links.push_back(job.Link);
  TError claimError;
  const std::vector<std::string> refused = store->Claim(links, &claimError);
  if (claimError.IsSet()) {
    Say(err, "pelk-cli: " + claimError.Message);
    return 2;
  }
  if (!refused.empty()) {
    const std::unordered_set<std::string_view> held(refused.begin(), refused.end());
    std::erase_if(jobs, [&](const TJobFields& job) { return held.count(job.Link) > 0; });
  }
  for (const auto& link : refused) Say(err, "pelk-cli: " + MaskURLUserInfo(link) + ": is being downloaded by another run");
  store->Merge(jobs, {run.Force, run.Format, &failedListings});
  SettleFinishedJobs(jobs);

  auto settings = std::make_shared<const TRunningSettings>(run.Settings);
  PlainDispatcher dispatcher;
  CliView view(out, run.Terminal, run.Columns);
  if (run.AnswerLogins) view.FixedLogin = run.Login;
  // Logins: the caller's stored credentials for the page's host, then the
  // person at the terminal (the password unechoed).
  auto credentials = std::make_shared<TCredentialsChain>();
  if (run.Resolve.Credentials) credentials->Add(run.Resolve.Credentials);
  view.Terminal = std::make_shared<TTerminalLogin>(run.Terminal ? run.Resolve.TerminalIn : nullptr,
                                                   run.Resolve.Prompt ? run.Resolve.Prompt : &out);
  credentials->Add(view.Terminal);
  TProgramEngineFactory engines(settings->ConverterPath);
  engines.SetCredentials(credentials);
  engines.SetTrace(run.Resolve.DebugTrace);
  engines.SetLinkMayBeFile(true);
  TSchedulerContext context{dispatcher, view, engines, {}, run.Roots, "pelk-cli", [settings] { return settings; }, {}};
  // Rows that ended before are not converted again, so their formats do not count.
  const bool anyFormat = std::any_of(jobs.begin(), jobs.end(), [](const TJobFields& job) {
    return !job.Format.empty() && job.Status != TJobStatus::OK;
  });
  std::string catalogueError;
  if (anyFormat && run.Catalogue && run.Catalogue->Formats.empty() && run.LoadCatalogue) {
    // A rerun of an earlier "-f" run: its rows keep their format.
    if (const TError why = run.LoadCatalogue(*run.Catalogue); why.IsSet()) catalogueError = why.Message;
  }
  context.OutputDirWins = run.OutputDirGiven;
  if (anyFormat && run.Catalogue) {
    TVideoSettings* catalogue = run.Catalogue;
    context.ChooseFormat = [catalogue](const std::string& rowFormat) {
      return ChooseCatalogueFormat(*catalogue, rowFormat);
    };
  }
  TScheduler scheduler(std::move(context));
  view.Follow(scheduler);
  std::optional<TScriptEvents> script;
  if (run.Script != TScriptOutput::None && run.ScriptOut) {
    script.emplace(*run.ScriptOut, run.Script);
    script->Follow(scheduler);
    view.OnRetrying = [&script](const TTreeViewRecord& row, const std::string& text) { script->Retrying(row, text); };
  }
  // Every change of a row reaches the record; a job that ended is committed
  // at once, so a rerun after a kill never fetches a delivered file again.
  TJobStoreSync sync(*store, scheduler);
  // Only rows with a format of their own are converted.
  scheduler.SetConvert(anyFormat);
  scheduler.AppendJobs(std::move(jobs));
  std::unordered_set<TJobId> doneBefore;
  for (std::size_t i = 0; i < scheduler.RowCount(); ++i) {
    const auto& row = scheduler.Row(i);
    if (row.Status != TJobStatus::OK) continue;
    doneBefore.insert(row.Id);
    Say(out, "Skipped  " + Shown(row) + " (ended OK in an earlier run; --force downloads it again)");
  }
  if (!catalogueError.empty())
    Say(err, "pelk-cli: " + catalogueError + "; the jobs that are to be converted will fail");

  bool interrupted = false;
  {
    InterruptGuard guard;
    if (scheduler.HasWork()) {
      scheduler.DownloadAll();
      // The record is saved as the batch goes, so a killed run loses at most
      // the last moments of progress.
      store->AutoSave(true);
      while (scheduler.IsRunning()) {
        if (gInterrupted.load()) {
          interrupted = true;
          scheduler.PauseAll();
          break;
        }
        dispatcher.RunUntil([&] { return !scheduler.IsRunning() || gInterrupted.load() || view.Ended(); }, 250ms);
        view.Draw(scheduler);
        const bool ended = view.TakeEnded();
        if (ended) ReleaseFinishedTempFiles(scheduler, view.TakeEndedJobs());
        store->AutoSave(ended);
      }
      dispatcher.RunPending();
    }
  }
  view.Finish();
  if (!interrupted) {
    // The batch is over: a job still waiting waits for nothing. A fault of
    // ours, shown as an error with its reason rather than a silent "Queued".
    const auto stranded = scheduler.EndStrandedJobs("pelk-cli ended with this job unfinished and nothing left to run it");
    for (const TJobId id : stranded)
      if (const auto* row = scheduler.Find(id)) DebugLogFmt("pelk-cli: stranded job {}: {}", MaskURLUserInfo(row->Link), row->Error);
  }
  std::vector<TJobId> all;
  all.reserve(scheduler.RowCount());
  for (std::size_t i = 0; i < scheduler.RowCount(); ++i) all.push_back(scheduler.Row(i).Id);
  ReleaseFinishedTempFiles(scheduler, std::move(all));
  if (TError why; !store->Release(&why)) Say(err, "pelk-cli: cannot save the record of this run: " + why.Message);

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
    // Ctrl+C: what did not end waits for the next run, as the paused ones do.
    const bool waits = row.Status == TJobStatus::Queued || row.Status == TJobStatus::Downloading ||
                       row.Status == TJobStatus::Converting || row.Status == TJobStatus::None;
    const std::string_view word = interrupted && waits ? StatusWord(TJobStatus::Paused) : StoredStatusWord(row);
    ++byStatus[word.empty() ? std::string("not started") : std::string(word)];
  }
  std::string summary = fmt::format("{} of {} jobs OK ({} from earlier runs)", ok,
                                    scheduler.RowCount() + refused.size(), doneBefore.size());
  if (!refused.empty()) summary += fmt::format(", {} held by another run", refused.size());
  for (const auto& [status, count] : byStatus) summary += fmt::format(", {} {}", count, status);
  // Only when that one failure is the whole story: any other failure is news.
  if (failedAsExpected && byStatus.empty() && refused.empty()) summary += " (the failure was meant)";
  summary += "; files in " + WrittenFolders(scheduler, doneBefore, settings->OutputDir);
  out << '\n';
  Say(out, summary);
  out << std::flush;
  if (interrupted)
    out << "Paused: partial files and the batch are kept in " << store->DatabaseFile().string()
        << "; run the same command again to resume.\n";
  for (std::size_t i = 0; i < scheduler.RowCount(); ++i) {
    const auto& row = scheduler.Row(i);
    if (row.Status == TJobStatus::Error && row.Link != run.ExpectedFailure)
      Say(err, "pelk-cli: " + MaskURLUserInfo(row.Link) + ": " + ErrorText(row));
  }
  out << std::flush;
  // 130 as a shell reports a run ended by SIGINT, though this one saved first.
  if (interrupted) return 130;
  if (!refused.empty()) return 3;
  return ok + (failedAsExpected ? 1 : 0) == scheduler.RowCount() ? 0 : 1;
}

}  // namespace pelk::cli
