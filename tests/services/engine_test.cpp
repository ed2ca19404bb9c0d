// The resolution engine: substitution, conditions, keyword kinds, byte mode,
// titles and the error paths, on definitions written here and pages served
// by a loopback server.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/debug_log.h"
#include "core/settings.h"
#include "download/http_downloader.h"
#include "services/definitions.h"
#include "services/engine.h"
#include "tests/support/http_test_server.h"
#include "tests/support/recording_sink.h"
#include "tests/support/sandbox.h"

namespace pelk {
namespace {

// Wraps the body in a Services root and parses it. When parsing yields nothing, it records a
// non-fatal failure carrying the parser's message, then returns the result either way, so the
// calling test goes on.
std::shared_ptr<const TRCWebsites> Load(const std::string& body) {
  TError error;
  auto set = LoadRCWebsites("<Services>" + body + "</Services>", error);
  EXPECT_TRUE(set) << error.Message;
  return set;
}

// One engine over one definition, with its errors collected.
struct Rig {
  explicit Rig(const std::string& definition, const std::string& url = "http://127.0.0.1/")
      : set(Load(definition)), engine(set) {
    engine.OnError = [this](TServiceXMLParser&, const std::string& text) { errors.push_back(text); };
    engine.URL = url;
  }
  // Short-circuits: GetVideoURL runs only after FindService has picked a definition for the URL.
  bool Resolve() { return engine.FindService() && engine.GetVideoURL(); }
  // Returns every value stored under exactly this name, in table order with duplicates kept. The
  // name comparison is plain std::string equality, so it is case-sensitive here even where
  // placeholders are not.
  std::vector<std::string> Values(const std::string& name) const {
    std::vector<std::string> v;
    for (const auto& p : engine.Params)
      if (p.Name == name) v.push_back(p.Value);
    return v;
  }
  // Declared before engine on purpose. Members are built in declaration order, so the engine's
  // initializer reads a set that Load has already filled; swapping the two fields would hand the
  // engine an unconstructed pointer.
  std::shared_ptr<const TRCWebsites> set;
  TServiceXMLParser engine;
  std::vector<std::string> errors;
};

// Answers every request with the same user name and a password that holds a space and a percent
// sign, so tests can look for both its raw and percent-encoded forms. requests keeps each request
// so tests can count them.
class FixedCredentials : public TCredentialsProvider {
 public:
  bool Ask(const TCredentialsRequest& request, TCredentials& answer) override {
    requests.push_back(request);
    answer = {"user", "pa ss%word"};
    return true;
  }
  std::vector<TCredentialsRequest> requests;
};

// Each case gets a fresh engine over an empty set, so nothing carries over between cases. "%ID%"
// finding "id" shows that placeholder names match regardless of case. An unknown name such as
// video_id is left in place, and a ~N~ token becomes a character: ~65~ yields the A in "userA".
TEST(EngineReplaceParams, Table) {
  struct Case {
    std::string text;
    std::string want;
    bool withCredentials;
  };
  const Case cases[] = {
      {"%ID%", "a", false},  // the first entry of a name wins
      {"[%video_id%]", "[%video_id%]", false},
      {"%bytes%", "xAy", false},
      {"%url%|%TITLE%", "http://h/p?q=1|My clip", false},
      {"%username%:%password%", "%username%:%password%", false},
      {"%username%:%password%", "user:pa ss%word", true},
      {"%username%~65~", "userA", true},
      // A value from a page that names a placeholder never receives the credentials.
      {"%fromPage%", "go?p=%password%", true},
      {"%chain%", "%ID%", false},  // entries apply in table order, once each
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    TServiceXMLParser engine(Load(""));
    FixedCredentials credentials;
    // Without a provider, the credential placeholders stay literal even though UserName and
    // Password are not consulted; the two "%username%:%password%" cases differ only here.
    if (c.withCredentials) {
      engine.Credentials = &credentials;
      engine.UserName = "user";
      engine.Password = "pa ss%word";
    }
    engine.URL = "http://h/p?q=1";
    engine.Title = "My clip";
    // Two "id" entries test first-wins lookup. "chain" holds a placeholder to show that an
    // inserted value is not substituted again: "%chain%" ends as "%ID%", not "a".
    engine.Params = {{"id", "a"}, {"id", "b"}, {"bytes", "x~65~y"}, {"fromPage", "go?p=%password%"}, {"chain", "%ID%"}};
    EXPECT_EQ(c.want, engine.ReplaceParams(c.text));
  }
}

// Each case puts a keyword that sets "hit" inside an if built from the case's attributes, after
// setting "have" to "yes" from fixed text. Whether "hit" ended up with any value tells whether the
// condition held.
TEST(EngineConditions, Table) {
  struct Case {
    std::string attributes;
    bool holds;
  };
  // equal compares case-sensitively, so "Yes" fails against "yes". Two empty values are not
  // counted as equal, and an empty val1 does not pass not-exists.
  const Case cases[] = {
      {R"(val1="%have%")", true},
      {R"(val1="%missing%")", false},
      {R"(val1="%missing%" type="not-exists")", true},
      {R"(val1="%have%" type="not-exists")", false},
      {R"(val1="%have%" val2="1" type="exists")", false},  // exists takes one value only
      {R"(val1="%have%" val2="yes" type="equal")", true},
      {R"(val1="%have%" val2="Yes" type="equal")", false},
      {R"(val1="" val2="" type="equal")", false},
      {R"(val1="" type="not-exists")", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.attributes);
    Rig rig(R"(<webservice URL="127.0.0.1">
                 <parsekeyword type="str:regexp" param="have" from="yes">yes</parsekeyword>
                 <if )" +
            c.attributes + R"(><parsekeyword type="str:regexp" param="hit" from="1">1</parsekeyword></if>
               </webservice>)");
    // Resolution succeeds in every case, even with no videourl, so the condition's outcome shows
    // only through "hit".
    EXPECT_TRUE(rig.Resolve());
    EXPECT_EQ(c.holds, !rig.Values("hit").empty());
  }
}

// Pages for the keyword kinds, served at /page/N.
class EnginePages : public ::testing::Test {
 protected:
  // All routes are registered before Start. The page handlers look up pages_ and raw_ at request
  // time, so pages added later by Serve or ServeRaw are reachable; at() throws for an index not
  // yet served.
  void SetUp() override {
    auto page = [this](const httplib::Request& req, httplib::Response& res) {
      const std::string& body = pages_.at(std::stoi(req.matches[1].str()));
      res.set_content(body, "text/html; charset=utf-8");
    };
    server_.server().Get(R"(/page/(\d+))", page);
    server_.server().Post(R"(/page/(\d+))", page);
    server_.server().Get(R"(/raw/(\d+))", [this](const httplib::Request& req, httplib::Response& res) {
      const auto& [body, type] = raw_.at(std::stoi(req.matches[1].str()));
      res.set_content(body, type);
    });
    // The explicit length of 7 is needed because the body holds a zero byte that would otherwise
    // end the string. The literal is split after \x00 so that "ABC1" is not read as more hex
    // digits of that escape.
    server_.server().Get("/binary", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string("\xFF\x00"
                                  "ABC1\x80",
                                  7),
                      "application/octet-stream");
    });
    server_.Start();
  }
  // The index in the path is the page's position in pages_, so the first page served is /page/0.
  std::string Serve(std::string page) {
    pages_.push_back(std::move(page));
    return server_.Url("/page/" + std::to_string(pages_.size() - 1));
  }

  // Like Serve, but the caller picks the Content-Type header, which lets encoding tests control
  // the charset the server announces.
  std::string ServeRaw(std::string body, std::string type) {
    raw_.emplace_back(std::move(body), std::move(type));
    return server_.Url("/raw/" + std::to_string(raw_.size() - 1));
  }

  test::HttpTestServer server_;
  std::vector<std::string> pages_;
  std::vector<std::pair<std::string, std::string>> raw_;
};

