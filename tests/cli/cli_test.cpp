#include "cli/cli.h"
#include "tests/cli/cli_run.h"

#include <sys/stat.h>

#include <atomic>
#include <csignal>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <sstream>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli/batch_run.h"
#include "cli/progress.h"
#include "core/branding.h"
#include "core/container.h"
#include "core/debug_log.h"
#include "core/language.h"
#include "core/platform/partial_file.h"
#include "core/settings.h"
#include "core/settings_store.h"
#include "jobs/batch_file.h"
#include "download/partial_download.h"
#include "jobs/job_store.h"
#include "tests/support/http_peers.h"
#include "tests/support/http_test_server.h"
#include "tests/support/media.h"
#include "tests/support/sandbox.h"
#include "tools/demo_site/demo_site.h"
#include "tools/demo_site/integrity_routes.h"

namespace pelk::cli {
namespace {

using test::ReadFile;
using test::WriteFile;

namespace fs = std::filesystem;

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

// A batch's bars carry the scheduler's speed and time left, and never reach
// the last column of the terminal (it would wrap and smear the redraw).
TEST(Progress, BatchBarsShowTheRateAndFitTheTerminal) {
  const auto columnsOf = [](const std::string& text) {
    return static_cast<int>(std::count_if(text.begin(), text.end(), [](char c) { return (c & 0xC0) != 0x80; }));
  };
  const TJobRate running{true, 512, 75};
  const std::string name = "Ünïcödé title of a video that goes on and on <http://127.0.0.1/watch/1.html>";
  struct Case {
    int columns;
    bool bar;  // the bar still fits
  };
  for (const Case c : {Case{0, true}, Case{200, true}, Case{80, true}, Case{50, false}, Case{20, false}}) {
    SCOPED_TRACE(c.columns);
    const std::string line = JobBarLine(25, "Downloading", running, name, c.columns);
    if (c.columns > 0) {
      EXPECT_LT(columnsOf(line), c.columns) << line;
    }
    EXPECT_EQ(c.bar, line.front() == '[') << line;
    if (c.columns == 0 || c.columns >= 50) {
      EXPECT_NE(std::string::npos, line.find("512.0 Kb/s")) << line;
      EXPECT_NE(std::string::npos, line.find("1:15 left")) << line;
    }
    // A cut never splits a character.
    for (std::size_t i = 0; i < line.size();) {
      const auto lead = static_cast<unsigned char>(line[i]);
      const std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
      ASSERT_LE(i + length, line.size()) << line;
      for (std::size_t k = 1; k < length; ++k) ASSERT_EQ(0x80, line[i + k] & 0xC0) << line;
      i += length;
    }
  }
  // Before the first rate arrives the cells stay blank.
  EXPECT_EQ(std::string::npos, JobBarLine(0, "Downloading", TJobRate{}, "clip", 0).find("/s"));

  TQueueTotals totals;
  totals.Done = 1 << 20;
  totals.Total = 11 << 20;
  totals.KBPerSecond = 1024;
  EXPECT_EQ("sizes,  1.0 Mb/s, 0:10 left", TotalsLine("sizes", totals, 0));
  EXPECT_EQ("sizes", TotalsLine("sizes", TQueueTotals{}, 0));
  EXPECT_EQ("siz...", TotalsLine("sizes and more", totals, 7));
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
    // The program's engine takes every link, a direct one too, through the
    // shipped definitions.
    fs::copy_file(fs::path(PELK_RUNTIME_DIR) / "Services.zip.enc", program() / "Services.zip.enc");
    demo::TDemoSiteOptions options;
    options.Root = sandbox() / "www";
    site_ = std::make_unique<demo::TDemoSite>(options);
    TError error;
    ASSERT_TRUE(site_->Start(&error)) << error.Message;
  }
  void TearDown() override {
    site_.reset();
    if (!otherTemp_.empty()) fs::remove_all(otherTemp_);
    SandboxedTest::TearDown();
  }

  // Partial downloads on another file system than the output folder, so a
  // delivery is a copy that takes a while; empty when the machine has none.
  fs::path TempOnAnotherFileSystem() {
    struct stat shm {};
    struct stat here {};
    if (::stat("/dev/shm", &shm) != 0 || ::stat(sandbox().c_str(), &here) != 0 || shm.st_dev == here.st_dev) return {};
    otherTemp_ = fs::path("/dev/shm") / sandbox().filename();
    fs::create_directories(otherTemp_);
    TSettingsStore((sandbox() / "config").string(), SettingsKeyPathFor("Testco", "Clipper"))
        .SetSettingString("TempFolder", otherTemp_.string());
    return otherTemp_;
  }
  // A copy into the output folder is under way.
  bool Moving() const {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(out(), ec))
      if (e.path().filename().string().find(".tmp-") != std::string::npos) return true;
    return false;
  }
  // Each file of the output folder is one whole file of the demo's bytes.
  void ExpectWholeFiles(const std::vector<std::uint64_t>& sizes) {
    std::vector<std::uint64_t> found;
    for (const auto& name : FilesIn(out())) {
      const std::string bytes = ReadFile(out() / name);
      found.push_back(bytes.size());
      EXPECT_TRUE(bytes == demo::DemoBytes(0, bytes.size())) << name;
    }
    std::vector<std::uint64_t> want = sizes;
    std::sort(found.begin(), found.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(want, found) << ::testing::PrintToString(FilesIn(out()));
  }

  // The site again over the same tree, every body capped at this rate.
  void RestartThrottled(std::int64_t bytesPerSecond) {
    site_.reset();
    demo::TDemoSiteOptions options;
    options.Root = sandbox() / "www";
    options.ThrottleBytesPerSecond = bytesPerSecond;
    site_ = std::make_unique<demo::TDemoSite>(options);
    TError error;
    ASSERT_TRUE(site_->Start(&error)) << error.Message;
  }

  // A failed transfer ends the job at once, as before retries existed.
  void NoRetries() const {
    TSettingsStore((sandbox() / "config").string(), SettingsKeyPathFor("Testco", "Clipper"))
        .SetSettingInteger("RetryCount", 0);
  }

  static std::string Content() { return demo::DemoBytes(0, 300000); }
  fs::path out() const { return sandbox() / "out"; }
  fs::path xdg() const { return sandbox() / "xdg"; }
  fs::path program() const { return sandbox() / "program"; }
  // The record lives in the data folder that the branding names; partial
  // downloads in the temp folder of the settings.
  fs::path stateFolder() const { return xdg() / "Testco" / "Clipper"; }
  // The next run starts with an empty record.
  void ForgetRecord() const {
    for (const char* name : {"jobs.db", "jobs.db-wal", "jobs.db-shm"}) fs::remove(stateFolder() / name);
  }
  // The record in the state folder, opened as a second run would.
  std::unique_ptr<TJobStore> OpenRecord() const {
    TJobStoreOptions options;
    options.Folder = stateFolder();
    TError error;
    auto store = TJobStore::Open(options, error);
    EXPECT_TRUE(store) << error.Message;
    return store;
  }
  // The record's row of a link, as the next run will read it.
  std::optional<TJobFields> Recorded(const std::string& link) const {
    const auto store = OpenRecord();
    return store ? store->Find(link) : std::nullopt;
  }
  fs::path oldRecordFile() const { return xdg() / "Testco" / "Clipper" / "cli-downloads.xml"; }
  fs::path temp() const { return sandbox() / "cache" / "Testco" / "Clipper"; }
  // The temporary files of downloads (the validators beside them left out).
  std::vector<fs::path> Partials() const {
    std::vector<fs::path> found;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(temp(), ec))
      if (e.path().extension() == ".tmp") found.push_back(e.path());
    return found;
  }
  // A record of one unfinished row, as a killed run leaves it.
  void RecordPartial(const std::string& link, const fs::path& partial, const fs::path& reserved = {}) {
    const auto store = OpenRecord();
    ASSERT_TRUE(store);
    TJobFields row;
    row.Link = link;
    row.TempFilePath = partial.string();
    row.ReservedFile = reserved.string();
    store->Stage(row);
    TError why;
    ASSERT_TRUE(store->Commit(&why)) << why.Message;
  }
  std::string Url(std::string_view path) const { return site_->BaseURL() + std::string(path); }

