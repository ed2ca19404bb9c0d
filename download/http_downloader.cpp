#include "download/http_downloader.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <random>
#include <utility>

#include "core/ascii.h"
#include "core/debug_log.h"
#include "core/file_utils.h"
#include "core/platform/partial_file.h"
#include "core/url.h"
#include "core/settings.h"
#include "download/internal/http_fields.h"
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

constexpr std::string_view kInconsistentSizes = "the server sent inconsistent sizes";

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
bool HasLineBreak(std::string_view v) {
  return v.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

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

std::string HeaderName(std::string_view line) { return AsciiToLower(TrimView(line.substr(0, line.find(':')))); }

// Retry-After: delay seconds or an HTTP date; -1 when unreadable.
std::int32_t ParseRetryAfter(std::string_view v) {
  v = TrimView(v);
  std::int64_t seconds = 0;
  if (ParseInt64(v, seconds)) return static_cast<std::int32_t>(std::min<std::int64_t>(seconds, 1 << 30));
  const std::string text(v);
  const time_t when = curl_getdate(text.c_str(), nullptr);
  if (when < 0) return -1;
  const auto now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(when - now, 0, 1 << 30));
}

bool IsTransientStatus(long status) {
  return status == 408 || status == 429 || status == 500 || status == 502 || status == 503 || status == 504;
}

// strerror's text with a lower-case start, to follow "...: " in a sentence.
std::string LowerFirst(std::string text) {
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] - 'A' + 'a');
  return text;
}

}  // namespace

