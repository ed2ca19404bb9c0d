#include "download/video_transfer.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <utility>

#include "core/debug_log.h"
#include "core/file_utils.h"
#include "core/lang_format.h"
#include "core/language.h"
#include "core/platform/partial_file.h"
#include "core/settings.h"
#include "core/url.h"
#include "download/host_gate.h"
#include "download/http_downloader.h"
#include "download/partial_download.h"
#include "download/segmented_transfer.h"

namespace pelk {
namespace {

std::string LangText(std::string_view key, std::string_view english) {
  std::string s = GetLangString(key);
  return s.empty() ? std::string(english) : s;
}

using TClock = std::chrono::steady_clock;

// An error event held back until it is known whether the attempt that raised
// it is the last one: a failure that is retried is no failure of the job.
struct THeldError {
  TDownloaderErrorKind Kind;
  std::int32_t Code;
  std::string Message;
};

class TProgramVideoTransfer final : public TVideoTransfer {
 public:
  explicit TProgramVideoTransfer(std::shared_ptr<DebugSink> trace) : trace_(std::move(trace)) {}

  bool Download(const TResolvedVideo& video, const std::string& path, bool resume, std::stop_token stop,
                const TTransferEvents& events) override {
    try {
      return Run(video, path, resume, std::move(stop), events);
    } catch (const std::exception& e) {
      Unpublish();
      if (events.OnError) events.OnError(static_cast<TDownloaderErrorKind>(0), 0, e.what());
      return false;
    }
  }

  void SetPauseGate(std::shared_ptr<TPauseGate> gate) override {
    std::lock_guard lock(mutex_);
    gate_ = std::move(gate);
  }
  void Pause() override {
    {
      std::lock_guard lock(mutex_);
      paused_ = true;
      if (running_ && !atGate_) running_->Pause();
    }
    wake_.notify_all();
  }
  void Resume() override {
    {
      std::lock_guard lock(mutex_);
      paused_ = false;
      if (running_ && !atGate_) running_->Resume();
    }
    wake_.notify_all();
  }
  void Abort() override {
    {
      std::lock_guard lock(mutex_);
      aborted_ = true;
      if (running_) running_->Cancel();
    }
    wake_.notify_all();
  }

 private:
  bool Run(const TResolvedVideo& video, const std::string& path, bool resume, std::stop_token stop,
           const TTransferEvents& events) {
    std::unique_ptr<TDownloader> d = video.ProtocolForced
                                         ? GetDownloaderInstanceForProtocol(static_cast<std::uint8_t>(video.Protocol))
                                         : GetDownloaderInstanceForURL(video.Request.URL);
    if (!d) {
      if (events.OnError) events.OnError(static_cast<TDownloaderErrorKind>(0), 0, DownloadFailedText());
      return false;
    }
    if (events.OnStatus) events.OnStatus(LangText("cSStatusDownloadingVideo", "Downloading video..."));
    d->Reset();
    d->SetStopToken(stop);
    if (events.OnProgress)
      d->SetOnProgress([&events](TDownloader&, const TDownloadProgress& p) { events.OnProgress(p); });
    if (events.OnFileDone)
      d->SetOnFileDone([&events](TDownloader&, const std::string& type, std::int64_t length) {
        events.OnFileDone(type, length);
      });
    auto* http = dynamic_cast<THTTPDownloader*>(d.get());
    std::vector<THeldError> held;
    if (http)
      d->OnError = [&held](TDownloader&, TDownloaderErrorKind kind, std::int32_t code, const std::string& message) {
        held.push_back({kind, code, message});
      };
    else if (events.OnError)
      d->OnError = [&events](TDownloader&, TDownloaderErrorKind kind, std::int32_t code, const std::string& message) {
        events.OnError(kind, code, message);
      };
    TRequest request = video.Request;
    if (http) {
      if (trace_) http->SetTraceSink(trace_);
      http->SetCookies(video.Cookies);
      // Kept before the first byte lands, so a run killed at any point leaves
      // a partial the next run can check against the server's file. Without
      // them the resume is still checked by the sizes the server announces.
      http->OnValidators = [path](const TValidators& validators) { WritePartialValidators(path, validators); };
      if (resume && PartialFileExists(path)) {
        request.RangeFrom = 0;  // the partial's actual size is read under its lock
        if (const auto kept = ReadPartialValidators(path)) request.Partial = *kept;
      }
      request.ExpectMedia = resume;
    } else {
      d->SetURL(request.URL);
      d->SetFileName(path);
      d->SetAllowLocalFiles(video.UserLink);
    }
    if (!resume) DeletePartialValidators(path);
    TDownloader* running = d.get();
    {
      std::lock_guard lock(mutex_);
      running_ = std::move(d);
      atGate_ = gate_ && running->SetPauseGate(gate_);
      if (paused_ && !atGate_) running->Pause();
      // An Abort that came before the downloader was published found nothing to stop.
      if (aborted_) running->Cancel();
    }
    bool ok = false;
    if (http) {
      TTransferFailure failure;
      ok = DownloadWithRetries(*http, video, std::move(request), path, stop, events, held, failure);
      http->OnAnswer = nullptr;  // it held references into the call that just ended
      // An error without an HTTP status is told as what happened, not as "HTTP error code: 0".
      const bool noStatus = !ok && failure.Status == 0;
      for (const THeldError& e : held)
        if (events.OnError)
          events.OnError(e.Kind == dekRequestFailed && noStatus ? dekTransferFailed : e.Kind, e.Code, e.Message);
    } else {
      ok = running->Download(resume);
    }
    Unpublish();
    return ok;
  }

