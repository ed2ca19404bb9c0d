#include "download/downloader_thread.h"

#include <chrono>
#include <exception>

namespace pelk {
namespace {
// Progress reaches the main thread at most this often unless the percent moves.
constexpr auto kProgressInterval = std::chrono::milliseconds(250);
}  // namespace

// What the queued closures hold: the thread may be destroyed before they run.
// `owner` is read and cleared on the main thread only.
struct TDownloaderThread::Shared {
  TDownloaderThread* owner = nullptr;
};

TDownloaderThread::TDownloaderThread(std::unique_ptr<TDownloader> downloader, Dispatcher& dispatcher)
    : downloader_(std::move(downloader)), dispatcher_(dispatcher), shared_(std::make_shared<Shared>()) {
  shared_->owner = this;
  // The worker's handlers only copy values and post them; the main thread
  // finds the owner's handler when the closure runs.
  auto deliver = [this](auto call) {
    dispatcher_.Post([shared = shared_, call = std::move(call)] {
      if (shared->owner) call(*shared->owner);
    });
  };

  struct Coalesce {
    int lastPercent = -1;
    std::chrono::steady_clock::time_point lastSent{};
  };
  downloader_->SetOnProgress([this, deliver, c = std::make_shared<Coalesce>()](TDownloader&,
                                                                              const TDownloadProgress& p) {
    const auto now = std::chrono::steady_clock::now();
    if (p.Percent == c->lastPercent && now - c->lastSent < kProgressInterval) return;
    c->lastPercent = p.Percent;
    c->lastSent = now;
    deliver([p](TDownloaderThread& t) {
      // Chunks already in flight when the owner terminated still report;
      // the owner asked to stop, so only the errors and the end follow.
      if (t.OnProgress && !t.Terminated()) t.OnProgress(t, p);
    });
  });
  downloader_->SetOnFileDone([deliver](TDownloader&, const std::string& type, std::int64_t length) {
    deliver([type, length](TDownloaderThread& t) {
      if (t.OnFileDone) t.OnFileDone(t, type, length);
    });
  });
  downloader_->OnError = [deliver](TDownloader&, TDownloaderErrorKind kind, std::int32_t code,
                                   const std::string& message) {
    deliver([kind, code, message](TDownloaderThread& t) {
      if (t.OnError) t.OnError(t, kind, code, message);
    });
  };
}

TDownloaderThread::~TDownloaderThread() {
  shared_->owner = nullptr;  // closures still queued find no one
  if (worker_.joinable()) {
    Terminate();
    worker_.join();
  }
}

void TDownloaderThread::Start() {
  if (worker_.joinable() || finished_) return;
  worker_ = std::thread([this] { Execute(); });
}

void TDownloaderThread::Terminate() {
  if (terminated_.exchange(true)) return;
  // Cancel reaches a stalled transfer too; its kind-2 event is posted here,
  // ahead of the worker's report of the aborted request.
  downloader_->Cancel();
}

void TDownloaderThread::Execute() {
  try {
    downloader_->Download(Resume);
  } catch (const std::exception& e) {
    if (downloader_->OnError) downloader_->OnError(*downloader_, dekRequestFailed, 0, e.what());
  } catch (...) {
    if (downloader_->OnError) downloader_->OnError(*downloader_, dekRequestFailed, 0, "Unexpected failure");
  }
  finished_ = true;
  dispatcher_.Post([shared = shared_] {
    if (shared->owner && shared->owner->OnEnd) shared->owner->OnEnd(*shared->owner);
  });
}

}  // namespace pelk
