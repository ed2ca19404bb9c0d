#pragma once
// One HTTP request as a value: everything a transfer sends, made per call.
// Nothing of it sticks to the downloader: after a POST, the next request built
// without a body is a GET again. THTTPDownloader's setters fill the parts of
// the next request (the documented thin layer the engine uses); Perform takes
// the whole value.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pelk {

// What identifies the file a partial download was made from. Kept with the
// partial and sent back as If-Range, so a changed file is never appended to.
struct TValidators {
  std::string ETag;          // as the server sent it, quotes included; weak tags are kept but never sent
  std::string LastModified;  // the Last-Modified header, verbatim
  std::int64_t Total = 0;    // bytes of the whole file, 0 when not announced

  bool Empty() const { return ETag.empty() && LastModified.empty() && Total == 0; }
  // The If-Range value: a strong ETag, else Last-Modified, else empty.
  std::string IfRange() const;
  bool operator==(const TValidators&) const = default;
};

enum class THTTPMethod { Get, Post, Head };

// The accept list a page or video request uses when its definition gives none.
inline constexpr std::string_view kDefaultAcceptTypes =
    "text/xml,application/xml,application/xhtml+xml,text/html;q=0.9,text/plain;q=0.8,image/png,*/*;q=0.5";

// A request as a service definition writes it (a page fetch or the video
// address), after substitution: MakeRequest (download/http_downloader.h)
// turns it into the value sent.
struct TRequestOptions {
  std::string URL;
  std::string Referer;
  std::string Headers;  // one "Name: value" per line, any line break
  std::string Accept;   // blank: kDefaultAcceptTypes
  std::string Agent;    // blank: the fallback agent given to MakeRequest
  std::string Body;     // non-empty: a POST
};

struct TRequest {
  std::string URL;
  THTTPMethod Method = THTTPMethod::Get;
  std::string Body;  // POST only: sent as "application/x-www-form-urlencoded"
  std::string Referer;
  std::string Accept = "text/html, */*";
  std::string UserAgent;
  std::vector<std::string> Headers;  // whole "Name: value" lines, checked for smuggling
  std::string Cookie;                // extra Cookie header value, on top of the cookie store

  // Resume: the bytes of the file already present, -1 for none (no Range).
  std::int64_t RangeFrom = -1;
  // What the partial was made from; sent as If-Range with the range.
  TValidators Partial;
  // A direct media address: a web page (text/html) in answer is an error,
  // never a file.
  bool ExpectMedia = false;

  // Limits. MaxBodyBytes caps a body held in memory (0: the settings' page cap).
  std::int64_t MaxBodyBytes = 0;
};

}  // namespace pelk