  int Run(std::vector<std::string> args) {
    args.insert(args.begin(), {"-o", out().string()});
    return RunRaw(std::move(args));
  }
  int RunRaw(const std::vector<std::string>& args) {
    return test::RunCliSandboxed(sandbox(), program(), args, stdout_, stderr_, debugOut_);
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
  fs::path otherTemp_;
};

TEST_F(CliTest, DownloadsEveryLinkAndFailsOnlyForTheBadOne) {
  const std::string missing = Url("/missing.mp4");
  EXPECT_EQ(1, Run({Url("/clip.bin"), missing, Url("/status/500")}));
  // Delivered under its title with the program's extension for downloads.
  EXPECT_TRUE(Content() == ReadFile(out() / "clip.flv"));
  // The error pages never became files, and no temporary file is left.
  EXPECT_EQ(std::vector<std::string>{"clip.flv"}, FilesIn(out()));
  EXPECT_TRUE(Partials().empty());
  const std::string err = stderr_.str();
  EXPECT_NE(std::string::npos, err.find(missing + ": ")) << err;
  EXPECT_NE(std::string::npos, err.find("404")) << err;
  EXPECT_NE(std::string::npos, err.find("500")) << err;
  EXPECT_NE(std::string::npos, stdout_.str().find("-> " + (out() / "clip.flv").string() + " (")) << stdout_.str();
  EXPECT_NE(std::string::npos, stdout_.str().find("1 of 3 jobs OK")) << stdout_.str();
  // A failed job's line names its reason: the end arrives with it.
  const std::string shown = stdout_.str();
  const auto line = shown.find("Error    " + Url("/status/500") + ": ");
  ASSERT_NE(std::string::npos, line) << shown;
  EXPECT_NE(std::string::npos, shown.substr(line, shown.find('\n', line) - line).find("500 Internal Server Error"))
      << shown;
  // The run's claims on its links end with it.
  {
    const auto store = OpenRecord();
    ASSERT_TRUE(store);
    const std::vector<std::string> links{Url("/clip.bin"), missing};
    EXPECT_TRUE(store->Claim(links).empty());
  }

  EXPECT_EQ(0, Run({Url("/clip.bin")}));
}

// A link without a file extension is first read as a page; when that read
// shows a video, the link is the file itself. A page stays a page.
TEST_F(CliTest, ADirectLinkWithoutAnExtensionIsTheFileItself) {
  WriteFile(sandbox() / "www" / "about.html", "<html><title>About</title>no video here</html>");
  struct Case {
    const char* what;
    std::string path;
    int code;
    std::string file, bytes;
  };
  const Case cases[] = {
      {"a video answer", "/integrity/resized/200000", 0, "200000.mp4", demo::IntegrityBytes(0, 200000)},
      {"larger than any page", "/bytes/70000000", 0, "70000000.flv", ""},
      {"a web page", "/about.html", 1, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(out());
    fs::create_directories(out());
    EXPECT_EQ(c.code, Run({Url(c.path)})) << stderr_.str();
    if (c.code != 0) {
      EXPECT_NE(std::string::npos, stderr_.str().find("No video was found on the page.")) << stderr_.str();
      EXPECT_NE(std::string::npos, stderr_.str().find("pelk-cli --explain '" + Url(c.path) + "'")) << stderr_.str();
      EXPECT_TRUE(FilesIn(out()).empty());
      continue;
    }
    EXPECT_EQ(std::vector<std::string>{c.file}, FilesIn(out())) << stdout_.str() << stderr_.str();
    if (!c.bytes.empty()) {
      EXPECT_TRUE(c.bytes == ReadFile(out() / c.file));
    }
  }
}

// A media address that answers with a web page is an error, never an
// "x.flv"; a real file is delivered whatever its name suggests.
TEST_F(CliTest, AWebPageOrNothingAtAMediaAddressIsNoDownload) {
  const std::string flv = std::string("FLV\x01\x05\0\0\0\x09", 9) + std::string(100, '\x07');
  WriteFile(sandbox() / "www" / "x.flv", "<!DOCTYPE html>\n<html><body>Sorry, this video is gone.</body></html>\n");
  WriteFile(sandbox() / "www" / "named.html.mp4", flv);
  WriteFile(sandbox() / "www" / "empty.flv", "");
  struct Case {
    const char* path;
    int code;
    std::string says;  // on the error stream; empty: delivered as `file`
    std::string file;
  };
  const Case cases[] = {
      {"/x.flv", 1, "a web page instead of the video", ""},
      {"/empty.flv", 1, "an empty file instead of the video", ""},
      {"/named.html.mp4", 0, "", "named.html.flv"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    fs::remove_all(out());
    fs::create_directories(out());
    EXPECT_EQ(c.code, Run({Url(c.path)})) << stderr_.str();
    if (c.says.empty()) {
      EXPECT_EQ(std::vector<std::string>{c.file}, FilesIn(out()));
      EXPECT_TRUE(flv == ReadFile(out() / c.file));
      continue;
    }
    EXPECT_NE(std::string::npos, stderr_.str().find(Url(c.path) + ": The server sent " + c.says)) << stderr_.str();
    EXPECT_TRUE(FilesIn(out()).empty());
    EXPECT_EQ(std::string::npos, stdout_.str().find("1 of 1 jobs OK")) << stdout_.str();
  }
}

// A transfer cut half-way is tried again at once, for the rest only.
TEST_F(CliTest, ACutTransferIsRetriedForTheRest) {
  WriteFile(sandbox() / "www" / "clip.mp4", Content());
  const std::string link = Url("/flaky/clip.mp4");  // the first answer is cut half-way
  EXPECT_EQ(0, Run({"--json", link})) << stderr_.str();
  // Scripts hear of the wait too.
  EXPECT_NE(std::string::npos, stdout_.str().find("\"event\":\"retrying\"")) << stdout_.str();
  const auto requests = site_->Requests();
  ASSERT_EQ(2u, requests.size());
  EXPECT_EQ("", requests[0].Range);
  EXPECT_EQ("bytes=" + std::to_string(Content().size() / 2) + "-", requests[1].Range);
  EXPECT_NE(std::string::npos, stdout_.str().find("Retrying in 1 s (1 of 5)")) << stdout_.str();
  EXPECT_TRUE(Content() == ReadFile(out() / "clip.mp4"));
  EXPECT_TRUE(Partials().empty());
}

// A cut transfer that is not tried again keeps its partial file and the
// record names it: the rerun asks only for the rest.
TEST_F(CliTest, ResumesAnInterruptedDownloadWithARange) {
  NoRetries();
  // A media name: a link without one is read as a page first, and a cut page is no partial.
  WriteFile(sandbox() / "www" / "clip.mp4", Content());
  const std::string link = Url("/flaky/clip.mp4");  // the first answer is cut half-way
  EXPECT_EQ(1, Run({link}));
  EXPECT_NE(std::string::npos, stderr_.str().find("The connection was closed after 146.5 Kb of 293.0 Kb"))
      << stderr_.str();
  ASSERT_EQ(1u, Partials().size());
  const fs::path partial = Partials()[0];
  const auto partialSize = fs::file_size(partial);
  EXPECT_GT(partialSize, 0u);
  EXPECT_LT(partialSize, Content().size());
  const auto recorded = Recorded(link);
  ASSERT_TRUE(recorded);
  EXPECT_EQ(partial.string(), recorded->TempFilePath);

  site_->ClearRequests();
  EXPECT_EQ(0, Run({link})) << stderr_.str();
  ASSERT_FALSE(site_->Requests().empty());
  EXPECT_EQ("bytes=" + std::to_string(partialSize) + "-", site_->Requests().back().Range);
  EXPECT_TRUE(Content() == ReadFile(out() / "clip.mp4"));
  EXPECT_EQ(std::vector<std::string>{"clip.mp4"}, FilesIn(out()));
  EXPECT_TRUE(Partials().empty());
}

// The validators of the file a partial came from are kept beside it and sent
// back: the same file resumes, a changed one starts over and never mixes.
TEST_F(CliTest, APartialResumesOnlyFromTheSameFile) {
  constexpr std::size_t kSize = 200000;
  const std::string expected = demo::IntegrityBytes(0, kSize);
  struct Case {
    const char* what;
    std::string etag;  // what the partial was made from
    std::string wantRange, wantIfRange;
  };
  const Case cases[] = {
      {"same file", "\"v2\"", "bytes=1000-", "\"v2\""},
      {"changed since", "\"v1\"", "bytes=1000-", "\"v1\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(out());
    fs::create_directories(out());
    ForgetRecord();
    fs::create_directories(temp());
    const std::string link = Url("/integrity/changed/" + std::to_string(kSize) + ".mp4");
    const fs::path partial = temp() / "0000ABCD.tmp";
    // Bytes of the current file when it is the same; of another one when not.
    WriteFile(partial, c.etag == "\"v2\"" ? expected.substr(0, 1000) : std::string(1000, 'o'));
    ASSERT_TRUE(WritePartialValidators(partial.string(), {c.etag, "", static_cast<std::int64_t>(kSize)}));
    ASSERT_NO_FATAL_FAILURE(RecordPartial(link, partial));
    site_->ClearRequests();
    EXPECT_EQ(0, Run({link})) << stderr_.str();
    ASSERT_FALSE(site_->Requests().empty());
    EXPECT_EQ(c.wantRange, site_->Requests().back().Range);
    EXPECT_EQ(c.wantIfRange, site_->Requests().back().IfRange);
    const auto files = FilesIn(out());
    ASSERT_EQ(1u, files.size());
    EXPECT_TRUE(expected == ReadFile(out() / files[0]));
    EXPECT_FALSE(fs::exists(ValidatorsFileFor(partial.string())));
  }
}

// A partial larger than the remote file is not this file: the run starts
// over instead of asking for the same range for ever.
TEST_F(CliTest, APartialLargerThanTheFileStartsOver) {
  NoRetries();
  WriteFile(sandbox() / "www" / "clip.mp4", Content());
  const std::string link = Url("/flaky/clip.mp4");
  EXPECT_EQ(1, Run({link}));
  ASSERT_EQ(1u, Partials().size());
  const fs::path partial = Partials()[0];
  WriteFile(partial, ReadFile(partial) + std::string(Content().size(), 'x'));
  EXPECT_EQ(0, Run({link})) << stderr_.str();
  EXPECT_TRUE(Content() == ReadFile(out() / "clip.mp4"));
  EXPECT_EQ(std::vector<std::string>{"clip.mp4"}, FilesIn(out()));
}

// The login page a site sends when a session expired is never saved as the
// video, and the partial stays for a later resume.
TEST_F(CliTest, AWebPageInPlaceOfTheFileIsAnErrorAndThePartialStays) {
  const std::string link = Url("/integrity/login/1000.mp4");
  const fs::path partial = temp() / "0000BEEF.tmp";
  WriteFile(partial, "earlier bytes");
  ASSERT_TRUE(WritePartialValidators(partial.string(), {"", "", 1000}));
  ASSERT_NO_FATAL_FAILURE(RecordPartial(link, partial));
  EXPECT_EQ(1, Run({link}));
  EXPECT_NE(std::string::npos, stderr_.str().find("web page instead of the file")) << stderr_.str();
  EXPECT_EQ("earlier bytes", ReadFile(partial));
  EXPECT_TRUE(FilesIn(out()).empty());
}

TEST_F(CliTest, NeverReplacesAnExistingFile) {
  WriteFile(out() / "clip.flv", "mine");
  EXPECT_EQ(0, Run({Url("/clip.bin")}));
  EXPECT_EQ("mine", ReadFile(out() / "clip.flv"));
  EXPECT_TRUE(Content() == ReadFile(out() / "clip - 1.flv"));
}

// A record is outside input: a temporary file it names outside the temp
// folder is never appended to.
TEST_F(CliTest, IgnoresARecordedPartialFileOutsideTheTempFolder) {
  const fs::path elsewhere = sandbox() / "elsewhere.tmp";
  WriteFile(elsewhere, "precious");
  const std::string link = Url("/clip.bin");
  ASSERT_NO_FATAL_FAILURE(RecordPartial(link, elsewhere));
  EXPECT_EQ(0, Run({link})) << stderr_.str();
  EXPECT_EQ("precious", ReadFile(elsewhere));
  for (const auto& request : site_->Requests()) EXPECT_EQ("", request.Range);
  EXPECT_TRUE(Content() == ReadFile(out() / "clip.flv"));
}

// A batch row names any path as its temporary file. Only a partial of the
// program's own making that no other run holds is resumed or deleted; every
// other file stays byte for byte as it was, and the row downloads afresh.
TEST_F(CliTest, ABatchRowNeverTouchesAFileTheProgramDidNotMake) {
  fs::create_directories(temp());
  const std::string user = "the user's own bytes";
  const std::string link = Url("/clip.bin");
  struct Case {
    const char* what;
    std::function<fs::path()> make;  // lays the named file out, returns the path the row names
  };
  // A file with the validators a partial of ours would have beside it.
  const auto withValidators = [&](const fs::path& path) {
    WriteFile(path, user);
    EXPECT_TRUE(WritePartialValidators(path.string(), {"\"v1\"", "", 300000}));
    return path;
  };
  std::unique_ptr<TPartialFile> held;
  std::unique_ptr<TJobStore> otherRun;
  const Case cases[] = {
      {"a user's file in the temp folder",
       [&] {
         WriteFile(temp() / "notes.txt", user);
         return temp() / "notes.txt";
       }},
      {"a user's file of the temporary form, with no validators",
       [&] {
         WriteFile(temp() / "0123ABCD.tmp", user);
         return temp() / "0123ABCD.tmp";
       }},
      {"another run's partial, held by its lock",
       [&] {
         const fs::path path = withValidators(temp() / "0A0A0A0A.tmp");
         held = std::make_unique<TPartialFile>();
         TError error;
         EXPECT_TRUE(held->Open(path.string(), error)) << error.Message;
         return path;
       }},
      {"another run's partial, claimed in the record",
       [&] {
         const fs::path path = withValidators(temp() / "0B0B0B0B.tmp");
         otherRun = OpenRecord();
         TJobFields row;
         row.Link = Url("/other.bin");
         row.TempFilePath = path.string();
         otherRun->Stage(row);
         EXPECT_TRUE(otherRun->Commit());
         const std::string links[] = {row.Link};
         EXPECT_TRUE(otherRun->Claim(links).empty());
         return path;
       }},
      {"a symbolic link to a user's file",
       [&] {
         WriteFile(sandbox() / "mine.bin", user);
         fs::create_symlink(sandbox() / "mine.bin", temp() / "0C0C0C0C.tmp");
         EXPECT_TRUE(WritePartialValidators((temp() / "0C0C0C0C.tmp").string(), {"\"v1\"", "", 300000}));
         return temp() / "0C0C0C0C.tmp";
       }},
      {"a symbolic link of the temporary form to one of the temp folder",
       [&] {
         withValidators(temp() / "0C0C0C0D.tmp");
         fs::create_symlink(temp() / "0C0C0C0D.tmp", temp() / "0C0C0C0E.tmp");
         return temp() / "0C0C0C0E.tmp";
       }},
      {"a FIFO",
       [&] {
         const fs::path path = temp() / "0D0D0D0D.tmp";
         EXPECT_EQ(0, ::mkfifo(path.c_str(), 0600));
         EXPECT_TRUE(WritePartialValidators(path.string(), {"\"v1\"", "", 300000}));
         return path;
       }},
      {"'..' out of the temp folder",
       [&] {
         withValidators(temp().parent_path() / "0E0E0E0E.tmp");
         return temp() / ".." / "0E0E0E0E.tmp";
       }},
      {"a path outside the temp folder", [&] { return withValidators(sandbox() / "0F0F0F0F.tmp"); }},
  };
  for (const auto& c : cases) {
    for (const char* status : {"", "OK"}) {
      SCOPED_TRACE(std::string(c.what) + ", status \"" + status + "\"");
      ForgetRecord();
      for (const fs::path& folder : {out(), temp().parent_path()}) {
        fs::remove_all(folder);
        fs::create_directories(folder);
      }
      fs::create_directories(temp());
      for (const char* name : {"mine.bin", "0F0F0F0F.tmp"}) fs::remove(sandbox() / name);
      const fs::path named = c.make();
      const bool fifo = fs::is_fifo(named);
      const std::string before = fifo ? std::string() : ReadFile(named);
      TJobFields row;
      row.Link = link;
      row.TempFilePath = named.string();
      row.Status = *status ? TJobStatus::OK : TJobStatus::None;
      const TJobFields* rows[] = {&row};
      const fs::path batch = sandbox() / "hostile.xml";
      ASSERT_TRUE(WriteXMLBatch(batch.string(), rows));
      site_->ClearRequests();
      EXPECT_EQ(0, Run({"-a", batch.string()})) << stdout_.str() << stderr_.str();
      if (fifo)
        EXPECT_TRUE(fs::is_fifo(named));
      else
        EXPECT_EQ(before, ReadFile(named));
      if (*status) continue;  // a finished row gives its temporary file back: the deletion above
      for (const auto& request : site_->Requests()) EXPECT_EQ("", request.Range);
      EXPECT_EQ(std::vector<std::string>{"clip.flv"}, FilesIn(out()));
      EXPECT_TRUE(Content() == ReadFile(out() / "clip.flv"));
    }
    held.reset();
    otherRun.reset();
  }
}

// A run killed while it delivered left its record naming the output file it
// had reserved. Whatever the move got to, the next run ends with that one
// whole file and nothing beside it, and fetches nothing it already has.
TEST_F(CliTest, AnInterruptedDeliveryIsFinishedUnderItsReservedName) {
  const std::string link = Url("/clip.bin");
  const fs::path reserved = out() / "clip.flv";
  struct Case {
    const char* what;
    bool partial;           // the whole download is still in the temp folder
    const char* delivered;  // what the reserved name holds: nothing, the file, another file
    bool copyLeft;          // a copy across file systems cut off half-way
    bool fetches;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"killed before the move", true, nullptr, false, true, {"clip.flv"}},
      {"killed during a copy", true, nullptr, true, true, {"clip.flv"}},
      {"killed after a rename", false, "file", false, false, {"clip.flv"}},
      {"killed after a copy, before its source went", true, "file", false, false, {"clip.flv"}},
      {"the name taken by another file meanwhile", true, "other", false, true, {"clip - 1.flv", "clip.flv"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ForgetRecord();
    for (const fs::path& folder : {out(), temp()}) {
      fs::remove_all(folder);
      fs::create_directories(folder);
    }
    const fs::path partial = temp() / "0000CAFE.tmp";
    if (c.partial) {
      WriteFile(partial, Content());
      ASSERT_TRUE(WritePartialValidators(partial.string(), {"", "", static_cast<std::int64_t>(Content().size())}));
    }
    if (c.delivered) WriteFile(reserved, std::string_view(c.delivered) == "file" ? Content() : "the user's");
    if (c.copyLeft) WriteFile(out() / "clip.flv.tmp-a1B2c3", Content().substr(0, 1000));
    ASSERT_NO_FATAL_FAILURE(RecordPartial(link, partial, reserved));
    site_->ClearRequests();
    EXPECT_EQ(0, Run({link})) << stdout_.str() << stderr_.str();
    EXPECT_EQ(c.want, FilesIn(out()));
    EXPECT_TRUE(Content() == ReadFile(out() / c.want.front()));
    if (c.want.size() > 1) {
      EXPECT_EQ("the user's", ReadFile(reserved));
    }
    EXPECT_EQ(c.fetches, !site_->Requests().empty());
    EXPECT_TRUE(Partials().empty());
    EXPECT_FALSE(fs::exists(ValidatorsFileFor(partial.string())));
    const auto recorded = Recorded(link);
    ASSERT_TRUE(recorded);
    EXPECT_EQ(TJobStatus::OK, recorded->Status);
    EXPECT_EQ((out() / c.want.front()).string(), recorded->FilePath);
    EXPECT_EQ("", recorded->ReservedFile);
  }
}

// The record that pelk-cli kept before every link ran on the scheduler is
// read once: its partial moves into the temp folder and the run resumes it.
TEST_F(CliTest, TheOldRecordIsTakenOverOnce) {
  const std::string link = Url("/clip.bin");
  const fs::path old = out() / "clip.bin.part";
  WriteFile(old, Content().substr(0, 1234));
  fs::create_directories(oldRecordFile().parent_path());
  WriteFile(oldRecordFile(),
            "<Data><row Link=\"" + link + "\" TempFilePath=\"" + old.string() + "\" Total=\"300000\"/></Data>");
  EXPECT_EQ(0, Run({link})) << stderr_.str();
  ASSERT_FALSE(site_->Requests().empty());
  EXPECT_EQ("bytes=1234-", site_->Requests().back().Range);
  EXPECT_EQ(std::vector<std::string>{"clip.flv"}, FilesIn(out()));
  EXPECT_TRUE(Content() == ReadFile(out() / "clip.flv"));
  EXPECT_FALSE(fs::exists(oldRecordFile()));
}

TEST_F(CliTest, UsageErrors) {
  EXPECT_EQ(2, Run({}));  // no link
  EXPECT_EQ(2, Run({""}));
  EXPECT_NE(std::string::npos, stderr_.str().find("empty link")) << stderr_.str();
  // Options as getopt reads them: an unknown one is a usage error, never the
  // help flag with letters after it; a link that starts with "-" goes after "--".
  EXPECT_EQ(2, Run({"-hello"}));
  EXPECT_EQ(std::string::npos, stdout_.str().find("--output-dir")) << stdout_.str();
  EXPECT_NE(std::string::npos, stderr_.str().find("unknown option -hello")) << stderr_.str();
  EXPECT_EQ(1, Run({"--", "-hello"}));
  EXPECT_NE(std::string::npos, stderr_.str().find("-hello: ")) << stderr_.str();
  EXPECT_EQ(0, Run({"-j2", Url("/clip.bin")})) << stderr_.str();  // the value attached, as in every getopt program
  fs::remove_all(out());
  fs::create_directories(out());
  EXPECT_EQ(0, Run({"-h"}));
  EXPECT_NE(std::string::npos, stdout_.str().find("--output-dir")) << stdout_.str();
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
    return fmt::format(
        "<Language name=\"{}\" CodePage=\"1252\" LocaleID=\"1031\"><String name=\"cSOK\">{}</String>"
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
    fs::remove(out() / "clip.flv");
    ForgetRecord();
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

  EXPECT_EQ(0, Run({"--debug", "--force", Url("/clip.bin")}));
  const std::string text = traced();
  EXPECT_NE(std::string::npos, text.find("Testco Clipper")) << text;
  EXPECT_NE(std::string::npos, text.find("GET " + Url("/clip.bin"))) << text;
  // Debug mode ends with the run.
  EXPECT_FALSE(GetRunningSettings()->DebugMode);
  EXPECT_FALSE(DebugLogActive());
}

TEST_F(CliTest, PasswordsInLinksAreNeverShown) {
  const std::string link = "http://user:secret@127.0.0.1:" + std::to_string(site_->Port()) + "/status/404";
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> trace(std::tmpfile(), &std::fclose);
  ASSERT_TRUE(trace);
  debugOut_ = trace.get();
  EXPECT_EQ(1, Run({"--progress", "plain", "--debug", link}));
  std::fflush(trace.get());
  std::rewind(trace.get());
  std::string traced;
  for (int ch; (ch = std::fgetc(trace.get())) != EOF;) traced += static_cast<char>(ch);
  for (const std::string& text : {stdout_.str(), stderr_.str(), traced}) {
    EXPECT_EQ(std::string::npos, text.find("secret")) << text;
    EXPECT_NE(std::string::npos, text.find("http://***@127.0.0.1")) << text;
  }
}

TEST_F(CliTest, OutputFolderMessagesAreExact) {
  // "-o ." names the folder itself, without a "/./" in the delivered path.
  const fs::path before = fs::current_path();
  fs::current_path(out());
  const int code = RunRaw({"-o", ".", Url("/clip.bin")});
  fs::current_path(before);
  EXPECT_EQ(0, code) << stderr_.str();
  EXPECT_NE(std::string::npos, stdout_.str().find("-> " + (fs::canonical(out()) / "clip.flv").string() + " ("))
      << stdout_.str();
  EXPECT_EQ(std::string::npos, stdout_.str().find("/./")) << stdout_.str();

  EXPECT_EQ(2, RunRaw({"-o", (sandbox() / "nowhere").string(), Url("/clip.bin")}));
  EXPECT_NE(std::string::npos,
            stderr_.str().find("the output folder " + (sandbox() / "nowhere").string() + " does not exist"))
      << stderr_.str();

  // A folder that takes no file says so (the tests may run as root, whom
  // permissions do not stop; /proc refuses everyone).
  ForgetRecord();
  EXPECT_EQ(1, RunRaw({"-o", "/proc", Url("/clip.bin")}));
  EXPECT_NE(std::string::npos, stderr_.str().find("Failed to move file to \"/proc/clip.flv\"")) << stderr_.str();
}

// Without "-o" the file lands in the folder the command was given in, whatever
// the stored settings say; the partial stays in the temp folder until delivery.
TEST_F(CliTest, TheCurrentFolderIsTheDefaultOutput) {
  const fs::path here = sandbox() / "here";
  fs::create_directories(here);
  const fs::path before = fs::current_path();
  fs::current_path(here);
  const int code = RunRaw({Url("/clip.bin")});
  fs::current_path(before);
  EXPECT_EQ(0, code) << stderr_.str();
  EXPECT_EQ(std::vector<std::string>{"clip.flv"}, FilesIn(here));
  EXPECT_TRUE(Partials().empty());
  EXPECT_NE(std::string::npos, stdout_.str().find("files in " + here.string())) << stdout_.str();
  // "--help" says where files and partials go, and what each exit code means.
  EXPECT_EQ(0, RunRaw({"--help"}));
  for (const char* text : {"current folder", "partial downloads stay in the temp folder", "130"})
    EXPECT_NE(std::string::npos, stdout_.str().find(text)) << text;
}

// Output for scripts: standard output holds only what the option promises;
// the human view goes to standard error, or nowhere with "-q".
TEST_F(CliTest, OutputForScripts) {
  const std::string good = Url("/clip.bin"), bad = Url("/missing.mp4");
  struct Case {
    std::vector<std::string> args;
    int code;
    // Checks standard output and standard error.
    std::function<void(const std::string&, const std::string&)> check;
  };
  const auto lines = [](const std::string& text) {
    std::vector<std::string> found;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) found.push_back(line);
    return found;
  };
  const Case cases[] = {
      {{"--print-path", good},
       0,
       [&](const std::string& o, const std::string& e) {
         EXPECT_EQ((out() / "clip.flv").string() + "\n", o);
         EXPECT_NE(std::string::npos, e.find("1 of 1 jobs OK")) << e;
       }},
      {{"-q", good, bad},
       1,
       [&](const std::string& o, const std::string& e) {
         EXPECT_EQ("", o);
         EXPECT_NE(std::string::npos, e.find(bad + ": ")) << e;
         EXPECT_EQ(std::string::npos, e.find("jobs OK")) << e;
       }},
      {{"--json", good, bad},
       1,
       [&](const std::string& o, const std::string&) {
         std::map<std::string, std::vector<nlohmann::json>> events;
         for (const auto& line : lines(o)) {
           SCOPED_TRACE(line);
           const auto j = nlohmann::json::parse(line);  // throws on anything but JSON
           events[j.at("event").get<std::string>()].push_back(j);
         }
         ASSERT_EQ(2u, events["added"].size()) << o;
         for (const auto& j : events["added"])
           for (const char* field : {"id", "link", "title", "status"}) EXPECT_TRUE(j.contains(field)) << j;
         for (const auto& j : events["resolved"])
           for (const char* field : {"id", "link", "title", "address"}) EXPECT_TRUE(j.contains(field)) << j;
         ASSERT_EQ(2u, events["ended"].size()) << o;
         std::map<std::string, nlohmann::json> ended;
         for (const auto& j : events["ended"]) ended[j.at("link").get<std::string>()] = j;
         EXPECT_EQ("OK", ended[good].at("status"));
         EXPECT_EQ((out() / "clip.flv").string(), ended[good].at("file"));
         EXPECT_EQ("", ended[good].at("error"));
         EXPECT_EQ("Error", ended[bad].at("status"));
         EXPECT_NE(std::string::npos, ended[bad].at("error").get<std::string>().find("404")) << ended[bad];
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.front());
    fs::remove_all(out());
    fs::create_directories(out());
    ForgetRecord();
    EXPECT_EQ(c.code, Run(c.args));
    c.check(stdout_.str(), stderr_.str());
  }
}

// A title from outside reaches the terminal without what a terminal would act
// on; "--json" keeps it whole, escaped.
TEST_F(CliTest, PrintedLinesCarryNoControlsFromOutside) {
  const std::string title = "\x1b]0;owned\x07\x1b[2JEvil\xe2\x80\xae" "4pm.exe\xc2\x9b";
  TJobFields row;
  row.Link = Url("/clip.bin");
  row.Name = title;
  TJobFields failing;
  failing.Link = Url("/missing.mp4?\x1b[31m");
  failing.Name = title;
  const TJobFields* rows[] = {&row, &failing};
  const fs::path batch = sandbox() / "hostile.xml";
  ASSERT_TRUE(WriteXMLBatch(batch.string(), rows));
  const auto acts = [](const std::string& text) {
    return text.find_first_of("\x1b\x07") != std::string::npos || text.find("\xe2\x80\xae") != std::string::npos ||
           text.find("\xc2\x9b") != std::string::npos;
  };
  EXPECT_EQ(1, Run({"-a", batch.string()}));
  EXPECT_FALSE(acts(stdout_.str())) << stdout_.str();
  EXPECT_FALSE(acts(stderr_.str())) << stderr_.str();
  EXPECT_NE(std::string::npos, stdout_.str().find("Evil4pm.exe")) << stdout_.str();
  EXPECT_NE(std::string::npos, stderr_.str().find("missing.mp4?[31m: ")) << stderr_.str();

  ForgetRecord();
  fs::remove_all(out());
  fs::create_directories(out());
  EXPECT_EQ(1, Run({"--json", "-a", batch.string()}));
  EXPECT_FALSE(acts(stdout_.str())) << stdout_.str();
  EXPECT_FALSE(acts(stderr_.str())) << stderr_.str();
  EXPECT_NE(std::string::npos, stdout_.str().find("\\u202e")) << stdout_.str();
  std::istringstream lines(stdout_.str());
  int added = 0;
  for (std::string line; std::getline(lines, line);) {
    const auto j = nlohmann::json::parse(line);
    if (j.at("event") != "added") continue;
    ++added;
    // XML holds no C0 controls: the batch gives the rest of the title, whole.
    EXPECT_EQ("]0;owned[2JEvil\xe2\x80\xae" "4pm.exe\xc2\x9b", j.at("title").get<std::string>());
  }
  EXPECT_EQ(2, added);
}

// The stored settings pelk-cli cannot honour are said on standard error; a
// refused proxy never lets a download go out direct.
TEST_F(CliTest, SettingsThatCannotBeHonouredAreSaid) {
  const fs::path settings = sandbox() / "config" / "Testco" / "Clipper" / "settings.xml";
  const std::string truncated = "<?xml version=\"1.0\"?>\n<settings>\n  <value name=\"Inet Access\" type=\"dword\">2</value>\n"
                                "  <value name=\"ProxyHost\" type=\"sz\">127.0.0.1</value>\n  <value name=\"Pro";
  struct Case {
    std::string name;
    std::function<void()> setup;
    int code;
    std::vector<std::string> said;  // on standard error
    bool requested;                 // the site saw the download
  };
  const Case cases[] = {
      {"truncated settings",
       [&] { WriteFile(settings, truncated); },
       0,
       {"The settings could not be read from " + settings.string(), "The damaged file was kept as " + settings.string() + ".damaged-",
        "The default settings apply."},
       true},
      {"ProxyPort 99999 with the proxy on",
       [&] {
         TSettingsStore store((sandbox() / "config").string(), SettingsKeyPathFor("Testco", "Clipper"));
         TSettingsBatch batch;
         batch.SetInteger("", "Inet Access", 2);
         batch.SetString("", "ProxyHost", "127.0.0.1");
         batch.SetInteger("", "ProxyPort", 99999);
         ASSERT_TRUE(store.Commit(batch));
       },
       1,
       {"The stored proxy port \"99999\" (setting ProxyPort) is not a port from 0 to 65535",
        Url("/clip.bin") + ": ", "the proxy setting is invalid"},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(sandbox() / "config");
    ForgetRecord();
    ASSERT_NO_FATAL_FAILURE(c.setup());
    site_->ClearRequests();
    EXPECT_EQ(c.code, Run({Url("/clip.bin")})) << stdout_.str() << stderr_.str();
    for (const auto& text : c.said) EXPECT_NE(std::string::npos, stderr_.str().find(text)) << text << "\n" << stderr_.str();
    EXPECT_EQ(c.requested, !site_->Requests().empty());
  }
  // The damaged file stays as it was, and the next run has nothing more to say of it.
  fs::remove_all(sandbox() / "config");
  WriteFile(settings, truncated);
  ForgetRecord();
  ASSERT_EQ(0, Run({Url("/clip.bin")})) << stderr_.str();
  std::vector<fs::path> kept;
  for (const auto& e : fs::directory_iterator(settings.parent_path()))
    if (e.path().filename().string().starts_with("settings.xml.damaged-")) kept.push_back(e.path());
  ASSERT_EQ(1u, kept.size());
  EXPECT_EQ(truncated, ReadFile(kept[0]));
  ForgetRecord();
  EXPECT_EQ(0, Run({Url("/clip.bin")}));
  EXPECT_EQ(std::string::npos, stderr_.str().find("settings")) << stderr_.str();
}

TEST_F(CliTest, LeftoversOfKilledRunsAreCleanedAtStart) {
  fs::create_directories(stateFolder());
  WriteFile(stateFolder() / "cli-batch.xml.tmp-AbC123", "<Data>");       // a save of an earlier version cut short
  WriteFile(temp() / "0000AAAA.tmp.restart-XyZ789", "partial restart");  // a restart nobody finishes
  WriteFile(temp() / "0000BBBB.tmp.validators", "Total: 5\n");           // its partial is gone
  WriteFile(temp() / "0000CCCC.tmp", "bytes");                            // another program's partial
  WriteFile(temp() / "0000CCCC.tmp.validators", "Total: 5\n");
  WriteFile(temp() / "notes.restart-XyZ789", "the user's own");  // a temp folder may be any folder
  WriteFile(temp() / "notes.validators", "the user's own");
  EXPECT_EQ(0, Run({Url("/clip.bin")})) << stderr_.str();
  EXPECT_EQ(std::vector<std::string>{"clip.flv"}, FilesIn(out()));
  EXPECT_FALSE(fs::exists(stateFolder() / "cli-batch.xml.tmp-AbC123"));
  EXPECT_EQ((std::vector<std::string>{"0000CCCC.tmp", "0000CCCC.tmp.validators", "notes.restart-XyZ789",
                                      "notes.validators"}),
            FilesIn(temp()));
}

// Real pelk-cli processes against the in-process site: what a user does in
// two terminals, or with kill -9.
class CliProcessTest : public CliTest {
 protected:
  // pelk-cli from the build, with its own reg.enc beside it; the per-user
  // roots point into the sandbox.
  std::vector<std::string> Command(const std::string& link) const {
    return {"/usr/bin/env",
            "XDG_CONFIG_HOME=" + (sandbox() / "config").string(),
            "XDG_DATA_HOME=" + xdg().string(),
            "XDG_CACHE_HOME=" + (sandbox() / "cache").string(),
            std::string(PELK_RUNTIME_DIR) + "/pelk-cli",
            "--progress",
            "none",
            "-o",
            out().string(),
            "--state-dir",
            (sandbox() / "state").string(),
            link};
  }
  // The command for a batch file, `jobs` at a time.
  std::vector<std::string> BatchCommand(const fs::path& batch, int jobs) const {
    std::vector<std::string> command = Command("--");
    command.pop_back();
    command.insert(command.end(), {"-j", std::to_string(jobs), "-a", batch.string()});
    return command;
  }
  static std::int64_t SizeOf(const fs::path& p) {
    std::error_code ec;
    const auto n = fs::file_size(p, ec);
    return ec ? -1 : static_cast<std::int64_t>(n);
  }
};

// kill -9 at random points of a throttled 100 MB download: every resume asks
// for exactly the bytes it lacks, and the result is the server's file.
TEST_F(CliProcessTest, KilledTenTimesTheFileStillComesOutWhole) {
  site_.reset();
  demo::TDemoSiteOptions options;
  options.ThrottleBytesPerSecond = 24 << 20;
  site_ = std::make_unique<demo::TDemoSite>(options);
  TError error;
  ASSERT_TRUE(site_->Start(&error)) << error.Message;

  constexpr std::uint64_t kSize = 100ull << 20;
  const std::string link = Url("/bytes/" + std::to_string(kSize));
  // The one temporary file of the download, once there is one.
  const auto partialSize = [&] {
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(sandbox() / "cache", ec))
      if (e.path().extension() == ".tmp") return SizeOf(e.path());
    return std::int64_t{-1};
  };
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> pause(0, 120);

  for (int kill = 0; kill < 10; ++kill) {
    SCOPED_TRACE("kill " + std::to_string(kill));
    const std::int64_t before = std::max<std::int64_t>(partialSize(), 0);
    site_->ClearRequests();
    test::ChildProcess run(Command(link), sandbox() / "run.log");
    ASSERT_TRUE(test::WaitFor([&] { return partialSize() > before; }, std::chrono::seconds(20)))
        << ReadFile(sandbox() / "run.log");
    std::this_thread::sleep_for(std::chrono::milliseconds(pause(random)));
    run.Kill();
    // With the shipped definitions the link is first read as a page; that
    // stops at the headers of a file larger than any page. One transfer follows.
    const auto requests = site_->Requests();
    ASSERT_EQ(2u, requests.size());
    if (before > 0) {
      EXPECT_EQ("bytes=" + std::to_string(before) + "-", requests.back().Range);
    }
    ASSERT_GT(partialSize(), 0) << "finished before it could be killed";
  }
  const std::int64_t before = partialSize();
  site_->ClearRequests();
  ASSERT_EQ(0, test::RunProgram(Command(link), sandbox() / "run.log")) << ReadFile(sandbox() / "run.log");
  ASSERT_EQ(2u, site_->Requests().size());  // the page probe, then the rest of the file
  EXPECT_EQ("bytes=" + std::to_string(before) + "-", site_->Requests().back().Range);

  EXPECT_EQ(std::vector<std::string>{std::to_string(kSize) + ".flv"}, FilesIn(out()));
  EXPECT_EQ(-1, partialSize());  // given back once the file was delivered
  std::ifstream in(out() / (std::to_string(kSize) + ".flv"), std::ios::binary);
  std::string chunk(1 << 20, '\0');
  for (std::uint64_t offset = 0; offset < kSize; offset += chunk.size()) {
    in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    ASSERT_EQ(static_cast<std::streamsize>(chunk.size()), in.gcount());
    ASSERT_TRUE(chunk == demo::DemoBytes(offset, chunk.size())) << "differs in the MiB at " << offset;
  }
}

// kill -9 at random points of a download over four connections: the ranges
// that are done survive each kill, so the server sends the file once plus at
// most one segment per kill, and the result is the server's file.
TEST_F(CliProcessTest, ASplitDownloadKilledTenTimesFetchesLittleTwice) {
  // Larger than any page: the shipped definitions' page probe stops at the headers.
  constexpr std::int64_t kSize = 100ll << 20;
  constexpr std::int64_t kSegment = kSize / 4;
  // 1 MB/s per connection: every run gets a part, none gets all.
  const std::string link = Url("/strong/bytes/" + std::to_string(kSize) + "?rate=1000000");
  // Bytes the record beside the partial calls done; -1 before there is one.
  const auto doneBytes = [&] {
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(sandbox() / "cache", ec)) {
      if (e.path().extension() != ".tmp") continue;
      const auto done = ReadPartialSegments(e.path().string());
      if (!done) return std::int64_t{-1};
      std::int64_t sum = 0;
      for (const auto& s : *done) sum += s.End - s.Begin;
      return sum;
    }
    return std::int64_t{-1};
  };
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> pause(0, 800);
  for (int kill = 0; kill < 10; ++kill) {
    SCOPED_TRACE("kill " + std::to_string(kill));
    const std::int64_t before = std::max<std::int64_t>(doneBytes(), 0);
    test::ChildProcess run(Command(link), sandbox() / "run.log");
    ASSERT_TRUE(test::WaitFor([&] { return doneBytes() > before; }, std::chrono::seconds(20)))
        << ReadFile(sandbox() / "run.log");
    std::this_thread::sleep_for(std::chrono::milliseconds(pause(random)));
    run.Kill();
    ASSERT_LT(doneBytes(), kSize) << "finished before it could be killed";
  }
  ASSERT_EQ(0, test::RunProgram(Command(link), sandbox() / "run.log")) << ReadFile(sandbox() / "run.log");
  const std::string name = std::to_string(kSize) + ".flv";
  EXPECT_EQ(std::vector<std::string>{name}, FilesIn(out()));
  std::ifstream in(out() / name, std::ios::binary);
  std::string chunk(1 << 20, '\0');
  for (std::int64_t offset = 0; offset < kSize; offset += static_cast<std::int64_t>(chunk.size())) {
    in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    ASSERT_EQ(static_cast<std::streamsize>(chunk.size()), in.gcount());
    ASSERT_TRUE(chunk == demo::DemoBytes(static_cast<std::uint64_t>(offset), chunk.size()))
        << "differs in the MiB at " << offset;
  }
  // Besides: per run, the first chunk of the page probe and of the answer
  // that showed the file can be split, each cut off after its headers.
  const auto slack = static_cast<std::uint64_t>(11 * 2 * 64 * 1024);
  EXPECT_LE(site_->BodyBytesSent(), static_cast<std::uint64_t>(kSize + 10 * kSegment) + slack);
}

// A batch larger than the usual limit of open files: claims hold no file
// open per link, so every link is downloaded and the record is saved.
TEST_F(CliProcessTest, ABatchLargerThanTheOpenFilesLimitRunsWhole) {
  constexpr int kLinks = 1500;
  const fs::path batch = sandbox() / "many.txt";
  {
    std::ofstream list(batch);
    for (int i = 0; i < kLinks; ++i) list << Url("/bytes/" + std::to_string(1000 + i)) << '\n';
  }
  std::vector<std::string> command = BatchCommand(batch, 8);
  command.insert(command.begin(), {"/usr/bin/prlimit", "--nofile=1024:1024", "--"});
  const fs::path log = sandbox() / "many.log";
  ASSERT_EQ(0, test::RunProgram(command, log)) << ReadFile(log).substr(0, 4000);
  EXPECT_NE(std::string::npos, ReadFile(log).find(fmt::format("{0} of {0} jobs OK", kLinks)));
  EXPECT_EQ(static_cast<std::size_t>(kLinks), FilesIn(out()).size());
  TJobStoreOptions options;
  options.Folder = sandbox() / "state";
  TError error;
  const auto store = TJobStore::Open(options, error);
  ASSERT_TRUE(store) << error.Message;
  EXPECT_EQ(static_cast<std::size_t>(kLinks), store->Rows().size());
}

TEST_F(CliProcessTest, TwoBatchRunsOnOneLinkNeverShareAPartialFile) {
  const std::string link = Url("/slow/clip.bin?rate=150000");
  std::vector<std::string> command = Command(link);
  command.insert(command.end() - 1, {"-j", "1"});
  test::ChildProcess first(command, sandbox() / "first.log");
  const auto started = [&] {
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(sandbox() / "cache", ec))
      if (e.path().extension() == ".tmp" && SizeOf(e.path()) > 0) return true;
    return false;
  };
  ASSERT_TRUE(test::WaitFor(started, std::chrono::seconds(20))) << ReadFile(sandbox() / "first.log");

  // 3: another run holds the link.
  EXPECT_EQ(3, test::RunProgram(command, sandbox() / "second.log"));
  const std::string second = ReadFile(sandbox() / "second.log");
  EXPECT_NE(std::string::npos, second.find("is being downloaded by another run")) << second;

  EXPECT_EQ(0, first.Wait()) << ReadFile(sandbox() / "first.log");
  const auto files = FilesIn(out());
  ASSERT_EQ(1u, files.size());
  EXPECT_EQ(Content(), ReadFile(out() / files[0]));
}

// The batch road killed with -9 at random points: the record saved as the
// batch goes lets each rerun take the partial files up, and the last rerun
// delivers every file whole.
TEST_F(CliProcessTest, AKilledBatchFinishesOnRerunWithWholeFiles) {
  ASSERT_NO_FATAL_FAILURE(RestartThrottled(4 << 20));
  constexpr std::uint64_t kSizes[] = {6ull << 20, 5ull << 20};
  WriteFile(sandbox() / "www" / "first.bin", demo::DemoBytes(0, kSizes[0]));
  WriteFile(sandbox() / "www" / "second.bin", demo::DemoBytes(0, kSizes[1]));
  const fs::path batch = sandbox() / "batch.txt";
  WriteFile(batch, Url("/first.bin") + "\n" + Url("/second.bin"));
  const std::vector<std::string> command = BatchCommand(batch, 2);

  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> pause(100, 600);
  for (int kill = 0; kill < 3; ++kill) {
    test::ChildProcess run(command, sandbox() / "run.log");
    std::this_thread::sleep_for(std::chrono::milliseconds(pause(random)));
    run.Kill();
  }
  ASSERT_EQ(0, test::RunProgram(command, sandbox() / "run.log")) << ReadFile(sandbox() / "run.log");
  std::vector<std::uint64_t> sizes;
  for (const auto& name : FilesIn(out())) {
    const std::string bytes = ReadFile(out() / name);
    sizes.push_back(bytes.size());
    EXPECT_TRUE(bytes == demo::DemoBytes(0, bytes.size())) << name;
  }
  std::sort(sizes.begin(), sizes.end());
  EXPECT_EQ((std::vector<std::uint64_t>{kSizes[1], kSizes[0]}), sizes);
}

// kill -9 while files move into the output folder across file systems, again
// and again: a clean run then leaves one whole file per link and nothing else
// (no copy cut off half-way, no " - 1" beside a file an earlier run delivered).
TEST_F(CliProcessTest, KilledDuringDeliveryLeavesOneWholeFilePerLink) {
  const fs::path cache = TempOnAnotherFileSystem();
  if (cache.empty()) GTEST_SKIP() << "no second file system for the temporary files";
  std::vector<std::uint64_t> sizes;
  std::string batchText;
  for (int i = 0; i < 2; ++i) {
    const std::uint64_t size = (64ull << 20) + static_cast<std::uint64_t>(i) * 4096;
    WriteFile(sandbox() / "www" / fmt::format("big{}.bin", i), demo::DemoBytes(0, size));
    batchText += Url(fmt::format("/big{}.bin", i)) + "\n";
    sizes.push_back(size);
  }
  const fs::path batch = sandbox() / "batch.txt";
  WriteFile(batch, batchText);
  const std::vector<std::string> command = BatchCommand(batch, 2);

  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> pause(0, 150);  // into the copy, or past it before the record says OK
  for (int kill = 0; kill < 6; ++kill) {
    SCOPED_TRACE("kill " + std::to_string(kill));
    // Both delivered already: nothing left to cut short.
    const auto finished = [&] {
      const auto names = FilesIn(out());
      return names.size() == sizes.size() && !Moving();
    };
    if (finished()) break;
    test::ChildProcess run(command, sandbox() / "run.log");
    test::WaitFor([&] { return Moving() || finished(); }, std::chrono::seconds(20));
    std::this_thread::sleep_for(std::chrono::milliseconds(pause(random)));
    run.Kill();
  }
  ASSERT_EQ(0, test::RunProgram(command, sandbox() / "run.log")) << ReadFile(sandbox() / "run.log");
  ExpectWholeFiles(sizes);
  EXPECT_EQ((std::vector<std::string>{"big0.flv", "big1.flv"}), FilesIn(out()));
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(cache))
    if (e.path().extension() == ".tmp") left.push_back(e.path().filename().string());
  EXPECT_TRUE(left.empty()) << ::testing::PrintToString(left);
}

// Conversion and capture: the shipped catalogue beside the program, a real
// one-second clip and a file that is no video on the site.
void AddConversion(const fs::path& program, const fs::path& www) {
  WriteFile(program / "Converter.zip.enc",
            EncryptStream(ReadFile(std::string(PELK_SOURCE_DIR) + "/data/Converter.xml")));
  ASSERT_TRUE(test::MakeTestClip(www / "clip.mp4"));
  WriteFile(www / "broken.mp4", "this is no video");
}

TEST_F(CliTest, ListsTheConversionCatalogue) {
  AddConversion(program(), sandbox() / "www");
  EXPECT_EQ(0, RunRaw({"--formats"}));
  EXPECT_NE(std::string::npos, stdout_.str().find("* MP4 (H.264/AAC) (*.mp4)")) << stdout_.str();
  EXPECT_NE(std::string::npos, stdout_.str().find("  Animated GIF (*.gif)"));
  EXPECT_EQ(2, Run({"-f", "nothing-like-it", Url("/clip.mp4")}));
  EXPECT_NE(std::string::npos, stderr_.str().find("--formats")) << stderr_.str();
}

TEST_F(CliTest, ConvertsEachDownloadAndKeepsItWhenConversionFails) {
  AddConversion(program(), sandbox() / "www");
  EXPECT_EQ(0, Run({"-f", "mp3", Url("/clip.mp4")}));
  EXPECT_EQ(std::vector<std::string>{"clip.mp3"}, FilesIn(out())) << stdout_.str() << stderr_.str();
  EXPECT_NE(std::string::npos, stdout_.str().find("-> " + (out() / "clip.mp3").string())) << stdout_.str();
  EXPECT_TRUE(Partials().empty());  // converted: the download is given back

  // A failed conversion says why and keeps the download for the next run.
  EXPECT_EQ(1, Run({"--format", "MP3 (audio only)", Url("/broken.mp4")}));
  EXPECT_NE(std::string::npos, stderr_.str().find("Invalid data found")) << stderr_.str();
  ASSERT_EQ(1u, Partials().size());
  EXPECT_EQ("this is no video", ReadFile(Partials()[0]));
}

// --force downloads again beside the earlier file: the OK line, the printed
// path and the record name the file really written.
TEST_F(CliTest, TheOKLineNamesTheFileReallyWritten) {
  AddConversion(program(), sandbox() / "www");
  struct Case {
    std::vector<std::string> args;
    std::string link, first, second, third;
  };
  const Case cases[] = {
      {{}, "/clip.bin", "clip.flv", "clip - 1.flv", "clip - 2.flv"},
      {{"-f", "mp3"}, "/clip.mp4", "clip.mp3", "clip - 1.mp3", "clip - 2.mp3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.link);
    fs::remove_all(out());
    fs::create_directories(out());
    const std::string link = Url(c.link);
    std::vector<std::string> args = c.args;
    args.push_back(link);
    ASSERT_EQ(0, Run(args)) << stderr_.str();
    args.insert(args.begin(), "--force");
    ASSERT_EQ(0, Run(args)) << stderr_.str();
    EXPECT_EQ((std::vector<std::string>{c.second, c.first}), FilesIn(out()));
    const std::string written = (out() / c.second).string();
    EXPECT_NE(std::string::npos, stdout_.str().find("-> " + written + " (")) << stdout_.str();
    EXPECT_EQ(written, Recorded(link)->FilePath);
    args.insert(args.begin(), "--print-path");
    ASSERT_EQ(0, Run(args)) << stderr_.str();
    EXPECT_NE(std::string::npos, stdout_.str().find((out() / c.third).string() + "\n")) << stdout_.str();
  }
}

TEST_F(CliTest, CapturesStreamAddresses) {
  AddConversion(program(), sandbox() / "www");
  EXPECT_EQ(0, Run({Url("/hls/clip.m3u8")}));
  // Delivered without conversion, named after what the capture holds.
  EXPECT_TRUE(fs::exists(out() / "clip.ts")) << stdout_.str() << stderr_.str();
  EXPECT_EQ(0, Run({"-f", "wav", "file://" + (sandbox() / "www" / "clip.mp4").string()}));
  EXPECT_TRUE(fs::exists(out() / "clip.wav")) << stdout_.str() << stderr_.str();
  // A local file the user gave is captured with conversion off too.
  EXPECT_EQ(0, Run({"file://" + (sandbox() / "www" / "clip.mp4").string()})) << stderr_.str();
  EXPECT_EQ(std::string::npos, stderr_.str().find("local files")) << stderr_.str();
}

// The batch road: a text batch and a link given beside it run on the
// scheduler; the record in the data folder makes a rerun skip what ended OK.
TEST_F(CliTest, ABatchRunsOnTheSchedulerAndARerunSkipsWhatEndedOK) {
  WriteFile(sandbox() / "www" / "other.bin", demo::DemoBytes(7, 120000));
  const fs::path batch = sandbox() / "links.txt";
  WriteFile(batch, Url("/clip.bin") + "\r\n\r\n" + Url("/status/500") + "\n");
  const std::vector<std::string> args{"-j", "2", "-a", batch.string(), Url("/other.bin")};
  EXPECT_EQ(1, Run(args)) << stderr_.str();
  EXPECT_NE(std::string::npos, stderr_.str().find(Url("/status/500") + ": ")) << stderr_.str();
  EXPECT_NE(std::string::npos, stdout_.str().find("2 of 3 jobs OK")) << stdout_.str();
  const auto files = FilesIn(out());
  ASSERT_EQ(2u, files.size()) << stdout_.str() << stderr_.str();
  std::string bytes = ReadFile(out() / files[0]) + ReadFile(out() / files[1]);
  EXPECT_EQ(Content().size() + 120000, bytes.size());
  const auto recorded = Recorded(Url("/clip.bin"));
  ASSERT_TRUE(recorded);
  EXPECT_EQ(TJobStatus::OK, recorded->Status);

  site_->ClearRequests();
  EXPECT_EQ(1, Run(args));
  for (const auto& request : site_->Requests()) {
    EXPECT_EQ(std::string::npos, request.Target.find("clip.bin")) << request.Target;
    EXPECT_EQ(std::string::npos, request.Target.find("other.bin")) << request.Target;
  }
  EXPECT_NE(std::string::npos, stdout_.str().find("Skipped")) << stdout_.str();

  site_->ClearRequests();
  EXPECT_EQ(0, Run({"--force", "-j", "1", Url("/other.bin")})) << stderr_.str();
  EXPECT_FALSE(site_->Requests().empty());
}

// Every row ends a run "OK", or "Error" with its reason: the record's rows
// and the run's options meet in a table, and each case says what is printed,
// the exit code and where the files land.
TEST_F(CliTest, EveryRowEndsOKOrErrorWithItsReason) {
  AddConversion(program(), sandbox() / "www");
  WriteFile(sandbox() / "www" / "empty.mp4", "");
  const fs::path elsewhere = sandbox() / "elsewhere";
  const fs::path here = sandbox() / "here";
  const fs::path batch = sandbox() / "own-folder.xml";
  struct Case {
    std::string name;
    std::function<void()> setup;  // what earlier runs left in the record
    std::vector<std::string> args;
    bool outputGiven;  // "-o" out
    int code;
    std::string printed;                  // in the summary or the error lines
    std::vector<std::string> files;       // what lands in the folder below
    std::function<fs::path()> landsIn;
    std::string requested;  // a path the site must (not) have been asked for; "!" first: must not
  };
  const Case cases[] = {
      {"OK without IsDownloaded",
       [&] {
         const auto store = OpenRecord();
         TJobFields row;
         row.Link = Url("/clip.bin");
         row.Status = TJobStatus::OK;
         store->Stage(row);
         ASSERT_TRUE(store->Commit());
       },
       {Url("/clip.bin")}, true, 0, "1 of 1 jobs OK (1 from earlier runs)", {}, [&] { return out(); }, "!/clip.bin"},
      {"converted, then --force without -f",
       [&] {
         ASSERT_EQ(0, Run({"-f", "mp3", Url("/clip.mp4")})) << stdout_.str() << stderr_.str();
         fs::remove_all(out());
         fs::create_directories(out());
       },
       {"--force", Url("/clip.mp4")}, true, 0, "1 of 1 jobs OK (0 from earlier runs)", {"clip.mp3"},
       [&] { return out(); }, "/clip.mp4"},
      {"zero-length input with -f", [] {}, {"-f", "mp3", Url("/close/empty.mp4")}, true, 1, "an empty file instead of the video", {},
       [&] { return out(); }, "/empty.mp4"},
      {"a row's folder yields to -o", [] {}, {"-a", batch.string()}, true, 0, "; files in " + out().string(),
       {"clip.mp3"}, [&] { return out(); }, "/clip.mp4"},
      {"a row's folder without -o", [] {}, {"-a", batch.string()}, false, 0, "; files in " + elsewhere.string(),
       {"clip.mp3"}, [&] { return elsewhere; }, "/clip.mp4"},
  };
  TJobFields row;
  row.Link = Url("/clip.mp4");
  row.Name = "clip";
  row.Folder = elsewhere.string();
  row.Format = "MP3 (audio only)";
  const TJobFields* rows[] = {&row};
  ASSERT_TRUE(WriteXMLBatch(batch.string(), rows));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& folder : {out(), elsewhere, here}) {
      fs::remove_all(folder);
      fs::create_directories(folder);
    }
    ForgetRecord();
    ASSERT_NO_FATAL_FAILURE(c.setup());
    site_->ClearRequests();
    int code = 0;
    if (c.outputGiven) {
      code = Run(c.args);
    } else {
      const fs::path before = fs::current_path();
      fs::current_path(here);
      code = RunRaw(c.args);
      fs::current_path(before);
    }
    const std::string printed = stdout_.str() + stderr_.str();
    EXPECT_EQ(c.code, code) << printed;
    EXPECT_NE(std::string::npos, printed.find(c.printed)) << printed;
    EXPECT_EQ(std::string::npos, printed.find("Queued")) << printed;
    EXPECT_EQ(c.files, FilesIn(c.landsIn())) << printed;
    if (c.landsIn() != out()) {
      EXPECT_TRUE(FilesIn(out()).empty()) << printed;
    }
    if (c.landsIn() != elsewhere) {
      EXPECT_TRUE(FilesIn(elsewhere).empty()) << printed;
    }
    EXPECT_TRUE(FilesIn(here).empty() || c.landsIn() == here) << printed;
    const bool mustNot = c.requested.front() == '!';
    const std::string path = mustNot ? c.requested.substr(1) : c.requested;
    const auto& requests = site_->Requests();
    const bool asked = std::any_of(requests.begin(), requests.end(),
                                   [&](const auto& r) { return r.Target.find(path) != std::string::npos; });
    EXPECT_EQ(!mustNot, asked) << path;
    // Said once: a skipped row is never also started.
    const auto skipped = printed.find("Skipped");
    if (skipped != std::string::npos) {
      EXPECT_EQ(std::string::npos, printed.find("Skipped", skipped + 1)) << printed;
      EXPECT_EQ(std::string::npos, printed.find("Downloading")) << printed;
    }
  }
  // The forced rerun's row ended OK for good: a later run skips it.
  fs::remove_all(out());
  fs::create_directories(out());
  ForgetRecord();
  ASSERT_EQ(0, Run({"-f", "mp3", Url("/clip.mp4")}));
  ASSERT_EQ(0, Run({"--force", Url("/clip.mp4")})) << stdout_.str() << stderr_.str();
  EXPECT_EQ(0, Run({Url("/clip.mp4")})) << stdout_.str() << stderr_.str();
  EXPECT_NE(std::string::npos, stdout_.str().find("1 of 1 jobs OK (1 from earlier runs)")) << stdout_.str();
}

// An XML batch as the program saves it: a row's own title names the file.
TEST_F(CliTest, ATextBatchSkipsBlankAndRemarkLines) {
  const fs::path batch = sandbox() / "links.txt";
  WriteFile(batch, "# my clips\n\n   \n" + Url("/clip.bin") + "\r\n  # " + Url("/missing.mp4") + "\n");
  EXPECT_EQ(0, Run({"-a", batch.string()})) << stdout_.str() << stderr_.str();
  EXPECT_NE(std::string::npos, stdout_.str().find("1 of 1 jobs OK")) << stdout_.str();
  EXPECT_EQ(std::vector<std::string>{"clip.flv"}, FilesIn(out()));
}

// The demo's failure on purpose is named only when it is the whole story.
TEST_F(CliTest, TheMeantFailureIsNamedOnlyWhenItIsTheOnlyOne) {
  ASSERT_EQ(0, Run({Url("/clip.bin")})) << stderr_.str();  // the program's start-up, once
  struct Case {
    std::vector<std::string> links;
    int code;
    bool meant;
  };
  const Case cases[] = {
      {{Url("/clip.bin"), Url("/missing.mp4")}, 0, true},
      {{Url("/clip.bin"), Url("/missing.mp4"), Url("/status/500")}, 1, false},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.links.size());
    TBatchRun run;
    run.Links = c.links;
    run.StateFolder = sandbox() / fmt::format("meant{}", n++);
    run.Settings = *GetRunningSettings();
    run.Settings.OutputDir = out().string();
    run.Settings.TempFolder = temp().string();
    run.Roots.DataHome = xdg().string();
    run.ExpectedFailure = Url("/missing.mp4");
    run.Force = true;
    std::ostringstream o, e;
    EXPECT_EQ(c.code, RunBatch(run, o, e)) << o.str() << e.str();
    EXPECT_EQ(c.meant, o.str().find("(the failure was meant)") != std::string::npos) << o.str();
  }
}

TEST_F(CliTest, AnXMLBatchRunsWithItsRowsTitles) {
  TJobFields row;
  row.Link = Url("/clip.bin");
  row.Name = "My clip";
  const TJobFields* rows[] = {&row};
  const fs::path batch = sandbox() / "saved.xml";
  ASSERT_TRUE(WriteXMLBatch(batch.string(), rows));
  EXPECT_EQ(0, Run({"-a", batch.string()})) << stdout_.str() << stderr_.str();
  const auto files = FilesIn(out());
  ASSERT_EQ(1u, files.size());
  EXPECT_EQ(0u, files[0].find("My clip")) << files[0];
  EXPECT_EQ(Content(), ReadFile(out() / files[0]));
}

// Ctrl+C in a batch run pauses: the partial file and the record stay, and
// the next run asks only for the rest.
TEST_F(CliTest, CtrlCPausesABatchAndTheNextRunResumes) {
  ASSERT_NO_FATAL_FAILURE(RestartThrottled(2 << 20));
  const std::string content = demo::DemoBytes(0, 4 << 20);
  WriteFile(sandbox() / "www" / "long.bin", content);

  // The signal comes once the transfer has written to its temporary file,
  // so the run's own handler is in place.
  std::atomic<bool> running{true};
  std::thread interrupter([&] {
    const auto started = [&] {
      std::error_code ec;
      for (const auto& e : fs::recursive_directory_iterator(sandbox() / "cache", ec))
        if (e.path().extension() == ".tmp" && fs::file_size(e.path(), ec) > 0) return true;
      return false;
    };
    while (running && !started()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (running) std::raise(SIGINT);
  });
  const int code = Run({"-j", "1", Url("/long.bin")});
  running = false;
  interrupter.join();
  EXPECT_EQ(130, code) << stdout_.str() << stderr_.str();
  EXPECT_NE(std::string::npos, stdout_.str().find("Paused")) << stdout_.str();
  EXPECT_TRUE(FilesIn(out()).empty());

  site_->ClearRequests();
  EXPECT_EQ(0, Run({"-j", "1", Url("/long.bin")})) << stderr_.str();
  ASSERT_FALSE(site_->Requests().empty());
  EXPECT_NE("", site_->Requests().back().Range);
  const auto files = FilesIn(out());
  ASSERT_EQ(1u, files.size());
  EXPECT_TRUE(content == ReadFile(out() / files[0]));
}

// Ctrl+C while files move into the output folder: a delivery under way is
// finished before the pause is told, so every file there is reported OK, and
// the next run delivers none of them again.
TEST_F(CliTest, CtrlCDuringDeliveryReportsWhatWasDeliveredAndNeverDuplicates) {
  if (TempOnAnotherFileSystem().empty()) GTEST_SKIP() << "no second file system for the temporary files";
  constexpr std::uint64_t kSize = 32ull << 20;
  std::vector<std::string> links;
  std::vector<std::uint64_t> sizes;
  for (int i = 0; i < 4; ++i) {
    const std::uint64_t size = kSize + static_cast<std::uint64_t>(i) * 4096;
    WriteFile(sandbox() / "www" / fmt::format("big{}.bin", i), demo::DemoBytes(0, size));
    links.push_back(Url(fmt::format("/big{}.bin", i)));
    sizes.push_back(size);
  }
  std::atomic<bool> running{true};
  std::thread interrupter([&] {
    while (running && !Moving()) std::this_thread::sleep_for(std::chrono::microseconds(200));
    if (running) std::raise(SIGINT);
  });
  std::vector<std::string> args{"-j", "4"};
  args.insert(args.end(), links.begin(), links.end());
  const int code = Run(args);
  running = false;
  interrupter.join();
  EXPECT_TRUE(code == 130 || code == 0) << code;  // 0: every file was there before the signal landed
  const std::string said = stdout_.str();
  std::size_t okLines = 0;
  for (std::size_t at = said.find("\nOK "); at != std::string::npos; at = said.find("\nOK ", at + 1)) ++okLines;
  okLines += said.starts_with("OK ");
  EXPECT_FALSE(Moving());
  const auto delivered = FilesIn(out());
  EXPECT_EQ(delivered.size(), okLines) << said;
  for (const auto& name : delivered) EXPECT_NE(std::string::npos, said.find((out() / name).string())) << said;

  ASSERT_EQ(0, Run(args)) << stdout_.str() << stderr_.str();
  ExpectWholeFiles(sizes);
}

TEST_F(CliTest, VersionAndHelpWithAnExamplePerInputForm) {
  EXPECT_EQ(0, Run({"--version"}));
  EXPECT_EQ(0u, stdout_.str().find("pelk-cli "));
  EXPECT_EQ(0, Run({"--help"}));
  for (const char* form : {"-a links.txt", "-a saved.xml", "URL1 URL2", "-a links.txt URL3"})
    EXPECT_NE(std::string::npos, stdout_.str().find(form)) << form;
  EXPECT_EQ(2, Run({"-a", (sandbox() / "no-such.txt").string()}));
  EXPECT_EQ(2, Run({"-j", "21", Url("/clip.bin")}));
}

// A job that needs the converter tool learns that it is missing before anything
// is downloaded: no request reaches the site and no file is made.
TEST_F(CliTest, AMissingConverterIsToldBeforeAnyDownload) {
  AddConversion(program(), sandbox() / "www");
  TSettingsStore settings((sandbox() / "config").string(), SettingsKeyPathFor("Testco", "Clipper"));
  struct Case {
    const char* name;
    std::string tool;
    std::vector<std::string> args;
  };
  const Case cases[] = {
      {"a conversion, a path", (sandbox() / "no-ffmpeg").string(), {"-f", "mp3", Url("/clip.mp4")}},
      {"a conversion, a bare name", "no-such-ffmpeg-anywhere", {"-f", "mp3", Url("/clip.mp4")}},
      {"a stream capture", (sandbox() / "no-ffmpeg").string(), {Url("/hls/clip.m3u8")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    settings.SetSettingString("ConverterPath", c.tool);
    ForgetRecord();
    site_->ClearRequests();
    stderr_.str("");
    EXPECT_EQ(1, Run(c.args));
    EXPECT_NE(std::string::npos, stderr_.str().find("ffmpeg not found: install it or set the converter path"))
        << stderr_.str();
    EXPECT_EQ(std::string::npos, stderr_.str().find("Error creating process")) << stderr_.str();
    EXPECT_TRUE(site_->Requests().empty());
    EXPECT_TRUE(FilesIn(out()).empty());
    EXPECT_TRUE(Partials().empty());
  }
}

// kill -9 of pelk-cli while ffmpeg converts: the tool dies with it, and what
// it wrote is only ever under our temporary name, which the next start cleans.
TEST_F(CliProcessTest, AKilledRunTakesItsConverterAlong) {
  AddConversion(program(), sandbox() / "www");
  // The real tool, made endless (the clip looped, read at its own pace); the
  // wrapper names the tool's process before it becomes the tool.
  const fs::path pidFile = sandbox() / "tool.pid";
  const fs::path tool = sandbox() / "slow-ffmpeg";
  WriteFile(tool, "#!/bin/sh\necho $$ > '" + pidFile.string() + "'\nexec ffmpeg -re -stream_loop -1 \"$@\"\n");
  fs::permissions(tool, fs::perms::owner_all);
  // The program in the build runs with the branding beside it.
  TSettingsStore settings((sandbox() / "config").string(), SettingsKeyPathFor("Marrowgate", "Reelcast"));
  settings.SetSettingString("ConverterPath", tool.string());

  std::vector<std::string> command = Command(Url("/clip.mp4"));
  command.insert(command.end() - 1, {"-f", "mp3"});
  const auto written = [&] {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(out(), ec))
      if (SizeOf(e.path()) > 0) return true;
    return false;
  };
  {
    test::ChildProcess run(command, sandbox() / "run.log");
    ASSERT_TRUE(test::WaitFor(written, std::chrono::seconds(30))) << ReadFile(sandbox() / "run.log");
    run.Kill();
  }
  ASSERT_TRUE(fs::exists(pidFile)) << ReadFile(sandbox() / "run.log");
  const std::int64_t pid = std::stoll(ReadFile(pidFile));
  // Gone, or a zombie that only waits for a reaper that is not us.
  const auto toolGone = [pid] {
    const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
    const auto state = stat.rfind(") ");
    return stat.empty() || (state != std::string::npos && stat.compare(state + 2, 1, "Z") == 0);
  };
  EXPECT_TRUE(test::WaitFor(toolGone, std::chrono::seconds(2)));
  if (!toolGone()) ::kill(static_cast<pid_t>(pid), SIGKILL);
  const auto left = FilesIn(out());
  ASSERT_EQ(1u, left.size());
  EXPECT_TRUE(left[0].starts_with("clip.part-") && left[0].ends_with(".mp3")) << left[0];

  // The next start cleans it, and converts with the plain tool.
  settings.SetSettingString("ConverterPath", "ffmpeg");
  ASSERT_EQ(0, test::RunProgram(command, sandbox() / "run.log")) << ReadFile(sandbox() / "run.log");
  EXPECT_EQ(std::vector<std::string>{"clip.mp3"}, FilesIn(out()));
}

}  // namespace
}  // namespace pelk::cli
