// Request shaping against a cpp-httplib server: redirects, POST, cookies,
// headers, HEAD, page decoding, limits.
#include <gtest/gtest.h>

#include <algorithm>

#include "core/debug_log.h"
#include "download/http_downloader.h"
#include "tests/download/download_fixture.h"
#include "tests/support/http_peers.h"

namespace pelk::test {
namespace {

using namespace std::string_view_literals;

// Echoes what the downloader sent, one "name=value" per line.
void EchoRequest(const httplib::Request& req, httplib::Response& res) {
  // The list of echoed headers is fixed, so a header outside it, such as X-Nul, is never echoed.
  std::string body = "method=" + req.method + "\n";
  for (const char* h : {"Content-Type", "Referer", "Accept", "User-Agent", "Cookie", "X-One", "X-Two", "Injected"})
    body += std::string(h) + "=" + req.get_header_value(h) + "\n";
  body += "body=" + req.body + "\n";
  res.set_content(body, "text/plain");
}

// Returns the text after name= up to the next newline, or <absent>. Example: for "method=GET\n..."
// and the name method it returns GET.
std::string Line(const std::string& echo, const std::string& name) {
  const auto at = echo.find(name + "=");
  if (at == std::string::npos) return "<absent>";
  // Skips the name and the equals sign.
  const auto from = at + name.size() + 1;
  return echo.substr(from, echo.find('\n', from) - from);
}

class HttpRequestTest : public DownloadTest {
 protected:
  // Routes are registered before Start and serve every test of the fixture.
  void SetUp() override {
    DownloadTest::SetUp();
    auto& s = server_.server();
    s.Get("/echo", EchoRequest);
    s.Post("/echo", EchoRequest);
    s.Get(R"(/hop/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
      // Each hop redirects to the next lower number, so /hop/15 takes 15 redirects to reach
      // /hop/0.
      const int left = std::stoi(req.matches[1]);
      if (left == 0) {
        res.set_content("arrived", "text/plain");
      } else {
        res.set_redirect("/hop/" + std::to_string(left - 1));
      }
    });
    s.Get("/to-ftp", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("ftp://127.0.0.1/x"); });
    s.Get("/login", [](const httplib::Request&, httplib::Response& res) {
      res.set_header("Set-Cookie", "sid=abc123; Path=/");
      res.set_content("ok", "text/plain");
    });
    s.Get("/page",
          [this](const httplib::Request&, httplib::Response& res) { res.set_content(pageBody_, pageType_.c_str()); });
    s.Get("/missing", [](const httplib::Request&, httplib::Response& res) {
      res.status = 404;
      res.set_content("gone", "text/plain");
    });
    server_.Start();
  }

  std::string Fetch(THTTPDownloader& d, const std::string& path) {
    d.SetURL(server_.Url(path));
    std::string body;
    // Every Fetch expects success; tests of failing paths call DownloadToMemory themselves.
    EXPECT_TRUE(d.DownloadToMemory(body));
    return body;
  }

  HttpTestServer server_;
  std::string pageBody_;
  std::string pageType_ = "text/html";
};

TEST_F(HttpRequestTest, FifteenRedirectsAreFollowedSixteenFail) {
  THTTPDownloader d;
  EventLog log;
  log.Attach(d);
  // Fifteen redirects succeed; /hop/16 needs one more, is refused and raises a single error.
  EXPECT_EQ("arrived", Fetch(d, "/hop/15"));
  d.SetURL(server_.Url("/hop/16"));
  std::string body;
  EXPECT_FALSE(d.DownloadToMemory(body));
  ASSERT_EQ(1u, log.errors.size());
  EXPECT_EQ(dekRequestFailed, log.errors[0].kind);
}

TEST_F(HttpRequestTest, OnlyHttpAndHttpsAreSpokenAlsoOnRedirects) {
  // One URL redirects to ftp and the other starts as file; neither may be fetched.
  for (const std::string& url : {server_.Url("/to-ftp"), std::string("file:///etc/hostname")}) {
    SCOPED_TRACE(url);
    THTTPDownloader d;
    EventLog log;
    log.Attach(d);
    d.SetURL(url);
    std::string body;
    EXPECT_FALSE(d.DownloadToMemory(body));
    EXPECT_EQ("", body);
    ASSERT_EQ(1u, log.errors.size());
  }
}

TEST_F(HttpRequestTest, PostCarriesTheFormAndTheNextGetCarriesNoContentType) {
  THTTPDownloader d;
  // Setting PostQuery turns the next request into a form POST.
  d.PostQuery = "a=1&b=%20";
  const std::string posted = Fetch(d, "/echo");
  EXPECT_EQ("POST", Line(posted, "method"));
  EXPECT_EQ("application/x-www-form-urlencoded", Line(posted, "Content-Type"));
  EXPECT_EQ("a=1&b=%20", Line(posted, "body"));

  // Nothing of one request sticks: the next one is a GET without touching PostQuery.
  EXPECT_EQ("", d.PostQuery);
  const std::string got = Fetch(d, "/echo");
  EXPECT_EQ("GET", Line(got, "method"));
  EXPECT_EQ("", Line(got, "Content-Type"));
  EXPECT_EQ("", Line(got, "body"));
}