  // Transient failures are tried again after 1, 2, 4, 8, 16 s (the settings'
  // first delay, doubled each time, at most a minute) or after the server's
  // Retry-After, resuming from the partial when the definition allows it. A
  // file whose first answer shows it can be split goes on over several
  // connections.
  bool DownloadWithRetries(THTTPDownloader& http, const TResolvedVideo& video, TRequest request,
                           const std::string& path, const std::stop_token& stop, const TTransferEvents& events,
                           std::vector<THeldError>& held, TTransferFailure& failure) {
    const auto settings = GetRunningSettings();
    const int tries = std::max(0, settings->RetryCount);
    const auto firstDelay = std::chrono::milliseconds(std::max(1, settings->RetryDelayMilliseconds));
    const TURIParts asked = ParseURI(request.URL);
    std::string server = asked.Host + ":" + asked.Port;
    bool split = settings->Connections > 1 && request.Method == THTTPMethod::Get;
    std::optional<TValidators> splitFile;  // the file the last answer showed can be split
    std::int64_t verified = 0;             // where that answer began: the partial's bytes before it match
    http.OnAnswer = [&](const TAnswerFacts& facts) {
      if (!split || !CanSplit(facts)) return true;
      splitFile = facts.Validators;
      verified = facts.From;
      return false;
    };
    if (request.RangeFrom >= 0 && ReadPartialSegments(path)) {
      // A partial with holes: several connections again, else its done prefix for one.
      if (split && video.ResumeAllowed)
        splitFile = ReadPartialValidators(path);
      else
        KeepDonePrefix(path);
    }
    // Another job's server may have asked every client to hold off.
    if (!WaitUntil(THostGate::Instance().HeldUntil(server), stop)) return Cancelled(held);
    for (int attempt = 0;;) {
      held.clear();
      bool ok = false;
      if (!splitFile) {
        ok = http.DownloadFile(request, path);
        failure = http.LastFailure();
      }
      if (!ok && splitFile) {
        TSegmentedJob job;
        job.Prototype = &http;
        job.Request = request;
        job.Request.Partial = *splitFile;
        job.Path = path;
        job.VerifiedPrefix = verified;
        job.Connections = settings->Connections;
        job.PerServerCap = settings->ConnectionsPerHost;
        job.OnProgress = events.OnProgress;
        job.Paused = [this] {
          std::lock_guard lock(mutex_);
          return (paused_ || (gate_ && gate_->IsPaused())) && !aborted_;
        };
        job.Aborted = [this] {
          std::lock_guard lock(mutex_);
          return aborted_;
        };
        const TSegmentedResult result = RunSegmented(job, stop);
        switch (result.Kind) {
          case TSegmentedResult::TKind::Done:
            if (events.OnFileDone) events.OnFileDone(result.ContentType, splitFile->Total);
            return true;
          case TSegmentedResult::TKind::Cancelled:
            return Cancelled(held);
          case TSegmentedResult::TKind::OneConnection:
            // What is verified stays; one connection fetches the rest of the same file.
            split = false;
            request.RangeFrom = 0;
            request.Partial = *splitFile;
            request.ExpectMedia = true;
            splitFile.reset();
            continue;
          case TSegmentedResult::TKind::Failed:
            failure = result.Failure;
            held.push_back({dekRequestFailed, result.Code, result.Message});
            break;
        }
      }
      if (ok) return true;
      if (!failure.Transient || attempt >= tries || Interrupted(stop)) return false;
      if (!failure.Server.empty()) server = failure.Server;
      TClock::duration delay =
          std::min<TClock::duration>(firstDelay * (1LL << std::min(attempt, 20)), std::chrono::minutes(1));
      if (failure.RetryAfterSeconds >= 0) {
        delay = std::chrono::seconds(std::min(failure.RetryAfterSeconds, settings->MaxRetryAfterSeconds));
        if (failure.Status == 429 || failure.Status == 503)
          THostGate::Instance().HoldUntil(server, TClock::now() + delay);
      }
      // A hold another job's answer put on the server counts too.
      const TClock::time_point due = std::max(TClock::now() + delay, THostGate::Instance().HeldUntil(server));
      delay = due - TClock::now();
      const auto seconds = static_cast<int>(std::chrono::ceil<std::chrono::seconds>(delay).count());
      ++attempt;
      const std::string text =
          LangFormat(LangText("cSRetryingIn", "Retrying in %d s (%d of %d)"), seconds, attempt, tries);
      if (events.OnRetry)
        events.OnRetry(text);
      else if (events.OnStatus)
        events.OnStatus(text);
      if (!WaitUntil(due, stop)) return Cancelled(held);
      if (video.ResumeAllowed) {
        // The bytes already here are kept: the next try asks for the rest,
        // checked against what the partial was made from.
        if (split && ReadPartialSegments(path)) {
          splitFile = ReadPartialValidators(path);
        } else {
          request.RangeFrom = 0;
          request.Partial = ReadPartialValidators(path).value_or(TValidators{});
          request.ExpectMedia = request.ExpectMedia || GetFileSize64(path) > 0;
        }
      } else {
        splitFile.reset();
        request.RangeFrom = -1;
        request.Partial = {};
        DeletePartialValidators(path);
      }
      if (events.OnStatus) events.OnStatus(LangText("cSStatusDownloadingVideo", "Downloading video..."));
    }
  }

