// Every action kind against the demo website, with the shipped definitions:
// requests as the server saw them, cookies and Range on the video request,
// the login loop, listings, script calls, hand-overs, byte mode and paths.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/text_utils.h"
#include "services/definitions.h"
#include "services/engine.h"
#include "tests/support/demo_site_test.h"
#include "tools/demo_site/demo_site.h"

namespace pelk {
namespace {

namespace fs = std::filesystem;


// Answers from a list; declines when the list runs out.
class ScriptedCredentials : public TCredentialsProvider {
 public:
  explicit ScriptedCredentials(std::vector<TCredentials> answers) : answers_(std::move(answers)) {}
  // Records every request before answering, declined ones included, so a test can count the asks.
  // The nth call gets the nth answer, and any call past the list's end returns false and leaves
  // answer alone. For example, with one answer the second call is recorded and declined.
  bool Ask(const TCredentialsRequest& request, TCredentials& answer) override {
    requests.push_back(request);
    if (requests.size() > answers_.size()) return false;
    answer = answers_[requests.size() - 1];
    return true;
  }
  // Every request passed to Ask, in call order; tests read Retry, ServiceName and Host from these
  // entries.
  std::vector<TCredentialsRequest> requests;

 private:
  std::vector<TCredentials> answers_;
};

class EngineDemo : public test::DemoSiteTest {
 protected:

  // Builds a parser over the given definitions, sends each OnError text into errors_ and aims URL
  // at the demo site path through Url. The handler captures this, so the parser must not outlive
  // the fixture.
  std::unique_ptr<TServiceXMLParser> Engine(std::shared_ptr<const TRCWebsites> set, const std::string& path) {
    auto e = std::make_unique<TServiceXMLParser>(std::move(set));
    e->OnError = [this](TServiceXMLParser&, const std::string& text) { errors_.push_back(text); };
    e->URL = Url(path);
    return e;
  }

