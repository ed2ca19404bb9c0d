#pragma once
// The video of a resolved link as a value, and its transfer into a job's
// partial file. The resolution engine (services/engine.h) gives the value; the
// job's thread hands it to a transfer, which takes the downloader the protocol
// asks for (HTTP, or the stream capture registered by the front end), and
// reads and writes the partial's validators (download/partial_download.h)
// itself: nothing above it carries them.
//
// Threads: Download runs on the job's thread and raises every event there.
// Pause, Resume and Abort may come from any other thread, before, during or
// after a Download: a pause before the transfer began holds it from its start.
#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include "core/url.h"
#include "download/downloader.h"
#include "download/request.h"

namespace pelk {

class DebugSink;

struct TResolvedVideo {
  TRequest Request;  // the address and the definition's request options
  // The cookies of the pages fetched while resolving, one cookie-jar line each.
  std::vector<std::string> Cookies;
  bool ResumeAllowed = true;  // false: a partial is never resumed ("DisableResume")
  // The downloader's protocol: the definition's forced one, else the address's.
  TURLProtocol Protocol = upUnknown;
  bool ProtocolForced = false;
  std::string Title;
  // Testing mode: the definition lets this video be downloaded, not only probed.
  bool AllowTestingDownload = false;
  // The address is the link the user gave itself, not one a page named: only
  // then may a "file:" address be read from the local disk.
  bool UserLink = false;
};

struct TTransferEvents {
  std::function<void(const std::string& text)> OnStatus;  // a line for the status bar
  // A transient failure: the transfer waits and tries again ("Retrying in 4 s
  // (2 of 5)"). Raised before the wait; without a handler it goes to OnStatus.
  std::function<void(const std::string& text)> OnRetry;
  std::function<void(const TDownloadProgress& progress)> OnProgress;
  // The file is complete; raised just before Download returns true.
  std::function<void(const std::string& contentType, std::int64_t contentLength)> OnFileDone;
  // As TDownloader's OnError; kind 0 when the transfer failed without a
  // downloader's report (no downloader serves the protocol, the tool cannot run).
  std::function<void(TDownloaderErrorKind kind, std::int32_t code, const std::string& message)> OnError;
};

class TVideoTransfer {
 public:
  virtual ~TVideoTransfer() = default;
  // Downloads `video` into the file at `path`. With `resume` the bytes already
  // there are kept and the rest is asked for, with the validators kept beside
  // the partial as If-Range; without it those validators go. True only when
  // the file is complete. Errors never escape: they go to OnError.
  virtual bool Download(const TResolvedVideo& video, const std::string& path, bool resume, std::stop_token stop,
                        const TTransferEvents& events) = 0;
  // Before a Download: the job's pause gate, which an HTTP transfer waits at
  // (then Pause and Resume need not reach it).
  virtual void SetPauseGate(std::shared_ptr<TPauseGate> /*gate*/) {}
  // Any thread. Abort stays in force: a later Download fails at once. Pause
  // holds what cannot wait at the gate (a capture's child process).
  virtual void Pause() = 0;
  virtual void Resume() = 0;
  virtual void Abort() = 0;
};

// The program's transfer. `trace`: where the HTTP transfer's debug lines go
// besides the process-wide log; null for none.
std::unique_ptr<TVideoTransfer> MakeVideoTransfer(std::shared_ptr<DebugSink> trace = nullptr);

// The text of a transfer that no downloader serves.
std::string DownloadFailedText();

}  // namespace pelk
