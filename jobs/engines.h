#pragma once
// What the job threads need of the engines below them, and nothing more: the
// resolution engine (a link becomes a TResolvedVideo value) and the video's
// transfer for a download job, the converter driver for a conversion job. The real engines are adapted to
// these; tests drive the threads with small fakes.
//
// Threads: an engine object belongs to one job thread. Every call runs on that
// worker thread, except Abort, Pause, Resume and Stop, which the main thread
// calls while the worker is inside a long call. Events are raised on the
// worker thread (the converter's progress may come from its reader thread).
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/settings.h"
#include "download/downloader.h"
#include "download/request.h"
#include "download/video_transfer.h"

namespace pelk {

// A site login the engine asks for; filled in by the main thread.
struct TLoginRequest {
  std::string Website;          // the website's display name
  bool PreviousFailed = false;  // the last attempt was refused
  std::string SiteURL;          // the definition's "URL" text
  std::string Host;             // the host of the page address being resolved
};
struct TLoginAnswer {
  bool Accepted = false;
  std::string UserName;
  std::string Password;
};

struct TResolveEvents {
  std::function<void(const std::string& text)> OnStatus;  // a line for the status bar
  std::function<void(const std::string& text)> OnError;   // the job failed; text for the user
  // Asked when no provider of the engine's credentials chain answered: the
  // front end's own question (the window's dialog).
  std::function<TLoginAnswer(const TLoginRequest& request)> OnAutorize;
  // Errors of the page downloader (fetches while resolving).
  std::function<void(TDownloaderErrorKind kind, std::int32_t code, const std::string& message)> OnDownloaderError;
};

class TResolveEngine {
 public:
  virtual ~TResolveEngine() = default;
  // Prepares a new job; `stop` is the job's one stop token, which reaches
  // every fetch, script call and transfer the engine makes.
  virtual void Reset(std::stop_token stop) = 0;
  // Main thread, before the job starts: the job's one pause gate, which the
  // resolution and its page fetches wait at.
  virtual void SetPauseGate(std::shared_ptr<TPauseGate> /*gate*/) {}
  // The settings snapshot the job started with; the engine decides by it.
  virtual void SetSettings(std::shared_ptr<const TRunningSettings> /*settings*/) {}
  virtual void SetURL(std::string_view url) = 0;
  virtual void SetEvents(TResolveEvents events) = 0;
  // False when no definition fits (the error went out through OnError).
  virtual bool FindService() = 0;
  // The link's video; nullopt when the resolution failed (the error went out
  // through OnError or OnDownloaderError) or was aborted.
  virtual std::optional<TResolvedVideo> Resolve() = 0;
  // Testing mode: the definition found asks to skip the link.
  virtual bool TestingSkip() const = 0;
  // Testing mode: a HEAD request for `url` through the page downloader; the
  // response code in decimal, or the reason the request failed.
  virtual std::string CheckURL(const std::string& url) = 0;
  // Main thread, once, as the job thread is made: the transfer that downloads
  // this job's video. The job thread owns it and calls its Pause, Resume and
  // Abort beside the engine's.
  virtual std::unique_ptr<TVideoTransfer> MakeTransfer() = 0;
  // Main thread, while the worker runs. Resume also comes once as the job
  // starts, before the engine has done anything: it must be harmless then.
  virtual void Abort() = 0;
  virtual void Pause() = 0;
  virtual void Resume() = 0;
};

// The ordinary failure of a conversion: its message goes into the job's error.
class EConvertError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TConvertEngine {
 public:
  virtual ~TConvertEngine() = default;
  virtual void SetPriority(std::int32_t priority) = 0;  // -2 low .. 3 real time
  // position and duration in seconds; any thread.
  virtual void SetOnProgress(std::function<void(double position, double duration)> handler) = 0;
  // Raised inside Encode on the worker thread when the output is complete.
  virtual void SetOnFinished(std::function<void()> handler) = 0;
  virtual void SetSourceFile(const std::string& path) = 0;
  virtual void SetOutputFolder(const std::string& folder) = 0;
  virtual void SetExtension(const std::string& extension) = 0;
  virtual void SetTitle(const std::string& title) = 0;
  virtual void AddArg(const std::string& name, const std::string& value) = 0;
  // True on success; may raise (EConvertError for the ordinary failures).
  virtual bool Encode(std::stop_token stop) = 0;
  virtual std::string LastOutputLine() const = 0;
  virtual std::string OutputFile() const = 0;
  // Main thread, while the worker runs; Resume comes once at the start too.
  virtual void Pause() = 0;
  virtual void Resume() = 0;
  virtual void Stop() = 0;
};

// Makes one engine per job thread; the thread owns it. Main thread. A null
// engine (say, no converter tool) leaves the job waiting.
class TJobEngineFactory {
 public:
  virtual ~TJobEngineFactory() = default;
  virtual std::unique_ptr<TResolveEngine> MakeResolveEngine() = 0;
  virtual std::unique_ptr<TConvertEngine> MakeConvertEngine() = 0;
};

}  // namespace pelk