  // Gathers errors from every parser made by Engine, and in one test from a transfer's OnError
  // too. Nothing empties it between loop cases, so a loop must clear it itself.
  std::vector<std::string> errors_;
};

// The page request goes to /echo, whose body lists the request as the server received it. The
// parsekeywords read those fields back into params, so each expectation checks a request option
// that actually reached the server. site is the text between :// and the next / of the page
// address. AddHeaders splits at newlines and substitutes %site% in each header.
TEST_F(EngineDemo, PageRequestsCarryTheDefinitionsOptions) {
  TError error;
  auto set = LoadRCWebsites(R"(<S><webservice URL="127.0.0.1">
      <parsekeyword type="str:parsefromkeyword" param="site" from="%URL%">://%PARAM%/</parsekeyword>
      <get PostQuery="a=1&amp;b=%site%" Referer="%URL%" AddHeaders="X-One: 1&#10;X-Two: %site%" agent="Agent/1"
           accepttypes=" ">http://%site%/echo</get>
      <parsekeyword param="type">"content-type": "%PARAM%"</parsekeyword>
      <parsekeyword param="method">"method": "%PARAM%"</parsekeyword>
      <parsekeyword param="referer">"referer": "%PARAM%"</parsekeyword>
      <parsekeyword param="two">"x-two": "%PARAM%"</parsekeyword>
      <parsekeyword param="agent">"user-agent": "%PARAM%"</parsekeyword>
      <parsekeyword param="accept">"accept": "%PARAM%"</parsekeyword>
      <parsekeyword param="body">"body": "%PARAM%"</parsekeyword>
      <videourl>%URL%#</videourl></webservice></S>)",
                            error);
  ASSERT_TRUE(set) << error.Message;
  auto e = Engine(set, "/watch/demo1.html");
  ASSERT_TRUE(e->FindService());
  ASSERT_TRUE(e->GetVideoURL()) << ::testing::PrintToString(errors_);
  // site is read back from the params so expected values match whatever host the demo site listens
  // on.
  const std::string site = e->ReplaceParams("%site%");
  // A PostQuery turns the page request into a form-encoded POST whose body is the query with its
  // params filled in.
  EXPECT_EQ("POST", e->ReplaceParams("%method%"));
  EXPECT_EQ("application/x-www-form-urlencoded", e->ReplaceParams("%type%"));
  EXPECT_EQ(Url("/watch/demo1.html"), e->ReplaceParams("%referer%"));
  EXPECT_EQ(site, e->ReplaceParams("%two%"));
  EXPECT_EQ("Agent/1", e->ReplaceParams("%agent%"));
  EXPECT_EQ(std::string(kDefaultAcceptTypes), e->ReplaceParams("%accept%"));  // a blank list takes the default
  EXPECT_EQ("a=1&b=" + site, e->ReplaceParams("%body%"));
  EXPECT_EQ("Agent/1", e->ResolvedVideo().Request.UserAgent);  // the video goes out with the page's agent
}

// The resolution's value is all a transfer needs: the video's own request
// options, set from the definition, and the cookies of the pages on the way.
TEST_F(EngineDemo, TheResolvedVideoCarriesTheRequestOptionsAndThePageCookies) {
  // Here the options sit on videourl rather than on get, so they must land in the resolved
  // request. The page get only gathers cookies and sets the agent.
  TError error;
  auto set = LoadRCWebsites(R"(<S><webservice URL="127.0.0.1">
      <parsekeyword type="str:parsefromkeyword" param="site" from="%URL%">://%PARAM%/</parsekeyword>
      <get agent="Agent/2">http://%site%/cookie/set</get>
      <videourl Referer="%URL%" AddHeaders="X-One: 1&#13;X-Two: %site%&#10;not a header&#13;&#10;X-Three: 3"
                PostQuery="v=%site%" accepttypes="video/*" DisableResume="true">http://%site%/echo</videourl>
      </webservice></S>)",
                            error);
  ASSERT_TRUE(set) << error.Message;
  auto e = Engine(set, "/watch/demo1.html");
  ASSERT_TRUE(e->FindService());
  // Resolve returns the whole video value, or nothing on failure, with the reason sent to OnError.
  const std::optional<TResolvedVideo> video = e->Resolve();
  ASSERT_TRUE(video) << ::testing::PrintToString(errors_);
  const std::string site = e->ReplaceParams("%site%");
  EXPECT_EQ(Url("/echo"), video->Request.URL);
  EXPECT_EQ(THTTPMethod::Post, video->Request.Method);
  EXPECT_EQ("v=" + site, video->Request.Body);
  EXPECT_EQ(Url("/watch/demo1.html"), video->Request.Referer);
  // Header lines are split at CR, LF and CRLF alike. The line "not a header" is left out of the
  // list, and %site% is substituted.
  EXPECT_EQ((std::vector<std::string>{"X-One: 1", "X-Two: " + site, "X-Three: 3"}), video->Request.Headers);
  EXPECT_EQ("video/*", video->Request.Accept);
  EXPECT_EQ("Agent/2", video->Request.UserAgent);  // none of its own: the pages' agent
  // DisableResume="true" is what clears ResumeAllowed.
  EXPECT_FALSE(video->ResumeAllowed);
  EXPECT_FALSE(video->ProtocolForced);
  EXPECT_EQ(upHTTP, video->Protocol);
  ASSERT_EQ(1u, video->Cookies.size());
  EXPECT_NE(std::string::npos, video->Cookies[0].find("demo_cookie")) << video->Cookies[0];

