#include "download/http_downloader.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <random>

#include "core/ascii.h"
#include "core/debug_log.h"
#include "core/platform/target_file.h"
#include "core/settings.h"
#include "download/internal/progress.h"
#include "download/internal/text_decode.h"

namespace pelk {

const std::array<std::string_view, 23> BrowserUserAgents = {
    "Mozilla/5.0 (Windows NT 6.1; rv:2.0.1) Gecko/20100101 Firefox/4.0.1",
    "Mozilla/5.0 (Windows NT 6.0; WOW64; rv:7.0.1) Gecko/20100101 Firefox/7.0.1",
    "Mozilla/5.0 (compatible; MSIE 9.0; Windows NT 6.1; Trident/5.0)",
    "Mozilla/5.0 (Windows NT 5.1; rv:7.0.1) Gecko/20100101 Firefox/7.0.1",
    "Mozilla/5.0 (compatible; MSIE 9.0; Windows NT 6.1; WOW64; Trident/5.0; BOIE9;ENGB)",
    "Opera/9.80 (Windows NT 6.1; U; Edition Campaign 21; sk) Presto/2.9.168 Version/11.52",
    "Opera/9.80 (Windows NT 6.1; U; en) Presto/2.9.168 Version/11.50",
    "Mozilla/4.0 (compatible; MSIE 8.0; Windows NT 6.1; Trident/4.0; B4F-5.8.0.0-; SLCC2; .NET CLR 2.0.50727; .NET "
    "CLR 3.5.30729; .NET CLR 3.0.30729; Media Center PC 6.0)",
    "Mozilla/4.0 (compatible; MSIE 9.0; Windows NT 6.1)",
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 10.7; rv:8.0) Gecko/20100101 Firefox/8.0",
    "Mozilla/5.0 (X11; U; Linux i686; en-US; rv:1.8.0.6) Gecko/20060728 Firefox/1.5.0.6",
    "Mozilla/5.0 (Windows NT 6.1; WOW64) AppleWebKit/535.1 (KHTML, like Gecko) Chrome/14.0.835.202 Safari/535.1",
    "Mozilla/5.0 (Windows NT 5.1; rv:5.0.1) Gecko/20100101 Firefox/5.0.1",
    "Mozilla/5.0 (Windows; U; Windows NT 5.2; en-US; rv:1.8.0.7) Gecko/20060909 Firefox/1.5.0.7",
    "Mozilla/5.0 (Windows; U; Windows NT 5.1; en-US; rv:1.8.0.7) Gecko/20060909 Firefox/1.5.0.7",
    "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1; SV1)",
    "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1; SV1; .NET CLR 1.1.4322)",
    "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1; SV1; .NET CLR 1.1.4322; .NET CLR 2.0.50727)",
    "Mozilla/5.0 (Windows; U; Windows NT 5.1; ru; rv:1.8.0.7) Gecko/20060909 Firefox/1.5.0.7",
    "Opera/9.02 (Windows NT 5.1; U; en)",
    "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1; SV1; .NET CLR 2.0.50727)",
    "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1)",
    "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1; SV1; Maxthon; .NET CLR 2.0.50727)",
};

