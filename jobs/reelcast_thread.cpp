#include "jobs/reelcast_thread.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>

#include "core/file_utils.h"
#include "core/lang_format.h"
#include "core/media_sniff.h"
#include "core/platform/file.h"
#include "core/url.h"
#include "download/partial_download.h"
#include "jobs/batch_file.h"

namespace pelk {
namespace {

// A server may answer a media address with its error page (often with 200)
// or with nothing at all: neither is a video to deliver or convert. A file
// whose first bytes name a container is one, whatever its type says.
std::optional<TError> NotAVideo(const TResolvedVideo& video, const std::string& path,
                                const std::string& contentType) {
  if (video.Protocol != upHTTP && video.Protocol != upHTTPS) return std::nullopt;
  switch (JudgeDownloadedFile(path, contentType)) {
    case TBodyVerdict::Media: break;
    case TBodyVerdict::Empty:
      return TError(0, TErrorKind::Server, "The server sent an empty file instead of the video.");
    case TBodyVerdict::WebPage:
      return TError(0, TErrorKind::Server,
                    "The server sent a web page instead of the video" +
                        (contentType.empty() ? std::string() : " (" + contentType + ")") + ".");
  }
  return std::nullopt;
}

}  // namespace

TReelcastThread::TReelcastThread(Dispatcher& dispatcher, std::atomic<int>& counter)
    : TWorker(dispatcher), counter_(counter) {
  ++counter_;
}

TReelcastThread::~TReelcastThread() { Uncount(); }

void TReelcastThread::Uncount() {
  if (!counted_) return;
  counted_ = false;
  --counter_;
}

void TReelcastThread::Pause() {
  if (Finished()) return;
  SetState(TJobStatus::Paused);
  TWorker::Pause();
}

void TReelcastThread::Resume() {
  if (Finished()) return;
  TWorker::Resume();
  Start();
  SetState(TJobStatus::Downloading);
}

void TReelcastThread::Stop() { RequestStop(); }

void TReelcastThread::Abort() {
  if (Finished()) return;
  aborted_ = true;
  Stop();
  SetState(TJobStatus::Terminating);
}

void TReelcastThread::SetState(TJobStatus status) {
  if (!OnState) return;
  if (GetDispatcher().IsMainThread()) {
    OnState(*this, status);
    return;
  }
  Invoke([this, status] { OnState(*this, status); });
}

void TReelcastThread::EndWith(TJobStatus status, std::string file) {
  end_.Status = status;
  end_.StatusText.clear();
  end_.File = std::move(file);
}

void TReelcastThread::EndWithText(std::string text) {
  end_.Status = StatusFromWord(text);
  end_.StatusText = end_.Status == TJobStatus::Testing ? std::move(text) : std::string();
}

void TReelcastThread::FailUnlessExplained() {
  end_.Status = TJobStatus::Error;
  end_.StatusText.clear();
  if (!end_.Error.IsSet()) end_.Error.Kind = TErrorKind::Network;
}

void TReelcastThread::Fail(TError error) {
  end_.Status = TJobStatus::Error;
  end_.StatusText.clear();
  end_.Error = std::move(error);
}

void TReelcastThread::SetStatus(TStatusKind kind, const std::string& text) {
  if (!OnStatus) return;
  // On the main thread (pause, abort) the handler runs here and now; a worker
  // waits for it, and gives up only once its stop has been requested.
  if (GetDispatcher().IsMainThread()) {
    OnStatus(*this, kind, text);
    return;
  }
  Invoke([this, kind, text] { OnStatus(*this, kind, text); });
}

void TReelcastThread::ReportProgress(const TProgressData& progress) {
  const int percent = std::clamp<int>(progress.Percent, 0, 100);
  if (lastPercent_.exchange(percent) == percent || !OnProgress) return;
  TProgressData data = progress;
  data.Percent = static_cast<std::uint8_t>(percent);
  Post([this, data = std::move(data)] { OnProgress(*this, data); });
}

void TReelcastThread::Execute(std::stop_token stop) {
  running_ = true;
  try {
    DoWork(stop);
  } catch (...) {
    running_ = false;
    throw;
  }
  running_ = false;
}

void TReelcastThread::ReportFailure(const std::string& message) {
  if (aborted_) return;  // a stopped job ends Terminated, whatever broke on the way out
  Fail({0, TErrorKind::Internal, message});
}

void TReelcastThread::Ended() {
  TJobEnd end = std::move(end_);
  if (aborted_) {
    end.Status = TJobStatus::Terminated;
    end.StatusText.clear();
    end.File.clear();
  }
  // The handler below sees the counter without this thread, so it can start
  // the next job in its place.
  Uncount();
  if (OnTerminate) OnTerminate(*this, end);
}

// --- download job ---------------------------------------------------------

namespace {

namespace fs = std::filesystem;

// Output names that deliveries of this process have reserved and not yet
// moved their file to: two jobs of one title never put one name on record.
std::mutex gPromisedMutex;
std::set<std::string> gPromised;

std::string PromiseFreeName(const std::string& folder, const std::string& name, const std::string& extension) {
  std::lock_guard lock(gPromisedMutex);
  std::string target =
      FreeDownloadFileName(folder, name, extension, [](const std::string& c) { return gPromised.count(c) > 0; });
  if (!target.empty()) gPromised.insert(target);
  return target;
}

void Promise(const std::string& target) {
  std::lock_guard lock(gPromisedMutex);
  gPromised.insert(target);
}

void Unpromise(const std::string& target) {
  if (target.empty()) return;
  std::lock_guard lock(gPromisedMutex);
  gPromised.erase(target);
}

bool InOutputFolder(const std::string& file, const std::string& folder) {
  if (folder.empty()) return false;
  std::error_code ec;
  const fs::path parent = fs::weakly_canonical(fs::path(file).parent_path(), ec);
  if (ec) return false;
  std::string_view spelled = folder;
  while (spelled.size() > 1 && spelled.back() == '/') spelled.remove_suffix(1);
  const fs::path home = fs::weakly_canonical(fs::path(spelled), ec);
  return !ec && parent == home && !fs::path(file).filename().empty();
}

// -1 for anything but a regular file (a link, a folder, nothing).
std::int64_t RegularFileSize(const std::string& path) {
  std::error_code ec;
  if (!fs::is_regular_file(fs::symlink_status(path, ec))) return -1;
  return GetFileSize64(path);
}

}  // namespace

TReelcastDownloader::TReelcastDownloader(Dispatcher& dispatcher, std::unique_ptr<TResolveEngine> engine,
                                         std::atomic<int>& counter)
    : TReelcastThread(dispatcher, counter), engine_(std::move(engine)), transfer_(engine_->MakeTransfer()) {
  // One gate for the whole job, handed down like its stop token: pausing
  // the job holds the resolution, its page fetches and the transfer.
  engine_->SetPauseGate(PauseGate());
  transfer_->SetPauseGate(PauseGate());
}

TReelcastDownloader::~TReelcastDownloader() {
  // The worker uses the engine and the transfer: stop and join it while they still exist.
  if (!Finished()) {
    engine_->Abort();
    transfer_->Abort();
  }
  StopAndJoin();
}

void TReelcastDownloader::Pause() {
  if (Finished()) return;
  {
    std::unique_lock lock(moveMutex_);
    if (moving_) {
      moveDone_.wait(lock, [this] { return !moving_; });
      lock.unlock();
      // Nothing after the move waits for this thread, so the join is short
      // and the end report is queued when Pause returns.
      Join();
      return;
    }
    // Under the lock: a move that has not begun sees the gate closed.
    pauseRequested_ = true;
    TReelcastThread::Pause();
  }
  transfer_->Pause();  // a capture's tool cannot wait at the gate: it is held
}

void TReelcastDownloader::Resume() {
  if (Finished()) return;
  {
    std::lock_guard lock(moveMutex_);
    pauseRequested_ = false;
  }
  TReelcastThread::Resume();
  transfer_->Resume();
}

void TReelcastDownloader::Stop() {
  TReelcastThread::Stop();
  engine_->Abort();
  transfer_->Abort();
}

void TReelcastDownloader::Done(const std::string& text, std::int64_t number) {
  if (!OnDone) return;
  Invoke([this, text, number] { OnDone(*this, text, number); });
}

TLoginAnswer TReelcastDownloader::Login(const TLoginRequest& request) {
  if (!OnAutorize) return {};
  auto answer = std::make_shared<TLoginAnswer>();
  Invoke([this, request, answer] { *answer = OnAutorize(*this, request); });
  return *answer;
}

void TReelcastDownloader::FetchError(TDownloaderErrorKind kind, std::int32_t code, const std::string& message) {
  if (kind == dekRequestFailed)
    Fail({code, TErrorKind::Server, "HTTP error code: " + std::to_string(code) + "\r\n" + message});
  else if (kind == dekTransferFailed || kind == dekCaptureFailed)
    Fail({code, TErrorKind::Network, message});
  else if (kind == 0)
    Fail({code, TErrorKind::Resolve, message});
}

bool TReelcastDownloader::Skipped() {
  if (!Settings || !Settings->TestingMode || !engine_->TestingSkip()) return false;
  EndWith(TJobStatus::Skip);
  Done({}, 0);
  return true;
}

void TReelcastDownloader::TestingReport() {
  if (video_->AllowTestingDownload)
    EndWithText("200 OK");
  else
    EndWithText(engine_->CheckURL(video_->Request.URL));
  SetStatus(skVideoURL, video_->Request.URL);
  Done({}, 0);
}

bool TReelcastDownloader::Reserve(const std::string& file) {
  ReservedFile = file;
  if (!OnReserve) return true;
  return Invoke([this, file] { OnReserve(*this, file); });
}

bool TReelcastDownloader::BeginMove() {
  std::unique_lock lock(moveMutex_);
  while (pauseRequested_) {
    lock.unlock();
    if (!WaitWhilePaused()) return false;
    lock.lock();
  }
  moving_ = true;
  return true;
}

void TReelcastDownloader::EndMove() {
  {
    std::lock_guard lock(moveMutex_);
    moving_ = false;
  }
  moveDone_.notify_all();
}

// An earlier run put the name on record and was killed (or stopped) before
// its end report: whatever the move got to, the outcome is finished here.
bool TReelcastDownloader::FinishInterruptedDelivery() {
  if (ReservedFile.empty()) return false;
  const std::string folder = Settings ? Settings->OutputDir : std::string();
  // The record is outside input too: a name elsewhere is no reservation of ours.
  if (!InOutputFolder(ReservedFile, folder)) {
    Reserve({});
    return false;
  }
  // A copy across file systems that was cut off: it never became the file.
  DeleteUnfinishedMoves(ReservedFile);
  const std::int64_t delivered = RegularFileSize(ReservedFile);
  if (delivered <= 0) return false;  // not moved yet: the delivery takes the name
  const std::int64_t partial = GetFileSize64(TempFile);
  if (partial > 0 && partial != delivered) {
    Reserve({});  // another file took the name meanwhile
    return false;
  }
  // The move went through: a rename leaves no partial (this run's temporary
  // file is a fresh, empty one); a copy killed before it deleted its source
  // leaves the partial beside a whole copy.
  if (partial > 0) DeleteFileIfExists(TempFile);
  DeletePartialValidators(TempFile);
  Done({}, delivered);  // downloaded, as a finished transfer would say
  EndWith(TJobStatus::OK, ReservedFile);
  return true;
}

std::string TReelcastDownloader::MoveUnderReservedName(const std::string& folder, const std::string& name,
                                                       const std::string& extension, TError& failure) {
  // Another file may take a name between its reservation and the move (the
  // move never replaces it): then the next free name is reserved. Bounded, so
  // a folder that refuses every name cannot hold the job for ever.
  constexpr int kMaxAttempts = 100;
  for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
    std::string target = ReservedFile;
    if (target.empty()) {
      target = PromiseFreeName(folder, name, extension);
      if (target.empty() || !Reserve(target)) {
        Unpromise(target);
        return {};
      }
    } else {
      Promise(target);
    }
    DeleteUnfinishedMoves(target);
    if (!BeginMove()) {
      Unpromise(target);
      return {};
    }
    const auto moved = platform::MoveFileNoReplace(TempFile, target, &failure);
    EndMove();
    Unpromise(target);
    if (moved == platform::TMoveResult::Moved) return target;
    if (moved == platform::TMoveResult::Failed) return {};
    ReservedFile.clear();  // taken: the next reservation replaces it on record
  }
  return {};
}