// Code pages named by the definition and charsets named by the page, through one table.
TEST_F(EnginePages, PagesInAnyEncodingBecomeText) {
  // Expected UTF-8 texts shared by several cases below.
  const std::string privet = "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82";
  const std::string nihon = "\xE6\x97\xA5\xE6\x9C\xAC";
  struct Case {
    std::string bytes;
    std::string contentType;
    int codePage;
    std::string want;
  };
  // Cases with codePage -1 rely on the header's charset, written in any case and optionally
  // quoted. The others name a code page on the get element and serve a bare text/html; the last
  // two put both sources in play.
  const Case cases[] = {
      {"\xCF\xF0\xE8\xE2\xE5\xF2", "text/html", 1251, privet},
      {"\xF0\xD2\xC9\xD7\xC5\xD4", "text/html; charset=KOI8-R", -1, privet},
      {"\xCF\xF0\xE8\xE2\xE5\xF2", "text/html; charset=\"windows-1251\"", -1, privet},
      {"\x93\xFA\x96\x7B", "text/html; charset=Shift_JIS", -1, nihon},
      {"\x93\xFA\x96\x7B", "text/html", 932, nihon},
      {"\xC8\xD5\xB1\xBE", "text/html; charset=GBK", -1, nihon},
      {"\xC8\xD5\xB1\xBE", "text/html", 936, nihon},
      {"\xC6\xFC\xCB\xDC", "text/html; charset=euc-jp", -1, nihon},
      {"\xC7\xD1\xB1\xB9", "text/html; charset=EUC-KR", -1, "\xED\x95\x9C\xEA\xB5\xAD"},
      {"\xC7\xD1\xB1\xB9", "text/html", 949, "\xED\x95\x9C\xEA\xB5\xAD"},
      // Windows-1252 keeps its five unassigned bytes; iconv would refuse them.
      {"a\x81\x80", "text/html; charset=windows-1252", -1, "a\xC2\x81\xE2\x82\xAC"},
      // UTF-8 that the named code page cannot be: the next candidate wins.
      {privet, "text/html; charset=utf-8", 1252,
       "\xC3\x90\xC5\xB8\xC3\x91\xE2\x82\xAC\xC3\x90\xC2\xB8"
       "\xC3\x90\xC2\xB2\xC3\x90\xC2\xB5\xC3\x91\xE2\x80\x9A"},
      {privet, "text/html", 949, privet},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.contentType + " " + std::to_string(c.codePage));
    const std::string url = ServeRaw("<t>" + c.bytes + "</t>", c.contentType);
    // The keyword's &lt;t&gt; is escaped because it sits inside XML; once parsed, it captures
    // exactly the bytes served between the tags, after decoding.
    Rig rig("<webservice URL=\"127.0.0.1\"><get codepage=\"" + std::to_string(c.codePage) +
                "\">%URL%</get><parsekeyword param=\"v\">&lt;t&gt;%PARAM%&lt;/t&gt;</parsekeyword></webservice>",
            url);
    ASSERT_TRUE(rig.Resolve());
    EXPECT_EQ(std::vector<std::string>{c.want}, rig.Values("v"));
  }
}