namespace {

struct CurlDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using CurlPtr = std::unique_ptr<CURL, CurlDeleter>;
using SlistPtr = std::unique_ptr<curl_slist, SlistDeleter>;

constexpr long kMaxRedirects = 15;
// Larger reads mean fewer system calls per gigabyte; 512 KiB measured
// clearly faster than 128 KiB on loopback.
constexpr long kBufferSize = 512 * 1024;

void EnsureCurlGlobal() {
  // curl_global_init is not thread-safe in general; a function-local static
  // runs it exactly once, before the first handle exists.
  static const bool done = [] { return curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; }();
  (void)done;
}

std::string_view RandomUserAgent() {
  thread_local std::mt19937 gen{std::random_device{}()};
  std::uniform_int_distribution<std::size_t> pick(0, BrowserUserAgents.size() - 1);
  return BrowserUserAgents[pick(gen)];
}

// A byte that would end a header line early (and so start another header).
bool HasLineBreak(std::string_view v) { return v.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos; }

// "Name: value" with a token name and no byte that could end the line early.
bool IsSafeHeaderLine(std::string_view line) {
  if (HasLineBreak(line)) return false;
  const auto colon = line.find(':');
  if (colon == 0 || colon == std::string_view::npos) return false;
  for (char c : line.substr(0, colon)) {
    const auto u = static_cast<unsigned char>(c);
    if (u <= ' ' || u >= 0x7F) return false;
  }
  return true;
}

// The address with any "user:password@" replaced, for the debug log.
std::string RedactedURL(std::string_view url) {
  const auto scheme = url.find("://");
  if (scheme == std::string_view::npos) return std::string(url);
  const auto hostStart = scheme + 3;
  const auto hostEnd = std::min(url.find_first_of("/?#", hostStart), url.size());
  const auto at = url.substr(hostStart, hostEnd - hostStart).rfind('@');
  if (at == std::string_view::npos) return std::string(url);
  return std::string(url.substr(0, hostStart)) + "***@" + std::string(url.substr(hostStart + at + 1));
}

std::string HeaderName(std::string_view line) { return AsciiToLower(TrimView(line.substr(0, line.find(':')))); }

// "bytes S-E/T" or "bytes */T": the start (or -1 for "*") and the total (-1 when "*").
bool ParseContentRange(std::string_view v, std::int64_t& start, std::int64_t& total) {
  v = TrimView(v);
  if (!StartsWithNoCase(v, "bytes")) return false;
  v = TrimView(v.substr(5));
  const auto slash = v.find('/');
  if (slash == std::string_view::npos) return false;
  const std::string_view range = TrimView(v.substr(0, slash));
  const std::string_view size = TrimView(v.substr(slash + 1));
  total = -1;
  if (size != "*") {
    auto [p, ec] = std::from_chars(size.data(), size.data() + size.size(), total);
    if (ec != std::errc() || p != size.data() + size.size()) return false;
  }
  if (range == "*") {
    start = -1;
    return true;
  }
  const auto dash = range.find('-');
  if (dash == std::string_view::npos) return false;
  auto [p, ec] = std::from_chars(range.data(), range.data() + dash, start);
  return ec == std::errc() && p == range.data() + dash;
}

}  // namespace

struct THTTPDownloader::Impl {
  // Where one request puts its body.
  enum class Sink { File, Memory, None };

  // State of one request; lives on the stack of Run.
  struct Request {
    Sink sink = Sink::None;
    TargetFile* file = nullptr;
    std::string* memory = nullptr;
    bool events = false;            // progress and file-done (Download only)
    bool silent = false;            // errors are kept in failMessage, not raised (CheckURL)
    bool performed = false;         // the request went out (not refused for a cancel)
    bool ranged = false;             // a Range "bytes=N-" goes out
    std::int64_t requestedFrom = 0;  // N, 0 when no range is asked for
    std::int64_t cap = 0;            // memory cap

    // Filled from the responses.
    std::string statusLine;    // of the latest response
    std::string contentRange;  // of the latest response
    bool bodyBegun = false;
    bool refusedStatus = false;  // we stopped reading an error body
    std::int64_t resumeOffset = 0;
    std::int64_t total = 0;  // 0 when not announced
    std::int64_t received = 0;
    std::chrono::steady_clock::time_point start;
    std::string contentType;

    // A fault we found ourselves (write failure, bad range, page too big).
    bool failed = false;
    std::int32_t failCode = 0;
    std::string failMessage;
    void Fail(std::int32_t code, std::string message) {
      if (failed) return;
      failed = true;
      failCode = code;
      failMessage = std::move(message);
    }
  };

  CurlPtr curl;
  std::string url;
  std::string fileName;
  std::string referer;
  std::string accept = "text/html, */*";
  std::string userAgent;
  std::vector<std::string> customHeaders;
  TProgressEvent onProgress;
  TFileDoneEvent onFileDone;
  std::atomic<bool> busy{false};
  std::atomic<bool> cancelled{false};

  // The pause gate: the transfer waits here; Resume and Cancel open it.
  std::mutex gateMutex;
  std::condition_variable gate;
  std::atomic<bool> paused{false};

  Request* current = nullptr;  // only while Run executes, only on its thread
  std::string defaultCAFile;   // libcurl's built-in bundle path
  char errorBuffer[CURL_ERROR_SIZE] = {};

  THTTPDownloader* owner = nullptr;

  void WaitWhilePaused() {
    if (!paused.load(std::memory_order_relaxed)) return;
    std::unique_lock lock(gateMutex);
    gate.wait(lock, [&] { return !paused.load() || cancelled.load(); });
  }

