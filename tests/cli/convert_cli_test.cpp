/*
 * Runs the command-line entry point end to end against a demo HTTP site that serves a generated
 * clip and a file that is not video. The tests check the format listing, converting a download,
 * and capturing stream and local-file addresses. SetUp first writes encrypted registration and
 * catalogue files into a program folder, then starts the site. Each Run clears the captured output
 * and puts the output folder and plain progress options in front of the arguments, so tests pass
 * only what differs.
 */
#include <sstream>

#include <gtest/gtest.h>

#include "cli/cli.h"
#include "core/container.h"
#include "core/language.h"
#include "tests/support/media.h"
#include "tests/support/sandbox.h"
#include "tools/demo_site/demo_site.h"

namespace pelk::cli {
namespace {

namespace fs = std::filesystem;

// pelk-cli with a program folder holding the shipped catalogue, against the
// demo site and the real ffmpeg on a one-second clip.
class CliConvertTest : public test::SandboxedTest {
 protected:
  void SetUp() override {
    SandboxedTest::SetUp();
    ResetLanguageCatalogue();
    fs::create_directories(program());
    fs::create_directories(out());
    test::WriteFile(program() / "reg.enc",
                    EncryptStream("<OEM Name=\"Testco Clipper\" Company=\"Testco\" Product=\"Clipper\"/>"));
    // The catalogue is the data/Converter.xml file from the source tree, so the format names the
    // tests ask for come from real data.
    test::WriteFile(program() / "Converter.zip.enc",
                    EncryptStream(test::ReadFile(std::string(PELK_SOURCE_DIR) + "/data/Converter.xml")));
    fs::create_directories(sandbox() / "www");
    ASSERT_TRUE(test::MakeTestClip(sandbox() / "www" / "clip.mp4"));
    // This file downloads fine but cannot be decoded, which makes the conversion step fail.
    test::WriteFile(sandbox() / "www" / "broken.mp4", "this is no video");
    demo::TDemoSiteOptions options;
    options.Root = sandbox() / "www";
    site_ = std::make_unique<demo::TDemoSite>(options);
    std::string error;
    ASSERT_TRUE(site_->Start(&error)) << error;
  }

  fs::path program() const { return sandbox() / "program"; }
  fs::path out() const { return sandbox() / "out"; }

  // Takes the arguments by value so the shared options can be inserted at the front, and returns
  // the exit code of RunCli.
  int Run(std::vector<std::string> args) {
    // Both streams are emptied so each call's output is checked on its own, since one test runs
    // twice.
    stdout_.str({});
    stderr_.str({});
    TCliContext context;
    context.Out = &stdout_;
    context.Err = &stderr_;
    context.ProgramFolder = program();
    // The data and config roots point into the sandbox, so nothing outside it is read or written.
    context.Roots.DataHome = (sandbox() / "xdg").string();
    context.Roots.ConfigHome = (sandbox() / "config").string();
    args.insert(args.begin(), {"-o", out().string(), "--progress", "plain"});
    return RunCli(args, context);
  }

  std::unique_ptr<demo::TDemoSite> site_;
  std::ostringstream stdout_, stderr_;
};

TEST_F(CliConvertTest, ListsTheCatalogue) {
  EXPECT_EQ(0, Run({"--formats"}));
  EXPECT_NE(std::string::npos, stdout_.str().find("* MP4 (H.264/AAC) (*.mp4)")) << stdout_.str();
  EXPECT_NE(std::string::npos, stdout_.str().find("  Animated GIF (*.gif)"));
  // An unknown format exits with 2, and the error message points the user to the listing.
  EXPECT_EQ(2, Run({"-f", "nothing-like-it", site_->BaseURL() + "/clip.mp4"}));
  EXPECT_NE(std::string::npos, stderr_.str().find("--formats")) << stderr_.str();
}

TEST_F(CliConvertTest, ConvertsEachDownloadAndKeepsItWhenConversionFails) {
  EXPECT_EQ(0, Run({"-f", "mp3", site_->BaseURL() + "/clip.mp4"}));
  EXPECT_TRUE(fs::exists(out() / "clip.mp3")) << stdout_.str() << stderr_.str();
  EXPECT_FALSE(fs::exists(out() / "clip.mp4"));  // converted: the download is gone
  EXPECT_NE(std::string::npos, stdout_.str().find("Converted ")) << stdout_.str();

  // A format can be named by its extension, as above, or by its full catalogue name; a failed
  // conversion exits with 1 and keeps the download.
  EXPECT_EQ(1, Run({"-f", "MP3 (audio only)", site_->BaseURL() + "/broken.mp4"}));
  EXPECT_TRUE(fs::exists(out() / "broken.mp4"));
  EXPECT_NE(std::string::npos, stderr_.str().find("Invalid data found")) << stderr_.str();
}

TEST_F(CliConvertTest, CapturesStreamAddresses) {
  EXPECT_EQ(0, Run({site_->BaseURL() + "/hls/clip.m3u8"}));
  EXPECT_TRUE(fs::exists(out() / "clip.ts")) << stdout_.str() << stderr_.str();
  EXPECT_EQ(0, Run({"-f", "wav", "file://" + (sandbox() / "www" / "clip.mp4").string()}));
  EXPECT_TRUE(fs::exists(out() / "clip.wav")) << stdout_.str() << stderr_.str();
}

}  // namespace
}  // namespace pelk::cli
