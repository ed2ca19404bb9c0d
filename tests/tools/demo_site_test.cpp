/*
 * Checks the demo site end to end. Each fixture starts a TDemoSite over a sandbox root that holds
 * a services version file and a 29-byte page, then talks to it through a cpp-httplib client. The
 * tests cover ranged and unranged bytes, error pages, redirect chains, and bodies without a length
 * or cut short. They also cover stopping during a stall, cookie and login guards, the echo, the
 * endpoints whose answers a test can change, and the record the site keeps of each request. A
 * separate fixture serves over TLS with certificates made by the openssl command.
 */
#include "tools/demo_site/demo_site.h"

#include <fstream>
#include <future>
#include <string>

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "tests/support/http_peers.h"
#include "tests/support/sandbox.h"

namespace pelk::demo {
namespace {

class DemoSiteTest : public test::SandboxedTest {
 protected:
  void SetUp() override {
    SandboxedTest::SetUp();
    std::filesystem::create_directories(sandbox() / "reelcast");
    std::ofstream(sandbox() / "reelcast" / "Services.ver") << "3\r\n";
    // The page is 29 bytes long, the size RangePastTheEndIs416WithTheSize relies on.
    std::ofstream(sandbox() / "page.html") << "<html><title>x</title></html>";
    TDemoSiteOptions options;
    options.Root = sandbox();
    site_ = std::make_unique<TDemoSite>(options);
    TError error;
    ASSERT_TRUE(site_->Start(&error)) << error.Message;
  }
  void TearDown() override {
    // The site is destroyed before the sandbox, its root, is removed.
    site_.reset();
    SandboxedTest::TearDown();
  }
  httplib::Client Client() const {
    httplib::Client c(site_->BaseURL());
    c.set_read_timeout(30, 0);
    return c;
  }

  std::unique_ptr<TDemoSite> site_;
};

TEST_F(DemoSiteTest, AnswersRangesLikeAServerThatSupportsThem) {
  struct Case {
    std::string path, range;
    int status;
    std::string contentRange;
    std::uint64_t first, length;
  };
  // Worked cases: "bytes=990-5000" ends past the last byte and is clamped to 990-999, 10 bytes.
  // "bytes=-10" asks for the last 10 bytes, also 990-999. Under /no-range/ the Range header is
  // ignored, and the whole 1000 bytes come back with 200.
  const Case cases[] = {
      {"/bytes/1000", "", 200, "", 0, 1000},
      {"/bytes/1000", "bytes=0-", 206, "bytes 0-999/1000", 0, 1000},
      {"/bytes/1000", "bytes=10-", 206, "bytes 10-999/1000", 10, 990},
      {"/bytes/1000", "bytes=10-19", 206, "bytes 10-19/1000", 10, 10},
      {"/bytes/1000", "bytes=990-5000", 206, "bytes 990-999/1000", 990, 10},
      {"/bytes/1000", "bytes=-10", 206, "bytes 990-999/1000", 990, 10},
      {"/no-range/bytes/1000", "bytes=10-", 200, "", 0, 1000},
  };
  auto client = Client();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + " " + c.range);
    httplib::Headers headers;
    if (!c.range.empty()) headers.emplace("Range", c.range);
    auto res = client.Get(c.path.c_str(), headers);
    ASSERT_TRUE(res) << httplib::to_string(res.error());
    EXPECT_EQ(c.status, res->status);
    EXPECT_EQ(c.contentRange, res->get_header_value("Content-Range"));
    EXPECT_EQ(std::to_string(c.length), res->get_header_value("Content-Length"));
    // DemoBytes yields the expected content at any offset, so each range is checked against the
    // same slice of the whole.
    EXPECT_EQ(DemoBytes(c.first, c.length), res->body);
  }
}

TEST_F(DemoSiteTest, RangePastTheEndIs416WithTheSize) {
  auto res = Client().Get("/page.html", {{"Range", "bytes=29-"}});
  ASSERT_TRUE(res);
  EXPECT_EQ(416, res->status);
  EXPECT_EQ("bytes */29", res->get_header_value("Content-Range"));
}

TEST_F(DemoSiteTest, ErrorsComeWithAnHtmlPage) {
  const std::pair<std::string, int> cases[] = {
      {"/no/such/file", 404}, {"/status/500", 500}, {"/status/404", 404}, {"/../../etc/passwd", 404}};
  auto client = Client();
  for (const auto& [path, status] : cases) {
    SCOPED_TRACE(path);
    auto res = client.Get(path.c_str());
    ASSERT_TRUE(res);
    EXPECT_EQ(status, res->status);
    EXPECT_NE(std::string::npos, res->body.find("<h1>" + std::to_string(status)));
  }
}

