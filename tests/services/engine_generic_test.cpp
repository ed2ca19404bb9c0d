// The shipped definitions on ordinary web pages: each way a page announces
// its video, relative and absolute addresses, titles in their order of trust,
// entities, page encodings, direct media links and a page with no video.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

#include "core/settings.h"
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
      {"/f/none.html", "", "", "No video was found on the page."},
      {"/f/missing.html", "", "", "404"},
      // Direct media links are not fetched; their name is the title.
      {"/media/My%20clip%C3%A9.MP4?token=1", "/media/My%20clip%C3%A9.MP4?token=1", "My clip\xC3\xA9", ""},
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

// A server for pages saved from real sites: /f/ serves fixtures as text/html,
// /typed/KIND/... answers with the media type KIND names, whatever the path.
struct RealPages {
  test::HttpTestServer server;
  std::string base;
  RealPages() {
    server.server().Get("/f/(.+)", [](const httplib::Request& req, httplib::Response& res) {
      const std::string body = test::ReadFile(fs::path(PELK_FIXTURES_DIR) / "services" / req.matches[1].str());
      if (body.empty()) {
        res.status = 404;
        return;
      }
      res.set_content(body, "text/html; charset=utf-8");
    });
    server.server().Get("/typed/(html|video|octet)/(.*)", [](const httplib::Request& req, httplib::Response& res) {
      const std::string kind = req.matches[1].str();
      if (kind == "html") {
        res.set_content(test::ReadFile(fs::path(PELK_FIXTURES_DIR) / "services" / "real" / "arxiv_abs.html"),
                        "text/html");
      } else {
        res.set_content(std::string("\0\0\0\x18"
                                    "ftypmp42",
                                    12),
                        kind == "video" ? "video/mp4" : "application/octet-stream");
      }
    });
    // A body larger than any page (the test's cap is 4 KB), under a type
    // that careless servers give every unknown name, or a web page's type.
    server.server().Get("/large/(plain|html)/(.*)", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(std::string(64 << 10, 'x'), req.matches[1].str() == "plain" ? "text/plain" : "text/html");
    });
    server.Start();
    base = server.Url("");
  }
};

struct Resolution {
  bool ok = false;
  bool takenAsFile = false;
  std::string video, title, error;
  std::vector<std::string> trace;
};

Resolution ResolveLink(const std::shared_ptr<const TRCWebsites>& set, const std::string& link) {
  Resolution r;
  TServiceXMLParser engine(set);
  engine.OnError = [&](TServiceXMLParser&, const std::string& text) {
    if (r.error.empty()) r.error = text;
  };
  engine.SetOnDownloaderError([&](TDownloader&, TDownloaderErrorKind, std::int32_t code, const std::string& message) {
    if (r.error.empty()) r.error = std::to_string(code) + " " + message;
  });
  engine.OnTrace = [&](const std::string& line) { r.trace.push_back(line); };
  engine.URL = link;
  if (!engine.FindService()) return r;
  r.ok = engine.GetVideoURL();
  // As the job and pelk-cli do: a link that answered with a media type is the file.
  if (!r.ok && engine.TakeLinkAsFile()) r.ok = r.takenAsFile = true;
  if (r.ok) r.video = engine.VideoURL;
  r.title = engine.GetTitle();
  return r;
}

