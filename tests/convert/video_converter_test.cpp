/*
 * Drives TVideoConverter end to end, with shell scripts run as the tool, mostly built by
 * MakeFakeTool. Each test makes a converter on in.mp4 with the output folder out_ and calls
 * Encode. It then checks the final name, the temporary file of the conversion_temp form, the
 * callbacks, the last output line and what is left in the folder. Runs counts tool starts from the
 * file the script appends to. progress_ and finished_ record OnProgress and OnFinished.
 */
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "convert/conversion_temp.h"
#include "convert/video_converter.h"
#include "core/file_utils.h"
#include "tests/support/http_test_server.h"
#include "tests/convert/fake_tool.h"
#include "tests/support/sandbox.h"

namespace pelk {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class ConverterTest : public test::SandboxedTest {
 protected:
  void SetUp() override {
    SandboxedTest::SetUp();
    out_ = (sandbox() / "out").string();
    test::WriteFile(sandbox() / "in.mp4", "not really a video");
  }
  std::unique_ptr<TVideoConverter> Make(std::string_view body) {
    auto c = std::make_unique<TVideoConverter>(nullptr, test::MakeFakeTool(sandbox(), body));
    c->SourceFile = (sandbox() / "in.mp4").string();
    c->SetOutputFolder(out_);
    c->Title = "Clip";
    c->Extension = ".mp4";
    c->OnProgress = [this](TVideoConverter&, std::int32_t p, std::int32_t d) { progress_.push_back({p, d}); };
    c->OnFinished = [this](TVideoConverter&) { ++finished_; };
    return c;
  }
  // Each start appends "run" and a newline, four bytes, so the file size divided by four is the
  // number of starts.
  int Runs() const { return static_cast<int>(test::ReadFile(sandbox() / "runs").size() / 4); }