TEST_F(DemoSiteTest, RedirectChainHasTheAskedNumberOfHops) {
  auto client = Client();
  client.set_follow_location(true);
  auto res = client.Get("/redirect/4?to=/bytes/5");
  ASSERT_TRUE(res);
  EXPECT_EQ(200, res->status);
  EXPECT_EQ(DemoBytes(0, 5), res->body);
  // The site records each hop, four redirects plus the final request.
  EXPECT_EQ(5u, site_->Requests().size());  // four redirects and the target

  auto loop = client.Get("/loop/a");
  // A redirect loop never ends, so the client gives up with ExceedRedirectCount and no response.
  EXPECT_FALSE(loop);
  EXPECT_EQ(httplib::Error::ExceedRedirectCount, loop.error());
}

TEST_F(DemoSiteTest, BodiesWithoutLengthOrCutShort) {
  auto client = Client();
  // Chunked and close-delimited bodies both reach the client whole, with no Content-Length header.
  for (const char* path : {"/chunked/bytes/300000", "/close/bytes/300000"}) {
    SCOPED_TRACE(path);
    auto res = Client().Get(path);
    ASSERT_TRUE(res);
    EXPECT_FALSE(res->has_header("Content-Length"));
    EXPECT_EQ(DemoBytes(0, 300000), res->body);
  }

  auto cut = client.Get("/cut/bytes/100000?after=1000");
  // The header promises 100000 bytes, but the connection ends after 1000, so the client reports an
  // error.
  EXPECT_FALSE(cut);  // the length promised more than came

  // The first answer of a flaky file is cut, the next one is whole.
  std::string firstPart;
  // The receiver keeps whatever arrived before the cut, so those bytes can be checked as the start
  // of the file.
  auto flaky = Client().Get("/flaky/bytes/100000", [&](const char* data, std::size_t n) {
    firstPart.append(data, n);
    return true;
  });
  EXPECT_FALSE(flaky);
  EXPECT_EQ(DemoBytes(0, firstPart.size()), firstPart);
  EXPECT_LT(firstPart.size(), 100000u);
  // The site remembers that this file was already served cut, so the repeat comes whole.
  auto again = Client().Get("/flaky/bytes/100000");
  ASSERT_TRUE(again);
  EXPECT_EQ(DemoBytes(0, 100000), again->body);
}

TEST_F(DemoSiteTest, StopEndsAStalledAnswer) {
  // The request runs on another thread with a 60-second read timeout, so only Stop can end it
  // within the test.
  auto pending = std::async(std::launch::async, [url = site_->BaseURL()] {
    httplib::Client c(url);
    c.set_read_timeout(60, 0);
    return c.Get("/stall/bytes/1000").error();
  });
  // The stall is reached once its request is recorded; Stop must not wait for it.
  while (site_->Requests().empty()) std::this_thread::yield();
  site_->Stop();
  // The stalled request must end with some error, not a full answer.
  EXPECT_NE(httplib::Error::Success, pending.get());
}

TEST_F(DemoSiteTest, CookieAndLoginGuardTheirFiles) {
  auto client = Client();
  // Without the cookie, the guarded file is refused with 403.
  EXPECT_EQ(403, client.Get("/cookie/bytes/10")->status);
  auto set = client.Get("/cookie/set");
  ASSERT_TRUE(set);
  const std::string cookie = set->get_header_value("Set-Cookie");
  // Position 0 means Set-Cookie starts with the expected pair; attributes may follow it.
  EXPECT_EQ(0u, cookie.find("demo_cookie=chocolate"));
  EXPECT_EQ(200, client.Get("/cookie/bytes/10", {{"Cookie", "demo_cookie=chocolate"}})->status);

  EXPECT_EQ(403, client.Get("/members/bytes/10")->status);
  EXPECT_EQ(401, client.Post("/login", "user=demo&password=wrong", "application/x-www-form-urlencoded")->status);
  auto login = client.Post("/login", "user=demo&password=demo-password", "application/x-www-form-urlencoded");
  ASSERT_TRUE(login);
  EXPECT_EQ(302, login->status);
  std::string session = login->get_header_value("Set-Cookie");
  // Only the name=value part before ';' is sent back.
  session = session.substr(0, session.find(';'));
  EXPECT_EQ(200, client.Get("/members/bytes/10", {{"Cookie", session}})->status);
  // A session value the site did not issue is refused.
  EXPECT_EQ(403, client.Get("/members/bytes/10", {{"Cookie", "session=forged"}})->status);
}