TEST_F(EnginePages, KeywordKinds) {
  struct Case {
    std::string keyword;
    std::string page;
    std::vector<std::string> values;
  };
  // The plain kind matches the literal text around %PARAM% and keeps the first hit only (X1, not
  // X2). Kind names match regardless of case. str:regexp yields each whole match rather than its
  // groups. post-check keeps only matches containing its text, and post-replace rewrites a kept
  // match from its groups. An invalid pattern adds nothing but still lets resolution succeed.
  const Case cases[] = {
      {R"(<parsekeyword param="v">id="%PARAM%"</parsekeyword>)", "a\nb id=\"X1\" c\nid=\"X2\"", {"X1"}},
      {R"(<parsekeyword param="v">nothing="%PARAM%"</parsekeyword>)", "id=\"X1\"", {}},
      {R"(<parsekeyword param="v" type="str:parsefromkeyword" from="%URL%">/page/%PARAM%</parsekeyword>)", "", {"*"}},
      {R"(<parsekeyword param="v" type="xml:selectsinglenode">item/media/@url</parsekeyword>)",
       "<feed><item><media url=\"/m.mp4\"/></item></feed>",
       {"/m.mp4"}},
      {R"(<parsekeyword param="v" type="XML:SelectSingleNode">item/title</parsekeyword>)",
       "<feed><item><title>T</title></item></feed>",
       {"T"}},
      {R"(<parsekeyword param="v" type="xml:selectsinglenode">item/title</parsekeyword>)",
       "<html><p>not xml",
       {""}},  // a page that is not XML still adds its parameter
      {R"(<parsekeyword param="v" type="str:regexp">id=(\d+)</parsekeyword>)",
       "id=1 id=22\nid=333",
       {"id=1", "id=22", "id=333"}},
      {R"~(<parsekeyword param="v" type="str:regexp" post-check="q=hi" post-replace="$1">src="([^"]+)"[^&gt;]*</parsekeyword>)~",
       "<s src=\"/a\" q=lo><s src=\"/b\" q=hi>",
       {"/b"}},
      {R"(<parsekeyword param="v" type="str:regexp">a.+b</parsekeyword>)",
       "a\nb",
       {"a\r\nb"}},  // lines joined, '.' spans them
      {R"(<parsekeyword param="v" type="str:regexp" from="%URL%">p[a-z]+</parsekeyword>)", "page", {"page"}},
      {R"(<parsekeyword param="v" type="str:regexp">(unclosed</parsekeyword>)", "x", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keyword);
    const std::string url = Serve(c.page);
    Rig rig("<webservice URL=\"127.0.0.1\"><get>%URL%</get>" + c.keyword + "</webservice>", url);
    EXPECT_TRUE(rig.Resolve());
    std::vector<std::string> want = c.values;
    // "*" stands for the value read from the URL itself: for ".../page/3", the last path segment
    // "3".
    if (want == std::vector<std::string>{"*"}) want = {url.substr(url.rfind('/') + 1)};
    EXPECT_EQ(want, rig.Values("v"));
  }
}

// With ToMemStream the page is held as ~N~ tokens, one per byte, and patterns match against those
// tokens. A capture keeps token form ("~49~"), while substitution turns it back into a character
// ("1").
TEST_F(EnginePages, ByteModeHoldsBytesAsTokensAndEndsWithItsList) {
  Rig rig(R"(<webservice URL="127.0.0.1">
               <get ToMemStream="true">%URL%</get>
               <parsekeyword param="v">ABC%PARAM%~128~</parsekeyword>
               <if val1="%v%"><parsekeyword param="w">ABC%PARAM%~128~</parsekeyword></if>
             </webservice>)",
          server_.Url("/binary"));
  ASSERT_TRUE(rig.Resolve());
  EXPECT_EQ(std::vector<std::string>{"~49~"}, rig.Values("v"));
  EXPECT_EQ("1", rig.engine.ReplaceParams("%v%"));
  ASSERT_TRUE(rig.engine.Page());
  // The seven served bytes appear as seven tokens in one stored string, the zero byte included.
  EXPECT_EQ(std::vector<std::string>{"~255~~0~~65~~66~~67~~49~~128~"}, *rig.engine.Page());
  // The list of the "if" starts without byte mode: its pattern is matched as text.
  EXPECT_TRUE(rig.Values("w").empty());
}