TRequest MakeRequest(const TRequestOptions& options, std::string_view fallbackAgent) {
  TRequest q;
  q.URL = options.URL;
  if (!options.Body.empty()) {
    q.Method = THTTPMethod::Post;
    q.Body = options.Body;
  }
  q.Referer = HasLineBreak(options.Referer) ? std::string() : options.Referer;
  std::string_view text = options.Headers;
  while (!text.empty()) {
    const auto end = text.find_first_of("\r\n");
    const std::string_view line = text.substr(0, end);
    if (!TrimView(line).empty() && IsSafeHeaderLine(line)) q.Headers.emplace_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  const std::string_view accept = options.Accept;
  q.Accept = TrimView(accept).empty() ? std::string(kDefaultAcceptTypes)
             : HasLineBreak(accept)   ? std::string()
                                      : std::string(accept);
  const auto usable = [](std::string_view agent) { return !TrimView(agent).empty() && !HasLineBreak(agent); };
  q.UserAgent = usable(options.Agent)  ? options.Agent
                : usable(fallbackAgent) ? std::string(fallbackAgent)
                                        : std::string(RandomUserAgent());
  return q;
}

std::string TValidators::IfRange() const {
  // A weak tag may not be used for a range (RFC 9110, 13.1.5).
  if (!ETag.empty() && !StartsWithNoCase(ETag, "W/")) return ETag;
  return LastModified;
}

TDownloaderContext TDownloaderContext::Current() { return {GetRunningSettings(), ActiveDebugSink()}; }

std::string MaskURLUserInfo(std::string_view url) {
  const auto scheme = url.find("://");
  if (scheme == std::string_view::npos) return std::string(url);
  const auto hostStart = scheme + 3;
  const auto hostEnd = std::min(url.find_first_of("/?#", hostStart), url.size());
  const auto at = url.substr(hostStart, hostEnd - hostStart).rfind('@');
  if (at == std::string_view::npos) return std::string(url);
  return std::string(url.substr(0, hostStart)) + "***@" + std::string(url.substr(hostStart + at + 1));
}

struct THTTPDownloader::Impl {
  // Where one request puts its body.
  enum class Sink { File, Memory, None };

  // State of one request; lives on the stack of the operation.
  struct Request {
    TRequest value;
    Sink sink = Sink::None;
    TPartialFile* file = nullptr;
    std::string* memory = nullptr;
    bool events = false;         // progress and file-done (file downloads only)
    bool silent = false;         // errors are kept in failMessage, not raised (CheckURL)
    bool performed = false;      // the request went out (not refused for a cancel)
    std::int64_t cap = 0;        // memory cap
    bool overCap = false;        // the body outgrew the cap: no page, whatever its type says
    std::int64_t keepUntil = 0;  // a restart replaces the partial once past this many bytes
    bool overPartial = false;    // a start-over: the partial stays until the new body passes it

    // Filled from the headers of the latest response.
    std::string statusLine;
    std::string contentRange;
    std::string contentEncoding;
    std::string etag;
    std::string lastModified;
    std::string retryAfter;
    std::string acceptRanges;
    std::vector<std::int64_t> contentLengths;
    bool badContentLength = false;

    bool bodyBegun = false;
    bool refusedStatus = false;  // we stopped reading an error body
    std::int64_t resumeOffset = 0;
    std::int64_t total = 0;       // 0 when not announced
    std::int64_t announced = -1;  // this answer's body length, -1 when not announced
    std::int64_t received = 0;
    std::chrono::steady_clock::time_point start;
    std::string contentType;

    // The answer shows another file, or a partial that is not this file:
    // start over from byte 0 with a fresh request.
    bool restart = false;
    std::string restartReason;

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
    void Restart(std::string reason) {
      if (restart) return;
      restart = true;
      restartReason = std::move(reason);
    }
    bool Ranged() const { return value.RangeFrom >= 0; }
  };

  TDownloaderContext context;
  CurlPtr curl;
  TRequest defaults;    // what the setters said; copied into each request
  TValidators partial;  // for the next Download only
  std::string pageContentType;
  bool pageTooLarge = false;
  std::string fileName;
  TProgressEvent onProgress;
  TFileDoneEvent onFileDone;
  std::atomic<bool> busy{false};
  std::atomic<bool> cancelled{false};
  bool cancelReported = false;  // transfer thread only
  std::stop_token stop;
  std::mutex stopMutex;  // SetStopToken may come from another thread
  std::string restartReason;
  TTransferFailure lastFailure;
  bool handedOver = false;  // the last DownloadFile left its answer to OnAnswer's caller

  // The pause gate: the transfer waits here; Resume, Cancel and stop open it.
  std::mutex gateMutex;
  std::condition_variable_any gate;
  std::atomic<bool> paused{false};
  std::shared_ptr<TPauseGate> sharedGate;  // the unit of work's; set before a transfer
  std::stop_source cancelSource;           // requested by Cancel; guarded by stopMutex

  Request* current = nullptr;  // only while Run executes, only on its thread
  std::string defaultCAFile;   // libcurl's built-in bundle path
  char errorBuffer[CURL_ERROR_SIZE] = {};

  THTTPDownloader* owner = nullptr;

  const TRunningSettings& Settings() const { return *context.Settings; }

  template <typename... Args>
  void Trace(fmt::format_string<Args...> pattern, Args&&... args) {
    if (context.Trace) context.Trace->Append(FormatDebugLine(fmt::format(pattern, std::forward<Args>(args)...)));
  }

  std::stop_token StopToken() {
    std::lock_guard lock(stopMutex);
    return stop;
  }

  bool Cancelled() { return cancelled.load() || StopToken().stop_requested(); }

  void WaitWhilePaused() {
    if (sharedGate && sharedGate->IsPaused()) {
      // The job's gate opens on resume or on the job's stop; a Cancel of this
      // transfer alone must end the wait too.
      std::stop_source either;
      std::stop_token cancel;
      {
        std::lock_guard lock(stopMutex);
        cancel = cancelSource.get_token();
      }
      std::stop_callback onStop(StopToken(), [&either] { either.request_stop(); });
      std::stop_callback onCancel(cancel, [&either] { either.request_stop(); });
      sharedGate->Wait(either.get_token());
    }
    if (!paused.load(std::memory_order_relaxed)) return;
    const std::stop_token token = StopToken();
    std::unique_lock lock(gateMutex);
    gate.wait(lock, token, [&] { return !paused.load() || cancelled.load(); });
  }

  // Kind 2 once per cancel, on the transfer's thread, ahead of the aborted
  // request's own report.
  void ReportCancel() {
    if (cancelReported) return;
    cancelReported = true;
    if (owner->OnError) owner->OnError(*owner, dekCancelled, 0, std::string());
  }

  static std::size_t HeaderCallback(char* data, std::size_t size, std::size_t count, void* self) {
    auto& impl = *static_cast<Impl*>(self);
    const std::size_t n = size * count;
    std::string_view line(data, n);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    Request& r = *impl.current;
    const auto value = [&](std::size_t nameLength) { return std::string(TrimView(line.substr(nameLength))); };
    if (StartsWithNoCase(line, "HTTP/")) {
      // A new response (a redirect's target, or the answer after 100 Continue).
      r.statusLine = std::string(line);
      r.contentRange.clear();
      r.contentEncoding.clear();
      r.etag.clear();
      r.lastModified.clear();
      r.retryAfter.clear();
      r.acceptRanges.clear();
      r.contentLengths.clear();
      r.badContentLength = false;
    } else if (StartsWithNoCase(line, "retry-after:")) {
      r.retryAfter = value(12);
    } else if (StartsWithNoCase(line, "accept-ranges:")) {
      r.acceptRanges = AsciiToLower(value(14));
    } else if (StartsWithNoCase(line, "content-range:")) {
      r.contentRange = value(14);
    } else if (StartsWithNoCase(line, "content-encoding:")) {
      r.contentEncoding = AsciiToLower(value(17));
    } else if (StartsWithNoCase(line, "etag:")) {
      r.etag = value(5);
    } else if (StartsWithNoCase(line, "last-modified:")) {
      r.lastModified = value(14);
    } else if (StartsWithNoCase(line, "content-length:")) {
      // "n, n" is one header folded from several.
      std::string_view rest = TrimView(line.substr(15));
      while (true) {
        const auto comma = rest.find(',');
        std::int64_t length = 0;
        if (ParseInt64(rest.substr(0, comma), length))
          r.contentLengths.push_back(length);
        else
          r.badContentLength = true;
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
      }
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
    return impl.Cancelled() ? 1 : 0;
  }

  long ResponseCode() const {
    long code = 0;
    curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &code);
    return code;
  }

  bool LengthsDisagree(const Request& r) const {
    if (r.badContentLength) return true;
    for (auto length : r.contentLengths)
      if (length != r.contentLengths.front()) return true;
    return false;
  }

  // The first body bytes of a 200 or 206 answer (or its end, for an empty
  // body): decide where they go. False when the answer must not be written.
  bool BeginBody(Request& r, long status) {
    r.bodyBegun = true;
    const char* type = nullptr;
    curl_easy_getinfo(curl.get(), CURLINFO_CONTENT_TYPE, &type);
    r.contentType = type ? type : "";
    if (LengthsDisagree(r)) {
      r.Fail(0, std::string(kInconsistentSizes));
      return false;
    }
    const std::int64_t length = r.contentLengths.empty() ? -1 : r.contentLengths.front();
    r.announced = length;

    if (r.sink == Sink::File) {
      if (!r.contentEncoding.empty() && r.contentEncoding != "identity") {
        // Saving it would give a compressed file under the video's name, and a
        // resume would splice encoded and decoded bytes.
        r.Fail(0, "the server sent the file encoded as \"" + r.contentEncoding + "\" although none was asked for");
        return false;
      }
      if (r.value.ExpectMedia && MediaType(r.contentType) == "text/html") {
        r.Fail(0, "the server sent a web page instead of the file (Content-Type: " + r.contentType + ")");
        return false;
      }
    }

    TValidators now{r.etag, r.lastModified, 0};
    if (status == 206) {
      std::int64_t start = 0, total = 0;
      if (!ParseContentRange(r.contentRange, start, total) || start != r.value.RangeFrom) {
        r.Fail(0, "The server sent a range starting at \"" + r.contentRange + "\" instead of byte " +
                      std::to_string(r.value.RangeFrom));
        return false;
      }
      if (total >= 0 && length >= 0 && length != total - start) {
        r.Fail(0, std::string(kInconsistentSizes));
        return false;
      }
      const TValidators& kept = r.value.Partial;
      if ((!r.etag.empty() && !kept.ETag.empty() && r.etag != kept.ETag) ||
          (!r.lastModified.empty() && !kept.LastModified.empty() && r.lastModified != kept.LastModified)) {
        // A server that ignores If-Range still names the file it sends.
        r.Restart("the file on the server changed since the partial file was made");
        return false;
      }
      if (total >= 0 && r.value.Partial.Total > 0 && total != r.value.Partial.Total) {
        if (!r.value.Partial.IfRange().empty()) {
          // The server vouched for the same file and still gives another size.
          r.Fail(0, std::string(kInconsistentSizes));
        } else {
          r.Restart("the file on the server has another size than when the partial file was made");
        }
        return false;
      }
      r.resumeOffset = r.value.RangeFrom;
      now.Total = total >= 0 ? total : r.value.Partial.Total;
      if (now.ETag.empty() && now.LastModified.empty()) {
        now.ETag = r.value.Partial.ETag;
        now.LastModified = r.value.Partial.LastModified;
      }
    } else {
      // A full answer restarts the file even when a range was asked for.
      r.resumeOffset = 0;
      now.Total = std::max<std::int64_t>(length, 0);
    }
    if (r.sink == Sink::File && owner->OnAnswer && !r.overPartial && (status == 206 || !r.Ranged())) {
      TAnswerFacts facts;
      facts.Status = static_cast<std::int32_t>(status);
      facts.From = r.resumeOffset;
      facts.Total = now.Total;
      facts.AcceptsRanges = status == 206 || r.acceptRanges == "bytes";
      facts.Validators = now;
      facts.ContentType = r.contentType;
      if (!owner->OnAnswer(facts)) {
        // The caller takes the file on from here; nothing of this answer is kept.
        handedOver = true;
        return false;
      }
    }
    if (r.sink == Sink::File) {
      const std::int64_t have = r.file->Size();
      if (r.resumeOffset == 0 && (r.Ranged() || r.overPartial) && have > 0) {
        // Whatever this is, it is not the rest of the partial: the partial
        // stays until the new body has passed it.
        if (!r.file->BeginRestart()) {
          r.Fail(r.file->LastError(), std::string("Cannot write the file: ") + std::strerror(r.file->LastError()));
          return false;
        }
        r.keepUntil = have;
        if (!r.overPartial) {
          restartReason = !r.value.Partial.IfRange().empty()
                              ? "the file on the server changed since the partial file was made"
                              : "the server sent the whole file instead of the rest";
          Trace("HTTP restart from byte 0: {}", restartReason);
        }
      } else if (!r.file->TruncateAt(r.resumeOffset)) {
        r.Fail(r.file->LastError(), std::string("Cannot write the file: ") + std::strerror(r.file->LastError()));
        return false;
      }
      if (owner->OnValidators) owner->OnValidators(now);
    } else if (r.sink == Sink::Memory) {
      r.memory->clear();
      if (length > r.cap) {
        r.overCap = true;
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
    if (Cancelled()) return 0;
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
      if (r.file->Restarting() && r.file->Position() > r.keepUntil && !r.file->CommitRestart()) {
        r.Fail(r.file->LastError(), std::string("Cannot write the file: ") + std::strerror(r.file->LastError()));
        return 0;
      }
    } else if (r.sink == Sink::Memory) {
      if (static_cast<std::int64_t>(r.memory->size() + n) > r.cap) {
        r.overCap = true;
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

  // Connection values come from the snapshot taken when the object was made.
  void ApplySettings(Request& r) {
    ApplyConnection(curl.get());
    r.cap = r.value.MaxBodyBytes > 0 ? r.value.MaxBodyBytes : Settings().MaxPageBytes;
  }

  void ApplyConnection(CURL* h) const {
    const TRunningSettings& s = Settings();
    if (s.InetAccess == 2 && !s.ProxyHost.empty()) {
      curl_easy_setopt(h, CURLOPT_PROXY, s.ProxyHost.c_str());
      curl_easy_setopt(h, CURLOPT_PROXYPORT, static_cast<long>(s.ProxyPort));
      curl_easy_setopt(h, CURLOPT_PROXYTYPE, static_cast<long>(CURLPROXY_HTTP));
      // Credentials go through their own options: never into a URL.
      curl_easy_setopt(h, CURLOPT_PROXYUSERNAME, s.ProxyUsername.empty() ? nullptr : s.ProxyUsername.c_str());
      curl_easy_setopt(h, CURLOPT_PROXYPASSWORD, s.ProxyUsername.empty() ? nullptr : s.ProxyPassword.c_str());
    } else {
      // An empty proxy means direct, whatever http_proxy and friends say.
      curl_easy_setopt(h, CURLOPT_PROXY, "");
      curl_easy_setopt(h, CURLOPT_PROXYUSERNAME, nullptr);
      curl_easy_setopt(h, CURLOPT_PROXYPASSWORD, nullptr);
    }
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, static_cast<long>(std::max(1, s.ConnectTimeoutSeconds)));
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(std::max(1, s.LowSpeedTimeoutSeconds)));
    // An extra file adds to the trusted set: the system folder (CAPATH)
    // stays in use; without one the built-in bundle comes back.
    const char* caFile =
        s.CAFile.empty() ? (defaultCAFile.empty() ? nullptr : defaultCAFile.c_str()) : s.CAFile.c_str();
    curl_easy_setopt(h, CURLOPT_CAINFO, caFile);
  }

  static SlistPtr BuildHeaders(const TRequest& q, bool post, const std::string& ifRange) {
    curl_slist* list = nullptr;
    bool customAccept = false;
    for (const auto& line : q.Headers) {
      if (HeaderName(line) == "accept") customAccept = true;
    }
    if (!customAccept && !q.Accept.empty() && !HasLineBreak(q.Accept))
      list = curl_slist_append(list, ("Accept: " + q.Accept).c_str());
    for (const auto& line : q.Headers)
      if (IsSafeHeaderLine(line)) list = curl_slist_append(list, line.c_str());
    if (post) list = curl_slist_append(list, "Content-Type: application/x-www-form-urlencoded");
    if (!ifRange.empty() && !HasLineBreak(ifRange)) list = curl_slist_append(list, ("If-Range: " + ifRange).c_str());
    return SlistPtr(list);
  }

  // Request execution shared by every operation. Returns true when the answer
  // came in whole and was accepted.
  bool Run(Request& r, bool head) {
    if (Cancelled()) {  // a cancelled object stays so until Reset
      ReportCancel();
      return false;
    }
    CURL* h = curl.get();
    const TRequest& q = r.value;
    busy = true;
    current = &r;
    lastFailure = {};
    // A proxy the stored settings refused is no reason to go direct: the
    // request fails with the reason, and nothing leaves the machine.
    if (const std::string& refused = Settings().ProxyRefused; !refused.empty()) {
      current = nullptr;
      busy = false;
      RaiseError(r, 0, refused);
      return false;
    }
    ApplySettings(r);
    const bool post = !head && q.Method == THTTPMethod::Post;
    const std::string range = r.Ranged() ? std::to_string(q.RangeFrom) + "-" : std::string();
    const std::string ifRange = r.Ranged() ? q.Partial.IfRange() : std::string();
    SlistPtr headers = BuildHeaders(q, post, ifRange);
    curl_easy_setopt(h, CURLOPT_URL, q.URL.c_str());
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    const bool referer = !q.Referer.empty() && !HasLineBreak(q.Referer);
    curl_easy_setopt(h, CURLOPT_REFERER, referer ? q.Referer.c_str() : nullptr);
    const bool cookie = !q.Cookie.empty() && !HasLineBreak(q.Cookie);
    curl_easy_setopt(h, CURLOPT_COOKIE, cookie ? q.Cookie.c_str() : nullptr);
    curl_easy_setopt(h, CURLOPT_USERAGENT, q.UserAgent.c_str());
    curl_easy_setopt(h, CURLOPT_RANGE, range.empty() ? nullptr : range.c_str());
    // A file is kept byte for byte as the server holds it; a page may be
    // decoded, since it only ever lives in memory.
    curl_easy_setopt(h, CURLOPT_HTTP_CONTENT_DECODING, r.sink == Sink::File ? 0L : 1L);
    if (head) {
      curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    } else if (post) {
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, q.Body.data());
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(q.Body.size()));
    } else {
      curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    }
    errorBuffer[0] = '\0';
    Trace("HTTP {} {}{}{}",
          head   ? "HEAD"
          : post ? "POST"
                 : "GET",
          MaskURLUserInfo(q.URL), range.empty() ? std::string() : " range " + range,
          ifRange.empty() ? std::string() : " if-range " + ifRange);
    const CURLcode rc = curl_easy_perform(h);
    r.performed = true;
    Trace("HTTP {} -> {} ({}), {} body bytes", MaskURLUserInfo(q.URL), ResponseCode(),
          rc == CURLE_OK ? "complete" : curl_easy_strerror(rc), r.received);

    bool ok = Evaluate(r, rc);

    // Back to a plain GET so the next request carries no body and no Content-Type.
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(h, CURLOPT_RANGE, nullptr);
    curl_easy_setopt(h, CURLOPT_COOKIE, nullptr);
    current = nullptr;
    busy = false;
    return ok;
  }

  bool Evaluate(Request& r, CURLcode rc) {
    if (r.restart || handedOver) return false;
    if (r.failed) {
      RaiseError(r, r.failCode, r.failMessage);
      return false;
    }
    const long status = ResponseCode();
    if (rc == CURLE_OK || r.refusedStatus) {
      if (status == 416 && r.Ranged()) {
        std::int64_t start = 0, total = -1;
        if (ParseContentRange(r.contentRange, start, total) && total >= 0) {
          // Asked for the rest of a file that is already whole.
          if (total == r.value.RangeFrom && (r.value.Partial.Total == 0 || r.value.Partial.Total == total))
            return FinishFile(r, total);
          if (total < r.value.RangeFrom) {
            r.Restart("the partial file is larger than the file on the server");
            return false;
          }
        }
      }
      if (status >= 300 || r.refusedStatus) {
        lastFailure.Status = static_cast<std::int32_t>(status);
        lastFailure.Transient = IsTransientStatus(status);
        lastFailure.RetryAfterSeconds = r.retryAfter.empty() ? -1 : ParseRetryAfter(r.retryAfter);
        lastFailure.Server = AnsweringServer();
        std::string_view line = r.statusLine;
        const auto sp = line.find(' ');
        RaiseError(r, static_cast<std::int32_t>(status),
                   std::string(sp == std::string_view::npos ? line : TrimView(line.substr(sp + 1))));
        return false;
      }
      if (Cancelled()) {
        ReportCancel();
        return false;
      }
      if (status == 200 || status == 206) {
        if (!r.bodyBegun && !BeginBody(r, status)) {
          if (r.restart) return false;
          RaiseError(r, r.failCode, r.failMessage);
          return false;
        }
        if (r.sink == Sink::File) return FinishFile(r, r.announced >= 0 ? r.announced : r.received);
      }
      return true;
    }
    if (Cancelled()) {
      ReportCancel();
      RaiseError(r, 0, "The transfer was cancelled");
      return false;
    }
    long osError = 0;
    curl_easy_getinfo(curl.get(), CURLINFO_OS_ERRNO, &osError);
    std::string message = errorBuffer[0] ? std::string(errorBuffer) : std::string(curl_easy_strerror(rc));
    if (rc == CURLE_OUT_OF_MEMORY && !r.bodyBegun) {
      // libcurl refuses a header above its limit this way; nothing ran out.
      message = "the server sent a response header that is too large";
    } else if (LengthsDisagree(r)) {
      message = std::string(kInconsistentSizes);
    } else {
      DescribeBrokenTransfer(r, rc, static_cast<int>(osError), message);
    }
    RaiseError(r, static_cast<std::int32_t>(osError), message);
    return false;
  }

  TURIParts AnsweringAddress() const {
    const char* url = nullptr;
    curl_easy_getinfo(curl.get(), CURLINFO_EFFECTIVE_URL, &url);
    return ParseURI(url ? url : "");
  }
  std::string AnsweringServer() const {
    const TURIParts parts = AnsweringAddress();
    return parts.Host + ":" + parts.Port;
  }

  // A failure without an HTTP status: say what happened in words, and whether
  // another try may go better. libcurl's own texts ("transfer closed with
  // 108203 bytes remaining to read") speak of the protocol, not of the file.
  void DescribeBrokenTransfer(const Request& r, CURLcode rc, int osError, std::string& message) {
    const std::string host = AnsweringAddress().Host;
    lastFailure.Server = AnsweringServer();
    const auto reason = [&](std::string_view fallback) {
      return osError != 0 ? LowerFirst(std::strerror(osError)) : std::string(fallback);
    };
    const auto progress = [&] {
      const std::int64_t have = r.resumeOffset + r.received;
      if (!r.bodyBegun) return std::string(" before any data came");
      if (r.total > 0) return " after " + FormatFileSize(have) + " of " + FormatFileSize(r.total);
      return " after " + FormatFileSize(have);
    };
    switch (rc) {
      case CURLE_COULDNT_RESOLVE_HOST:
      case CURLE_COULDNT_RESOLVE_PROXY:
        // libcurl does not tell a name that does not exist from a resolver
        // that did not answer in time; both get another try.
        lastFailure.Transient = true;
        message = "Could not find the address of " + host;
        return;
      case CURLE_COULDNT_CONNECT:
        message = "Could not connect to " + host + ": " + reason("the connection failed");
        return;
      case CURLE_OPERATION_TIMEDOUT: {
        lastFailure.Transient = true;
        curl_off_t connected = 0;
        curl_easy_getinfo(curl.get(), CURLINFO_CONNECT_TIME_T, &connected);
        if (connected == 0) {
          message = "Could not connect to " + host + ": no answer within " +
                    std::to_string(std::max(1, Settings().ConnectTimeoutSeconds)) + " s";
        } else {
          message = "No data for " + std::to_string(std::max(1, Settings().LowSpeedTimeoutSeconds)) + " s";
        }
        return;
      }
      case CURLE_PARTIAL_FILE:
      case CURLE_RECV_ERROR:
      case CURLE_SEND_ERROR:
      case CURLE_GOT_NOTHING:
        lastFailure.Transient = true;
        if (osError == ECONNRESET)
          message = "The connection to " + host + " was reset" + progress();
        else
          message = "The connection was closed" + progress();
        return;
      default:
        return;  // TLS and the like: libcurl's text says it best, and another try would not help
    }
  }

  bool FinishFile(Request& r, std::int64_t contentLength) {
    if (r.file) {
      // A restart that completed with the announced size is the file now.
      if ((r.file->Restarting() && !r.file->CommitRestart()) || !r.file->Sync()) {
        RaiseError(r, r.file->LastError(), std::string("Cannot write the file: ") + std::strerror(r.file->LastError()));
        return false;
      }
    }
    if (r.events && onFileDone) onFileDone(*owner, r.contentType, contentLength);
    return true;
  }

  // A file download: at most one start-over from byte 0 after an answer that
  // showed the partial is not (or no longer) this file.
  bool RunFile(TRequest q, const std::string& path) {
    restartReason.clear();
    handedOver = false;
    TPartialFile file;
    TError error;
    if (!file.Open(path, error)) {
      Request r;
      r.value = q;
      RaiseError(r, error.Code, error.Message);
      return false;
    }
    if (q.RangeFrom >= 0) q.RangeFrom = file.Size();
    bool overPartial = false;
    for (int attempt = 0;; ++attempt) {
      Request r;
      r.value = q;
      r.overPartial = overPartial;
      r.sink = Sink::File;
      r.events = true;
      r.file = &file;
      file.SeekTo(std::max<std::int64_t>(q.RangeFrom, 0));
      const bool ok = Run(r, false);
      if (!r.restart) return ok;
      restartReason = r.restartReason;
      Trace("HTTP restart from byte 0: {}", restartReason);
      if (attempt > 0) {
        RaiseError(r, 0, "the server keeps sending another file: " + restartReason);
        return false;
      }
      // From 0, into a fresh file beside the partial.
      q.RangeFrom = -1;
      q.Partial = {};
      overPartial = true;
    }
  }
};

THTTPDownloader::THTTPDownloader() : THTTPDownloader(TDownloaderContext::Current()) {}

THTTPDownloader::THTTPDownloader(TDownloaderContext context) : impl_(std::make_unique<Impl>()) {
  EnsureCurlGlobal();
  if (!context.Settings) context.Settings = GetRunningSettings();
  impl_->context = std::move(context);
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
  // Sends "Accept-Encoding: identity"; an encoded answer anyway is decoded
  // for pages and refused for files (CURLOPT_HTTP_CONTENT_DECODING per request).
  curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "identity");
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

std::string THTTPDownloader::GetURL() const { return impl_->defaults.URL; }
void THTTPDownloader::SetURL(std::string_view url) { impl_->defaults.URL = std::string(url); }
std::string THTTPDownloader::GetFileName() const { return impl_->fileName; }
void THTTPDownloader::SetFileName(std::string_view path) { impl_->fileName = std::string(path); }
TProgressEvent THTTPDownloader::GetOnProgress() const { return impl_->onProgress; }
void THTTPDownloader::SetOnProgress(TProgressEvent handler) { impl_->onProgress = std::move(handler); }
TFileDoneEvent THTTPDownloader::GetOnFileDone() const { return impl_->onFileDone; }
void THTTPDownloader::SetOnFileDone(TFileDoneEvent handler) { impl_->onFileDone = std::move(handler); }
bool THTTPDownloader::IsBusy() const { return impl_->busy.load(); }
std::string THTTPDownloader::RestartReason() const { return impl_->restartReason; }
TTransferFailure THTTPDownloader::LastFailure() const { return impl_->lastFailure; }
bool THTTPDownloader::HandedOver() const { return impl_->handedOver; }

std::unique_ptr<TRangeHandle> THTTPDownloader::MakeRangeHandle(const TRequest& q) const {
  auto out = std::make_unique<TRangeHandle>();
  // The copy takes the fixed options (protocols, TLS, redirects, buffer);
  // the rest is set as a request of this object sets it.
  out->Handle = curl_easy_duphandle(impl_->curl.get());
  if (!out->Handle) throw std::bad_alloc();
  CURL* h = out->Handle;
  impl_->ApplyConnection(h);
  out->Headers = Impl::BuildHeaders(q, false, q.Partial.IfRange()).release();
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, out->Error);
  curl_easy_setopt(h, CURLOPT_URL, q.URL.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, out->Headers);
  const bool referer = !q.Referer.empty() && !HasLineBreak(q.Referer);
  curl_easy_setopt(h, CURLOPT_REFERER, referer ? q.Referer.c_str() : nullptr);
  const bool cookie = !q.Cookie.empty() && !HasLineBreak(q.Cookie);
  curl_easy_setopt(h, CURLOPT_COOKIE, cookie ? q.Cookie.c_str() : nullptr);
  curl_easy_setopt(h, CURLOPT_USERAGENT, q.UserAgent.c_str());
  curl_easy_setopt(h, CURLOPT_HTTP_CONTENT_DECODING, 0L);
  curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, nullptr);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, nullptr);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, nullptr);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 1L);
  curl_easy_setopt(h, CURLOPT_COOKIELIST, "ALL");
  for (const std::string& line : Cookies()) curl_easy_setopt(h, CURLOPT_COOKIELIST, line.c_str());
  return out;
}