TEST(EngineGeneric, RealWorldPages) {
  TError error;
  auto set = LoadRCWebsites(test::ReadFile(fs::path(PELK_SOURCE_DIR) / "data" / "Services.xml"), error);
  ASSERT_TRUE(set) << error.Message;
  RealPages pages;

  struct Case {
    std::string page;   // under tests/fixtures/services/real/
    std::string video;  // a leading '/' means on the test server; empty: no video
    std::string title;
  };
  const Case cases[] = {
      // Logos, photos and the article's own address carry contentUrl too.
      {"news_jsonld.html", "https://media.example/v/storm.mp4?t=1&q=hd", "Storm hits the coast: what we know"},
      {"logo_only.html", "", ""},
      {"graph_mediaobject.html", "/lectures/1", "Lecture 1"},
      // blob:, data:, javascript:, mediastream: are never fetched.
      {"blob_src.html", "/media/real.webm", "Live clip"},
      // Audio is not the page's video.
      {"audio_first.html", "/pod/e12-video.mp4", "Episode 12"},
      {"audio_only.html", "", ""},
      // An og:video that answers text/html is a player page; the next source answers video/mp4.
      {"og_player.html", "/typed/video/stream/7", "Embedded"},
      // Addresses go out as the page wrote them, escapes and all.
      {"escapes.html", "https://cdn.example/v.mp4?token=%7B%22a%22%3A1%7D&sig=a%2Bb%23c&x=1+2", "Signed"},
      {"escapes_relative.html", "/f/media/a%20b.mp4?next=%2Fhome&t=%26", "Relative"},
      // The first value of the most trusted source wins.
      {"title_svg.html", "/v.mp4", "The right title"},
      {"og_title_dup.html", "/v.mp4", "First og title"},
      {"entities.html", "/v.mp4", "Hot \xF0\x9F\x94\xA5 deals & \"more\" \xE2\x80\xA6"},
      {"broken_quote.html", "/v.mp4", "The \"Best\" Video of 2024"},
      {"h1_only.html", "/v.mp4", "Only in the heading"},
      {"site_suffix.html", "/v.mp4", "Highly accurate protein structure prediction with AlphaFold"},
      {"site_only.html", "/v.mp4", "Nature"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.page);
    const Resolution r = ResolveLink(set, pages.base + "/f/real/" + c.page);
    if (c.video.empty()) {
      EXPECT_FALSE(r.ok) << r.video;
      EXPECT_NE(std::string::npos, r.error.find("No video was found on the page")) << r.error;
      continue;
    }
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(c.video[0] == '/' ? pages.base + c.video : c.video, r.video);
    EXPECT_EQ(c.title, r.title);
  }
}

// The trace (what --explain prints) names every source that was passed over and why.
TEST(EngineGeneric, TraceSaysWhySourcesWereSkipped) {
  TError error;
  auto set = LoadRCWebsites(test::ReadFile(fs::path(PELK_SOURCE_DIR) / "data" / "Services.xml"), error);
  ASSERT_TRUE(set) << error.Message;
  RealPages pages;
  struct Case {
    std::string page;
    std::vector<std::string> skipped;  // fragments of one trace line each
  };
  const Case cases[] = {
      {"blob_src.html",
       {"og:video \"javascript:void(0)\": a javascript: address cannot be fetched",
        "<video src> \"blob:https://social.example/", "<source src> \"mediastream:3f2a\": a mediastream: address"}},
      {"og_player.html", {"embed_player.html?id=7\": it answers text/html, a player page, not a file"}},
      {"audio_first.html", {"<source src> \"/pod/e12.mp3\": a source of an <audio> element"}},
      {"audio_only.html", {"JSON-LD AudioObject \"/pod/show.mp3\": JSON-LD AudioObject is not a video"}},
      {"news_jsonld.html",
       {"JSON-LD ImageObject \"https://static.example/logo.png\": JSON-LD ImageObject is not a video",
        "JSON-LD MediaObject is not a video"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.page);
    const Resolution r = ResolveLink(set, pages.base + "/f/real/" + c.page);
    for (const std::string& want : c.skipped) {
      const bool found = std::any_of(r.trace.begin(), r.trace.end(), [&](const std::string& line) {
        return line.find("skipped") != std::string::npos && line.find(want) != std::string::npos;
      });
      EXPECT_TRUE(found) << want;
    }
  }
}

// A link is the media file itself when its extension says so or when the server
// answers with a media type; any other link, dot or not, is a page.
TEST(EngineGeneric, DirectMediaByExtensionOrAnswer) {
  TError error;
  auto set = LoadRCWebsites(test::ReadFile(fs::path(PELK_SOURCE_DIR) / "data" / "Services.xml"), error);
  ASSERT_TRUE(set) << error.Message;
  RealPages pages;
  enum Want { kDirect, kFile, kPage, kTooLarge };
  struct Case {
    std::string path;
    Want want;
    std::string title;
  };
  const Case cases[] = {
      {"/typed/html/abs/1706.03762", kPage, "[1706.03762] Attention Is All You Need"},
      {"/typed/html/news/50551900.cms", kPage, "[1706.03762] Attention Is All You Need"},
      {"/typed/html/files/archive.tar.gz", kPage, "[1706.03762] Attention Is All You Need"},
      {"/typed/video/abs/1706.03762", kFile, "1706"},
      {"/typed/octet/get?id=5", kFile, "get"},
      {"/typed/html/media/clip.mp4", kDirect, "clip"},
      {"/typed/html/live/index.M3U8?s=1", kDirect, "index"},
      {"/typed/video/media/My%20clip.webm#t=3", kDirect, "My clip"},
      {"/large/plain/big.bin", kFile, "big"},
      {"/large/html/big.bin", kTooLarge, "big"},
  };
  TRunningSettings settings = *GetRunningSettings();
  const TRunningSettings saved = settings;
  settings.MaxPageBytes = 4096;
  PublishRunningSettings(settings);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const Resolution r = ResolveLink(set, pages.base + c.path);
    switch (c.want) {
      case kDirect:
        EXPECT_TRUE(r.ok && !r.takenAsFile) << r.error;
        EXPECT_EQ(pages.base + c.path, r.video);
        break;
      case kFile:
        EXPECT_TRUE(r.takenAsFile) << r.error;
        EXPECT_EQ(pages.base + c.path, r.video);
        break;
      case kPage:
        // The abstract page announces no video: the page's error, its title read.
        EXPECT_FALSE(r.ok);
        EXPECT_NE(std::string::npos, r.error.find("No video was found on the page")) << r.error;
        break;
      case kTooLarge:  // a web page that outgrew the cap stays a page
        EXPECT_FALSE(r.ok);
        EXPECT_NE(std::string::npos, r.error.find("larger than")) << r.error;
        continue;
    }
    EXPECT_EQ(c.title, r.title);
  }
  PublishRunningSettings(saved);
}