void TReelcastDownloader::Deliver() {
  const std::string unknown = Text(kUnknownKey);
  const std::string name = !UserTitle.empty() && UserTitle != unknown ? UserTitle : video_->Title;
  const std::string folder = Settings ? Settings->OutputDir : std::string();
  std::string destination;
  std::string extension = ".flv";
  TError failure;
  try {
    ForceFolder(folder);
    // A rename on one file system, a kernel copy across two; either way the
    // name is put on record first, and the move never replaces a file. The
    // extension says what the file holds, so it is read before the move.
    extension = DeliveredExtension(TempFile, contentType_);
    destination = MoveUnderReservedName(folder, name, extension, failure);
  } catch (const EFolderError&) {
  }
  if (!destination.empty()) {
    DeletePartialValidators(TempFile);
    EndWith(TJobStatus::OK, destination);
    return;
  }
  if (StopToken().stop_requested()) return;  // stopped before the move: the partial and the name stay on record
  destination = IncludeTrailingDelimiter(folder) + ReplaceForbiddenChars(name, '_') + extension;
  Fail({0, TErrorKind::File, LangFormat(Text("cSErrorMoveFailed"), destination)});
}

void TReelcastDownloader::DoWork(std::stop_token stop) {
  engine_->SetSettings(Settings);
  engine_->Reset(stop);
  engine_->SetURL(URL);
  video_.reset();
  TResolveEvents events;
  events.OnStatus = [this](const std::string& text) { SetStatus(skMessage, text); };
  events.OnError = [this](const std::string& text) { Fail({0, TErrorKind::Resolve, text}); };
  events.OnAutorize = [this](const TLoginRequest& request) { return Login(request); };
  events.OnDownloaderError = [this](TDownloaderErrorKind kind, std::int32_t code, const std::string& message) {
    FetchError(kind, code, message);
  };
  engine_->SetEvents(std::move(events));

  if (MoveToOutput && !(Settings && Settings->TestingMode) && FinishInterruptedDelivery()) return;
  if (!WaitWhilePaused() || !engine_->FindService() || stop.stop_requested()) return;
  if (Skipped()) return;
  if (!WaitWhilePaused()) return;
  video_ = engine_->Resolve();
  if (!video_ || stop.stop_requested()) return;
  if (Skipped()) return;
  SetStatus(skTitle, video_->Title);
  SetState(TJobStatus::Downloading);
  if (!WaitWhilePaused()) return;

  if (!DownloadVideo(stop)) {
    // The transfer reported its own reason, if it had one.
    if (!stop.stop_requested()) FailUnlessExplained();
    return;
  }
  if (Settings && Settings->TestingMode)
    TestingReport();
  else if (MoveToOutput)
    Deliver();
  else
    EndWith(TJobStatus::Queued);  // for its conversion
}