  static std::size_t HeaderCallback(char* data, std::size_t size, std::size_t count, void* self) {
    auto& impl = *static_cast<Impl*>(self);
    const std::size_t n = size * count;
    std::string_view line(data, n);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    Request& r = *impl.current;
    if (StartsWithNoCase(line, "HTTP/")) {
      // A new response (a redirect's target, or the answer after 100 Continue).
      r.statusLine = std::string(line);
      r.contentRange.clear();
    } else if (StartsWithNoCase(line, "content-range:")) {
      r.contentRange = std::string(TrimView(line.substr(14)));
    }
    return n;
  }

  static std::size_t WriteCallback(char* data, std::size_t size, std::size_t count, void* self) {
    auto& impl = *static_cast<Impl*>(self);
    return impl.OnBody(data, size * count);
  }

  static int XferInfoCallback(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    // libcurl calls this also while nothing arrives, so pause and cancel
    // reach a stalled connection too.
    auto& impl = *static_cast<Impl*>(self);
    impl.WaitWhilePaused();
    return impl.cancelled.load() ? 1 : 0;
  }

  long ResponseCode() const {
    long code = 0;
    curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &code);
    return code;
  }

  // The first body bytes of a 200 or 206 answer (or its end, for an empty
  // body): decide where they go. False when the answer must not be written.
  bool BeginBody(Request& r, long status) {
    r.bodyBegun = true;
    const char* type = nullptr;
    curl_easy_getinfo(curl.get(), CURLINFO_CONTENT_TYPE, &type);
    r.contentType = type ? type : "";
    curl_off_t length = -1;
    curl_easy_getinfo(curl.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);

    if (status == 206) {
      std::int64_t start = 0, total = 0;
      if (!ParseContentRange(r.contentRange, start, total) || start != r.requestedFrom) {
        r.Fail(0, "The server sent a range starting at \"" + r.contentRange + "\" instead of byte " +
                      std::to_string(r.requestedFrom));
        return false;
      }
      r.resumeOffset = r.requestedFrom;
    } else {
      // A full answer restarts the file even when a range was asked for.
      r.resumeOffset = 0;
    }
    if (r.sink == Sink::File) {
      if (!r.file->TruncateAt(r.resumeOffset)) {
        r.Fail(r.file->LastError(), std::string("Cannot write the file: ") + std::strerror(r.file->LastError()));
        return false;
      }
    } else if (r.sink == Sink::Memory) {
      r.memory->clear();
      if (length > r.cap) {
        r.Fail(0, "The page is larger than " + std::to_string(r.cap) + " bytes");
        return false;
      }
    }
    r.total = length > 0 ? r.resumeOffset + length : 0;
    r.start = std::chrono::steady_clock::now();
    return true;
  }

  std::size_t OnBody(const char* data, std::size_t n) {
    Request& r = *current;
    WaitWhilePaused();
    if (cancelled.load()) return 0;
    const long status = ResponseCode();
    if (status != 200 && status != 206) {
      if (status >= 400) {
        // An error page is never written anywhere; stop reading it.
        r.refusedStatus = true;
        return 0;
      }
      return n;  // other answers carry nothing we keep
    }
    if (!r.bodyBegun && !BeginBody(r, status)) return 0;
    if (r.sink == Sink::File) {
      if (!r.file->Write(data, n)) {
        r.Fail(r.file->LastError(), std::string("Cannot write the file: ") + std::strerror(r.file->LastError()));
        return 0;
      }
    } else if (r.sink == Sink::Memory) {
      if (static_cast<std::int64_t>(r.memory->size() + n) > r.cap) {
        r.Fail(0, "The page is larger than " + std::to_string(r.cap) + " bytes");
        return 0;
      }
      r.memory->append(data, n);
    }
    r.received += static_cast<std::int64_t>(n);
    if (r.events && r.total > 0 && onProgress) ReportProgress(r);
    return n;
  }

  void ReportProgress(const Request& r) {
    using namespace std::chrono;
    TDownloadProgress p;
    p.ContentType = r.contentType;
    ComputeProgress(r.resumeOffset, r.received, r.total,
                    duration_cast<milliseconds>(steady_clock::now() - r.start).count(), p);
    onProgress(*owner, p);
  }

  void RaiseError(Request& r, std::int32_t code, const std::string& message) {
    if (r.silent) {
      r.failMessage = message;
    } else if (owner->OnError) {
      owner->OnError(*owner, dekRequestFailed, code, message);
    }
  }

  // Settings that may change between requests: taken from one snapshot.
  void ApplySettings() {
    CURL* h = curl.get();
    const auto s = GetRunningSettings();
    if (s->InetAccess == 2 && !s->ProxyHost.empty()) {
      curl_easy_setopt(h, CURLOPT_PROXY, s->ProxyHost.c_str());
      curl_easy_setopt(h, CURLOPT_PROXYPORT, static_cast<long>(s->ProxyPort));
      curl_easy_setopt(h, CURLOPT_PROXYTYPE, static_cast<long>(CURLPROXY_HTTP));
      // Credentials go through their own options: never into a URL.
      curl_easy_setopt(h, CURLOPT_PROXYUSERNAME, s->ProxyUsername.empty() ? nullptr : s->ProxyUsername.c_str());
      curl_easy_setopt(h, CURLOPT_PROXYPASSWORD, s->ProxyUsername.empty() ? nullptr : s->ProxyPassword.c_str());
    } else {
      // An empty proxy means direct, whatever http_proxy and friends say.
      curl_easy_setopt(h, CURLOPT_PROXY, "");
      curl_easy_setopt(h, CURLOPT_PROXYUSERNAME, nullptr);
      curl_easy_setopt(h, CURLOPT_PROXYPASSWORD, nullptr);
    }
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, static_cast<long>(std::max(1, s->ConnectTimeoutSeconds)));
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(std::max(1, s->LowSpeedTimeoutSeconds)));
    // An extra file adds to the trusted set: the system folder (CAPATH)
    // stays in use; without one the built-in bundle comes back.
    const char* caFile = s->CAFile.empty() ? (defaultCAFile.empty() ? nullptr : defaultCAFile.c_str()) : s->CAFile.c_str();
    curl_easy_setopt(h, CURLOPT_CAINFO, caFile);
    current->cap = s->MaxPageBytes;
  }

  SlistPtr BuildHeaders(bool post) const {
    curl_slist* list = nullptr;
    bool customAccept = false;
    for (const auto& line : customHeaders) {
      if (HeaderName(line) == "accept") customAccept = true;
    }
    if (!customAccept && !accept.empty()) list = curl_slist_append(list, ("Accept: " + accept).c_str());
    for (const auto& line : customHeaders) list = curl_slist_append(list, line.c_str());
    if (post) list = curl_slist_append(list, "Content-Type: application/x-www-form-urlencoded");
    return SlistPtr(list);
  }

  // Request execution shared by every operation. Returns true when the answer
  // came in whole and was accepted.
  bool Run(Request& r, const std::string& requestUrl, bool head) {
    if (cancelled.load()) return false;  // a cancelled object stays so until Reset
    CURL* h = curl.get();
    busy = true;
    current = &r;
    r.cap = 0;
    ApplySettings();
    const bool post = !PostQuery().empty() && !head;
    SlistPtr headers = BuildHeaders(post);
    const std::string range = r.ranged ? std::to_string(r.requestedFrom) + "-" : std::string();
    curl_easy_setopt(h, CURLOPT_URL, requestUrl.c_str());
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(h, CURLOPT_REFERER, referer.empty() ? nullptr : referer.c_str());
    curl_easy_setopt(h, CURLOPT_USERAGENT, userAgent.c_str());
    curl_easy_setopt(h, CURLOPT_RANGE, range.empty() ? nullptr : range.c_str());
    if (head) {
      curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    } else if (post) {
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, PostQuery().data());
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(PostQuery().size()));
    } else {
      curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    }
    errorBuffer[0] = '\0';
    if (DebugLogActive()) {
      DebugLogFmt("HTTP {} {}{}", head ? "HEAD" : post ? "POST" : "GET", RedactedURL(requestUrl),
                  range.empty() ? std::string() : " range " + range);
    }
    const CURLcode rc = curl_easy_perform(h);
    r.performed = true;
    if (DebugLogActive()) {
      DebugLogFmt("HTTP {} -> {} ({}), {} body bytes", RedactedURL(requestUrl), ResponseCode(),
                  rc == CURLE_OK ? "complete" : curl_easy_strerror(rc), r.received);
    }

    bool ok = Evaluate(r, rc);

    // Back to a plain GET so the next request carries no body and no Content-Type.
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(h, CURLOPT_RANGE, nullptr);
    current = nullptr;
    busy = false;
    return ok;
  }

  bool Evaluate(Request& r, CURLcode rc) {
    if (r.failed) {
      RaiseError(r, r.failCode, r.failMessage);
      return false;
    }
    const long status = ResponseCode();
    if (rc == CURLE_OK || r.refusedStatus) {
      if (status == 416 && r.ranged) {
        // Asked for the rest of a file that is already whole.
        std::int64_t start = 0, total = -1;
        if (ParseContentRange(r.contentRange, start, total) && total == r.requestedFrom && total >= 0) {
          return FinishFile(r, total);
        }
      }
      if (status >= 300 || r.refusedStatus) {
        std::string_view line = r.statusLine;
        const auto sp = line.find(' ');
        RaiseError(r, static_cast<std::int32_t>(status),
                   std::string(sp == std::string_view::npos ? line : TrimView(line.substr(sp + 1))));
        return false;
      }
      if (cancelled.load()) return false;
      if (status == 200 || status == 206) {
        if (!r.bodyBegun && !BeginBody(r, status)) {
          RaiseError(r, r.failCode, r.failMessage);
          return false;
        }
        if (r.sink == Sink::File) {
          curl_off_t length = -1;
          curl_easy_getinfo(curl.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
          return FinishFile(r, length >= 0 ? length : r.received);
        }
      }
      return true;
    }
    if (cancelled.load()) {
      RaiseError(r, 0, "The transfer was cancelled");
      return false;
    }
    long osError = 0;
    curl_easy_getinfo(curl.get(), CURLINFO_OS_ERRNO, &osError);
    const std::string message = errorBuffer[0] ? std::string(errorBuffer) : std::string(curl_easy_strerror(rc));
    RaiseError(r, static_cast<std::int32_t>(osError), message);
    return false;
  }

  bool FinishFile(Request& r, std::int64_t contentLength) {
    if (r.file && !r.file->Sync()) {
      RaiseError(r, r.file->LastError(), std::string("Cannot write the file: ") + std::strerror(r.file->LastError()));
      return false;
    }
    if (r.events && onFileDone) onFileDone(*owner, r.contentType, contentLength);
    return true;
  }

  const std::string& PostQuery() const { return owner->PostQuery; }
};

