#pragma once
// The one interface every network transfer goes through: page fetches of the
// resolution engine, the video file of a job, the definition update.
//
// Threads: a transfer (`Download`, `DownloadToStrings`) runs synchronously on
// the caller's thread and raises all its events there. `Cancel`, `Pause` and
// `Resume` may be called from any other thread while it runs; `Cancel` only
// sets the flag (and opens the pause gate): the transfer's thread then raises
// `OnError` kind `dekCancelled`, followed by the aborted request's kind 1.
// Every other call belongs to the thread that owns the object.
#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/worker.h"

namespace pelk {

enum TDownloaderErrorKind : std::uint8_t {
  dekRequestFailed = 1,  // code: HTTP status, else the system error number, else 0
  dekCancelled = 2,      // code 0, empty message
  // A video transfer that failed without an HTTP error status (the connection
  // failed, broke off or fell silent, the answer was unusable, the file could
  // not be written): the message says what happened; code: the system error
  // number, else 0. Raised by TVideoTransfer in place of kind 1.
  dekTransferFailed = 3,
  dekCaptureFailed = 4,  // a stream capture failed; message = the converter's last line
};

class TDownloader;

// One progress report. Sizes are 64-bit: files above 4 GiB are common.
struct TDownloadProgress {
  std::string ContentType;
  std::int64_t Total = 0;       // bytes of the whole file (resume offset included)
  std::int64_t Downloaded = 0;  // bytes of the file present so far
  std::uint32_t Elapsed = 0;    // whole seconds since the response body began
  std::int32_t TimeLeft = 0;    // seconds, from the bytes still to come
  std::uint8_t Percent = 0;     // 0..100
  float Speed = 0;              // KB per second
};

using TProgressEvent = std::function<void(TDownloader& sender, const TDownloadProgress& progress)>;
// contentLength: the announced Content-Length, or the body bytes received when
// the response announced none.
using TFileDoneEvent =
    std::function<void(TDownloader& sender, const std::string& contentType, std::int64_t contentLength)>;
using TErrorEvent =
    std::function<void(TDownloader& sender, TDownloaderErrorKind kind, std::int32_t code, const std::string& message)>;

class TDownloader {
 public:
  virtual ~TDownloader() = default;
  TDownloader(const TDownloader&) = delete;
  TDownloader& operator=(const TDownloader&) = delete;

  // Assigned directly by the owner; raised when a transfer fails or is cancelled.
  TErrorEvent OnError;

  virtual std::string GetURL() const = 0;
  virtual void SetURL(std::string_view url) = 0;
  virtual std::string GetFileName() const = 0;
  virtual void SetFileName(std::string_view path) = 0;
  virtual TProgressEvent GetOnProgress() const = 0;
  virtual void SetOnProgress(TProgressEvent handler) = 0;
  virtual TFileDoneEvent GetOnFileDone() const = 0;
  virtual void SetOnFileDone(TFileDoneEvent handler) = 0;

  // Any thread: true exactly while a request runs.
  virtual bool IsBusy() const = 0;
  virtual bool IsStreamCapture() const = 0;
  virtual bool Capture() = 0;

  // Any thread: the stop token of the unit of work; a requested stop cancels
  // the transfer as Cancel does. A downloader without a cancellable transfer
  // ignores it.
  virtual void SetStopToken(std::stop_token) {}
  // Any thread, before a transfer: the pause gate of the unit of work, which
  // the transfer then waits at as it waits for Pause. False from a downloader
  // that cannot wait there (a child process is held by Pause instead).
  virtual bool SetPauseGate(std::shared_ptr<TPauseGate>) { return false; }
  // A "file:" address reads the local disk: allowed only for a link the user
  // gave (typed, dropped, in a batch), never for an address a web page named.
  // Downloaders that never read local files ignore it.
  virtual void SetAllowLocalFiles(bool) {}

  // Prepares the object for a new transfer (clears cancel, range and cookies).
  virtual void Reset() = 0;
  // Any thread. Cancel stays in force until Reset: later transfers return false
  // (the first of them reports kind 2 when no transfer was running).
  virtual void Cancel() = 0;
  virtual void Pause() = 0;
  virtual void Resume() = 0;

  // Downloads the URL into the file. With resumeIfExists and an existing file
  // of N bytes it asks for "bytes=N-" and appends a matching 206 answer; a 200
  // answer rewrites the file from empty. Returns true only when the transfer
  // completed; OnFileDone is raised just before that for a 200 or 206 answer.
  virtual bool Download(bool resumeIfExists) = 0;
  // Fetches the URL as text lines. codePage: -1 none, 65001 UTF-8, 1252
  // Windows-1252; the response's charset and UTF-8 are tried after it.
  virtual bool DownloadToStrings(std::vector<std::string>& lines, int codePage) = 0;

 protected:
  TDownloader() = default;
};

// Factories. The caller owns the result; null when no downloader serves the
// protocol (TURLProtocol code). Any thread.
std::unique_ptr<TDownloader> GetDownloaderInstanceForProtocol(std::uint8_t protocol);
std::unique_ptr<TDownloader> GetDownloaderInstanceForURL(std::string_view url);

// The factory's hook for downloaders that live in other folders (stream
// capture through the converter tool, in convert/). Asked first, with the
// protocol code and the address (empty when only the protocol is known); a
// null answer leaves the address to the HTTP downloader. Set once at start-up
// by the front end, before any job runs; null removes it.
using TDownloaderMaker = std::function<std::unique_ptr<TDownloader>(std::uint8_t protocol, std::string_view url)>;
void SetDownloaderMaker(TDownloaderMaker maker);

}  // namespace pelk