bool TReelcastDownloader::DownloadVideo(std::stop_token stop) {
  // Testing mode only probes the address, unless the definition allows more.
  if (Settings && Settings->TestingMode && !video_->AllowTestingDownload) return true;
  if (!MoveToOutput && ConverterReadsAddress(URL)) {
    // The converter reads the address itself; the job only needs a file to hand on.
    std::ofstream(TempFile, std::ios::binary | std::ios::trunc);
    Done({}, 0);
    return true;
  }
  // The scheduler reserves a fresh temporary name as an empty file: only a
  // file with bytes in it is a download to resume.
  const bool resume = video_->ResumeAllowed && GetFileSize64(TempFile) > 0;
  TTransferEvents events;
  events.OnStatus = [this](const std::string& text) { SetStatus(skMessage, text); };
  events.OnRetry = [this](const std::string& text) { SetStatus(skRetry, text); };
  events.OnProgress = [this](const TDownloadProgress& p) {
    ReportProgress(
        {p.ContentType, p.Total, p.Downloaded, static_cast<std::int32_t>(p.Elapsed), p.TimeLeft, p.Percent, p.Speed});
  };
  events.OnFileDone = [this](const std::string& contentType, std::int64_t length) {
    contentType_ = contentType;
    Done(contentType, length);
  };
  events.OnError = [this](TDownloaderErrorKind kind, std::int32_t code, const std::string& message) {
    FetchError(kind, code, message);
  };
  if (!transfer_->Download(*video_, TempFile, resume, std::move(stop), events)) return false;
  if (auto why = NotAVideo(*video_, TempFile, contentType_)) {
    Fail(std::move(*why));
    return false;
  }
  return true;
}