TEST_F(EnginePages, TitlesAndVideoAddresses) {
  // The h1 text keeps its surrounding spaces in the captured parameter. The doubly escaped
  // ampersand and the ~66~ token are here for GetTitle.
  const std::string url = Serve("<h1>  My clip </h1>\n<p>A &amp;amp; B</p>\n<i>~66~</i>");
  Rig rig(R"(<webservice URL="127.0.0.1"><get>%URL%</get>
               <parsekeyword param="Title">&lt;h1&gt;%PARAM%&lt;/h1&gt;</parsekeyword>
               <videourl Referer="r1">%URL%#1</videourl>
               <videourl Referer="%Title%" ForceProtocol="HTTPS" DisableResume="true">%URL%#2</videourl>
             </webservice>)",
          url);
  ASSERT_TRUE(rig.Resolve());
  EXPECT_EQ("My clip", rig.engine.Title);
  // Both videourl elements run, and each overwrites VideoURL, so the last one's address is the
  // result.
  EXPECT_EQ(url + "#2", rig.engine.VideoURL);   // the later address wins
  const TResolvedVideo video = rig.engine.ResolvedVideo();
  EXPECT_EQ(url + "#2", video.Request.URL);
  EXPECT_EQ("  My clip ", video.Request.Referer);  // the parameter comes before the trimmed title
  EXPECT_TRUE(video.ProtocolForced);
  EXPECT_EQ(upHTTPS, video.Protocol);
  EXPECT_FALSE(video.ResumeAllowed);
  // The video request reuses the page downloader's user agent.
  EXPECT_EQ(rig.engine.PageDownloader().GetUserAgent(), video.Request.UserAgent);  // the page's agent goes on
  EXPECT_EQ("My clip", video.Title);

  struct TitleCase {
    std::string title;
    std::string url;
    std::string want;
  };
  // A doubly escaped entity comes out as a single "&". Tags are stripped and tokens decoded. A
  // blank title becomes "Unknown". For a file URL, whose scheme is accepted in any case, the title
  // is taken from the file name without its last extension, and Title is ignored.
  const TitleCase titles[] = {
      {"A &amp;amp; B", "http://h/", "A & B"},
      {"<b>x~65~</b>", "http://h/", "xA"},
      {"  ", "http://h/", "Unknown"},
      {"ignored", "FILE:///v/My.Clip.mp4", "My.Clip"},
  };
  for (const auto& t : titles) {
    rig.engine.Title = t.title;
    rig.engine.URL = t.url;
    EXPECT_EQ(t.want, rig.engine.GetTitle());
  }
}

TEST(EngineErrors, AVideoAddressWithoutItsValueFails) {
  // The first videourl needs url_hq, which was never set, so resolution stops with a single error;
  // the second videourl does not rescue it.
  Rig rig(R"(<webservice URL="127.0.0.1"><videourl>%url_hq%</videourl><videourl>never</videourl></webservice>)");
  EXPECT_FALSE(rig.Resolve());
  ASSERT_EQ(1u, rig.errors.size());
  EXPECT_EQ(0u, rig.errors[0].find("Failed to get video URL."));
}

TEST(EngineErrors, NoDownloaderForTheAddressEndsWithTheDownloadFailedText) {
  // An unknown ForceProtocol name does not stop resolution: it yields upUnknown with
  // ProtocolForced set, and the failure surfaces only at transfer time. The parameter is pushed
  // before FindService and survives it.
  Rig rig(R"(<webservice URL="127.0.0.1"><videourl ForceProtocol="gopher">http://127.0.0.1/%video_id%x</videourl>
             </webservice>)");
  rig.engine.Params.push_back({"video_id", "1"});
  ASSERT_TRUE(rig.engine.FindService());
  const std::optional<TResolvedVideo> video = rig.engine.Resolve();
  ASSERT_TRUE(video);
  EXPECT_TRUE(video->ProtocolForced);
  EXPECT_EQ(upUnknown, video->Protocol);
  std::vector<std::string> errors;
  TTransferEvents events;
  events.OnError = [&](TDownloaderErrorKind, std::int32_t, const std::string& text) { errors.push_back(text); };
  const auto folder = test::MakeTempFolder();
  // The transfer reports through its own events, so the engine's error list stays empty.
  EXPECT_FALSE(MakeVideoTransfer()->Download(*video, (folder / "f").string(), false, {}, events));
  ASSERT_EQ(1u, errors.size());
  EXPECT_EQ(0u, errors[0].find("Download failed."));
  EXPECT_TRUE(rig.errors.empty());
  std::filesystem::remove_all(folder);
}

