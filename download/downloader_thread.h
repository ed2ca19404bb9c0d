#pragma once
// Runs one downloader on a worker of its own (core/worker.h) and delivers its
// events on the main thread through the dispatcher.
//
// Threads: construct, configure, Start, Terminate and destroy on the main
// thread. Events run on the main thread, one at a time, in the order the
// worker raised them: progress (coalesced: only when the percent changes or
// a few times a second), file done, errors, and OnEnd last.
//
// The worker never waits for the main thread, so destroying a running thread
// cannot deadlock: the destructor stops the transfer and joins, and events
// still queued for a destroyed thread are dropped.
#include <functional>
#include <memory>
#include <string_view>

#include "core/dispatcher.h"
#include "core/worker.h"
#include "download/downloader.h"

namespace pelk {

class TDownloaderThread final : public TWorker {
 public:
  using TProgressEvent = std::function<void(TDownloaderThread& sender, const TDownloadProgress& progress)>;
  using TFileDoneEvent =
      std::function<void(TDownloaderThread& sender, const std::string& contentType, std::int64_t contentLength)>;
  using TErrorEvent = std::function<void(TDownloaderThread& sender, TDownloaderErrorKind kind, std::int32_t code,
                                         const std::string& message)>;
  using TEndEvent = std::function<void(TDownloaderThread& sender)>;

  // Takes ownership of the downloader and installs its own handlers on it.
  TDownloaderThread(std::unique_ptr<TDownloader> downloader, Dispatcher& dispatcher);
  ~TDownloaderThread() override;

  // The owner may set downloader-specific values before Start (User-Agent).
  TDownloader& Downloader() { return *downloader_; }
  void SetURL(std::string_view url) { downloader_->SetURL(url); }
  void SetFileName(std::string_view path) { downloader_->SetFileName(path); }
  bool Busy() const { return downloader_->IsBusy(); }
  bool ResumeExisting = false;  // passed to Download

  TProgressEvent OnProgress;
  TFileDoneEvent OnFileDone;
  TErrorEvent OnError;
  TEndEvent OnEnd;  // after Download returned (also when it threw)

  // Stops the transfer through the worker's stop token, also a stalled one or
  // one without a length: OnError kind 2 first, then kind 1 for the aborted
  // request, then OnEnd; no progress is delivered after this call.
  void Terminate() { RequestStop(); }
  bool Terminated() const { return StopRequested(); }

 private:
  void Execute(std::stop_token stop) override;
  void ReportFailure(const std::string& message) override;
  void Ended() override;

  std::unique_ptr<TDownloader> downloader_;
  TProgressThrottle throttle_;  // worker thread only
};

}  // namespace pelk
