#pragma once
// Shared by the download tests: a sandbox with clean running settings, an
// event recorder, and a raw file server whose misbehaviour is chosen per case.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/settings.h"
#include "download/http_downloader.h"
#include "download/video_transfer.h"
#include "tests/support/http_test_server.h"
#include "tests/support/sandbox.h"
#include "tools/demo_site/demo_site.h"

namespace pelk::test {

// Deterministic, position-dependent bytes, so a misplaced chunk shows.
inline std::string TestContent(std::size_t size) {
  std::string s(size, '\0');
  std::uint32_t x = 2463534242u;
  for (auto& c : s) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x);
  }
  return s;
}

// Events of one downloader, in arrival order. Thread-safe: Cancel raises its
// event on the cancelling thread.
struct EventLog {
  mutable std::mutex m;
  std::vector<TDownloadProgress> progress;
  std::vector<std::pair<std::string, std::int64_t>> done;  // content type, length
  struct Error {
    TDownloaderErrorKind kind;
    std::int32_t code;
    std::string message;
  };
  std::vector<Error> errors;
  std::vector<std::thread::id> errorThreads;
  std::vector<char> order;  // 'p', 'd', 'e'

  void Attach(THTTPDownloader& d) {
    d.SetOnProgress([this](TDownloader&, const TDownloadProgress& p) {
      std::lock_guard l(m);
      progress.push_back(p);
      order.push_back('p');
    });
    d.SetOnFileDone([this](TDownloader&, const std::string& type, std::int64_t length) {
      std::lock_guard l(m);
      done.emplace_back(type, length);
      order.push_back('d');
    });
    d.OnError = [this](TDownloader&, TDownloaderErrorKind kind, std::int32_t code, const std::string& msg) {
      std::lock_guard l(m);
      errors.push_back({kind, code, msg});
      errorThreads.push_back(std::this_thread::get_id());
      order.push_back('e');
    };
  }
  std::size_t ProgressCount() const {
    std::lock_guard l(m);
    return progress.size();
  }
};

// A downloader aimed at one address and file, with its events recorded.
struct Rig {
  THTTPDownloader d;
  EventLog log;
  Rig(const std::string& url, const std::string& target) {
    log.Attach(d);
    d.SetURL(url);
    d.SetFileName(target);
  }
};

class DownloadTest : public SandboxedTest {
 protected:
  void SetUp() override {
    SandboxedTest::SetUp();
    PublishRunningSettings(InitialSettings());
  }
  void TearDown() override {
    PublishRunningSettings(InitialSettings());
    SandboxedTest::TearDown();
  }
  template <typename Fn>
  static void ChangeSettings(Fn&& change) {
    TRunningSettings s = *GetRunningSettings();
    change(s);
    PublishRunningSettings(std::move(s));
  }
  std::string Target(const char* name = "video.bin") const { return (sandbox() / name).string(); }
};

// A download test with the demo site running; StartSite replaces it with one
// started with other options.
class DemoSiteTest : public DownloadTest {
 protected:
  void SetUp() override {
    DownloadTest::SetUp();
    StartSite();
  }
  void TearDown() override {
    site_.reset();
    DownloadTest::TearDown();
  }
  void StartSite(const demo::TDemoSiteOptions& options = {}) {
    site_.reset();
    site_ = std::make_unique<demo::TDemoSite>(options);
    TError error;
    ASSERT_TRUE(site_->Start(&error)) << error.Message;
  }
  // A plain HTTP video at `path` of the site.
  TResolvedVideo Video(const std::string& path) const {
    TResolvedVideo v;
    v.Request.URL = site_->BaseURL() + path;
    v.Protocol = upHTTP;
    return v;
  }
  std::unique_ptr<demo::TDemoSite> site_;
};

// How the raw file server answers a request for `content`.
enum class Serve {
  Honour,       // 206 from the asked offset, or 200 without a range
  IgnoreRange,  // always 200 with the whole content
  WrongStart,   // 206 whose Content-Range starts one byte late
  Cut,          // full Content-Length, connection closed half-way
  NoLength,     // 200, no Content-Length, end marked by closing
  NotFound,     // 404 with an HTML body
  Complete416,  // 416 "bytes */size": the asked offset is the end
  StallHead,    // accepts and never answers
  StallBody,    // sends the head and a first part, then nothing
};

// Where the asked range starts; -1 without a satisfiable one.
inline std::int64_t RangeStart(const std::string& head, std::size_t size) {
  demo::TByteRange range;
  if (demo::ParseRangeHeader(HeaderValue(head, "Range"), size, range) != demo::TRangeResult::Ok) return -1;
  return static_cast<std::int64_t>(range.First);
}

inline void ServeContent(RawConnection& c, const std::string& head, const std::string& content, Serve mode) {
  const auto size = static_cast<std::int64_t>(content.size());
  const std::int64_t from = RangeStart(head, content.size());
  auto answer = [&](std::string status, std::string headers, std::string_view body) {
    c.Send("HTTP/1.1 " + status + "\r\nContent-Type: video/mp4\r\nConnection: close\r\n" + headers + "\r\n");
    c.Send(body);
  };
  auto length = [](std::size_t n) { return "Content-Length: " + std::to_string(n) + "\r\n"; };
  switch (mode) {
    case Serve::Honour:
      if (from >= 0 && from < size) {
        const std::string_view rest = std::string_view(content).substr(static_cast<std::size_t>(from));
        answer("206 Partial Content",
               length(rest.size()) + "Content-Range: bytes " + std::to_string(from) + "-" + std::to_string(size - 1) +
                   "/" + std::to_string(size) + "\r\n",
               rest);
        return;
      }
      [[fallthrough]];
    case Serve::IgnoreRange: answer("200 OK", length(content.size()), content); return;
    case Serve::WrongStart: {
      const auto start = static_cast<std::size_t>(std::max<std::int64_t>(from, 0) + 1);
      const std::string_view rest = std::string_view(content).substr(start);
      answer("206 Partial Content",
             length(rest.size()) + "Content-Range: bytes " + std::to_string(start) + "-" + std::to_string(size - 1) +
                 "/" + std::to_string(size) + "\r\n",
             rest);
      return;
    }
    case Serve::Cut:
      answer("200 OK", length(content.size()), std::string_view(content).substr(0, content.size() / 2));
      return;
    case Serve::NoLength: answer("200 OK", "", content); return;
    case Serve::NotFound: {
      const std::string page = "<html><body>Not here</body></html>";
      c.Send("HTTP/1.1 404 Not Found\r\nContent-Type: text/html\r\nConnection: close\r\n" + length(page.size()) +
             "\r\n" + page);
      return;
    }
    case Serve::Complete416:
      c.Send("HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */" + std::to_string(size) +
             "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
      return;
    case Serve::StallHead: c.Stall(); return;
    case Serve::StallBody:
      answer("200 OK", length(content.size()), std::string_view(content).substr(0, content.size() / 4));
      c.Stall();
      return;
  }
}

// A raw-server handler that serves `content` (kept by reference) as `mode`.
inline RawHttpServer::Handler Serving(const std::string& content, Serve mode) {
  return [&content, mode](RawConnection& conn, const std::string& head) { ServeContent(conn, head, content, mode); };
}

}  // namespace pelk::test
