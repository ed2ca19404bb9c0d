#include "download/internal/http_fields.h"

#include <charconv>

#include "core/ascii.h"

namespace pelk {

bool ParseInt64(std::string_view v, std::int64_t& out) {
  v = TrimView(v);
  auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), out);
  return !v.empty() && ec == std::errc() && p == v.data() + v.size() && out >= 0;
}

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
  if (size != "*" && !ParseInt64(size, total)) return false;
  if (range == "*") {
    start = -1;
    return true;
  }
  const auto dash = range.find('-');
  return dash != std::string_view::npos && ParseInt64(range.substr(0, dash), start);
}


// The media type of a Content-Type value, lower case, parameters dropped.
std::string MediaType(std::string_view contentType) {
  return AsciiToLower(TrimView(contentType.substr(0, contentType.find(';'))));
}

}  // namespace pelk