void THTTPDownloader::Reset() {
  impl_->pageContentType.clear();
  impl_->cancelled = false;
  impl_->cancelReported = false;
  {
    std::lock_guard lock(impl_->stopMutex);
    if (impl_->cancelSource.stop_requested()) impl_->cancelSource = std::stop_source();
  }
  curl_easy_setopt(impl_->curl.get(), CURLOPT_COOKIELIST, "ALL");
}

void THTTPDownloader::Cancel() {
  {
    std::lock_guard lock(impl_->gateMutex);
    impl_->cancelled = true;
  }
  impl_->gate.notify_all();
  std::lock_guard lock(impl_->stopMutex);
  impl_->cancelSource.request_stop();
}

void THTTPDownloader::SetStopToken(std::stop_token stop) {
  std::lock_guard lock(impl_->stopMutex);
  impl_->stop = std::move(stop);
}

bool THTTPDownloader::SetPauseGate(std::shared_ptr<TPauseGate> gate) {
  impl_->sharedGate = std::move(gate);
  return true;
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

TRequest THTTPDownloader::NextRequest() const {
  TRequest q = impl_->defaults;
  if (!PostQuery.empty()) {
    q.Method = THTTPMethod::Post;
    q.Body = PostQuery;
  }
  return q;
}

void THTTPDownloader::SetTraceSink(std::shared_ptr<DebugSink> sink) { impl_->context.Trace = std::move(sink); }

void THTTPDownloader::SetPartialValidators(TValidators validators) { impl_->partial = std::move(validators); }

bool THTTPDownloader::Download(bool resumeIfExists) {
  TRequest q = NextRequest();
  PostQuery.clear();
  const bool exists = PartialFileExists(impl_->fileName);
  q.RangeFrom = resumeIfExists && exists ? 0 : -1;  // the actual size is read under the lock
  q.Partial = std::exchange(impl_->partial, TValidators{});
  q.ExpectMedia = resumeIfExists;
  return impl_->RunFile(std::move(q), impl_->fileName);
}

bool THTTPDownloader::DownloadFile(TRequest request, const std::string& path) {
  return impl_->RunFile(std::move(request), path);
}

bool THTTPDownloader::DownloadToMemory(TRequest request, std::string& buffer) {
  Impl::Request r;
  r.value = std::move(request);
  r.sink = Impl::Sink::Memory;
  buffer.clear();
  r.memory = &buffer;
  return impl_->Run(r, false);
}

bool THTTPDownloader::DownloadToMemory(std::string& buffer) {
  TRequest q = NextRequest();
  PostQuery.clear();
  return DownloadToMemory(std::move(q), buffer);
}

bool THTTPDownloader::DownloadToStrings(std::vector<std::string>& lines, int codePage) {
  lines.clear();
  std::string body;
  Impl::Request r;
  r.value = NextRequest();
  PostQuery.clear();
  r.sink = Impl::Sink::Memory;
  r.memory = &body;
  const bool ok = impl_->Run(r, false);
  impl_->pageContentType = r.contentType;
  impl_->pageTooLarge = r.overCap;
  lines = SplitLines(DecodePage(body, codePage, CharsetOf(r.contentType)));
  return ok;
}

std::string THTTPDownloader::PageContentType() const { return impl_->pageContentType; }
bool THTTPDownloader::PageTooLarge() const { return impl_->pageTooLarge; }

std::string THTTPDownloader::CheckURL(std::string_view url, std::string* contentType) {
  Impl::Request r;
  r.value = NextRequest();
  r.value.URL = std::string(url);
  r.value.Method = THTTPMethod::Head;
  r.sink = Impl::Sink::None;
  r.silent = true;
  const bool ok = impl_->Run(r, true);
  if (contentType) *contentType = r.contentType;
  if (!r.performed) return "The transfer was cancelled";
  const long status = impl_->ResponseCode();
  // Any HTTP answer gives its status; only a failure without one gives text.
  return ok || status != 0 ? std::to_string(status) : r.failMessage;
}

void THTTPDownloader::SetReferer(std::string_view referer) {
  impl_->defaults.Referer = HasLineBreak(referer) ? std::string() : std::string(referer);
}

void THTTPDownloader::SetCustomHeaders(std::string_view text) {
  auto& headers = impl_->defaults.Headers;
  headers.clear();
  while (!text.empty()) {
    const auto end = text.find("\r\n");
    const std::string_view line = text.substr(0, end);
    if (!TrimView(line).empty() && IsSafeHeaderLine(line)) headers.emplace_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 2);
  }
}

