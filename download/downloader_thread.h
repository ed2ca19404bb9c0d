#pragma once
// Runs one downloader on a worker thread of its own and delivers its events on
// the main thread through the dispatcher.
//
// Threads: construct, configure, Start, Terminate and destroy on the main
// thread. Events run on the main thread, one at a time, in the order the
// worker raised them: progress (coalesced: only when the percent changes or
// a few times a second), file done, errors, and OnEnd last.
//
// The worker never waits for the main thread, so destroying a running thread
// cannot deadlock: the destructor terminates the transfer and joins, and events
// still queued for a destroyed thread are dropped.
#include <atomic>
#include <functional>
#include <memory>
#include <string_view>
#include <thread>

#include "core/dispatcher.h"
#include "download/downloader.h"

namespace pelk {

class TDownloaderThread {
 public:
  using TProgressEvent = std::function<void(TDownloaderThread& sender, const TDownloadProgress& progress)>;
  using TFileDoneEvent =
      std::function<void(TDownloaderThread& sender, const std::string& contentType, std::int64_t contentLength)>;
  using TErrorEvent = std::function<void(TDownloaderThread& sender, TDownloaderErrorKind kind, std::int32_t code,
                                         const std::string& message)>;
  using TEndEvent = std::function<void(TDownloaderThread& sender)>;

  // Takes ownership of the downloader and installs its own handlers on it.
  TDownloaderThread(std::unique_ptr<TDownloader> downloader, Dispatcher& dispatcher);
  ~TDownloaderThread();
  TDownloaderThread(const TDownloaderThread&) = delete;
  TDownloaderThread& operator=(const TDownloaderThread&) = delete;

  // The owner may set downloader-specific values before Start (User-Agent).
  TDownloader& Downloader() { return *downloader_; }
  void SetURL(std::string_view url) { downloader_->SetURL(url); }
  void SetFileName(std::string_view path) { downloader_->SetFileName(path); }
  bool Busy() const { return downloader_->IsBusy(); }
  bool Resume = false;  // passed to Download

  TProgressEvent OnProgress;
  TFileDoneEvent OnFileDone;
  TErrorEvent OnError;
  TEndEvent OnEnd;  // after Download returned (also when it threw)

  // Starts the worker; once only.
  void Start();
  // Cancels the transfer, also a stalled one or one without a length: OnError
  // kind 2 first, then kind 1 for the aborted request, then OnEnd; no progress
  // is delivered after this call.
  void Terminate();
  bool Terminated() const { return terminated_; }
  // True once the worker has finished (OnEnd may still be queued).
  bool Finished() const { return finished_; }

 private:
  struct Shared;
  void Execute();

  std::unique_ptr<TDownloader> downloader_;
  Dispatcher& dispatcher_;
  std::shared_ptr<Shared> shared_;
  std::atomic<bool> terminated_{false};
  std::atomic<bool> finished_{false};
  std::thread worker_;
};

}  // namespace pelk