// Every kind of link a user types reaches a definition; only the user's own
// link may be read from the local disk.
TEST(EngineGeneric, StreamAndLocalLinks) {
  TError error;
  auto set = LoadRCWebsites(test::ReadFile(fs::path(PELK_SOURCE_DIR) / "data" / "Services.xml"), error);
  ASSERT_TRUE(set) << error.Message;
  struct Case {
    std::string link, service, title;
  };
  const Case cases[] = {
      {"mms://media.example/live/news.wmv", "MMS stream", "news"},
      {"mmsu://media.example/radio", "MMS stream (UDP)", "radio"},
      {"rtsp://cam.example:554/stream/cam1.sdp?auth=1", "RTSP stream", "cam1"},
      {"RTMP://live.example/app/key", "RTMP stream", "key"},
      {"tcp://10.0.0.2:9000/feed", "TCP stream", "feed"},
      {"udp://239.0.0.1:1234", "UDP stream", "239.0.0.1:1234"},
      {"file:///home/u/Videos/My.Clip.mp4", "Local file", "My.Clip"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.link);
    TServiceXMLParser engine(set);
    engine.URL = c.link;
    ASSERT_TRUE(engine.FindService());
    EXPECT_EQ(c.service, engine.ServiceName);
    const auto video = engine.Resolve();
    ASSERT_TRUE(video);
    EXPECT_EQ(c.link, video->Request.URL);
    EXPECT_EQ(c.title, video->Title);
    EXPECT_TRUE(video->UserLink);
  }
  // A protocol names the start of an address, not a word inside it.
  TServiceXMLParser engine(set);
  engine.URL = "http://127.0.0.1:1/watch?from=rtsp://cam.example/x";
  ASSERT_TRUE(engine.FindService());
  EXPECT_EQ("Web page", engine.ServiceName);
}

TEST(EngineGeneric, AFileAddressNamedByAPageIsNeverTaken) {
  TError error;
  auto set = LoadRCWebsites(test::ReadFile(fs::path(PELK_SOURCE_DIR) / "data" / "Services.xml"), error);
  ASSERT_TRUE(set) << error.Message;
  test::HttpTestServer server;
  server.server().Get("/p.html", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(
        R"(<html><head><title>T</title></head><body><video src="file:///etc/hostname.mp4"></video></body></html>)",
        "text/html");
  });
  server.Start();
  TServiceXMLParser engine(set);
  std::vector<std::string> errors, trace;
  engine.OnError = [&](TServiceXMLParser&, const std::string& text) { errors.push_back(text); };
  engine.OnTrace = [&](const std::string& line) { trace.push_back(line); };
  engine.URL = server.Url("/p.html");
  ASSERT_TRUE(engine.FindService());
  EXPECT_FALSE(engine.Resolve());
  ASSERT_EQ(1u, errors.size());
  EXPECT_NE(std::string::npos, errors[0].find("No video was found on the page")) << errors[0];
  EXPECT_TRUE(std::any_of(trace.begin(), trace.end(), [](const std::string& line) {
    return line.find("file:///etc/hostname.mp4") != std::string::npos &&
           line.find("only http and https") != std::string::npos;
  }));
}

}  // namespace
}  // namespace pelk