TEST(EngineTesting, TestingModeSkipsAndProbesUnlessTheDefinitionAllows) {
  // Settings are published process-wide, so a copy is saved and restored. Results are read into
  // locals first, and the restore happens before any expectation runs, so a failing check cannot
  // leave testing mode on for later tests.
  TRunningSettings s = *GetRunningSettings();
  const TRunningSettings saved = s;
  s.TestingMode = true;
  PublishRunningSettings(s);
  Rig rig(R"(<webservice URL="127.0.0.1/a" testingSkip="true"><videourl>%URL%#</videourl></webservice>
             <webservice URL="127.0.0.1/b"><videourl allowTestingDownload="true" ForceProtocol="none">%URL%#</videourl>
             </webservice>)",
          "http://127.0.0.1/a");
  const bool a = rig.Resolve();
  const bool aSkip = rig.engine.TestingSkip;
  const bool aAllow = rig.engine.ResolvedVideo().AllowTestingDownload;
  // Reset clears the state of the first resolution so the same engine can match the second
  // definition.
  rig.engine.Reset();
  rig.engine.URL = "http://127.0.0.1/b";
  const bool b = rig.Resolve();
  const bool bSkip = rig.engine.TestingSkip;
  const bool bAllow = rig.engine.ResolvedVideo().AllowTestingDownload;
  PublishRunningSettings(saved);
  // The job thread probes instead of downloading unless the value allows it.
  EXPECT_TRUE(a && aSkip && !aAllow);
  EXPECT_TRUE(b && !bSkip && bAllow);
}

TEST_F(EnginePages, ACostlyPatternGivesUpInBoundedTimeAndIsNamedWhenNothingElseFound) {
  // 30000 'a' characters followed by "!" force (a+)+$ into heavy backtracking. The engine must
  // give up well inside 20 seconds and name the parameter whose pattern was abandoned.
  const std::string url = Serve(std::string(30000, 'a') + "!");
  Rig rig(R"(<webservice URL="127.0.0.1"><get>%URL%</get>
               <parsekeyword param="v" type="str:regexp">(a+)+$</parsekeyword>
               <videourl>%v%</videourl></webservice>)",
          url);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(rig.Resolve());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  // With v unset, the videourl fails, so the single error leads with "No video was found" and
  // carries the pattern detail after it.
  ASSERT_EQ(1u, rig.errors.size());
  EXPECT_EQ(0u, rig.errors[0].find("No video was found on the page.")) << rig.errors[0];
  EXPECT_NE(std::string::npos, rig.errors[0].find("pattern for \"v\" was too costly")) << rig.errors[0];
}

// A large JSON-LD block beside Open Graph tags: the pattern that gives up on
// it hands over to the next source of the title instead of failing the link.
TEST_F(EnginePages, ACostlyTitlePatternMovesOnToTheNextSource) {
  const std::string page =
      "<html><head><meta property=\"og:video\" content=\"/media/clip.mp4\">\n"
      "<meta property=\"og:title\" content=\"The real title\">\n"
      "<script type=\"application/ld+json\">{\"@type\":\"Article\",\"text\":\"" +
      std::string(10u << 20, 'a') + "!\"}</script></head><body></body></html>";
  const std::string url = Serve(page);
  Rig rig(R"x(<webservice URL="127.0.0.1"><get>%URL%</get>
               <parsekeyword param="title" type="str:regexp" post-replace="$1">"text":"((a+)+)"</parsekeyword>
               <parsekeyword type="html:title" param="title"></parsekeyword>
               <parsekeyword type="html:media" param="video"></parsekeyword>
               <videourl>%video%</videourl></webservice>)x",
          url);
  // Calls Resolve directly rather than Rig::Resolve so the returned video's URL and title can be
  // checked. The relative og:video path must come back resolved against the server.
  const auto video = rig.engine.FindService() ? rig.engine.Resolve() : std::nullopt;
  ASSERT_TRUE(video) << (rig.errors.empty() ? "" : rig.errors[0]);
  EXPECT_TRUE(rig.errors.empty());
  EXPECT_EQ(server_.Url("/media/clip.mp4"), video->Request.URL);
  EXPECT_EQ("The real title", video->Title);
}

TEST_F(EnginePages, OversizedAndBrokenPagesEndCleanly) {
  const std::string big = Serve(std::string(5000, 'x') + "id=\"X\"");
  const std::string broken = ServeRaw("\xFF\xC3(\x80 id=\"Y\"", "text/html; charset=utf-8");
  const std::string definition =
      R"(<webservice URL="127.0.0.1"><get>%URL%</get><parsekeyword param="v">id="%PARAM%"</parsekeyword>
         <videourl>%URL%#%v%</videourl></webservice>)";
  TRunningSettings s = *GetRunningSettings();
  const TRunningSettings saved = s;
  // A limit of 1000 bytes is below the 5000-byte page, so the capped fetch fails through the
  // downloader error callback. Settings are restored before the checks.
  s.MaxPageBytes = 1000;
  PublishRunningSettings(s);
  Rig capped(definition, big);
  std::string downloaderError;
  capped.engine.SetOnDownloaderError(
      [&](TDownloader&, TDownloaderErrorKind, std::int32_t, const std::string& m) { downloaderError = m; });
  const bool cappedOk = capped.Resolve();
  PublishRunningSettings(saved);
  EXPECT_FALSE(cappedOk);
  EXPECT_FALSE(downloaderError.empty());

  // Bytes that are not UTF-8 whatever the page says are still read, as Windows-1252.
  Rig rig(definition, broken);
  ASSERT_TRUE(rig.Resolve());
  EXPECT_EQ(broken + "#Y", rig.engine.VideoURL);
}