  std::string out_;
  std::vector<std::pair<std::int32_t, std::int32_t>> progress_;
  int finished_ = 0;
};

TEST_F(ConverterTest, SuccessMovesTheOutputToAFreeName) {
  test::WriteFile(fs::path(out_) / "Clip.mp4", "older");
  test::WriteFile(fs::path(out_) / "Clip - 1.mp4", "older");
  auto c = Make("echo converted > \"$out\"");
  ASSERT_TRUE(c->Encode());
  // Clip.mp4 and Clip - 1.mp4 are taken, so the next free name is Clip - 2.mp4; the older files
  // keep their contents.
  EXPECT_EQ((fs::path(out_) / "Clip - 2.mp4").string(), c->OutputFile);
  EXPECT_EQ("converted\n", test::ReadFile(c->OutputFile));
  EXPECT_FALSE(fs::exists(c->TempOutputFile));
  EXPECT_EQ(1, finished_);
  // One start of the tool: the duration came from its own description of the input.
  EXPECT_EQ(1, Runs());
  EXPECT_EQ(2000, c->DurationMs);
  EXPECT_EQ((std::vector<std::pair<std::int32_t, std::int32_t>>{{1000, 2000}}), progress_);
  EXPECT_EQ("older", test::ReadFile(fs::path(out_) / "Clip.mp4"));
  // The tool wrote beside the final name, under a name of our form.
  EXPECT_EQ(fs::path(out_), fs::path(c->TempOutputFile).parent_path());
  EXPECT_TRUE(IsConversionTempName(fs::path(c->TempOutputFile).filename().string())) << c->TempOutputFile;
  // Three files remain, the two older ones and the new output, so the temporary file was moved
  // rather than left beside it.
  EXPECT_EQ(3u, ListFiles(out_).size());
}

// A run that fails in any way leaves no output, whatever the tool wrote, and
// its last error line (without the level tag) is the reason.
TEST_F(ConverterTest, AFailedRunLeavesNoOutput) {
  struct Case {
    const char* name;
    const char* body;
    const char* lastLine;  // nullptr: not checked
  };
  // The reason is the error line even when [info] lines follow it, with its [error] tag cut out.
  // An untagged line is kept as it stands. A clean exit that leaves a zero-byte output still
  // fails, with its own message.
  const Case cases[] = {
      {"an untagged error line", "echo 'in.mp4: Invalid data found when processing input' >&2\nexit 1",
       "in.mp4: Invalid data found when processing input"},
      {"tagged lines, info after the error",
       "echo half > \"$out\"\necho '[mov,mp4 @ 0x55] [error] moov atom not found' >&2\n"
       "echo '[info] Conversion failed!' >&2\nexit 1",
       "[mov,mp4 @ 0x55] moov atom not found"},
      {"killed by a signal", "echo half > \"$out\"\nkill -9 $$", nullptr},
      {"success without an output", ": > \"$out\"", "the converter wrote no output file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto conv = Make(c.body);
    EXPECT_FALSE(conv->Encode());
    if (c.lastLine) {
      EXPECT_EQ(c.lastLine, conv->LastOutputLine());
    }
    // finished_ is shared across the cases, so any OnFinished call on a failure would show here.
    EXPECT_EQ(0, finished_);
    EXPECT_FALSE(conv->WasStopped());
    EXPECT_TRUE(ListFiles(out_).empty());
  }
}

TEST_F(ConverterTest, StopDuringTheRunRemovesTheTemporaryFile) {
  auto c = Make("echo partial > \"$out\"\nexec sleep 30");
  std::atomic<bool> result{true};
  std::thread job([&] { result = c->Encode(); });
  // Waits for one start of the tool and for the temporary file to hold the partial text, so the
  // stop meets a run with something to remove.
  ASSERT_TRUE(test::WaitFor([&] { return Runs() == 1 && c->IsRunning(); }, 10s));
  ASSERT_TRUE(test::WaitFor([&] { return !c->TempOutputFile.empty() && GetFileSize64(c->TempOutputFile) > 0; }, 10s));
  const std::string temp = c->TempOutputFile;
  // Stop from this thread ends the Encode blocked on the job thread, which then returns false.
  c->Stop();
  job.join();
  EXPECT_FALSE(result);
  EXPECT_TRUE(c->WasStopped());
  EXPECT_FALSE(fs::exists(temp));
  EXPECT_EQ(0, finished_);
  EXPECT_TRUE(ListFiles(out_).empty());
}

TEST_F(ConverterTest, AStopBeforeTheRunIsNotLost) {
  auto c = Make("echo converted > \"$out\"");
  std::stop_source stop;
  stop.request_stop();
  // A token that is already stopped makes Encode return false without starting the tool: no start
  // is logged and OnFinished is not called.
  EXPECT_FALSE(c->Encode(stop.get_token()));
  EXPECT_EQ(0, Runs());
  EXPECT_EQ(0, finished_);
}

TEST_F(ConverterTest, TheProbeHasATimeLimit) {
  const fs::path tool = sandbox() / "hanging-ffmpeg";
  // This script prints nothing and sleeps 30 s, so only the 300 ms limit given to GetVideoInfo can
  // end the probe; the 5 s bound stays far below the sleep.
  test::WriteFile(tool, "#!/bin/sh\nexec sleep 30\n");
  ::chmod(tool.c_str(), 0755);
  TVideoConverter c(nullptr, tool.string());
  TVideoInfo info;
  const auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(c.GetVideoInfo("x.mp4", info, 300ms));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
}

// The percent starts once the tool has described its input; an input
// without a duration (a live stream) shows none, and only the first input's
// duration counts.
TEST_F(ConverterTest, TheDurationComesFromTheConversionsOwnOutput) {
  struct Case {
    const char* name;
    const char* description;  // what the tool prints before its progress
    std::int32_t wantDuration;
  };
  // Only the first Duration line counts. A stream's N/A gives 0, and with two inputs the first is
  // N/A, so the later 5 s is ignored. Progress still arrives in every case and ends at 2000 ms.
  const Case cases[] = {
      {"a file", "[info]   Duration: 00:01:02.50, start: 0.000000, bitrate: 1 kb/s", 62500},
      {"a stream", "[info]   Duration: N/A, start: 0.000000, bitrate: N/A", 0},
      {"no description", "[info] Stream mapping:", 0},
      {"two inputs", "  Duration: N/A, start: 0.0\n  Duration: 00:00:05.00, start: 0.0", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    progress_.clear();
    const fs::path tool = sandbox() / "ffmpeg-describes";
    // The script writes each description line to stderr, then two stats lines ended by \r, then
    // writes the output so Encode succeeds.
    test::WriteFile(tool, std::string("#!/bin/sh\nfor a; do out=\"$a\"; done\nprintf '%s\\n' '") + c.description +
                              "' | while IFS= read -r l; do echo \"$l\" >&2; done\n"
                              "printf '[info] frame=1 time=00:00:01.00 speed=1x    \\r' >&2\n"
                              "printf '[info] frame=2 time=00:00:02.00 speed=1x    \\r' >&2\necho done > \"$out\"\n");
    ::chmod(tool.c_str(), 0755);
    TVideoConverter conv(nullptr, tool.string());
    conv.SourceFile = (sandbox() / "in.mp4").string();
    conv.SetOutputFolder(out_);
    conv.Title = c.name;
    conv.Extension = ".mp4";
    conv.OnProgress = [this](TVideoConverter&, std::int32_t p, std::int32_t d) { progress_.push_back({p, d}); };
    ASSERT_TRUE(conv.Encode()) << conv.LastOutputLine();
    EXPECT_EQ(c.wantDuration, conv.DurationMs.load());
    ASSERT_FALSE(progress_.empty());
    for (const auto& [position, duration] : progress_) EXPECT_EQ(c.wantDuration, duration) << position;
    EXPECT_EQ(2000, progress_.back().first);
  }
}

TEST_F(ConverterTest, AMissingToolRaisesTheRunnerError) {
  TVideoConverter c(nullptr, (sandbox() / "no-such-tool").string());
  c.SourceFile = (sandbox() / "in.mp4").string();
  c.SetOutputFolder(out_);
  c.Extension = ".mp4";
  try {
    c.Encode();
    ADD_FAILURE() << "no error";
  } catch (const ERedirectorError& e) {
    EXPECT_STREQ("Error creating process : 2", e.what());
  }
}

TEST_F(ConverterTest, OutsideValuesStaySingleArguments) {
  TVideoConverter c(nullptr, "ffmpeg");
  c.SourceFile = "-weird: name.mp4";  // relative, with a colon and a leading dash
  c.TempOutputFile = "/tmp/out.mkv";
  c.AddArg({"", R"(-metadata "title=a b")"});
  c.AddArg({"", ""});
  const auto argv = c.GetArgv();
  const auto input = std::find(argv.begin(), argv.end(), "-i");
  ASSERT_NE(argv.end(), input);
  // A relative input is made absolute and prefixed with file:, so a leading dash or a colon cannot
  // be read as an option or a protocol.
  EXPECT_EQ("file:" + (fs::current_path() / "-weird: name.mp4").string(), *(input + 1));
  // The quoted metadata value becomes one argument without its quotes, and the empty option adds
  // no argument at all.
  EXPECT_NE(argv.end(), std::find(argv.begin(), argv.end(), "title=a b"));
  EXPECT_EQ("/tmp/out.mkv", argv.back());
  // GetArgs is the display form: the input, -y, -v 10, the options, then the quoted temporary
  // output.
  EXPECT_EQ(R"(-i "-weird: name.mp4" -y -v 10 -metadata "title=a b" "/tmp/out.mkv")", c.GetArgs());

  c.SourceFile = "rtsp://host/a\nb";
  TVideoConverter refused(nullptr, "ffmpeg");
  refused.SourceFile = "rtsp://host/a\nb";
  refused.SetOutputFolder(out_);
  // Encode refuses a source holding a newline, and its last output line names control characters.
  EXPECT_FALSE(refused.Encode());
  EXPECT_NE(std::string::npos, refused.LastOutputLine().find("control characters"));
}

TEST_F(ConverterTest, OutputNamesReplaceForbiddenCharacters) {
  auto c = Make("echo converted > \"$out\"");
  // Each of '/', ':' and '?' becomes '_'.
  c->Title = "a/b:c?";
  ASSERT_TRUE(c->Encode());
  EXPECT_EQ((fs::path(out_) / "a_b_c_.mp4").string(), c->OutputFile);
  std::string accents;
  for (int i = 0; i < 50; ++i) accents += "\u00E9";
  c->Title = std::string(151, 'x') + accents;  // 251 bytes: the cut at 200 falls inside a character
  ASSERT_TRUE(c->Encode());
  // Keeping 200 bytes would take the 151 x's and 49 bytes of é, splitting the 25th character. The
  // name drops back to 199 bytes, 24 whole characters, before the extension.
  EXPECT_EQ(std::string(151, 'x') + accents.substr(0, 48) + ".mp4", fs::path(c->OutputFile).filename().string());
}

}  // namespace
}  // namespace pelk