  // The engine can go: the value alone brings the cookie and the options to the server.
  e.reset();
  const fs::path file = sandbox() / "echo.json";
  // The request log is emptied so the only request counted is the video download.
  site_->ClearRequests();
  // With false as the third argument the file is written from the start, so no Range is expected
  // here.
  ASSERT_TRUE(MakeVideoTransfer()->Download(*video, file.string(), false, {}, {}));
  const std::string echoed = test::ReadFile(file);
  EXPECT_NE(std::string::npos, echoed.find("\"method\": \"POST\"")) << echoed;
  EXPECT_NE(std::string::npos, echoed.find("\"x-three\": \"3\"")) << echoed;
  EXPECT_NE(std::string::npos, echoed.find("\"user-agent\": \"Agent/2\"")) << echoed;
  const auto requests = site_->Requests();
  ASSERT_EQ(1u, requests.size());
  EXPECT_NE(std::string::npos, requests[0].Cookie.find("demo_cookie=chocolate")) << requests[0].Cookie;
}

TEST_F(EngineDemo, TheVideoRequestGetsTheCookiesAndResumesWithARange) {
  TError error;
  auto set = LoadRCWebsites(R"(<S><webservice URL="127.0.0.1">
      <parsekeyword type="str:parsefromkeyword" param="site" from="%URL%">://%PARAM%/</parsekeyword>
      <get>http://%site%/cookie/set</get>
      <videourl Referer="%URL%">http://%site%/cookie/bytes/5000</videourl></webservice></S>)",
                            error);
  ASSERT_TRUE(set) << error.Message;
  auto e = Engine(set, "/watch/demo1.html");
  ASSERT_TRUE(e->FindService());
  const std::optional<TResolvedVideo> video = e->Resolve();
  ASSERT_TRUE(video) << ::testing::PrintToString(errors_);
  const fs::path file = sandbox() / "video.part";
  // Writes the first 1000 bytes in advance so the download has a partial file to continue. With
  // true as the third argument, the request asks for bytes=1000-, and the file ends as the full
  // 5000 demo bytes.
  test::WriteFile(file, demo::DemoBytes(0, 1000));
  bool done = false;
  TTransferEvents events;
  events.OnFileDone = [&](const std::string&, std::int64_t) { done = true; };
  events.OnError = [&](TDownloaderErrorKind, std::int32_t, const std::string& text) { errors_.push_back(text); };
  site_->ClearRequests();
  ASSERT_TRUE(MakeVideoTransfer()->Download(*video, file.string(), true, {}, events))
      << ::testing::PrintToString(errors_);
  EXPECT_TRUE(done);
  EXPECT_EQ(demo::DemoBytes(0, 5000), test::ReadFile(file));
  const auto requests = site_->Requests();
  ASSERT_EQ(1u, requests.size());
  EXPECT_EQ("bytes=1000-", requests[0].Range);
  EXPECT_NE(std::string::npos, requests[0].Cookie.find("demo_cookie=chocolate")) << requests[0].Cookie;
}

TEST_F(EngineDemo, TheLoginLoopAsksAgainAfterAFailure) {
  // The first answer is wrong and the second right, so success takes exactly two asks.
  ScriptedCredentials credentials({{"demo", "wrong"}, {"demo", "demo-password"}});
  auto e = Engine(test::ShippedDefinitions(), "/pelk-demo/private/clip1.html");
  e->Credentials = &credentials;
  ASSERT_TRUE(e->FindService());
  ASSERT_TRUE(e->GetVideoURL()) << ::testing::PrintToString(errors_);
  EXPECT_EQ(Url("/pelk-demo/private-media/clip1.bin"), e->VideoURL);
  EXPECT_EQ("Members' clip clip1", e->GetTitle());
  // The first ask has Retry false. The second has Retry true because the engine asks again after a
  // failed login, naming the service and host.
  ASSERT_EQ(2u, credentials.requests.size());
  EXPECT_FALSE(credentials.requests[0].Retry);
  EXPECT_TRUE(credentials.requests[1].Retry);
  EXPECT_EQ("Demo members", credentials.requests[1].ServiceName);
  EXPECT_EQ("127.0.0.1", credentials.requests[1].Host);
  // The session cookie reaches the members' media.
  const fs::path file = sandbox() / "members.bin";
  ASSERT_TRUE(MakeVideoTransfer()->Download(e->ResolvedVideo(), file.string(), false, {}, {}));
  EXPECT_EQ(demo::DemoBytes(0, 4096), test::ReadFile(file));
}

TEST_F(EngineDemo, DecliningTheLoginGoesOnAfterIt) {
  // With only the wrong answer given, the second ask is declined. The engine then carries on past
  // the login step and fails with the page's ordinary no-video error as its only error.
  ScriptedCredentials credentials(std::vector<TCredentials>{{"demo", "wrong"}});
  auto e = Engine(test::ShippedDefinitions(), "/pelk-demo/private/clip1.html");
  e->Credentials = &credentials;
  ASSERT_TRUE(e->FindService());
  EXPECT_FALSE(e->GetVideoURL());
  EXPECT_EQ(2u, credentials.requests.size());
  ASSERT_EQ(1u, errors_.size());
  EXPECT_EQ(0u, errors_[0].find("No video was found on the page."));
}

TEST_F(EngineDemo, ShippedDemoDefinitionsResolveEachActionKind) {
  struct Case {
    std::string page;
    std::string service;
    std::string video;  // path on the site
    std::string title;
  };
  // Each row pairs a demo page with the definition expected to finish it, the video path on the
  // site and the title.
  const Case cases[] = {
      {"/pelk-demo/script/clip.html", "Demo script", "/bytes/2048", "A clip with a hidden address"},
      {"/watch/demo1.html", "Web page", "/media/demo1.mp4", "Test card with a 440 Hz tone"},
      {"/watch/demo2.html", "Web page", "/media/demo2.mp4", "Colour bars & an 880 Hz tone | Reelcast demo"},
      {"/watch/demo3.html", "Web page", "/media/demo3.mp4", "Mandelbrot zoom with a low hum"},
      {"/pelk-demo/embed/demo1.html", "Web page", "/media/demo1.mp4", "Test card with a 440 Hz tone"},
      {"/pelk-demo/binary/clip.bin", "Demo binary", "/bytes/3000", "Binary clip \xC3\xA9"},
      {"/pelk-demo/feed/clip.xml", "Demo feed", "/bytes/1500", "A clip from a feed"},
      {"/pelk-demo/sources/clip.html", "Demo sources", "/bytes/2500", "A clip in two qualities"},
  };
  // Each case gets a fresh parser, and errors_ is cleared so a failing case prints only its own
  // errors.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.page);
    errors_.clear();
    auto e = Engine(test::ShippedDefinitions(), c.page);
    ASSERT_TRUE(e->FindService());
    ASSERT_TRUE(e->GetVideoURL()) << ::testing::PrintToString(errors_);
    EXPECT_EQ(c.service, e->ServiceName);  // after a hand-over, the definition that finished
    EXPECT_EQ(Url(c.video), e->VideoURL);
    EXPECT_EQ(c.title, e->GetTitle());
  }
}

