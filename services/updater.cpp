/*
 * Downloads a new service definition file on a downloader thread, checks it, installs it, and
 * reports progress and the end to an optional view. Start may first compare the host's version
 * number with the stored one. StartDownload then creates one Attempt per try, each with its own
 * temporary file and thread, whose callbacks record completion or failure and may start the next
 * try after a failure. OnAttemptEnd acts only for the newest attempt: it installs a complete
 * download or finishes. Install checks the detached signature and that the file decodes before it
 * writes the file over the target and stores the version.
 */
#include "services/updater.h"

#include <charconv>
#include <chrono>
#include <system_error>

#include <fmt/format.h>

#include "core/ascii.h"
#include "core/branding.h"
#include "core/container.h"
#include "core/debug_log.h"
#include "core/file_utils.h"
#include "core/language.h"
#include "core/platform/file.h"
#include "core/settings.h"
#include "core/settings_io.h"
#include "core/url.h"
#include "download/downloader_thread.h"
#include "download/http_downloader.h"
#include "services/definitions.h"
#include "services/signature.h"

#ifndef PELK_SERVICES_PUBLIC_KEY
#define PELK_SERVICES_PUBLIC_KEY ""
#endif

namespace pelk {
namespace {

// The current language's text for the progress label, or the English text when the language has
// none.
std::string GettingUpdates() {
  std::string s = GetLangString("cSGettingUpdates");
  return s.empty() ? std::string("Getting updates...") : s;
}

// Wall-clock seconds since the Unix epoch, converted and stored as the last-updated time.
std::int64_t NowUnix() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace

// One download try: its thread, its temporary file, and what its callbacks reported. completed
// comes from OnFileDone; failed comes from OnError or from an end that brought no file.
struct TServicesUpdater::Attempt {
  std::unique_ptr<TDownloaderThread> thread;
  std::string tempFile;
  bool completed = false;
  bool failed = false;
};

TServicesUpdateOptions ServicesUpdateOptionsFromSettings(const TSettingsStore& store, bool checkVersion) {
  TServicesUpdateOptions o;
  o.CheckVersion = checkVersion;
  o.TargetFile = ServicesFilePath();
  o.TempFolder = GetRunningSettings()->TempFolder;
  // A front end without a temporary folder of its own downloads beside the target.
  if (o.TempFolder.empty()) o.TempFolder = o.TargetFile.parent_path().string();
  o.HostURL = store.GetSettingString(kSettingUpdateHost, "");
  // With no host setting, the host part of the branding's home page link is used over https.
  if (o.HostURL.empty()) {
    const TURIParts home = ParseURI(OEMHomepageLink());
    o.HostURL = "https://" + home.Host;
  }
  while (!o.HostURL.empty() && o.HostURL.back() == '/') o.HostURL.pop_back();
  o.PublicKeyHex = store.GetSettingString(kSettingServicesPublicKey, PELK_SERVICES_PUBLIC_KEY);
  return o;
}

TServicesUpdater::TServicesUpdater(TSettingsStore& store, Dispatcher& dispatcher, TServicesUpdateOptions options,
                                   TServicesUpdateView* view)
    : store_(store), dispatcher_(dispatcher), options_(std::move(options)), view_(view) {}

// Each thread is reset before its temporary file is deleted, so no transfer still writes to a file
// being removed. The callbacks capture this, so the threads must go before the updater does.
TServicesUpdater::~TServicesUpdater() {
  for (auto& a : attemptList_) {
    a->thread.reset();  // terminates and joins a transfer still running
    DeleteFileIfExists(a->tempFile);
  }
}

// Returns true, so the download goes ahead, also when the version file cannot be fetched or does
// not parse.
bool TServicesUpdater::VersionIsNewer() {
  THTTPDownloader d;
  d.SetURL(options_.HostURL + std::string(kServicesVersionPath));
  std::vector<std::string> lines;
  if (!d.DownloadToStrings(lines, -1)) return true;
  std::string text;
  // Lines are joined with no separator, so a number split over lines reads as one.
  for (const auto& l : lines) text += l;
  const std::string_view t = TrimView(text);
  std::int32_t v = 0;
  auto [ptr, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  // The parse must consume the whole trimmed text: "42" gives 42, while "42a" stops early and
  // counts as unreadable.
  if (t.empty() || ec != std::errc() || ptr != t.data() + t.size()) return true;
  // A missing setting reads as -1, below any non-negative host version, so a first update counts
  // as newer.
  if (store_.GetSettingInteger(kSettingServicesVer, -1) < v) {
    newVersion_ = v;
    return true;
  }
  return false;
}

void TServicesUpdater::Start() {
  DebugLog("TServiceUpdaterForm.FormShow()");
  std::error_code ec;
  // The version check runs only when the target exists and checking is on. Short-circuiting skips
  // the request entirely for a missing target, which is always downloaded.
  if (std::filesystem::exists(options_.TargetFile, ec) && options_.CheckVersion && !VersionIsNewer()) {
    outcome_ = suoAlreadyCurrent;
    // The check time is recorded even though nothing was downloaded.
    store_.RegWriteDateTime("", kSettingLastUpdated, UnixTimeToDateTime(NowUnix()));
    Finish();
    return;
  }
  // A Cancel made before any attempt exists has already finished the updater, so no transfer is
  // launched afterwards.
  if (cancelled_) return Finish();
  StartDownload();
}

void TServicesUpdater::StartDownload() {
  auto attempt = std::make_unique<Attempt>();
  // An empty name means no temporary file could be made, and the update ends without a transfer.
  attempt->tempFile = UniqueFileName(IncludeTrailingDelimiter(options_.TempFolder) + "Services", ".tmp");
  if (attempt->tempFile.empty()) {
    outcome_ = suoDownloadFailed;
    error_ = "cannot create a temporary file in " + options_.TempFolder;
    return Finish();
  }
  auto http = std::make_unique<THTTPDownloader>();
  http->SetUserAgent(kUpdaterUserAgent);
  attempt->thread = std::make_unique<TDownloaderThread>(std::move(http), dispatcher_);
  TDownloaderThread& t = *attempt->thread;
  t.SetURL(options_.HostURL + std::string(kServicesFilePath));
  t.SetFileName(attempt->tempFile);
  t.ResumeExisting = false;
  // index is the position this attempt takes when pushed below. Each callback treats index + 1 ==
  // attemptList_.size() as "still the newest": the second attempt has index 1 and stays newest
  // while the size is 2.
  const int index = static_cast<int>(attemptList_.size());
  t.OnProgress = [this, index](TDownloaderThread&, const TDownloadProgress& p) {
    // Progress from a superseded attempt, or after a cancel, is dropped, and without a view no
    // label is built.
    if (cancelled_ || index + 1 != static_cast<int>(attemptList_.size()) || !view_) return;
    std::string label =
        GettingUpdates() + fmt::format(" {} / {}", FormatFileSize(p.Downloaded), FormatFileSize(p.Total));
    if (label == lastLabel_) return;  // the dialog rewrites its label only when the text changes
    lastLabel_ = label;
    view_->OnProgress(p.Downloaded, p.Total, lastLabel_);
  };
  // Marks the file as fully received; OnAttemptEnd installs only if no failure was also reported.
  t.OnFileDone = [this, index](TDownloaderThread&, const std::string&, std::int64_t) {
    attemptList_[index]->completed = true;
  };
  t.OnError = [this, index](TDownloaderThread&, TDownloaderErrorKind kind, std::int32_t code,
                            const std::string& message) {
    Attempt& a = *attemptList_[index];
    // Errors caused by cancelling, and a second error from the same attempt, are ignored, so one
    // failure starts at most one retry.
    if (cancelled_ || kind == dekCancelled || a.failed) return;
    a.failed = true;
    DebugLog("TServiceUpdaterForm.OnError " + message);
    if (index + 1 != static_cast<int>(attemptList_.size())) return;  // an older attempt's late report
    outcome_ = suoDownloadFailed;
    error_ = message.empty() ? fmt::format("request failed (code {})", code) : message;
    // The retry starts inside this callback while the failed thread lives on in attemptList_. Its
    // later end then counts as an older attempt's.
    if (RetryAllowed()) StartDownload();
  };
  t.OnEnd = [this, index](TDownloaderThread&) { OnAttemptEnd(index); };
  // The attempt is stored and counted before its thread starts, so every callback's
  // attemptList_[index] lookup finds it.
  attemptList_.push_back(std::move(attempt));
  ++attempts_;
  t.Start();
}

// attempts_ counts started tries. Only after tries 1 and 2 may another follow: after the third
// failure attempts_ is 3 and no retry is made.
bool TServicesUpdater::RetryAllowed() const { return !cancelled_ && outcome_ == suoDownloadFailed && attempts_ <= 2; }

// Only the newest attempt's end closes the update: an older one ends after its
// error has already started the next attempt.
void TServicesUpdater::OnAttemptEnd(int index) {
  Attempt& a = *attemptList_[index];
  // An attempt that is no longer the newest only removes its file, because its failure already
  // started the next attempt.
  if (index + 1 != static_cast<int>(attemptList_.size())) {
    DeleteFileIfExists(a.tempFile);
    return;
  }
  // After a cancel nothing is installed; the file is removed and Finish reports suoCancelled.
  if (!cancelled_) {
    // An attempt whose error allowed no retry takes neither branch and finishes with the error
    // OnError stored.
    if (a.completed && !a.failed) {
      Install(a.tempFile);
    } else if (!a.failed) {
      // The transfer ended with neither its file nor an error: not a finished file.
      a.failed = true;
      outcome_ = suoDownloadFailed;
      error_ = "the download of the service definitions ended early";
      if (RetryAllowed()) {
        DeleteFileIfExists(a.tempFile);
        return StartDownload();
      }
    }
  }
  // Failures inside Install are not retried: whatever it left in outcome_ and error_ is what
  // Finish reports.
  DeleteFileIfExists(a.tempFile);
  Finish();
}

// Each check returns early with outcome_ and error_ set. The order — read, signature, decode,
// write — leaves the working file untouched until every check has passed.
void TServicesUpdater::Install(const std::string& tempFile) {
  const std::string target = options_.TargetFile.string();
  std::string bytes;
  TError error;
  if (!ReadDataFileBytes(tempFile, bytes, error)) {
    outcome_ = suoDownloadFailed;
    error_ = error.Message;
    return;
  }
  // The signature is fetched on the calling thread as a short blocking request to the same host.
  THTTPDownloader sigFetch;
  sigFetch.SetUserAgent(kUpdaterUserAgent);
  sigFetch.SetURL(options_.HostURL + std::string(kServicesSignaturePath));
  std::string signature;
  if (!sigFetch.DownloadToMemory(signature)) {
    outcome_ = suoDownloadFailed;
    error_ = "the signature of the service definitions could not be downloaded";
    DebugLog("TServiceUpdaterForm: " + error_);
    return;
  }
  if (!VerifyDetachedSignature(bytes, signature, options_.PublicKeyHex, error)) {
    outcome_ = suoDownloadFailed;
    error_ = error.Message;
    DebugLog("TServiceUpdaterForm: " + error_);
    return;
  }
  // A signed file can still be one this version cannot read: it must decode
  // and hold at least one definition before it replaces a working one.
  try {
    TError parseError;
    // Decoding reads the temporary file again rather than the bytes in memory; the decoded set is
    // only counted and then discarded.
    auto set = LoadRCWebsites(ReadEncryptedFile(tempFile, true), parseError);
    if (!set || set->Count() == 0) {
      outcome_ = suoDownloadFailed;
      error_ = parseError.IsSet() ? parseError.Message : "the downloaded service definitions hold no definition";
      return;
    }
  } catch (const std::exception& e) {
    outcome_ = suoDownloadFailed;
    error_ = e.what();
    return;
  }
  // A failed write is reported as suoCopyFailed, separate from the download failures.
  if (!platform::WriteFileAtomic(target, bytes, 0644, &error)) {
    DebugLog(fmt::format("Failed to move file from \"{}\" to \"{}\"", tempFile, target));
    outcome_ = suoCopyFailed;
    error_ = error.Message;
    return;
  }
  // The version is stored only after the file is in place, so a failed write keeps the old number.
  TSettingsBatch batch;
  batch.SetInteger("", kSettingServicesVer, newVersion_);
  store_.Commit(batch);
  store_.RegWriteDateTime("", kSettingLastUpdated, UnixTimeToDateTime(NowUnix()));
  outcome_ = suoReplaced;
  error_.clear();
}

// A finished updater ignores Cancel. With no attempt yet it finishes at once; otherwise the newest
// thread is terminated if still running, and that attempt's end finishes the update.
void TServicesUpdater::Cancel() {
  if (finished_) return;
  cancelled_ = true;
  outcome_ = suoCancelled;
  if (attemptList_.empty()) return Finish();
  TDownloaderThread& t = *attemptList_.back()->thread;
  if (!t.Finished()) t.Terminate();
}

// The guard lets the view hear OnFinished once, although Start, Cancel and OnAttemptEnd can each
// reach Finish.
void TServicesUpdater::Finish() {
  if (finished_) return;
  finished_ = true;
  if (view_) view_->OnFinished(outcome_, error_);
}

TServicesUpdateOutcome RunServicesUpdate(TSettingsStore& store, const TServicesUpdateOptions& options,
                                         TServicesUpdateView* view, TError* error) {
  // The dispatcher runs events on this thread, so every updater callback runs inside the loop
  // below.
  PlainDispatcher dispatcher;
  TServicesUpdater updater(store, dispatcher, options, view);
  updater.Start();
  // RunUntil is called again after each hour without an end, so the wait has no overall limit.
  while (!dispatcher.RunUntil([&] { return updater.Finished(); }, std::chrono::hours(1))) {
  }
  // The error receives code 0 and the updater's message, which Install clears after a replacement.
  SetError(error, 0, updater.Error());
  return updater.Outcome();
}

}  // namespace pelk
