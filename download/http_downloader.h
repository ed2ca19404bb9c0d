#pragma once
// The HTTP/HTTPS downloader: one libcurl easy handle for the object's whole
// life, HTTP/1.1, redirects (at most 15, http and https only), a cookie store
// that can be copied, the proxy of the running settings, TLS 1.2 or newer with
// peer and host verified.
//
// Threads: as TDownloader. The settings snapshot (proxy, time-outs, page cap,
// CA file) is taken once at the start of each request.
#include <array>
#include <memory>
#include <string>
#include <string_view>

#include "download/downloader.h"

namespace pelk {

// Default User-Agent values; a blank SetUserAgent picks one at random.
extern const std::array<std::string_view, 23> BrowserUserAgents;

class THTTPDownloader final : public TDownloader {
 public:
  THTTPDownloader();
  ~THTTPDownloader() override;

  // Request body (8-bit bytes). When non-empty the next requests are POSTs
  // with "application/x-www-form-urlencoded"; the engine writes it directly.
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
  bool Download(bool resumeIfExists) override;
  bool DownloadToStrings(std::vector<std::string>& lines, int codePage) override;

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
  // Replaces this object's cookies with a copy of the other's. Both objects
  // must be idle and owned by the calling thread.
  void CopyCookiesFrom(const THTTPDownloader& other);
  // The whole body into `buffer` (capped by MaxPageBytes). No progress events.
  bool DownloadToMemory(std::string& buffer);
  // HEAD request: the status code in decimal, or the error's message. No events.
  std::string CheckURL(std::string_view url);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace pelk