THTTPDownloader::THTTPDownloader() : impl_(std::make_unique<Impl>()) {
  EnsureCurlGlobal();
  impl_->owner = this;
  impl_->curl.reset(curl_easy_init());
  if (!impl_->curl) throw std::bad_alloc();
  CURL* h = impl_->curl.get();
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, impl_->errorBuffer);
  curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, kMaxRedirects);
  curl_easy_setopt(h, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  // The status and length we act on are the final answer's, not a proxy's CONNECT reply.
  curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(h, CURLOPT_BUFFERSIZE, kBufferSize);
  curl_easy_setopt(h, CURLOPT_COOKIEFILE, "");  // cookie engine on, nothing loaded
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &Impl::HeaderCallback);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, impl_.get());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Impl::WriteCallback);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, impl_.get());
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &Impl::XferInfoCallback);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, impl_.get());
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  char* caFile = nullptr;
  if (curl_easy_getinfo(h, CURLINFO_CAINFO, &caFile) == CURLE_OK && caFile) impl_->defaultCAFile = caFile;
  Reset();
  SetUserAgent("");
}

THTTPDownloader::~THTTPDownloader() = default;

std::string THTTPDownloader::GetURL() const { return impl_->url; }
void THTTPDownloader::SetURL(std::string_view url) { impl_->url = std::string(url); }
std::string THTTPDownloader::GetFileName() const { return impl_->fileName; }
void THTTPDownloader::SetFileName(std::string_view path) { impl_->fileName = std::string(path); }
TProgressEvent THTTPDownloader::GetOnProgress() const { return impl_->onProgress; }
void THTTPDownloader::SetOnProgress(TProgressEvent handler) { impl_->onProgress = std::move(handler); }
TFileDoneEvent THTTPDownloader::GetOnFileDone() const { return impl_->onFileDone; }
void THTTPDownloader::SetOnFileDone(TFileDoneEvent handler) { impl_->onFileDone = std::move(handler); }
bool THTTPDownloader::IsBusy() const { return impl_->busy.load(); }