std::string THTTPDownloader::GetAccept() const { return impl_->defaults.Accept; }
void THTTPDownloader::SetAccept(std::string_view accept) {
  impl_->defaults.Accept = HasLineBreak(accept) ? std::string() : std::string(accept);
}

std::string THTTPDownloader::GetUserAgent() const { return impl_->defaults.UserAgent; }
void THTTPDownloader::SetUserAgent(std::string_view agent) {
  // A value that could end the header line early counts as blank.
  impl_->defaults.UserAgent =
      TrimView(agent).empty() || HasLineBreak(agent) ? std::string(RandomUserAgent()) : std::string(agent);
}

std::vector<std::string> THTTPDownloader::Cookies() const {
  std::vector<std::string> out;
  curl_slist* cookies = nullptr;
  if (curl_easy_getinfo(impl_->curl.get(), CURLINFO_COOKIELIST, &cookies) != CURLE_OK) return out;
  SlistPtr owned(cookies);
  for (curl_slist* c = cookies; c; c = c->next) out.emplace_back(c->data);
  return out;
}

void THTTPDownloader::SetCookies(const std::vector<std::string>& cookies) {
  CURL* h = impl_->curl.get();
  curl_easy_setopt(h, CURLOPT_COOKIELIST, "ALL");
  // A line with a break could add a cookie the page never set.
  for (const std::string& line : cookies)
    if (line.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos)
      curl_easy_setopt(h, CURLOPT_COOKIELIST, line.c_str());
}

void THTTPDownloader::SetNextRequest(const TRequest& request) {
  impl_->defaults = request;
  impl_->defaults.Method = THTTPMethod::Get;
  impl_->defaults.Body.clear();
  PostQuery = request.Method == THTTPMethod::Post ? request.Body : std::string();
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
