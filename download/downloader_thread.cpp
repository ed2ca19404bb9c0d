#include "download/downloader_thread.h"

namespace pelk {

TDownloaderThread::TDownloaderThread(std::unique_ptr<TDownloader> downloader, Dispatcher& dispatcher)
    : TWorker(dispatcher), downloader_(std::move(downloader)) {
  // The worker's handlers only copy values and post them; the owner's handler
  // is looked up when the closure runs on the main thread.
  downloader_->SetOnProgress([this](TDownloader&, const TDownloadProgress& p) {
    if (!throttle_.ShouldReport(p.Percent)) return;
    Post([this, p] {
      // Chunks already in flight when the owner terminated still report;
      // the owner asked to stop, so only the errors and the end follow.
      if (OnProgress && !Terminated()) OnProgress(*this, p);
    });
  });
  downloader_->SetOnFileDone([this](TDownloader&, const std::string& type, std::int64_t length) {
    Post([this, type, length] {
      if (OnFileDone) OnFileDone(*this, type, length);
    });
  });
  downloader_->OnError = [this](TDownloader&, TDownloaderErrorKind kind, std::int32_t code,
                                const std::string& message) {
    Post([this, kind, code, message] {
      if (OnError) OnError(*this, kind, code, message);
    });
  };
}

TDownloaderThread::~TDownloaderThread() {
  // Execute uses the downloader: stop and join before it goes.
  StopAndJoin();
}

void TDownloaderThread::Execute(std::stop_token stop) {
  downloader_->SetStopToken(stop);
  downloader_->Download(ResumeExisting);
}

void TDownloaderThread::ReportFailure(const std::string& message) {
  if (downloader_->OnError) downloader_->OnError(*downloader_, dekRequestFailed, 0, message);
}

void TDownloaderThread::Ended() {
  if (OnEnd) OnEnd(*this);
}

}  // namespace pelk
