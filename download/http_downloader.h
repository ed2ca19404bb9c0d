#pragma once
// The HTTP/HTTPS downloader: one libcurl easy handle for the object's whole
// life, HTTP/1.1, redirects (at most 15, http and https only), a cookie store
// that can be copied, the proxy of its settings snapshot, TLS 1.2 or newer with
// peer and host verified, "Accept-Encoding: identity".
//
// Every transfer is built from a request value (download/request.h). The
// setters below are the thin layer the engine uses: SetURL, SetReferer,
// SetCustomHeaders, SetAccept and SetUserAgent give the defaults of the
// following requests; PostQuery, the resume range and the partial's
// validators belong to one request only and are gone after it.
//
// Threads: as TDownloader. The settings and the trace are the snapshot taken
// when the object was made; a change of the process-wide settings later does
// not reach it. Cancel and a requested stop only set a flag: the transfer's own
// thread raises OnError kind 2 and then the aborted request's kind 1, so all
// events of one object arrive on one thread.
#include <array>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/debug_log.h"
#include "core/settings.h"
#include "download/downloader.h"
#include "download/request.h"

namespace pelk {

// Default User-Agent values; a blank SetUserAgent picks one at random.
extern const std::array<std::string_view, 23> BrowserUserAgents;

// The request a definition's options describe; the one place they become a
// request value. Headers: one per line with any line break; lines that are not
// "Name: value" or could smuggle another header are dropped. A blank accept
// list takes kDefaultAcceptTypes; a blank agent takes `fallbackAgent`, else one
// of BrowserUserAgents at random. A body makes it a POST. A referer, accept
// list or agent with a line break counts as blank.
TRequest MakeRequest(const TRequestOptions& options, std::string_view fallbackAgent = {});

// What a downloader takes from its surroundings when it is made.
struct TDownloaderContext {
  std::shared_ptr<const TRunningSettings> Settings;  // null: the process-wide snapshot of that moment
  std::shared_ptr<DebugSink> Trace;                  // null: no trace
  // The process-wide settings and the debug log's sink (when active) of this moment.
  static TDownloaderContext Current();
};

// Why the last request of a downloader failed, for a caller that decides
// whether to try again.
struct TTransferFailure {
  std::int32_t Status = 0;  // the HTTP status of the answer; 0 when none came
  // Worth another try: the connection closed early or was reset, a time-out,
  // a name-resolution failure, or 408, 429, 500, 502, 503, 504. A TLS failure,
  // another 4xx or a changed file is not.
  bool Transient = false;
  std::int32_t RetryAfterSeconds = -1;  // the answer's Retry-After; -1 when none
  std::string Server;                   // "host:port" of the address that answered (after redirects)
};

// What a file request's answer shows before its first byte is kept.
struct TAnswerFacts {
  std::int32_t Status = 0;  // 200 or 206
  std::int64_t From = 0;    // where this answer's body starts in the file
  std::int64_t Total = 0;   // bytes of the whole file; 0 when not announced
  bool AcceptsRanges = false;  // a 206, or "Accept-Ranges: bytes"
  TValidators Validators;      // ETag, Last-Modified and Total of the answer
  std::string ContentType;
};

struct TRangeHandle;  // download/internal/http_fields.h

// The address with any "user:password@" masked, for messages and logs. The
// request itself is the only place the user-info goes.
std::string MaskURLUserInfo(std::string_view url);

class THTTPDownloader final : public TDownloader {
 public:
  THTTPDownloader();  // with TDownloaderContext::Current()
  explicit THTTPDownloader(TDownloaderContext context);
  ~THTTPDownloader() override;

  // Request body (8-bit bytes) of the next request only: when non-empty it is
  // a POST with "application/x-www-form-urlencoded". Taken (and emptied) by
  // the request that sends it.
  std::string PostQuery;

