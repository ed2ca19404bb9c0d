#include "cli/cli.h"

#include <sstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "cli/file_names.h"
#include "cli/progress.h"
#include "core/branding.h"
#include "core/container.h"
#include "core/debug_log.h"
#include "core/language.h"
#include "core/settings.h"
#include "core/settings_store.h"
#include "tests/support/sandbox.h"
#include "tools/demo_site/demo_site.h"

namespace pelk::cli {
namespace {

using test::ReadFile;
using test::WriteFile;

namespace fs = std::filesystem;

TEST(FileNameFromURL, MakesASafeNameFromTheLastSegment) {
  struct Case {
    std::string_view url, want;
  };
  const Case cases[] = {
      {"http://h/media/clip.mp4", "clip.mp4"},
      {"https://h/a/b/clip.mp4?token=1&x=/y#frag", "clip.mp4"},
      {"http://h/My%20Clip%C3%A9.mp4", "My Clipé.mp4"},
      {"http://h/a%2Fb%5Cc%3A.mp4", "a_b_c_.mp4"},  // an encoded slash must not reach a path
      {"http://h/%2E%2E", "download"},
      {"http://h/..%2F..%2Fetc%2Fpasswd", "_.._etc_passwd"},
      {"http://h/", "download"},
      {"http://h", "download"},
      {"http://h?next=/clip.mp4", "download"},  // a slash in the query is no path
      {"http://h/.hidden.mp4", "hidden.mp4"},
      {"http://h/bad%FF%0Aname.mp4", "bad__name.mp4"},  // invalid UTF-8 and a line break
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(c.want, FileNameFromURL(c.url));
  }
  const std::string longName = FileNameFromURL("http://h/" + std::string(300, 'x') + ".mp4");
  EXPECT_EQ(200u, longName.size());
  EXPECT_EQ(".mp4", longName.substr(196));
  // A cut never splits a character; an overlong "extension" is part of the name.
  const std::string accented = FileNameFromURL("http://h/" + std::string(195, 'x') + "%C3%A9%C3%A9.mp4");
  EXPECT_EQ(std::string(195, 'x') + ".mp4", accented);
  const std::string wide = FileNameFromURL("http://h/" + std::string(195, 'x') + "%C3%A9%C3%A9%C3%A9");
  EXPECT_EQ(std::string(195, 'x') + "\u00E9\u00E9", wide);
  const std::string noExt = FileNameFromURL("http://h/a." + std::string(300, 'y'));
  EXPECT_EQ("a." + std::string(198, 'y'), noExt);
  const std::string slashes =
      FileNameFromURL("http://h/" + std::string(150, 'a') + "%2F" + std::string(150, 'b') + ".mp4");
  EXPECT_EQ(std::string(150, 'a') + "_" + std::string(45, 'b') + ".mp4", slashes);
}

TEST(Progress, LineShowsPercentSizesSpeedAndTimeLeft) {
  TDownloadProgress p;
  p.Total = 10 * 1024 * 1024;
  p.Downloaded = 2560 * 1024;
  p.Percent = 25;
  p.Speed = 512;
  p.TimeLeft = 75;
  EXPECT_EQ("clip.mp4  [#-----]  25%  2.5 Mb / 10.0 Mb  512.0 Kb/s  1:15 left", ProgressLine("clip.mp4", p, 6));

  p.Total = 0;  // unknown length: no bar, no percent, no time left
  EXPECT_EQ("clip.mp4  2.5 Mb  512.0 Kb/s", ProgressLine("clip.mp4", p, 6));

  EXPECT_EQ("1:02:03", FormatDuration(3723));
}

TEST(Progress, PlainLinesStayFewAndTheBarRedrawsInPlace) {
  struct Case {
    ProgressStyle style;
    std::size_t lineEnds, carriageReturns;
  };
  const Case cases[] = {
      {ProgressStyle::Plain, 10, 0},  // one line per tenth, for logs
      {ProgressStyle::Bar, 1, 101},
      {ProgressStyle::None, 0, 0},
  };
  for (const auto& c : cases) {
    std::ostringstream out;
    ProgressView view(out, c.style, "clip.mp4");
    TDownloadProgress p;
    p.Total = 1000;
    for (int i = 0; i <= 100; ++i) {
      p.Percent = static_cast<std::uint8_t>(i);
      p.Downloaded = i * 10;
      view.Update(p);
    }
    view.Finish();
    const std::string text = out.str();
    SCOPED_TRACE(text);
    EXPECT_EQ(c.lineEnds, static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')));
    EXPECT_EQ(c.carriageReturns, static_cast<std::size_t>(std::count(text.begin(), text.end(), '\r')));
  }
}

class CliTest : public test::SandboxedTest {
 protected:
  void SetUp() override {
    SandboxedTest::SetUp();
    ResetLanguageCatalogue();
    fs::create_directories(program());
    WriteFile(program() / "reg.enc",
              EncryptStream("<OEM Name=\"Testco Clipper\" Company=\"Testco\" Product=\"Clipper\"/>"));
    fs::create_directories(sandbox() / "www");
    fs::create_directories(out());
    WriteFile(sandbox() / "www" / "clip.bin", Content());
    demo::TDemoSiteOptions options;
    options.Root = sandbox() / "www";
    site_ = std::make_unique<demo::TDemoSite>(options);
    std::string error;
    ASSERT_TRUE(site_->Start(&error)) << error;
  }
  void TearDown() override {
    site_.reset();
    SandboxedTest::TearDown();
  }

  static std::string Content() { return demo::DemoBytes(0, 300000); }
  fs::path out() const { return sandbox() / "out"; }
  fs::path xdg() const { return sandbox() / "xdg"; }
  fs::path program() const { return sandbox() / "program"; }
  // The state file lives in the data folder that the branding names.
  fs::path stateFile() const { return xdg() / "Testco" / "Clipper" / "cli-downloads.xml"; }
  std::string Url(std::string_view path) const { return site_->BaseURL() + std::string(path); }

  int Run(std::vector<std::string> args) {
    stdout_.str({});
    stderr_.str({});
    TCliContext context;
    context.Out = &stdout_;
    context.Err = &stderr_;
    context.ProgramFolder = program();
    context.Roots.DataHome = xdg().string();
    context.Roots.ConfigHome = (sandbox() / "config").string();
    context.DebugOut = debugOut_;
    args.insert(args.begin(), {"-o", out().string()});
    return RunCli(args, context);
  }

  std::vector<std::string> FilesIn(const fs::path& folder) const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  std::unique_ptr<demo::TDemoSite> site_;
  std::ostringstream stdout_, stderr_;
  std::FILE* debugOut_ = stderr;
};

TEST_F(CliTest, DownloadsEveryLinkAndFailsOnlyForTheBadOne) {
  const std::string missing = Url("/missing.mp4");
  EXPECT_EQ(1, Run({Url("/clip.bin"), missing, Url("/status/500")}));
  EXPECT_EQ(Content(), ReadFile(out() / "clip.bin"));
  // The error pages never became files, and no empty partial file is left.
  EXPECT_EQ(std::vector<std::string>{"clip.bin"}, FilesIn(out()));
  const std::string err = stderr_.str();
  EXPECT_NE(std::string::npos, err.find(missing + ": ")) << err;
  EXPECT_NE(std::string::npos, err.find("404")) << err;
  EXPECT_NE(std::string::npos, err.find("500")) << err;
  EXPECT_NE(std::string::npos, stdout_.str().find("Saved " + (out() / "clip.bin").string())) << stdout_.str();

  EXPECT_EQ(0, Run({Url("/clip.bin")}));
}

TEST_F(CliTest, ResumesAnInterruptedDownloadWithARange) {
  const std::string link = Url("/flaky/clip.bin");  // the first answer is cut half-way
  EXPECT_EQ(1, Run({link}));
  EXPECT_NE(std::string::npos, stderr_.str().find("partial file kept")) << stderr_.str();
  const fs::path partial = out() / "clip.bin.part";
  ASSERT_TRUE(fs::exists(partial));
  const auto partialSize = fs::file_size(partial);
  EXPECT_GT(partialSize, 0u);
  EXPECT_LT(partialSize, Content().size());
  // The state lives in the data folder and names the partial file.
  const std::string state = ReadFile(stateFile());
  EXPECT_NE(std::string::npos, state.find(partial.string())) << state;

  site_->ClearRequests();
  EXPECT_EQ(0, Run({link})) << stderr_.str();
  ASSERT_EQ(1u, site_->Requests().size());
  EXPECT_EQ("bytes=" + std::to_string(partialSize) + "-", site_->Requests()[0].Range);
  EXPECT_EQ(Content(), ReadFile(out() / "clip.bin"));
  EXPECT_EQ(std::vector<std::string>{"clip.bin"}, FilesIn(out()));
  EXPECT_EQ(std::string::npos, ReadFile(stateFile()).find(link));
  EXPECT_EQ(fs::perms::owner_read | fs::perms::owner_write, fs::status(stateFile()).permissions());
}

TEST_F(CliTest, NeverReplacesAnExistingFile) {
  WriteFile(out() / "clip.bin", "mine");
  WriteFile(out() / "clip.bin.part", "also mine");
  EXPECT_EQ(0, Run({Url("/clip.bin")}));
  EXPECT_EQ("mine", ReadFile(out() / "clip.bin"));
  EXPECT_EQ("also mine", ReadFile(out() / "clip.bin.part"));
  EXPECT_EQ(Content(), ReadFile(out() / "clip - 1.bin"));
}

TEST_F(CliTest, IgnoresARecordedPartialFileOutsideTheOutputFolder) {
  // A state file naming some other file must not make pelk-cli append to it.
  const fs::path elsewhere = sandbox() / "elsewhere.part";
  WriteFile(elsewhere, "precious");
  const std::string link = Url("/clip.bin");
  fs::create_directories(stateFile().parent_path());
  WriteFile(stateFile(),
            "<Data><row Link=\"" + link + "\" TempFilePath=\"" + elsewhere.string() + "\"/></Data>");
  EXPECT_EQ(0, Run({link})) << stderr_.str();
  EXPECT_EQ("precious", ReadFile(elsewhere));
  EXPECT_EQ("", site_->Requests().at(0).Range);
  EXPECT_EQ(Content(), ReadFile(out() / "clip.bin"));
}

TEST_F(CliTest, UsageErrors) {
  EXPECT_EQ(2, Run({}));  // no link
  EXPECT_EQ(1, Run({"ftp://127.0.0.1/clip.bin"}));
  EXPECT_NE(std::string::npos, stderr_.str().find("only http:// and https://")) << stderr_.str();
  EXPECT_TRUE(FilesIn(out()).empty());
}

TEST_F(CliTest, StartsOnlyWithUsableBranding) {
  struct Case {
    const char* what;
    std::string regEnc;  // empty: no file at all
    std::string_view message;
  };
  const Case cases[] = {
      {"missing", "", "reg.enc"},
      {"cut off", EncryptStream("<OEM Company=\"Testco\" Product=\"Clipper\"/>").substr(0, 20), "reg.enc"},
      {"no company", EncryptStream("<OEM Product=\"Clipper\"/>"), "names no company"},
      {"path-like product", EncryptStream("<OEM Company=\"Testco\" Product=\"../x\"/>"), "cannot name a folder"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(program() / "reg.enc");
    if (!c.regEnc.empty()) WriteFile(program() / "reg.enc", c.regEnc);
    EXPECT_EQ(2, Run({Url("/clip.bin")}));
    EXPECT_NE(std::string::npos, stderr_.str().find(c.message)) << stderr_.str();
    EXPECT_TRUE(site_->Requests().empty());
    EXPECT_TRUE(FilesIn(out()).empty());
  }
}

TEST_F(CliTest, LoadsTheChosenLanguageElseTheBuiltInEnglish) {
  const auto language = [](std::string_view name, std::string_view ok) {
    return fmt::format("<Language name=\"{}\" CodePage=\"1252\" LocaleID=\"1031\"><String name=\"cSOK\">{}</String>"
                       "</Language>",
                       name, ok);
  };
  struct Case {
    const char* what;
    std::string chosen;  // the "Language" setting; empty: none stored
    std::string file;    // Lang/<chosen or English>.xml; empty: none
    std::string_view wantLanguage, wantOK;
  };
  const Case cases[] = {
      {"nothing chosen, no folder", "", "", "English", "OK"},
      {"nothing chosen, a file", "", language("English", "Okay"), "English", "Okay"},
      {"chosen and present", "Deutsch", language("Deutsch", "Fertig"), "Deutsch", "Fertig"},
      {"chosen but broken", "Deutsch", "<Language", "English", "OK"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ResetLanguageCatalogue();
    fs::remove_all(program() / "Lang");
    fs::remove_all(sandbox() / "config");
    if (!c.chosen.empty())
      TSettingsStore((sandbox() / "config").string(), SettingsKeyPathFor("Testco", "Clipper"))
          .SetSettingString("Language", c.chosen);
    if (!c.file.empty()) {
      fs::create_directories(program() / "Lang");
      WriteFile(program() / "Lang" / ((c.chosen.empty() ? "English" : c.chosen) + ".xml"), c.file);
    }
    EXPECT_EQ(0, Run({Url("/clip.bin")})) << stderr_.str();
    EXPECT_EQ(c.wantLanguage, CurrentLanguage());
    EXPECT_EQ(c.wantOK, GetLangString("cSOK"));
    fs::remove(out() / "clip.bin");
  }
}

TEST_F(CliTest, DebugTracesToItsStreamForTheRunOnly) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> trace(std::tmpfile(), &std::fclose);
  ASSERT_TRUE(trace);
  debugOut_ = trace.get();
  const auto traced = [&] {
    std::fflush(trace.get());
    std::rewind(trace.get());
    std::string text;
    for (int ch; (ch = std::fgetc(trace.get())) != EOF;) text += static_cast<char>(ch);
    return text;
  };

  EXPECT_EQ(0, Run({Url("/clip.bin")}));
  EXPECT_EQ("", traced());

  EXPECT_EQ(0, Run({"--debug", Url("/clip.bin")}));
  const std::string text = traced();
  EXPECT_NE(std::string::npos, text.find("Testco Clipper")) << text;
  EXPECT_NE(std::string::npos, text.find("GET " + Url("/clip.bin"))) << text;
  // Debug mode ends with the run.
  EXPECT_FALSE(GetRunningSettings()->DebugMode);
  EXPECT_FALSE(DebugLogActive());
}

}  // namespace
}  // namespace pelk::cli
