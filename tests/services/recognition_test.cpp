// Recognition from the address alone, against the shipped definitions: the
// answer the engine's search gives, and not one request on the way.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "services/definitions.h"
#include "services/engine.h"
#include "services/recognition.h"
#include "tests/support/demo_site_test.h"
#include "tools/demo_site/demo_site.h"

namespace pelk {
namespace {

namespace fs = std::filesystem;


TEST(Recognition, ShippedDefinitionsTakeLinksWithoutARequest) {
  // A live site behind the links: any request would show in its record.
  demo::TDemoSite site({});
  TError error;
  ASSERT_TRUE(site.Start(&error)) << error.Message;
  const std::string base = site.BaseURL();

  struct Case {
    std::string link;
    std::optional<std::string> service;  // empty: no definition takes it
    bool listing;
    bool protocol;
    std::string example;
  };
  const std::string webExample = "http://127.0.0.1:8080/watch/demo1.html";
  const Case cases[] = {
      {base + "/media/demo1.mp4", "Web page", false, true, webExample},  // a direct media link
      {base + "/watch/demo1.html", "Web page", false, true, webExample},
      {base + "/pelk-demo/script/clip.html", "Demo script", false, false,
       "http://127.0.0.1:8080/pelk-demo/script/clip.html"},
      {base + "/PELK-DEMO/SCRIPT/clip.html", "Web page", false, true, webExample},  // the ValidURL text is exact
      {base + "/pelk-demo/list/1.html", "Demo listing", true, false, "http://127.0.0.1:8080/pelk-demo/list/1.html"},
      {base + "/pelk-demo/private/", "Web page", false, true, webExample},  // its ValidURL refuses: the next one
      {"file:///home/user/Videos/clip.mp4", "Local file", false, true, "file:///home/user/Videos/clip.mp4"},
      {"ftp://example.org/clip.mp4", std::nullopt, false, false, ""},  // an unknown scheme
      {"", std::nullopt, false, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.link);
    const auto r = RecognizeLink(*test::ShippedDefinitions(), c.link);
    ASSERT_EQ(c.service.has_value(), r.has_value());
    if (r) {
      EXPECT_EQ(*c.service, r->ServiceName);
      EXPECT_EQ(c.listing, r->IsListing);
      EXPECT_EQ(c.protocol, r->IsProtocol);
      EXPECT_EQ(c.example, r->ExampleURL);
    }
    // The engine's search, which makes no request either, agrees.
    TServiceXMLParser engine(test::ShippedDefinitions());
    engine.URL = c.link;
    EXPECT_EQ(c.service.has_value(), engine.FindService());
    if (c.service) {
      EXPECT_EQ(*c.service, engine.ServiceName);
    }
  }
  EXPECT_TRUE(site.Requests().empty());
}

TEST(Recognition, TheCurrentSetAnswersAndNoSetKnowsNothing) {
  const auto previous = RCWebsites();
  PublishRCWebsites(nullptr);
  EXPECT_FALSE(RecognizeLink("http://example.org/a.mp4"));
  PublishRCWebsites(test::ShippedDefinitions());
  const auto r = RecognizeLink("http://example.org/a.mp4");
  ASSERT_TRUE(r);
  EXPECT_EQ("Web page", r->ServiceName);
  PublishRCWebsites(previous);
}

}  // namespace
}  // namespace pelk