TEST_F(DemoSiteTest, EchoShowsWhatTheClientSent) {
  auto res = Client().Post("/echo", {{"Referer", "http://example.test/page"}, {"X-Custom", "one"}}, "a=1&b",
                           "application/x-www-form-urlencoded");
  ASSERT_TRUE(res);
  const auto j = nlohmann::json::parse(res->body);
  EXPECT_EQ("POST", j["method"]);
  EXPECT_EQ("a=1&b", j["body"]);
  EXPECT_EQ("http://example.test/page", j["headers"]["referer"]);
  // Header names come back in lower case.
  EXPECT_EQ("one", j["headers"]["x-custom"]);
  EXPECT_EQ("application/x-www-form-urlencoded", j["headers"]["content-type"]);
  EXPECT_FALSE(j["headers"].contains("remote_addr"));
}

TEST_F(DemoSiteTest, MakerEndpoints) {
  auto client = Client();
  // Until SetServicesVersion is called, the version file on disk is served.
  EXPECT_EQ("3\r\n", client.Get("/reelcast/Services.ver")->body);  // the file under the root
  site_->SetServicesVersion(7);
  EXPECT_EQ("7\r\n", client.Get("/reelcast/Services.ver")->body);

  EXPECT_EQ(404, client.Get("/reelcast/Services.xml.zip.enc")->status);
  site_->SetServicesFile(std::string("\x01\x02\0\x03", 4));
  // The two failures come first. The third download then returns the set bytes unchanged, NUL
  // included.
  site_->FailNextServicesDownloads(2);
  EXPECT_EQ(500, client.Get("/reelcast/Services.xml.zip.enc")->status);
  EXPECT_EQ(500, client.Get("/reelcast/Services.xml.zip.enc")->status);
  auto file = client.Get("/reelcast/Services.xml.zip.enc");
  EXPECT_EQ(200, file->status);
  EXPECT_EQ(std::string("\x01\x02\0\x03", 4), file->body);

  // The report body is not form-encoded: kept byte for byte, CR LF and '&' included.
  const std::string body = "URL=http://x/&INFO=line one\r\nline two&EMAIL=a&b@c&ERROR=e";
  auto report = client.Post("/reelcast/report_broken_website.php", body, "application/x-www-form-urlencoded");
  ASSERT_TRUE(report);
  EXPECT_EQ(200, report->status);
  site_->SetReportStatus(500);
  // The new status applies to later reports. A report with another content type is recorded too,
  // which makes two.
  EXPECT_EQ(500, client.Post("/reelcast/report_broken_website.php", "x", "text/plain")->status);
  ASSERT_EQ(2u, site_->Reports().size());
  EXPECT_EQ(body, site_->Reports()[0]);
}

TEST_F(DemoSiteTest, RecordsRangeAndCookieOfEachRequest) {
  // Range and Cookie are recorded as sent.
  Client().Get("/bytes/10", {{"Range", "bytes=4-"}, {"Cookie", "k=v"}});
  const auto requests = site_->Requests();
  ASSERT_EQ(1u, requests.size());
  EXPECT_EQ("GET", requests[0].Method);
  EXPECT_EQ("/bytes/10", requests[0].Target);
  EXPECT_EQ("bytes=4-", requests[0].Range);
  EXPECT_EQ("k=v", requests[0].Cookie);
}

class DemoSiteTlsTest : public test::SandboxedTest {};

TEST_F(DemoSiteTlsTest, ServesHttpsWithAGeneratedCertificate) {
  const auto good = test::MakeSelfSignedCertificate(sandbox(), "loopback", "IP:127.0.0.1");
  const auto wrongHost = test::MakeSelfSignedCertificate(sandbox(), "elsewhere", "DNS:elsewhere.invalid");
  for (const auto& [cert, verifies] : {std::pair{good, true}, std::pair{wrongHost, false}}) {
    SCOPED_TRACE(cert.cert.filename().string());
    TDemoSiteOptions options;
    options.TLSCertFile = cert.cert;
    options.TLSKeyFile = cert.key;
    TDemoSite site(options);
    TError error;
    ASSERT_TRUE(site.Start(&error)) << error.Message;
    EXPECT_EQ(0u, site.BaseURL().find("https://127.0.0.1:"));

    httplib::Client client(site.BaseURL());
    client.set_ca_cert_path(cert.cert.c_str());
    client.enable_server_certificate_verification(true);
    auto res = client.Get("/bytes/100");
    EXPECT_EQ(verifies, static_cast<bool>(res)) << httplib::to_string(res.error());
    if (verifies) {
      EXPECT_EQ(DemoBytes(0, 100), res->body);
    }
  }
}

// Start must report unreadable certificate files through its error instead of succeeding.
TEST(DemoSiteStart, ReportsABadCertificate) {
  TDemoSiteOptions options;
  options.TLSCertFile = "/nonexistent/cert.pem";
  options.TLSKeyFile = "/nonexistent/key.pem";
  TDemoSite site(options);
  TError error;
  EXPECT_FALSE(site.Start(&error));
  EXPECT_TRUE(error.IsSet());
}

}  // namespace
}  // namespace pelk::demo