void THTTPDownloader::Reset() {
  impl_->cancelled = false;
  curl_easy_setopt(impl_->curl.get(), CURLOPT_COOKIELIST, "ALL");
}

void THTTPDownloader::Cancel() {
  // The event goes out before the flag is set, so a watcher of both (the
  // downloader thread) always sees kind 2 before the transfer's own abort.
  if (OnError) OnError(*this, dekCancelled, 0, std::string());
  {
    std::lock_guard lock(impl_->gateMutex);
    impl_->cancelled = true;
  }
  impl_->gate.notify_all();
}

void THTTPDownloader::Pause() {
  std::lock_guard lock(impl_->gateMutex);
  impl_->paused = true;
}

void THTTPDownloader::Resume() {
  {
    std::lock_guard lock(impl_->gateMutex);
    impl_->paused = false;
  }
  impl_->gate.notify_all();
}

bool THTTPDownloader::Download(bool resumeIfExists) {
  Impl::Request r;
  r.sink = Impl::Sink::File;
  r.events = true;
  const bool exists = TargetFileExists(impl_->fileName);
  TargetFile file;
  int code = 0;
  std::string message;
  if (!file.Open(impl_->fileName, code, message)) {
    impl_->RaiseError(r, code, message);
    return false;
  }
  r.file = &file;
  r.ranged = resumeIfExists && exists;
  r.requestedFrom = r.ranged ? file.Size() : 0;
  file.SeekTo(r.requestedFrom);
  return impl_->Run(r, impl_->url, false);
}