  bool Interrupted(const std::stop_token& stop) {
    std::lock_guard lock(mutex_);
    return aborted_ || stop.stop_requested();
  }

  static bool Cancelled(std::vector<THeldError>& held) {
    held.clear();
    held.push_back({dekCancelled, 0, std::string()});
    return false;
  }

  // False once the transfer is aborted or stopped. A pause holds the wait
  // (and ends it early: the try after a pause goes out at resume).
  bool WaitUntil(TClock::time_point deadline, const std::stop_token& stop) {
    std::unique_lock lock(mutex_);
    for (;;) {
      if (aborted_ || stop.stop_requested()) return false;
      if (paused_) {
        wake_.wait(lock, stop, [&] { return !paused_ || aborted_; });
        if (!aborted_ && !stop.stop_requested()) return true;
        continue;
      }
      if (TClock::now() >= deadline) return true;
      wake_.wait_until(lock, stop, deadline, [&] { return aborted_ || paused_; });
    }
  }

  void Unpublish() {
    std::unique_ptr<TDownloader> done;
    std::lock_guard lock(mutex_);
    done = std::move(running_);
  }

  std::shared_ptr<DebugSink> trace_;
  // Guards running_ and the flags between the job's thread and Pause, Resume
  // and Abort from others.
  std::mutex mutex_;
  std::condition_variable_any wake_;  // a retry's wait ends early on pause, resume and abort
  std::unique_ptr<TDownloader> running_;
  std::shared_ptr<TPauseGate> gate_;
  bool atGate_ = false;  // the running downloader waits at gate_
  bool paused_ = false;
  bool aborted_ = false;
};

}  // namespace

std::unique_ptr<TVideoTransfer> MakeVideoTransfer(std::shared_ptr<DebugSink> trace) {
  return std::make_unique<TProgramVideoTransfer>(std::move(trace));
}

std::string DownloadFailedText() {
  return LangText("cSErrorDownloadFailed",
                  "Download failed. Perhaps you entered incorrect URL or your internet connection settings is "
                  "invalid");
}

}  // namespace pelk