TEST_F(EnginePages, AbortFromAnotherThreadStopsAStalledFetch) {
  // The handler is registered after Start; the server looks routes up per request.
  server_.server().Get("/stall", [](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("text/html", [](std::size_t, httplib::DataSink& sink) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      return sink.write("a", 1);  // never ends on its own
    });
  });
  Rig rig(R"(<webservice URL="127.0.0.1"><get>%URL%</get><videourl>%URL%</videourl></webservice>)",
          server_.Url("/stall"));
  std::stop_source stop;
  rig.engine.SetStopToken(stop.get_token());
  std::thread stopper([&] {
    // Stop is requested only once the downloader is busy, so it lands during the stalled fetch
    // rather than before it starts.
    test::WaitFor([&] { return rig.engine.PageDownloader().IsBusy(); }, std::chrono::seconds(10));
    stop.request_stop();
  });
  EXPECT_FALSE(rig.Resolve());
  stopper.join();
  EXPECT_TRUE(rig.engine.Aborted());
  rig.engine.Reset();
  // The aborted flag persists until Reset clears it.
  EXPECT_FALSE(rig.engine.Aborted());
}

TEST_F(EnginePages, APausedResolutionWaitsBeforeItsNextAction) {
  std::atomic<int> fetched{0};
  server_.server().Get("/counted", [&](const httplib::Request&, httplib::Response& res) {
    ++fetched;
    res.set_content("<p>x</p>", "text/html");
  });
  Rig rig(R"(<webservice URL="127.0.0.1"><get>%URL%</get><videourl>%URL%#</videourl></webservice>)",
          server_.Url("/counted"));
  ASSERT_TRUE(rig.engine.FindService());
  // Abort may reach the worker before or after it reaches the paused gate; either way it must end
  // without fetching, so the counter stays at 0.
  rig.engine.Pause();
  std::atomic<bool> result{true};
  std::thread worker([&] { result = rig.engine.GetVideoURL(); });
  rig.engine.Abort();
  worker.join();
  EXPECT_FALSE(result);
  EXPECT_EQ(0, fetched.load());

  // Reset opens the gate again; Resume lets a held resolution go on.
  rig.engine.Reset();
  rig.engine.URL = server_.Url("/counted");
  ASSERT_TRUE(rig.engine.FindService());
  rig.engine.Pause();
  std::thread second([&] { result = rig.engine.GetVideoURL(); });
  rig.engine.Resume();
  second.join();
  EXPECT_TRUE(result);
  EXPECT_EQ(1, fetched.load());
}

