// The shipped definitions on ordinary web pages: each way a page announces
// its video, relative and absolute addresses, titles in their order of trust,
// entities, page encodings, direct media links and a page with no video.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "services/definitions.h"
#include "services/engine.h"
#include "tests/support/http_test_server.h"
#include "tests/support/sandbox.h"

namespace pelk {
namespace {

namespace fs = std::filesystem;

TEST(EngineGeneric, ShippedDefinitionsOnPageFixtures) {
  TError error;
  auto set = LoadRCWebsites(test::ReadFile(fs::path(PELK_SOURCE_DIR) / "data" / "Services.xml"), error);
  ASSERT_TRUE(set) << error.Message;

  test::HttpTestServer server;
  server.server().Get("/f/(.+)", [](const httplib::Request& req, httplib::Response& res) {
    const std::string body = test::ReadFile(fs::path(PELK_FIXTURES_DIR) / "services" / req.matches[1].str());
    if (body.empty()) {
      res.status = 404;
      return;
    }
    res.set_content(body, "text/html");  // no charset: the page's own declaration counts
  });
  server.Start();
  const std::string base = server.Url("");

  struct Case {
    std::string path;
    std::string video;  // a leading '/' means on the test server
    std::string title;
    std::string error;
  };
  const Case cases[] = {
      {"/f/og_relative.html", "/media/a.mp4", "OG & title", ""},
      {"/f/og_secure_reversed.html", "https://cdn.example/v.mp4?a=1&b=2", "Doc 'quoted'", ""},
      {"/f/video_src.html", "/f/clip.webm", "A video element", ""},
      {"/f/source_parent.html", "/media/b.mp4", "Sources", ""},
      {"/f/jsonld_graph.html", "https://cdn.example/ld.mp4", "LD name", ""},
      {"/f/jsonld_array.html", "/ld/c.mp4", "Arr", ""},
      {"/f/cp1251.html", "http://cdn.example/r.mp4", "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82", ""},
      {"/f/shift_jis.html", "/j.mp4", "\xE6\x97\xA5\xE6\x9C\xAC", ""},
      {"/f/none.html", "", "", "Failed to get video URL."},
      {"/f/missing.html", "", "", "404"},
      // Direct media links are not fetched; their name is the title.
      {"/media/My%20clip%C3%A9.MP4?token=1", "/media/My%20clip%C3%A9.MP4?token=1", "My clip\xC3\xA9", ""},
      {"/files/archive.tar.gz#x", "/files/archive.tar.gz#x", "archive.tar", ""},  // any file that is no page
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    TServiceXMLParser engine(set);
    std::string firstError;
    engine.OnError = [&](TServiceXMLParser&, const std::string& text) {
      if (firstError.empty()) firstError = text;
    };
    engine.SetOnDownloaderError([&](TDownloader&, TDownloaderErrorKind, std::int32_t code, const std::string& message) {
      if (firstError.empty()) firstError = std::to_string(code) + " " + message;
    });
    engine.URL = base + c.path;
    ASSERT_TRUE(engine.FindService());
    EXPECT_EQ("Web page", engine.ServiceName);
    const bool ok = engine.GetVideoURL();
    if (!c.error.empty()) {
      EXPECT_FALSE(ok);
      EXPECT_NE(std::string::npos, firstError.find(c.error)) << firstError;
      continue;
    }
    ASSERT_TRUE(ok) << firstError;
    EXPECT_EQ(c.video[0] == '/' ? base + c.video : c.video, engine.VideoURL);
    EXPECT_EQ(c.title, engine.GetTitle());
  }
}

}  // namespace
}  // namespace pelk
