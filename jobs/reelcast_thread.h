#pragma once
// Job threads: a download job (resolve the page, download the video, deliver
// it when it will not be converted) and a conversion job, each on the worker
// base, each owning its engine.
//
// Every state, title and progress value goes to the main thread as a report;
// a thread never touches the job list. State, done and login reports wait
// until the main thread has handled them, so the scheduler sees each change
// before the worker goes on; progress reports are queued, one per change of
// percent. How the job ended (its final state, its error, the delivered file)
// comes once, in the end report.
//
// Threads: construct, set the events and inputs, then Resume (which starts the
// worker), Pause, Resume, Stop, Abort and destroy on the main thread. Events
// run on the main thread. OnTerminate comes last, after the live counter given
// at construction has dropped; the owner destroys the thread after it (not
// inside it), which joins the worker.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/error.h"
#include "core/settings.h"
#include "core/worker.h"
#include "jobs/engines.h"
#include "jobs/job_record.h"

namespace pelk {

enum TStatusKind : std::uint8_t {
  skMessage = 0,   // a line for the status bar
  skTitle = 3,     // the resolved title (used only while the job is untitled)
  skVideoURL = 4,  // testing mode: the resolved address
  skRetry = 5,     // a transient failure: the transfer waits, then tries again ("Retrying in 4 s (2 of 5)")
};

// How a job ended. Status None: the job has no final word (it was stopped
// without being aborted); the row keeps what it shows. Queued: a download
// whose file waits for its conversion.
struct TJobEnd {
  TJobStatus Status = TJobStatus::None;
  std::string StatusText;  // with Testing: testing mode's answer ("200 OK")
  TError Error;            // set when the job failed; the row's Error text is its Message
  std::string File;        // the delivered or converted file
};

struct TProgressData {
  std::string Text;              // the content type the downloader reports
  std::int64_t FileSize = 0;     // total bytes; 0 when unknown
  std::int64_t Downloaded = 0;   // bytes present so far
  std::int32_t Elapsed = 0;      // seconds since the transfer began
  std::int32_t SecondsLeft = 0;  // estimated
  std::uint8_t Percent = 0;      // 0..100
  float Speed = 0;               // KB per second
};

class TReelcastThread : public TWorker {
 public:
  using TStatusEvent = std::function<void(TReelcastThread& sender, TStatusKind kind, const std::string& text)>;
  using TStateEvent = std::function<void(TReelcastThread& sender, TJobStatus status)>;
  using TProgressEvent = std::function<void(TReelcastThread& sender, const TProgressData& progress)>;
  using TEndEvent = std::function<void(TReelcastThread& sender, const TJobEnd& end)>;

  ~TReelcastThread() override;

  TJobId Node = 0;  // the job the reports belong to
  TStatusEvent OnStatus;
  // The job's passing states: Downloading, Converting, Paused, Terminating.
  TStateEvent OnState;
  TProgressEvent OnProgress;
  TEndEvent OnTerminate;
  // Snapshots taken when the job starts; the job keeps them to its end.
  std::shared_ptr<const TRunningSettings> Settings;
  TLangLookup Lang;

  bool IsAborted() const { return aborted_; }
  bool IsRunning() const { return running_; }

  // Main thread. A call after the job's work ended changes nothing.
  virtual void Pause();
  // Also the first start.
  virtual void Resume();
  virtual void Stop();
  // Stopped by the user: reports Terminating now and ends Terminated.
  void Abort();

  // Worker thread (the main thread runs it directly). Waits for the handler.
  void SetStatus(TStatusKind kind, const std::string& text);
  void SetState(TJobStatus status);
  // Any thread. Queued, and only when the percent (clamped to 0..100) changed.
  void ReportProgress(const TProgressData& progress);

 protected:
  // `counter` counts the owner's live threads of this kind, from construction
  // to just before OnTerminate (or to destruction, without an end report); it
  // must live until then, not necessarily as long as the thread object.
  TReelcastThread(Dispatcher& dispatcher, std::atomic<int>& counter);
  // Worker thread. The job step.
  virtual void DoWork(std::stop_token stop) = 0;
  std::string Text(std::string_view key) const { return Lang ? Lang(key) : std::string(); }
  // Worker thread. What the end report will say; the last word wins, as the
  // job's reports overwrote each other on the row.
  void EndWith(TJobStatus status, std::string file = {});
  void EndWithText(std::string text);
  void Fail(TError error);
  // Worker thread. The transfer broke off: Error, with the reason it gave if any.
  void FailUnlessExplained();

