// pelk-cli with the shipped definitions: a page link is resolved and saved
// under its title, "--explain" traces without downloading, a link no
// definition accepts fails, a login without a terminal fails with its text,
// and "--update-definitions" replaces the file.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "tests/cli/cli_run.h"
#include "core/container.h"
#include "core/language.h"
#include "services/definitions.h"
#include "services/signature.h"
#include "tests/support/sandbox.h"
#include "tools/demo_site/demo_site.h"

namespace pelk::cli {
namespace {

namespace fs = std::filesystem;

class CliResolveTest : public test::SandboxedTest {
 protected:
  void SetUp() override {
    SandboxedTest::SetUp();
    ResetLanguageCatalogue();
    fs::create_directories(program());
    fs::create_directories(out());
    test::WriteFile(program() / "reg.enc",
                    EncryptStream("<OEM Name=\"Testco Clipper\" Company=\"Testco\" Product=\"Clipper\"/>"));
    test::WriteFile(program() / "Services.zip.enc",
                    EncryptStream(test::ReadFile(fs::path(PELK_SOURCE_DIR) / "data" / "Services.xml")));
    demo::TDemoSiteOptions options;
    options.Root = sandbox() / "www";
    fs::copy(fs::path(PELK_SOURCE_DIR) / "tools" / "demo_site" / "www", options.Root, fs::copy_options::recursive);
    test::WriteFile(options.Root / "media" / "demo1.mp4", demo::DemoBytes(0, 20000));
    site_ = std::make_unique<demo::TDemoSite>(options);
    TError error;
    ASSERT_TRUE(site_->Start(&error)) << error.Message;
  }
  void TearDown() override {
    site_.reset();
    PublishRCWebsites(nullptr);
    SandboxedTest::TearDown();
  }
  fs::path out() const { return sandbox() / "out"; }
  fs::path program() const { return sandbox() / "program"; }
  std::string Url(const std::string& path) const { return site_->BaseURL() + path; }

  int Run(std::vector<std::string> args) {
    args.insert(args.begin(), {"-o", out().string(), "--progress", "none"});
    return test::RunCliSandboxed(sandbox(), program(), args, stdout_, stderr_);
  }

