// The downloader against real peers: tinyproxy (with and without Basic
// authentication) and a TLS server with certificates made for the test.
#include <gtest/gtest.h>

#include <cstdlib>

#include "download/http_downloader.h"
#include "tests/download/download_fixture.h"
#include "tests/support/http_peers.h"

namespace pelk::test {
namespace {

// Answers with the Via header the request arrived with, so an empty value after via= shows that no
// proxy touched it.
void EchoVia(const httplib::Request& req, httplib::Response& res) {
  res.set_content("via=" + req.get_header_value("Via"), "text/plain");
}

class PeerTest : public DownloadTest {
 protected:
  // Points the settings at a local proxy with the given credentials; downloaders take their
  // settings when they are created, so this must come first.
  void UseProxy(int port, const std::string& user, const std::string& password) {
    ChangeSettings([&](TRunningSettings& s) {
      s.InetAccess = 2;
      s.ProxyHost = "127.0.0.1";
      s.ProxyPort = port;
      s.ProxyUsername = user;
      s.ProxyPassword = password;
    });
  }
};

TEST_F(PeerTest, RequestsGoThroughTheConfiguredProxy) {
  HttpTestServer origin;
  origin.server().Get("/via", EchoVia);
  origin.Start();
  struct Case {
    const char* name;
    bool proxyWantsAuth;
    const char* user;
    const char* password;
    bool wantOk;
  };
  const Case cases[] = {
      {"open proxy", false, "", "", true},
      {"right credentials", true, "reel", "s3cret", true},
      {"wrong password", true, "reel", "nope", false},
      {"no credentials", true, "", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each proxy gets its own directory under the sandbox.
    const auto dir = sandbox() / c.name;
    std::filesystem::create_directories(dir);
    // The proxy demands the fixed pair only in the authenticating cases, while the client's
    // credentials vary separately.
    TinyProxy proxy(dir, c.proxyWantsAuth ? "reel" : "", c.proxyWantsAuth ? "s3cret" : "");
    UseProxy(proxy.port(), c.user, c.password);
    // Created after UseProxy so it picks up this case's proxy.
    THTTPDownloader d;
    EventLog log;
    log.Attach(d);
    d.SetURL(origin.Url("/via"));
    std::string body;
    // DownloadToMemory returns the body without writing a file.
    EXPECT_EQ(c.wantOk, d.DownloadToMemory(body));
    if (c.wantOk) {
      EXPECT_NE(std::string::npos, body.find("tinyproxy")) << body;  // the proxy added its Via
    } else {
      // tinyproxy asks with 407 and turns wrong credentials away with 401.
      ASSERT_EQ(1u, log.errors.size());
      EXPECT_TRUE(log.errors[0].code == 407 || log.errors[0].code == 401) << log.errors[0].code;
      // A refused request leaves the body empty.
      EXPECT_EQ("", body);
    }
  }
}

TEST_F(PeerTest, DirectConnectionIgnoresProxyVariables) {
  HttpTestServer origin;
  origin.server().Get("/via", EchoVia);
  origin.Start();
  // Nothing listens on this port, so a request that honoured the variables would fail.
  const std::string dead = "http://127.0.0.1:" + std::to_string(FreeLoopbackPort());
  ::setenv("http_proxy", dead.c_str(), 1);
  ::setenv("HTTP_PROXY", dead.c_str(), 1);
  THTTPDownloader d;
  d.SetURL(origin.Url("/via"));
  std::string body;
  // With direct settings, the proxy variables in the environment must have no effect.
  const bool ok = d.DownloadToMemory(body);
  ::unsetenv("http_proxy");
  ::unsetenv("HTTP_PROXY");
  // The variables were cleared before these checks, so no later test sees them.
  EXPECT_TRUE(ok);
  EXPECT_EQ("via=", body);
}

TEST_F(PeerTest, HttpsTrustsOnlyAVerifiedCertificateForTheRightHost) {
  const auto good = MakeSelfSignedCertificate(sandbox(), "loopback", "IP:127.0.0.1");
  const auto wrongHost = MakeSelfSignedCertificate(sandbox(), "elsewhere", "DNS:elsewhere.invalid");
  struct Case {
    const char* name;
    const TestCertificate* served;
    const TestCertificate* trusted;  // nullptr: system store only
    bool wantOk;
  };
  const Case cases[] = {
      {"trusted through CAFile", &good, &good, true},
      {"unknown issuer", &good, nullptr, false},
      {"certificate for another host", &wrongHost, &wrongHost, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HttpTestServer server(c.served->cert, c.served->key);
    server.server().Get(
        "/file", [](const httplib::Request&, httplib::Response& res) { res.set_content("secret video", "video/mp4"); });
    server.Start();
    // An empty CAFile leaves only the system store, which does not know the test's self-made
    // issuer.
    ChangeSettings([&](TRunningSettings& s) { s.CAFile = c.trusted ? c.trusted->cert.string() : std::string(); });
    // Removed so that a failed case reads empty rather than the previous case's file.
    std::filesystem::remove(Target());
    Rig rig(server.Url("/file"), Target());
    auto& d = rig.d;
    auto& log = rig.log;
    EXPECT_EQ(c.wantOk, d.Download(false));
    EXPECT_EQ(c.wantOk ? "secret video" : "", ReadFile(Target()));
    // A rejected certificate gives exactly one error and an empty file.
    EXPECT_EQ(c.wantOk ? 0u : 1u, log.errors.size());
  }
}

// Through a CONNECT tunnel the status and length are the origin's, not the
// proxy's "200 Connection established".
TEST_F(PeerTest, HttpsThroughAnAuthenticatingProxy) {
  const auto cert = MakeSelfSignedCertificate(sandbox(), "loopback", "IP:127.0.0.1");
  HttpTestServer server(cert.cert, cert.key);
  const std::string content = TestContent(200 * 1024);
  server.server().Get("/file",
                      [&](const httplib::Request&, httplib::Response& res) { res.set_content(content, "video/mp4"); });
  server.server().Get("/missing", [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
  server.Start();
  TinyProxy proxy(sandbox(), "reel", "s3cret");
  UseProxy(proxy.port(), "reel", "s3cret");
  // Trusts the test certificate of the origin reached through the tunnel.
  ChangeSettings([&](TRunningSettings& s) { s.CAFile = cert.cert.string(); });

  Rig rig(server.Url("/file"), Target());
  auto& d = rig.d;
  auto& log = rig.log;
  ASSERT_TRUE(d.Download(false));
  EXPECT_TRUE(ReadFile(Target()) == content);
  ASSERT_EQ(1u, log.done.size());
  EXPECT_EQ(static_cast<std::int64_t>(content.size()), log.done[0].second);
  // The length in the last progress report is the origin's body size.
  EXPECT_EQ(static_cast<std::int64_t>(content.size()), log.progress.back().Total);

  d.SetURL(server.Url("/missing"));
  // The same downloader is reused; the origin's 404, seen through the tunnel, is its first error.
  EXPECT_FALSE(d.Download(false));
  ASSERT_EQ(1u, log.errors.size());
  EXPECT_EQ(404, log.errors[0].code);
}

}  // namespace
}  // namespace pelk::test