TEST(EngineErrors, AbortEndsARunningScriptCall) {
  Rig rig(
      R"(<PascalScript>function Spin: string; var i: Integer; begin i := 0; while i >= 0 do i := (i + 1) mod 7; Result := 'x'; end;</PascalScript>
             <webservice URL="127.0.0.1"><get>http://h/reelcast/reelcast_helper.php?action=Spin</get>
             <videourl>%URL%#</videourl></webservice>)");
  ASSERT_TRUE(rig.set->ScriptCode());
  std::atomic<bool> calling{false};
  // The "PScript" trace line marks that the script call has begun, so Abort is sent while the
  // script is running.
  rig.engine.OnTrace = [&](const std::string& line) {
    if (line == "PScript") calling = true;
  };
  ASSERT_TRUE(rig.engine.FindService());
  std::atomic<bool> result{true};
  std::thread worker([&] { result = rig.engine.GetVideoURL(); });
  ASSERT_TRUE(test::WaitFor([&] { return calling.load(); }, std::chrono::seconds(10)));
  const auto start = std::chrono::steady_clock::now();
  rig.engine.Abort();
  worker.join();
  EXPECT_FALSE(result);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST(EngineErrors, InheritanceCirclesAreCut) {
  // Each definition inherits the other's address. The engine reports a single error mentioning a
  // circle instead of looping.
  Rig rig(R"(<webservice URL="127.0.0.1/a"><inheritwebsite>http://127.0.0.1/b</inheritwebsite></webservice>
             <webservice URL="127.0.0.1/b"><inheritwebsite>http://127.0.0.1/a</inheritwebsite></webservice>)",
          "http://127.0.0.1/a");
  EXPECT_FALSE(rig.Resolve());
  ASSERT_EQ(1u, rig.errors.size());
  EXPECT_NE(std::string::npos, rig.errors[0].find("circle")) << rig.errors[0];

  Rig deep(
      R"(<webservice URL="127.0.0.1/"><parsekeyword type="str:parsefromkeyword" param="n" from="%URL%">/n%PARAM%/</parsekeyword>
                <inheritwebsite>%URL%x/</inheritwebsite></webservice>)",
      "http://127.0.0.1/n1/");
  EXPECT_FALSE(deep.Resolve());
  ASSERT_EQ(1u, deep.errors.size());
  EXPECT_NE(std::string::npos, deep.errors[0].find("hand over more than")) << deep.errors[0];
}

TEST(EngineErrors, AnInheritanceToNothingKeepsTheTable) {
  // No definition matches the inherited host, so GetVideoURL fails with "Service is not supported"
  // while the parameters gathered so far stay in the table.
  Rig rig(R"(<webservice URL="127.0.0.1"><inheritwebsite>http://nowhere.example/</inheritwebsite></webservice>)");
  rig.engine.Params.push_back({"keep", "1"});
  ASSERT_TRUE(rig.engine.FindService());
  EXPECT_FALSE(rig.engine.GetVideoURL());
  EXPECT_EQ(std::vector<std::string>{"1"}, rig.Values("keep"));
  EXPECT_EQ(std::vector<std::string>{"Service is not supported"}, rig.errors);
}

// A video address a definition computed from the site never names a local
// file; the user's own file link still may.
TEST(EngineErrors, OnlyTheUsersOwnLinkMayNameALocalFile) {
  struct Case {
    const char* link;
    const char* videoURL;
    const char* force;  // ForceProtocol; empty: none
    bool ok;
  };
  // Each videoURL is captured whole by ".+" from fixed text, so it counts as a computed value.
  // Local paths are refused with an error naming a local file: file URLs in any case, a bare
  // absolute path, and a forced file protocol. The webserviceprotocol entry lets the user's own
  // file link through.
  const Case cases[] = {
      {"http://127.0.0.1/p", "file:///etc/passwd", "", false},
      {"http://127.0.0.1/p", "FILE:///etc/shadow", "", false},
      {"http://127.0.0.1/p", "/etc/passwd", "", false},
      {"http://127.0.0.1/p", "http://127.0.0.1/etc/passwd", "file", false},
      {"http://127.0.0.1/p", "http://127.0.0.1/v.mp4", "", true},
      {"file:///home/u/v.mp4", "%URL%", "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.link) + " -> " + c.videoURL);
    const std::string force = *c.force ? std::string(" ForceProtocol=\"") + c.force + "\"" : std::string();
    // The address is a value the definition computed, as from a page.
    Rig rig(std::string("<webservice URL=\"127.0.0.1\"><parsekeyword type=\"str:regexp\" param=\"v\" from=\"") +
                c.videoURL + "\">.+</parsekeyword><videourl" + force +
                ">%v%</videourl></webservice><webserviceprotocol URL=\"file:///\"><videourl>%URL%</videourl>"
                "</webserviceprotocol>",
            c.link);
    ASSERT_TRUE(rig.engine.FindService());
    EXPECT_EQ(c.ok, rig.engine.Resolve().has_value());
    if (!c.ok) {
      ASSERT_EQ(1u, rig.errors.size());
      EXPECT_NE(std::string::npos, rig.errors[0].find("local file")) << rig.errors[0];
    }
  }
}

TEST(EngineListing, ExpandVirtualLinksPairsTitlesOnlyWhenTheCountsAgree) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> params;
    std::vector<std::pair<std::string, std::string>> calls;
    std::string next;  // the next page as it is kept; empty: no next page
  };
  const std::string page = "http://s.example/list/2.html";
  // First case: two URLs and two titles, so titles are paired after decoding entities and
  // stripping tags. Second case: three URLs against two titles, so every title is empty, and the
  // last virtual-next is resolved against the page's folder. Third case: non-web schemes and file
  // links are dropped, "../" stops at the root, "//" takes the page's scheme, and surrounding
  // spaces are trimmed.
  const Case cases[] = {
      {{{"virtual-url", "u1"}, {"virtual-title", "A &amp; B"}, {"virtual-url", "u2"}, {"virtual-title", "<b>C</b>"}},
       {{"http://s.example/list/u1", "A & B"}, {"http://s.example/list/u2", "C"}},
       ""},
      {{{"virtual-url", "u1"},
        {"virtual-url", "u2"},
        {"virtual-url", "u3"},
        {"virtual-title", "a"},
        {"virtual-title", "b"},
        {"virtual-next", "n1"},
        {"virtual-next", "3.html"}},
       {{"http://s.example/list/u1", ""}, {"http://s.example/list/u2", ""}, {"http://s.example/list/u3", ""}},
       "http://s.example/list/3.html"},
      // Links as pages write them: relative to the page, never a local file.
      {{{"virtual-url", "/watch/1.html"},
        {"virtual-url", "/home/u/long.mp4"},
        {"virtual-url", "../../../x.html"},
        {"virtual-url", "//cdn.example/v.html"},
        {"virtual-url", " https://other.example/v.html "},
        {"virtual-url", "file:///etc/passwd"},
        {"virtual-url", "FILE:///etc/shadow"},
        {"virtual-url", "javascript:void(0)"},
        {"virtual-url", "rtmp://s.example/live"},
        {"virtual-next", "file:///etc/next"}},
       {{"http://s.example/watch/1.html", ""},
        {"http://s.example/home/u/long.mp4", ""},
        {"http://s.example/x.html", ""},
        {"http://cdn.example/v.html", ""},
        {"https://other.example/v.html", ""}},
       ""},
  };
  for (const auto& c : cases) {
    TServiceXMLParser engine(Load(""));
    engine.URL = page;
    for (const auto& [n, v] : c.params) engine.Params.push_back({n, v});
    // Only lowercase virtual-* entries are consumed, so this capitalized name survives every case.
    engine.Params.push_back({"Virtual-keep", "x"});
    std::vector<std::pair<std::string, std::string>> calls;
    // The return value reports whether a next page was kept. It then sits in the table as
    // virtual-prev, and the consumed virtual-* entries are gone.
    EXPECT_EQ(!c.next.empty(),
              engine.ExpandVirtualLinks([&](const std::string& u, const std::string& t) { calls.emplace_back(u, t); }));
    EXPECT_EQ(c.calls, calls);
    std::vector<std::string> left;
    for (const auto& p : engine.Params) left.push_back(p.Name + "=" + p.Value);
    std::vector<std::string> want{"Virtual-keep=x"};
    if (!c.next.empty()) want.push_back("virtual-prev=" + c.next);
    EXPECT_EQ(want, left);
  }
}

