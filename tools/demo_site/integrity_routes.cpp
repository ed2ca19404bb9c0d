/*
 * Serves synthetic video files under /integrity/<route>/<N>. IntegrityBytes derives each byte from
 * its offset alone, so any range of any size is produced without a stored file, and a client can
 * check what it received against a fresh computation. Each route wraps ServeRange, which gives a
 * single-range 206 or a full 200, with its own headers or misbehaviour. Size parses and bounds N,
 * and a bad N gets NotFound. Only reset-once keeps state: a set of seen paths shared across
 * request threads behind a mutex.
 */
#include "tools/demo_site/integrity_routes.h"

#include <charconv>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>

#include <fmt/format.h>
#include <httplib.h>

#include "tools/demo_site/demo_site.h"

namespace pelk::demo {
namespace {

// Small files only: each answer is built in memory.
constexpr std::uint64_t kMaxSize = 64ull << 20;
constexpr std::string_view kLastModified = "Sun, 13 Dec 2026 04:00:00 GMT";

// from_chars must consume every digit of the path's number group, so a value too large for uint64
// fails, as do 0 and anything above 64 MiB; "10" gives 10, while "0" gives nullopt and then a 404.
std::optional<std::uint64_t> Size(const httplib::Request& req) {
  const std::string s = req.matches[1].str();
  std::uint64_t n = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  if (ec != std::errc() || end != s.data() + s.size() || n == 0 || n > kMaxSize) return std::nullopt;
  return n;
}

void NotFound(httplib::Response& res) {
  res.status = 404;
  res.set_content("<html><body>No such file.</body></html>\n", "text/html; charset=utf-8");
}

// 206 for a satisfiable single range, else 200 with everything. `total` is
// what Content-Range claims (the true size unless a route lies).
void ServeRange(const httplib::Request& req, httplib::Response& res, std::uint64_t size, std::uint64_t total) {
  TByteRange range;
  // No Range header, or any parse result but Ok, falls back to the whole body with 200 rather than
  // an error status.
  if (req.has_header("Range") && ParseRangeHeader(req.get_header_value("Range"), size, range) == TRangeResult::Ok) {
    res.status = 206;
    // Example: size 1000 and Range bytes=100-199 give "bytes 100-199/1000" and 100 bytes starting
    // at offset 100.
    res.set_header("Content-Range", fmt::format("bytes {}-{}/{}", range.First, range.Last, total));
    res.set_content(IntegrityBytes(range.First, range.Last - range.First + 1), "video/mp4");
    return;
  }
  res.status = 200;
  res.set_content(IntegrityBytes(0, size), "video/mp4");
}

}  // namespace

std::string IntegrityBytes(std::uint64_t offset, std::size_t length) {
  // A byte depends only on its absolute position, so a range served alone equals the same
  // positions of a whole download.
  std::string out(length, '\0');
  for (std::size_t i = 0; i < length; ++i) {
    const std::uint64_t n = offset + i;
    // DemoBytes uses a modulus of 251; 241 with another step never agrees with it.
    out[i] = static_cast<char>((n * 97 + (n >> 11) * 5 + 3) % 241 + 7);
  }
  return out;
}

void InstallIntegrityRoutes(httplib::Server& s) {
  // Each route takes the size N from its path and answers as its comment says.
  using Answer = void (*)(const httplib::Request&, httplib::Response&, std::uint64_t n);
  // The answers passed below capture nothing, so each converts to the Answer function pointer and
  // is copied into its handler.
  const auto route = [&s](std::string_view name, Answer answer) {
    // An extension after the size (".mp4") names the same file, for links
    // that must look like a direct file.
    s.Get(fmt::format(R"(/integrity/{}/(\d+)(?:\.[a-z0-9]+)?)", name),
          [answer](const httplib::Request& req, httplib::Response& res) {
      if (const auto n = Size(req)) return answer(req, res, *n);
      NotFound(res);
    });
  };
  // A resume request gets an HTML page with status 200, so a client must notice the body is not
  // the range it asked for.
  route("login", [](const httplib::Request& req, httplib::Response& res, std::uint64_t n) {
    if (req.has_header("Range")) {
      // A session that expired: the site answers every resume with its login page.
      res.status = 200;
      res.set_content("<html>Please log in</html>", "text/html");
      return;
    }
    ServeRange(req, res, n, n);
  });
  // An If-Range matching neither the ETag nor the Last-Modified value brings the whole file with
  // 200 even when a Range is sent; a matching or absent If-Range lets ranges through.
  route("changed", [](const httplib::Request& req, httplib::Response& res, std::uint64_t n) {
    res.set_header("ETag", "\"v2\"");
    res.set_header("Last-Modified", std::string(kLastModified));
    const std::string ifRange = req.get_header_value("If-Range");
    if (!ifRange.empty() && ifRange != "\"v2\"" && ifRange != kLastModified) {
      res.status = 200;
      res.set_content(IntegrityBytes(0, n), "video/mp4");
      return;
    }
    ServeRange(req, res, n, n);
  });
  // Offers an ETag but never reads If-Range, so every valid Range is honoured.
  route("no-if-range", [](const httplib::Request& req, httplib::Response& res, std::uint64_t n) {
    res.set_header("ETag", "\"v2\"");
    ServeRange(req, res, n, n);
  });
  route("resized",
        [](const httplib::Request& req, httplib::Response& res, std::uint64_t n) { ServeRange(req, res, n, n); });
  route("wrong-total", [](const httplib::Request& req, httplib::Response& res, std::uint64_t n) {
    res.set_header("ETag", "\"w\"");
    // Example: N=5000 and Range bytes=0-99 give "bytes 0-99/6000", a total that no byte count
    // bears out.
    ServeRange(req, res, n, n + 1000);
  });
  // Range is ignored: the answer is always 200 with all N bytes; N=1000 sends a second
  // Content-Length of 500.
  route("two-lengths", [](const httplib::Request&, httplib::Response& res, std::uint64_t n) {
    res.set_content(IntegrityBytes(0, n), "video/mp4");
    // The library adds the true length; this one goes out beside it.
    res.headers.emplace("Content-Length", std::to_string(n / 2));
  });
  route("encoded", [](const httplib::Request& req, httplib::Response& res, std::uint64_t n) {
    // The body is the raw bytes despite the header naming gzip.
    res.set_header("Content-Encoding", "gzip");
    ServeRange(req, res, n, n);
  });
  route("huge-header", [](const httplib::Request& req, httplib::Response& res, std::uint64_t n) {
    // The header value is 100 KiB of filler.
    res.set_header("X-Padding", std::string(100 * 1024, 'x'));
    ServeRange(req, res, n, n);
  });
  // Files several connections may share: ETag "s" and ranges. Each but the
  // first misbehaves once the file is split.
  const auto strong = [](const httplib::Request& req, httplib::Response& res, std::uint64_t n) {
    res.set_header("ETag", "\"s\"");
    res.set_header("Accept-Ranges", "bytes");
    ServeRange(req, res, n, n);
  };
  route("ranged", strong);
  // A range from offset 0 is honoured, but any range starting later gets the whole file with 200,
  // so a split download's later parts receive the start again.
  route("second-200", [](const httplib::Request& req, httplib::Response& res, std::uint64_t n) {
    TByteRange range;
    if (req.has_header("Range") && ParseRangeHeader(req.get_header_value("Range"), n, range) == TRangeResult::Ok &&
        range.First > 0) {
      res.set_header("ETag", "\"s\"");
      res.status = 200;
      res.set_content(IntegrityBytes(0, n), "video/mp4");
      return;
    }
    res.set_header("ETag", "\"s\"");
    res.set_header("Accept-Ranges", "bytes");
    ServeRange(req, res, n, n);
  });
  route("etag-flip", [](const httplib::Request& req, httplib::Response& res, std::uint64_t n) {
    TByteRange range;
    // Example: N=1000 and Range bytes=500- see ETag "t", while bytes=0-499 see "s".
    const bool late = req.has_header("Range") &&
                      ParseRangeHeader(req.get_header_value("Range"), n, range) == TRangeResult::Ok && range.First >= n / 2;
    res.set_header("ETag", late ? "\"t\"" : "\"s\"");
    res.set_header("Accept-Ranges", "bytes");
    ServeRange(req, res, n, n);
  });
  // The shared_ptr keeps the mutex and set alive after this function returns and shares them with
  // every copy of the handler; the mutex guards them across server threads.
  auto resetSeen = std::make_shared<std::pair<std::mutex, std::set<std::string>>>();
  s.Get(R"(/integrity/reset-once/(\d+)(?:\.[a-z0-9]+)?)",
        [resetSeen, strong](const httplib::Request& req, httplib::Response& res) {
    const auto n = Size(req);
    if (!n) return NotFound(res);
    TByteRange range;
    // Requests without a valid Range, or ranging from offset 0, are always served normally and
    // never recorded.
    if (!req.has_header("Range") || ParseRangeHeader(req.get_header_value("Range"), *n, range) != TRangeResult::Ok ||
        range.First == 0)
      return strong(req, res, *n);
    {
      std::lock_guard lock(resetSeen->first);
      // insert fails for a path already seen, so each path misbehaves once per process;
      // "/reset-once/100" and "/reset-once/100.mp4" count separately.
      if (!resetSeen->second.insert(req.path).second) return strong(req, res, *n);
    }
    // The first range past the start: 64 KiB, then the connection drops.
    res.status = 206;
    res.set_header("ETag", "\"s\"");
    res.set_header("Content-Range", fmt::format("bytes {}-{}/{}", range.First, range.Last, *n));
    const std::uint64_t first = range.First;
    // The declared length is the whole range, but the provider writes only the first 64 KiB and
    // its next call returns false, ending the answer early. Example: Range bytes=1000-200999
    // declares 200000 bytes and sends 65536 of them, starting at offset 1000.
    res.set_content_provider(static_cast<std::size_t>(range.Last - range.First + 1), "video/mp4",
                             [first](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                               if (offset >= 65536) return false;
                               const std::string slice = IntegrityBytes(first + offset, 65536 - offset);
                               return sink.write(slice.data(), slice.size());
                             });
  });
  // Example: N=1000 sends bytes 0-249, after which the provider stops the stream.
  route("cut-whole", [](const httplib::Request&, httplib::Response& res, std::uint64_t n) {
    res.set_content_provider(static_cast<std::size_t>(n), "video/mp4",
                             [n](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                               if (offset >= n / 4) return false;  // drops the connection
                               const std::string slice = IntegrityBytes(offset, n / 4 - offset);
                               return sink.write(slice.data(), slice.size());
                             });
  });
}

}  // namespace pelk::demo