 private:
  void Execute(std::stop_token stop) final;
  void ReportFailure(const std::string& message) final;
  void Ended() final;
  void Uncount();

  std::atomic<int>& counter_;
  bool counted_ = true;
  // Written by the worker, read by Ended on the main thread once the body has
  // returned (the dispatcher's queue orders the two).
  TJobEnd end_;
  std::atomic<int> lastPercent_{0};
  std::atomic<bool> aborted_{false};
  std::atomic<bool> running_{false};
};

class TReelcastDownloader final : public TReelcastThread {
 public:
  using TDoneEvent = std::function<void(TReelcastThread& sender, const std::string& text, std::int64_t number)>;
  using TAutorizeEvent = std::function<TLoginAnswer(TReelcastThread& sender, const TLoginRequest& request)>;
  // The output name a delivery reserves, before its file moves there (empty:
  // the reservation is given up). The handler must put it on record before it
  // returns: the worker waits for it.
  using TReserveEvent = std::function<void(TReelcastThread& sender, const std::string& file)>;

  TReelcastDownloader(Dispatcher& dispatcher, std::unique_ptr<TResolveEngine> engine, std::atomic<int>& counter);
  ~TReelcastDownloader() override;

  std::string URL;            // the job's Link
  std::string TempFile;       // the job's TempFilePath; always set before the start
  bool MoveToOutput = false;  // not converted: this thread delivers the file
  std::string UserTitle;      // the job's Name at the start
  // The job's ReservedFile at the start: an earlier run's delivery that a kill
  // or a pause cut short is finished under this name.
  std::string ReservedFile;
  TDoneEvent OnDone;
  TAutorizeEvent OnAutorize;
  TReserveEvent OnReserve;

  // A pause that comes while the file moves into the output folder waits until
  // it is there (a rename, or a copy that cannot stop half-way) and the job has
  // ended: the job ends delivered, never "Paused" with its file already moved.
  void Pause() override;
  void Resume() override;
  void Stop() override;

 private:
  void DoWork(std::stop_token stop) override;
  void Done(const std::string& text, std::int64_t number);
  TLoginAnswer Login(const TLoginRequest& request);
  void FetchError(TDownloaderErrorKind kind, std::int32_t code, const std::string& message);
  bool Skipped();
  bool DownloadVideo(std::stop_token stop);
  void TestingReport();
  void Deliver();
  bool FinishInterruptedDelivery();
  std::string MoveUnderReservedName(const std::string& folder, const std::string& name, const std::string& extension,
                                    TError& failure);
  bool Reserve(const std::string& file);
  bool BeginMove();
  void EndMove();

  std::unique_ptr<TResolveEngine> engine_;
  // A pause and the move into the output folder exclude each other: a pause
  // that comes first holds the move; one that comes during it waits for it.
  std::mutex moveMutex_;
  std::condition_variable moveDone_;
  bool moving_ = false;
  bool pauseRequested_ = false;
  std::unique_ptr<TVideoTransfer> transfer_;  // made with the thread: Pause may come before the worker runs
  std::optional<TResolvedVideo> video_;       // worker thread only
  std::string contentType_;                   // of the finished transfer; worker thread only
};

class TReelcastConverter final : public TReelcastThread {
 public:
  using TDoneEvent = std::function<void(TReelcastThread& sender)>;

  TReelcastConverter(Dispatcher& dispatcher, std::unique_ptr<TConvertEngine> engine, std::atomic<int>& counter);
  ~TReelcastConverter() override;

  std::string InputFile;
  std::string OutputFolder;
  std::string Title;
  std::string Extension;  // of the chosen format
  TDoneEvent OnDone;      // the tool finished; the end report names the file

  // Main thread, before the start: one parameter of the chosen format.
  void AddArg(const std::string& name, const std::string& value) { engine_->AddArg(name, value); }
  // Main thread, once the worker has finished: the converted file.
  std::string OutputFile() const { return engine_->OutputFile(); }

  void Pause() override;
  void Resume() override;
  void Stop() override;

 private:
  void DoWork(std::stop_token stop) override;

  std::unique_ptr<TConvertEngine> engine_;
};

}  // namespace pelk
