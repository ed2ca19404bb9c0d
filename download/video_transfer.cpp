#include "download/video_transfer.h"

#include <exception>
#include <mutex>
#include <utility>

#include "core/debug_log.h"
#include "core/language.h"
#include "core/platform/partial_file.h"
#include "download/http_downloader.h"
#include "download/partial_download.h"

namespace pelk {
namespace {

std::string LangText(std::string_view key, std::string_view english) {
  std::string s = GetLangString(key);
  return s.empty() ? std::string(english) : s;
}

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
    std::lock_guard lock(mutex_);
    paused_ = true;
    if (running_ && !atGate_) running_->Pause();
  }
  void Resume() override {
    std::lock_guard lock(mutex_);
    paused_ = false;
    if (running_ && !atGate_) running_->Resume();
  }
  void Abort() override {
    std::lock_guard lock(mutex_);
    aborted_ = true;
    if (running_) running_->Cancel();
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
    if (events.OnError)
      d->OnError = [&events](TDownloader&, TDownloaderErrorKind kind, std::int32_t code, const std::string& message) {
        events.OnError(kind, code, message);
      };
    auto* http = dynamic_cast<THTTPDownloader*>(d.get());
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
    const bool ok = http ? http->DownloadFile(std::move(request), path) : running->Download(resume);
    Unpublish();
    return ok;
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