bool THTTPDownloader::DownloadToMemory(std::string& buffer) {
  Impl::Request r;
  r.sink = Impl::Sink::Memory;
  buffer.clear();
  r.memory = &buffer;
  return impl_->Run(r, impl_->url, false);
}

bool THTTPDownloader::DownloadToStrings(std::vector<std::string>& lines, int codePage) {
  lines.clear();
  std::string body;
  Impl::Request r;
  r.sink = Impl::Sink::Memory;
  r.memory = &body;
  const bool ok = impl_->Run(r, impl_->url, false);
  lines = SplitLines(DecodePage(body, codePage, CharsetOf(r.contentType)));
  return ok;
}

std::string THTTPDownloader::CheckURL(std::string_view url) {
  Impl::Request r;
  r.sink = Impl::Sink::None;
  r.silent = true;
  const bool ok = impl_->Run(r, std::string(url), true);
  if (!r.performed) return "The transfer was cancelled";
  const long status = impl_->ResponseCode();
  // Any HTTP answer gives its status; only a failure without one gives text.
  return ok || status != 0 ? std::to_string(status) : r.failMessage;
}

void THTTPDownloader::SetReferer(std::string_view referer) {
  impl_->referer = HasLineBreak(referer) ? std::string() : std::string(referer);
}

void THTTPDownloader::SetCustomHeaders(std::string_view text) {
  impl_->customHeaders.clear();
  while (!text.empty()) {
    const auto end = text.find("\r\n");
    const std::string_view line = text.substr(0, end);
    if (!TrimView(line).empty() && IsSafeHeaderLine(line)) impl_->customHeaders.emplace_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 2);
  }
}

std::string THTTPDownloader::GetAccept() const { return impl_->accept; }
void THTTPDownloader::SetAccept(std::string_view accept) {
  impl_->accept = HasLineBreak(accept) ? std::string() : std::string(accept);
}

std::string THTTPDownloader::GetUserAgent() const { return impl_->userAgent; }
void THTTPDownloader::SetUserAgent(std::string_view agent) {
  // A value that could end the header line early counts as blank.
  impl_->userAgent = TrimView(agent).empty() || HasLineBreak(agent) ? std::string(RandomUserAgent()) : std::string(agent);
}

void THTTPDownloader::CopyCookiesFrom(const THTTPDownloader& other) {
  if (&other == this) return;
  CURL* mine = impl_->curl.get();
  curl_easy_setopt(mine, CURLOPT_COOKIELIST, "ALL");
  curl_slist* cookies = nullptr;
  if (curl_easy_getinfo(other.impl_->curl.get(), CURLINFO_COOKIELIST, &cookies) != CURLE_OK) return;
  SlistPtr owned(cookies);
  for (curl_slist* c = cookies; c; c = c->next) curl_easy_setopt(mine, CURLOPT_COOKIELIST, c->data);
}

}  // namespace pelk