// The page embeds itself. The engine stops with a single error mentioning a circle instead of
// following the embed again.
TEST_F(EngineDemo, AnEmbedOfItselfEndsWithAnError) {
  auto e = Engine(test::ShippedDefinitions(), "/pelk-demo/embed/loop.html");
  ASSERT_TRUE(e->FindService());
  EXPECT_FALSE(e->GetVideoURL());
  ASSERT_EQ(1u, errors_.size());
  EXPECT_NE(std::string::npos, errors_[0].find("circle")) << errors_[0];
}

TEST_F(EngineDemo, ListingsExpandPageAfterPageAndStopOnARepeat) {
  struct Case {
    std::string page;
    std::vector<std::string> clips;
    int count;
    int total;
  };
  // Count and Total are compared exactly as the listing reports them. On the loop page the listing
  // stops at a repeated page, after clip 1 was reported twice.
  const Case cases[] = {
      {"/pelk-demo/list/1.html", {"1", "2", "3", "4", "5", "6"}, 2, 5},
      {"/pelk-demo/list/3.html", {"5", "6"}, 2, 1},
      {"/pelk-demo/list/loop.html", {"1", "1"}, 1, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.page);
    auto e = Engine(test::ShippedDefinitions(), c.page);
    ASSERT_TRUE(e->FindService());
    ASSERT_TRUE(e->Website->IsVirtual);
    std::vector<std::string> clips;
    int waits = 0;
    const TListingResult r = e->AddVirtualLinkGUI(
        [&](const std::string& url, const std::string& title) {
          // n is the clip number in the link. For example ".../watch/clip4.html" gives "4", and
          // the link and title are then rebuilt from n to check that both came through intact.
          const std::string n = TextBefore(TextAfter(url, "/watch/clip"), ".html");
          EXPECT_EQ(Url("/watch/clip" + n + ".html"), url);
          EXPECT_EQ("Clip " + n + " & friends", title);
          clips.push_back(n);
        },
        [&] { return ++waits > 0; });
    EXPECT_TRUE(r.Ok);
    EXPECT_EQ(c.clips, clips);
    EXPECT_EQ(c.count, r.Count);
    EXPECT_EQ(c.total, r.Total);
    EXPECT_FALSE(r.Message.empty());
  }
}

// The wait callback returns true on its first call (1 < 2) and false on its second (2 < 2). The
// listing therefore stops before the third page, having added the four clips of pages 1 and 2, and
// reports Ok false.
TEST_F(EngineDemo, AListingIsCancelledBetweenPasses) {
  auto e = Engine(test::ShippedDefinitions(), "/pelk-demo/list/1.html");
  ASSERT_TRUE(e->FindService());
  int added = 0, waits = 0;
  const TListingResult r =
      e->AddVirtualLinkGUI([&](const std::string&, const std::string&) { ++added; }, [&] { return ++waits < 2; });
  EXPECT_EQ(2, waits);  // before the second and the third page
  EXPECT_FALSE(r.Ok);
  EXPECT_EQ(4, added);
}

}  // namespace
}  // namespace pelk