  std::string GetURL() const override;
  void SetURL(std::string_view url) override;
  std::string GetFileName() const override;
  void SetFileName(std::string_view path) override;
  TProgressEvent GetOnProgress() const override;
  void SetOnProgress(TProgressEvent handler) override;
  TFileDoneEvent GetOnFileDone() const override;
  void SetOnFileDone(TFileDoneEvent handler) override;
  bool IsBusy() const override;
  bool IsStreamCapture() const override { return false; }
  bool Capture() override { return false; }
  void Reset() override;
  void Cancel() override;
  void Pause() override;
  void Resume() override;
  // With resumeIfExists the request carries the partial's validators (see
  // SetPartialValidators) as If-Range, and refuses a web page in answer.
  bool Download(bool resumeIfExists) override;
  bool DownloadToStrings(std::vector<std::string>& lines, int codePage) override;
  // The Content-Type of the last answer DownloadToStrings read; empty when
  // none came.
  std::string PageContentType() const;
  // Whether that answer was larger than any page may be (MaxPageBytes).
  bool PageTooLarge() const;

  // Any thread, before or during a transfer: one more way to cancel it, the
  // stop token of the unit of work this downloader serves.
  void SetStopToken(std::stop_token stop) override;
  bool SetPauseGate(std::shared_ptr<TPauseGate> gate) override;

  void SetReferer(std::string_view referer);
  // One header per line ("Name: value"), lines separated by CR LF. Lines that
  // are not of that form, or hold a NUL, are dropped: they could smuggle
  // further headers or requests.
  void SetCustomHeaders(std::string_view text);
  std::string GetAccept() const;
  void SetAccept(std::string_view accept);  // default "text/html, */*"
  std::string GetUserAgent() const;
  // Blank (after trimming): one of BrowserUserAgents at random; else the text unchanged.
  void SetUserAgent(std::string_view agent);
  // Where the trace goes from the next request on; null: nowhere.
  void SetTraceSink(std::shared_ptr<DebugSink> sink);
  // Replaces this object's cookies with a copy of the other's. Both objects
  // must be idle and owned by the calling thread.
  void CopyCookiesFrom(const THTTPDownloader& other);
  // The cookie store as values (one cookie-jar line each) and back: the
  // cookies of the pages a resolution fetched go on to the video's transfer.
  // Idle objects only; SetCookies replaces every cookie.
  std::vector<std::string> Cookies() const;
  void SetCookies(const std::vector<std::string>& cookies);
  // The defaults of the following requests, body included (as PostQuery).
  void SetNextRequest(const TRequest& request);
  // The whole body into `buffer` (capped by MaxPageBytes). No progress events.
  bool DownloadToMemory(std::string& buffer);
  // HEAD request: the status code in decimal, or the error's message. No events.
  // `contentType`, when given, receives the answer's Content-Type (empty when none came).
  std::string CheckURL(std::string_view url, std::string* contentType = nullptr);

  // The request the setters describe for the next transfer.
  TRequest NextRequest() const;
  // The partial file's validators for the next Download with resume only.
  void SetPartialValidators(TValidators validators);
  // Runs `request` into the file at `path` (the file-name setting is not
  // used). request.RangeFrom >= 0 resumes from the file's actual size. A
  // restart (the server sent a whole or another file, or the partial is larger
  // than the remote file) goes into a fresh temporary file; the partial stays
  // until the new body has passed its size or completed.
  bool DownloadFile(TRequest request, const std::string& path);
  bool DownloadToMemory(TRequest request, std::string& buffer);

  // On the transfer's thread, before the first body byte of an accepted answer
  // is written: what identifies the file now being written, for the caller to
  // keep with the partial.
  std::function<void(const TValidators&)> OnValidators;
  // Why the last DownloadFile started over from byte 0; empty when it did not.
  std::string RestartReason() const;
  // The owner's thread, after a request that returned false.
  TTransferFailure LastFailure() const;

  // On the transfer's thread, when a file request's 200 or 206 answer is
  // accepted and before anything of it touches the file (not for the answer
  // of a start-over): false leaves the answer unread. DownloadFile then
  // returns false without an error event and HandedOver() is true.
  std::function<bool(const TAnswerFacts&)> OnAnswer;
  bool HandedOver() const;
  // For the segmented transfer (download/): a new handle that sends
  // `request` as this object would, its cookies included. Idle objects only.
  std::unique_ptr<TRangeHandle> MakeRangeHandle(const TRequest& request) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace pelk