  std::unique_ptr<demo::TDemoSite> site_;
  std::ostringstream stdout_, stderr_;
};

TEST_F(CliResolveTest, APageLinkIsSavedUnderItsTitle) {
  EXPECT_EQ(0, Run({Url("/watch/demo1.html"), Url("/pelk-demo/feed/clip.xml")})) << stderr_.str();
  EXPECT_TRUE(demo::DemoBytes(0, 20000) == test::ReadFile(out() / "Test card with a 440 Hz tone.mp4"));
  EXPECT_TRUE(demo::DemoBytes(0, 1500) == test::ReadFile(out() / "A clip from a feed.flv"));
}

TEST_F(CliResolveTest, ExplainTracesWithoutDownloading) {
  site_->ClearRequests();
  EXPECT_EQ(0, Run({"--explain", Url("/pelk-demo/sources/clip.html")})) << stderr_.str();
  const std::string trace = stderr_.str();
  EXPECT_NE(std::string::npos, trace.find("Demo sources")) << trace;
  EXPECT_NE(std::string::npos, trace.find(Url("/pelk-demo/sources/clip.html"))) << trace;
  EXPECT_NE(std::string::npos, trace.find("Param parsed ParamName=\"media\" ParamValue=\"/bytes/2500\"")) << trace;
  EXPECT_NE(std::string::npos, stdout_.str().find("Video URL: " + Url("/bytes/2500"))) << stdout_.str();
  // The video is only looked at: its first bytes name the file's extension.
  for (const auto& r : site_->Requests()) {
    if (r.Target.find("/bytes/") == std::string::npos) continue;
    EXPECT_TRUE(r.Method == "HEAD" || r.Range == "bytes=0-511") << r.Method << " " << r.Target << " " << r.Range;
  }
  EXPECT_TRUE(fs::is_empty(out()));

  EXPECT_EQ(1, Run({"--explain", Url("/index.html")}));
  EXPECT_NE(std::string::npos, stderr_.str().find("Param parsed NOT FOUND Name=\"video\"")) << stderr_.str();
}

// --explain names the file as the run writes it: the delivered name's
// sanitising, the extension the first bytes give, " - N" once it is taken.
TEST_F(CliResolveTest, ExplainPredictsTheNameTheRunWrites) {
  struct Case {
    const char* what;
    std::vector<std::string> runFirst;  // a real run before the explain; empty: none
    std::string link;
    std::string name;
  };
  const Case cases[] = {
      {"a container the bytes name", {}, Url("/watch/demo1.html"), "Test card with a 440 Hz tone.mp4"},
      {"bytes that name nothing", {}, Url("/pelk-demo/feed/clip.xml"), "A clip from a feed.flv"},
      {"a name already taken", {Url("/watch/demo1.html")}, Url("/watch/demo1.html"),
       "Test card with a 440 Hz tone - 1.mp4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (!c.runFirst.empty()) {
      ASSERT_EQ(0, Run(c.runFirst)) << stderr_.str();
    }
    const auto before = fs::is_empty(out()) ? 0 : std::distance(fs::directory_iterator(out()), {});
    EXPECT_EQ(0, Run({"--explain", c.link})) << stderr_.str();
    EXPECT_NE(std::string::npos, stdout_.str().find("File name: " + c.name + "\n")) << stdout_.str();
    EXPECT_EQ(before, fs::is_empty(out()) ? 0 : std::distance(fs::directory_iterator(out()), {}));
    // And the run writes that very name.
    if (!c.runFirst.empty()) {
      ASSERT_EQ(0, Run({"--force", c.link})) << stderr_.str();
      EXPECT_TRUE(fs::exists(out() / c.name));
    }
  }
}

// A page that offers no video says so, and pelk-cli points to --explain.
TEST_F(CliResolveTest, APageWithoutAVideoSaysSoAndSuggestsExplain) {
  EXPECT_EQ(1, Run({Url("/index.html")}));
  const std::string err = stderr_.str();
  EXPECT_NE(std::string::npos, err.find(Url("/index.html") + ": No video was found on the page.")) << err;
  EXPECT_NE(std::string::npos, err.find("pelk-cli --explain '" + Url("/index.html") + "'")) << err;
  EXPECT_EQ(std::string::npos, err.find("internet connection")) << err;
}

TEST_F(CliResolveTest, ALinkOfAnotherSchemeFailsWithTheReason) {
  EXPECT_EQ(1, Run({"ftp://127.0.0.1/clip.mp4"}));
  EXPECT_NE(std::string::npos, stderr_.str().find("ftp://127.0.0.1/clip.mp4: ")) << stderr_.str();
  EXPECT_TRUE(fs::is_empty(out()));
}

TEST_F(CliResolveTest, ALoginWithoutATerminalFailsWithTheLoginText) {
  EXPECT_EQ(1, Run({Url("/pelk-demo/private/clip1.html")}));
  EXPECT_NE(std::string::npos, stdout_.str().find("need to autorize")) << stdout_.str();
}

TEST_F(CliResolveTest, AListingPageDownloadsWhatItLists) {
  EXPECT_EQ(1, Run({Url("/pelk-demo/list/3.html")}));  // its links lead to pages that do not exist
  const std::string err = stderr_.str();
  EXPECT_NE(std::string::npos, err.find(Url("/watch/clip5.html"))) << err;
  EXPECT_NE(std::string::npos, err.find(Url("/watch/clip6.html"))) << err;
  EXPECT_NE(std::string::npos, stdout_.str().find("Total video URLs added: 2")) << stdout_.str();
}

// A listing read once is taken from the record on a rerun, without a
// request; --force reads it again. Each page is told as it begins.
TEST_F(CliResolveTest, AListingIsReadOnceAndToldPageByPage) {
  const std::string listing = Url("/pelk-demo/list/3.html");
  const auto listingReads = [&] {
    std::size_t n = 0;
    for (const auto& r : site_->Requests()) n += r.Target.find("/pelk-demo/list/") != std::string::npos;
    return n;
  };
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::size_t reads;
    std::string says;
  };
  const Case cases[] = {
      {"first run", {listing}, 1, "Reading listing page 1: " + listing},
      {"rerun", {listing}, 0, "2 videos as an earlier run read it"},
      {"forced", {"--force", listing}, 1, "Reading listing page 1: " + listing},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    site_->ClearRequests();
    EXPECT_EQ(1, Run(c.args));  // the listed pages do not exist
    EXPECT_EQ(c.reads, listingReads());
    EXPECT_NE(std::string::npos, stdout_.str().find(c.says)) << stdout_.str();
    // Either way its videos are the jobs.
    EXPECT_NE(std::string::npos, stderr_.str().find(Url("/watch/clip6.html"))) << stderr_.str();
  }
}

// A listing's links are resolved against it: none becomes a local file.
TEST_F(CliResolveTest, AListingNeverHandsOnALocalFile) {
  EXPECT_EQ(1, Run({Url("/pelk-demo/list/links.html")}));
  const std::string all = stdout_.str() + stderr_.str();
  EXPECT_EQ(std::string::npos, all.find("file:")) << all;
  EXPECT_EQ(std::string::npos, all.find("/etc/")) << all;
  EXPECT_NE(std::string::npos, all.find(Url("/home/user/long.mp4"))) << all;
  EXPECT_NE(std::string::npos, all.find(Url("/watch/clip3.html"))) << all;
}

TEST_F(CliResolveTest, ListsTheDefinitionsWithTheirExamples) {
  EXPECT_EQ(0, Run({"--list-services"})) << stderr_.str();
  const std::string listed = stdout_.str();
  EXPECT_NE(std::string::npos, listed.find("Definitions from ")) << listed;
  EXPECT_NE(std::string::npos, listed.find("Demo members")) << listed;
  EXPECT_NE(std::string::npos, listed.find("Demo script")) << listed;
}

// Without a host or a key nothing is fetched, and the message names what is
// missing rather than a connection failure.
TEST_F(CliResolveTest, UpdateDefinitionsSaysWhatIsNotConfigured) {
  struct Case {
    std::string settings;
    std::string_view says;
  };
  const Case cases[] = {
      {"<settings/>", "no trusted key is configured"},
      {"<settings><value name=\"UpdateHost\" type=\"sz\">" + site_->BaseURL() + "</value></settings>",
       "no trusted key is configured (setting ServicesPublicKey)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.settings);
    site_->ClearRequests();
    test::WriteFile(sandbox() / "config" / "Testco" / "Clipper" / "settings.xml", c.settings);
    EXPECT_EQ(1, Run({"--update-definitions"}));
    EXPECT_NE(std::string::npos, stderr_.str().find(c.says)) << stderr_.str();
    EXPECT_EQ(std::string::npos, stderr_.str().find("Failed to connect")) << stderr_.str();
    EXPECT_TRUE(site_->Requests().empty());
  }
}

TEST_F(CliResolveTest, UpdateDefinitionsReplacesTheFileWhenSigned) {
  std::string priv, pub, sig;
  TError error;
  ASSERT_TRUE(GenerateSigningKey(priv, pub, error)) << error.Message;
  const std::string file = EncryptStream(DeflateStream("<S><webservice URL=\"x\" DisplayName=\"Fresh\"/></S>"));
  ASSERT_TRUE(SignDetached(file, priv, sig, error)) << error.Message;
  site_->SetServicesFile(file);
  site_->SetServicesVersion(3);
  test::WriteFile(sandbox() / "www" / "reelcast" / "Services.xml.zip.enc.sig", sig);
  test::WriteFile(sandbox() / "config" / "Testco" / "Clipper" / "settings.xml",
                  "<settings><value name=\"UpdateHost\" type=\"sz\">" + site_->BaseURL() +
                      "</value><value name=\"ServicesPublicKey\" type=\"sz\">" + pub + "</value></settings>");
  EXPECT_EQ(0, Run({"--update-definitions"})) << stderr_.str();
  EXPECT_EQ(file, test::ReadFile(sandbox() / "xdg" / "Testco" / "Clipper" / "Services.zip.enc"));
  // Without a file there was no version check, so 0 was stored; the next run
  // checks, fetches again and stores the host's version; the one after is current.
  EXPECT_EQ(0, Run({"--update-definitions"})) << stderr_.str();
  EXPECT_EQ(std::string::npos, stdout_.str().find("up to date")) << stdout_.str();
  EXPECT_EQ(0, Run({"--update-definitions"})) << stderr_.str();
  EXPECT_NE(std::string::npos, stdout_.str().find("up to date")) << stdout_.str();
}

}  // namespace
}  // namespace pelk::cli