// A job keeps the settings it started with: a proxy published later does not
// reach a downloader made before.
TEST_F(HttpRequestTest, TheSettingsAreTheSnapshotOfCreation) {
  // Made before the proxy settings change, so it still connects directly.
  THTTPDownloader before;
  ChangeSettings([](TRunningSettings& s) {
    s.InetAccess = 2;
    s.ProxyHost = "127.0.0.1";
    s.ProxyPort = FreeLoopbackPort();  // nobody listens there
  });
  THTTPDownloader after;
  EXPECT_EQ("GET", Line(Fetch(before, "/echo"), "method"));
  std::string body;
  after.SetURL(server_.Url("/echo"));
  // The later downloader carries the proxy setting and fails on the dead port.
  EXPECT_FALSE(after.DownloadToMemory(body));
}

TEST_F(HttpRequestTest, CookiesTravelWithCopiesAndResetClearsThem) {
  THTTPDownloader pages;
  // The body is dropped; only the cookie this page sets matters.
  Fetch(pages, "/login");
  EXPECT_EQ("sid=abc123", Line(Fetch(pages, "/echo"), "Cookie"));

  THTTPDownloader file;
  EXPECT_EQ("", Line(Fetch(file, "/echo"), "Cookie"));
  // CopyCookiesFrom copies the cookies, so a Reset of the source later leaves this downloader's
  // copy intact.
  file.CopyCookiesFrom(pages);
  EXPECT_EQ("sid=abc123", Line(Fetch(file, "/echo"), "Cookie"));

  pages.Reset();
  EXPECT_EQ("", Line(Fetch(pages, "/echo"), "Cookie"));
  EXPECT_EQ("sid=abc123", Line(Fetch(file, "/echo"), "Cookie"));  // a copy, not a share
}

TEST_F(HttpRequestTest, HeaderValuesReachTheServerAndBrokenLinesAreDropped) {
  THTTPDownloader d;
  // The default Accept value, before any setter runs.
  EXPECT_EQ("text/html, */*", d.GetAccept());
  EXPECT_EQ("text/html, */*", Line(Fetch(d, "/echo"), "Accept"));

  d.SetReferer("http://127.0.0.1/from");
  d.SetAccept("video/*");
  d.SetUserAgent("Tester/1.0");
  // Lines are split on CRLF. The segment holding X-Two also holds a bare LF and the Injected text,
  // so it is dropped whole, and the line without a colon is dropped as well. The sv literal keeps
  // the NUL byte inside the view.
  d.SetCustomHeaders("X-One: 1\r\nX-Two: two\nInjected: yes\r\nno colon here\r\nX-Nul: a\0b\r\n"sv);
  const std::string echo = Fetch(d, "/echo");
  EXPECT_EQ("http://127.0.0.1/from", Line(echo, "Referer"));
  EXPECT_EQ("video/*", Line(echo, "Accept"));
  EXPECT_EQ("Tester/1.0", Line(echo, "User-Agent"));
  EXPECT_EQ("1", Line(echo, "X-One"));
  EXPECT_EQ("", Line(echo, "X-Two"));     // held a bare LF: dropped whole
  EXPECT_EQ("", Line(echo, "Injected"));  // never became a header of its own
}

TEST(HttpUserAgent, BlankPicksABrowserStringOtherTextStaysAsItIs) {
  THTTPDownloader d;
  const auto inTable = [](const std::string& ua) {
    return std::find(BrowserUserAgents.begin(), BrowserUserAgents.end(), ua) != BrowserUserAgents.end();
  };
  EXPECT_TRUE(inTable(d.GetUserAgent()));  // the default
  struct Case {
    const char* set;
    const char* want;  // nullptr: any entry of the table
  };
  // Blank or space-only text picks a browser string, and so does text containing CR LF; any other
  // text is kept exactly, spaces included.
  const Case cases[] = {{"  ", nullptr}, {"", nullptr}, {" x ", " x "}, {"Agent\r\nX: y", nullptr}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.set);
    d.SetUserAgent(c.set);
    if (c.want) {
      EXPECT_EQ(c.want, d.GetUserAgent());
    } else {
      EXPECT_TRUE(inTable(d.GetUserAgent())) << d.GetUserAgent();
    }
  }
}