TEST_F(EnginePages, TraceRedactsPasswordsAndSecretHeaders) {
  const std::string url = Serve("<p>x</p>");
  Rig rig(R"(<webservice URL="127.0.0.1"><autorize>
               <get PostQuery="u=%username%&amp;p=%password%" AddHeaders="Cookie: sid=SECRET&#10;X-Plain: shown&#10;Authorization: Basic QQ==">%URL%</get>
               <parsekeyword type="str:regexp" param="password" from="hunter2">.+</parsekeyword>
               <videourl>%URL%#v</videourl></autorize></webservice>)",
          url);
  FixedCredentials credentials;
  rig.engine.Credentials = &credentials;
  std::vector<std::string> trace;
  rig.engine.OnTrace = [&](const std::string& line) { trace.push_back(line); };
  auto sink = std::make_shared<test::RecordingSink>();
  TRunningSettings s = *GetRunningSettings();
  s.DebugMode = true;
  PublishRunningSettings(s);
  // Debug mode and the sink are switched off again before any assertion can end the test early.
  SetDebugSink(sink);
  const bool ok = rig.Resolve();
  SetDebugSink(nullptr);
  s.DebugMode = false;
  PublishRunningSettings(s);
  ASSERT_TRUE(ok);
  ASSERT_EQ(1u, credentials.requests.size());
  EXPECT_EQ("127.0.0.1", credentials.requests[0].Host);
  std::string all;
  for (const auto& l : trace) all += l + "\n";
  for (const auto& l : sink->lines) all += l + "\n";
  for (const std::string secret : {"pa ss%word", "pa%20ss%25word", "SECRET", "QQ==", "hunter2"})
    EXPECT_EQ(std::string::npos, all.find(secret)) << secret << "\n" << all;
  EXPECT_NE(std::string::npos, all.find("X-Plain: shown")) << all;
  EXPECT_NE(std::string::npos, all.find("u=user&p=********")) << all;
}

TEST(EngineListing, ThePauseBetweenPagesEndsOnStop) {
  std::stop_source stop;
  // The stop may land before or during the wait. Either way the call must return false well before
  // 3 seconds.
  std::thread stopper([&] { stop.request_stop(); });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(WaitBetweenListingPages(stop.get_token()));
  stopper.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(3000));
}

TEST(EngineCredentials, StoredAnswersBelongToTheirOwnHost) {
  struct Case {
    std::string site, host;
    bool match;
  };
  // A site may be a bare host, a URL or a dot-prefixed domain. A host matches it exactly or as a
  // subdomain, regardless of case. A suffix that does not start at a dot, such as
  // "myvideo.example", does not match, and an empty value on either side never matches.
  const Case cases[] = {
      {"video.example", "www.video.example", true},
      {"video.example", "VIDEO.example", true},
      {"http://video.example/watch", "video.example", true},
      {".video.example", "a.video.example", true},
      {"video.example", "evil.example", false},
      {"video.example", "video.example.attacker.test", false},
      {"video.example", "myvideo.example", false},
      {"video.example", "", false},
      {"", "video.example", false},
  };
  for (const auto& c : cases) EXPECT_EQ(c.match, CredentialsMatchHost(c.site, c.host)) << c.site << " " << c.host;
}

}  // namespace
}  // namespace pelk
