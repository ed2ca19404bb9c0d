#pragma once
// A test with the demo website running on a loopback port, over the shipped
// tree of pages (tools/demo_site/www), and the shipped service definitions.
#include <filesystem>
#include <memory>
#include <string>

#include "services/definitions.h"
#include "tests/support/sandbox.h"
#include "tools/demo_site/demo_site.h"

namespace pelk::test {

class DemoSiteTest : public SandboxedTest {
 protected:
  void SetUp() override;
  void TearDown() override;
  std::string Url(const std::string& path) const { return site_->BaseURL() + path; }

  std::unique_ptr<demo::TDemoSite> site_;
};

// data/Services.xml as the program ships it, read once; its script compiles.
std::shared_ptr<const TRCWebsites> ShippedDefinitions();

}  // namespace pelk::test
