/*
 * Starts the demo website over the shipped page tree before each test and stops it before the
 * sandbox is torn down. The shipped definitions are loaded once per process and shared by every
 * caller.
 */
#include "tests/support/demo_site_test.h"

namespace pelk::test {

void DemoSiteTest::SetUp() {
  SandboxedTest::SetUp();
  demo::TDemoSiteOptions options;
  options.Root = std::filesystem::path(PELK_SOURCE_DIR) / "tools" / "demo_site" / "www";
  site_ = std::make_unique<demo::TDemoSite>(options);
  TError error;
  ASSERT_TRUE(site_->Start(&error)) << error.Message;
}

void DemoSiteTest::TearDown() {
  site_.reset();
  SandboxedTest::TearDown();
}

std::shared_ptr<const TRCWebsites> ShippedDefinitions() {
  // A load or compile failure is reported as a test failure, but the result is still cached, so
  // later callers get that same result.
  static const std::shared_ptr<const TRCWebsites> set = [] {
    TError error;
    auto s = LoadRCWebsites(ReadFile(std::filesystem::path(PELK_SOURCE_DIR) / "data" / "Services.xml"), error);
    EXPECT_TRUE(s) << error.Message;
    EXPECT_TRUE(s && s->ScriptCode()) << "the shipped script does not compile";
    return s;
  }();
  return set;
}

}  // namespace pelk::test