TEST_F(HttpRequestTest, CheckURLGivesTheStatusOrTheErrorText) {
  THTTPDownloader d;
  EventLog log;
  log.Attach(d);
  // CheckURL gives the status as decimal text.
  EXPECT_EQ("200", d.CheckURL(server_.Url("/echo")));
  EXPECT_EQ("404", d.CheckURL(server_.Url("/missing")));
  // A refused connection gives error text instead, which is not all digits.
  const std::string refused = d.CheckURL("http://127.0.0.1:" + std::to_string(FreeLoopbackPort()) + "/");
  EXPECT_FALSE(refused.empty());
  EXPECT_FALSE(std::all_of(refused.begin(), refused.end(), [](char c) { return c >= '0' && c <= '9'; }));
  EXPECT_TRUE(log.errors.empty());  // CheckURL raises no event
}

TEST_F(HttpRequestTest, AnErrorStatusIsKindOneWithTheCode) {
  THTTPDownloader d;
  EventLog log;
  log.Attach(d);
  d.SetURL(server_.Url("/missing"));
  std::string body;
  EXPECT_FALSE(d.DownloadToMemory(body));
  EXPECT_EQ("", body);
  ASSERT_EQ(1u, log.errors.size());
  EXPECT_EQ(dekRequestFailed, log.errors[0].kind);
  EXPECT_EQ(404, log.errors[0].code);
}

TEST_F(HttpRequestTest, PagesAreDecodedByCodePageThenCharsetThenUtf8) {
  struct Case {
    const char* name;
    std::string type;
    std::string bytes;
    int codePage;
    std::vector<std::string> want;
  };
  // Lines split on CRLF, LF or a lone CR. A final newline adds no empty line, but a blank line
  // between two newlines is kept. A code page passed to DownloadToStrings overrides the charset,
  // so UTF-8 bytes read as 1252 come out encoded twice.
  const Case cases[] = {
      {"UTF-8 without charset", "text/html", "caf\xC3\xA9\r\nna\xC3\xAFve\n", -1, {"caf\xC3\xA9", "na\xC3\xAFve"}},
      {"charset windows-1252", "text/html; charset=windows-1252", "caf\xE9\rx", -1, {"caf\xC3\xA9", "x"}},
      {"invalid UTF-8 falls back to 1252", "text/html", "\x80uro\n\n", -1, {"\xE2\x82\xACuro", ""}},
      {"the given code page wins", "text/html; charset=utf-8", "\xC3\xA9", 1252, {"\xC3\x83\xC2\xA9"}},
      {"a UTF-8 mark is dropped", "text/plain", "\xEF\xBB\xBFhi", -1, {"hi"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    pageBody_ = c.bytes;
    pageType_ = c.type;
    THTTPDownloader d;
    d.SetURL(server_.Url("/page"));
    std::vector<std::string> lines;
    // -1 passes no code page, leaving the choice to the charset and then to UTF-8 detection.
    EXPECT_TRUE(d.DownloadToStrings(lines, c.codePage));
    EXPECT_EQ(c.want, lines);
  }
}

TEST_F(HttpRequestTest, APageAboveTheCapFails) {
  // With a cap of 1000 bytes, 1001 fails and exactly 1000 passes, so the limit is inclusive.
  ChangeSettings([](TRunningSettings& s) { s.MaxPageBytes = 1000; });
  pageBody_ = std::string(1001, 'x');
  THTTPDownloader d;
  EventLog log;
  log.Attach(d);
  d.SetURL(server_.Url("/page"));
  std::vector<std::string> lines;
  EXPECT_FALSE(d.DownloadToStrings(lines, -1));
  ASSERT_EQ(1u, log.errors.size());
  EXPECT_EQ(dekRequestFailed, log.errors[0].kind);

  pageBody_ = std::string(1000, 'x');
  // The same downloader works again after the failure, and 1000 bytes with no newline form a
  // single line.
  EXPECT_TRUE(d.DownloadToStrings(lines, -1));
  ASSERT_EQ(1u, lines.size());
}

TEST_F(HttpRequestTest, TheDebugLogNamesRequestsWithoutPasswords) {
  struct Sink : DebugSink {
    std::vector<std::string> lines;
    // Collects every debug line in order.
    void Append(std::string line) override { lines.push_back(std::move(line)); }
  };
  // DebugMode is switched on so the request gets logged.
  ChangeSettings([](TRunningSettings& s) { s.DebugMode = true; });
  auto sink = std::make_shared<Sink>();
  SetDebugSink(sink);
  const std::string url = server_.Url("/echo");
  THTTPDownloader d;
  d.SetURL(url.substr(0, 7) + "reel:pa55word@" + url.substr(7));
  std::string body;
  const bool ok = d.DownloadToMemory(body);
  // The sink is detached before the checks so later tests do not write into it.
  SetDebugSink(nullptr);
  EXPECT_TRUE(ok);
  ASSERT_FALSE(sink->lines.empty());
  for (const auto& line : sink->lines) {
    // Every line names the path but never the password.
    EXPECT_EQ(std::string::npos, line.find("pa55word")) << line;
    EXPECT_NE(std::string::npos, line.find("/echo")) << line;
  }
}

}  // namespace
}  // namespace pelk::test
