#pragma once
// One HTTP request as a value: everything a transfer sends, made per call.
// Nothing of it sticks to the downloader: after a POST, the next request built
// without a body is a GET again. THTTPDownloader's setters fill the parts of
// the next request (the documented thin layer the engine uses); Perform takes
// the whole value.
#include <cstdint>
#include <string>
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