// --- conversion job -------------------------------------------------------

TReelcastConverter::TReelcastConverter(Dispatcher& dispatcher, std::unique_ptr<TConvertEngine> engine,
                                       std::atomic<int>& counter)
    : TReelcastThread(dispatcher, counter), engine_(std::move(engine)) {}

TReelcastConverter::~TReelcastConverter() {
  if (!Finished()) engine_->Stop();
  StopAndJoin();
}

void TReelcastConverter::Pause() {
  if (Finished()) return;
  TReelcastThread::Pause();
  engine_->Pause();  // the tool is held after its worker
}

void TReelcastConverter::Resume() {
  if (Finished()) return;
  TReelcastThread::Resume();
  SetState(TJobStatus::Converting);
  engine_->Resume();
}

void TReelcastConverter::Stop() {
  TReelcastThread::Stop();
  engine_->Stop();
}

void TReelcastConverter::DoWork(std::stop_token stop) {
  engine_->SetPriority(Settings ? Settings->ConverterPriority : 0);
  engine_->SetOnProgress([this](double position, double duration) {
    if (duration == 0) return;
    TProgressData data;
    data.Percent = static_cast<std::uint8_t>(std::clamp(std::lround(position * 100 / duration), 0L, 100L));
    ReportProgress(data);
  });
  engine_->SetOnFinished([this] {
    TProgressData data;
    data.Percent = 100;
    ReportProgress(data);
    if (OnDone) Invoke([this] { OnDone(*this); });
  });
  engine_->SetSourceFile(InputFile);
  engine_->SetOutputFolder(OutputFolder);
  engine_->SetExtension(Extension);
  engine_->SetTitle(Title);

  SetState(TJobStatus::Converting);
  if (!WaitWhilePaused()) return;
  bool ok = false;
  std::string reason;
  try {
    ok = engine_->Encode(stop);
  } catch (const std::exception& e) {
    reason = e.what();
  }
  if (IsAborted()) return;
  if (ok) {
    EndWith(TJobStatus::OK, engine_->OutputFile());
    return;
  }
  Fail({0, TErrorKind::Convert, Text("cSEncodingFailed") + "\r\n" + engine_->LastOutputLine() + "\r\n" + reason});
}

}  // namespace pelk
