#pragma once
// Header-field readers shared by the one-connection downloader and the
// segmented transfer. Internal to download/.
#include <cstdint>
#include <string>
#include <string_view>

#include <curl/curl.h>

namespace pelk {

// A non-negative decimal, spaces around allowed.
bool ParseInt64(std::string_view v, std::int64_t& out);
// "bytes S-E/T" or "bytes */T": the start (or -1 for "*") and the total (-1 when "*").
bool ParseContentRange(std::string_view v, std::int64_t& start, std::int64_t& total);
// The media type of a Content-Type value, lower case, parameters dropped.
std::string MediaType(std::string_view contentType);

// An easy handle set up as a THTTPDownloader sends a request (settings,
// proxy, TLS, cookies, headers with If-Range), without callbacks: the
// segmented transfer sets its own and the range. Owns the header list.
struct TRangeHandle {
  CURL* Handle = nullptr;
  curl_slist* Headers = nullptr;
  char Error[CURL_ERROR_SIZE] = {};
  TRangeHandle() = default;
  TRangeHandle(const TRangeHandle&) = delete;
  TRangeHandle& operator=(const TRangeHandle&) = delete;
  ~TRangeHandle() {
    if (Handle) curl_easy_cleanup(Handle);
    if (Headers) curl_slist_free_all(Headers);
  }
};

}  // namespace pelk
