// The shipped catalogue and the converter driver against Debian's ffmpeg, on
// inputs of one second so the shared machine barely notices.
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "convert/video_converter.h"
#include "convert/video_settings.h"
#include "core/dispatcher.h"
#include "core/platform/process.h"
#include "tests/support/media.h"
#include "tests/support/sandbox.h"

namespace pelk {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The suite shares one short clip, made once in a temp folder by MakeTestClip and removed after
// the last test; each test writes its outputs to its own sandbox.
class RealConversionTest : public test::SandboxedTest {
 protected:
  static void SetUpTestSuite() {
    folder_ = test::MakeTempFolder("pelk-convert-src-");
    source_ = folder_ / "source clip.mp4";
    ASSERT_TRUE(test::MakeTestClip(source_));
  }
  static void TearDownTestSuite() { fs::remove_all(folder_); }

  // ffprobe reads the file and finds a stream of the wanted kind.
  static bool Playable(const fs::path& file, const char* streamKind) {
    platform::TChildProcess probe;
    platform::TSpawnOptions options;
    // Errors only, and one codec_type value per stream with no prefix, so the check below is a
    // plain substring search for "audio" or "video".
    options.Argv = {"ffprobe", "-v", "error", "-show_entries", "stream=codec_type", "-of", "csv=p=0",
                    file.string()};
    options.OutputMode = platform::TSpawnOptions::Output::Pipes;
    std::string out;
    if (!probe.Start(options)) return false;
    // Polls in one-second slices, appending every chunk, until ReadOutput returns false; only then
    // is the exit code read.
    while (probe.ReadOutput([&](auto, std::string_view b) { out.append(b); }, 1s)) {
    }
    return probe.ExitCode() == 0 && out.find(streamKind) != std::string::npos;
  }

  static inline fs::path folder_;
  static inline fs::path source_;
};

TEST_F(RealConversionTest, EveryShippedFormatMakesAPlayableFile) {
  TVideoSettings catalogue;
  catalogue.LoadFromString(test::ReadFile(std::string(PELK_SOURCE_DIR) + "/data/Converter.xml"));
  // At least eleven formats must load, so a catalogue that fails to parse cannot pass with an
  // empty loop.
  ASSERT_GE(catalogue.Count(), 11u);
  for (const auto& format : catalogue.Formats) {
    SCOPED_TRACE(format.Name);
    TVideoConverter c;
    c.SourceFile = source_.string();
    c.SetOutputFolder(sandbox().string());
    c.Title = format.Name;
    c.Extension = format.Extension;
    // Each of the format's chosen options is handed to the converter as it stands.
    for (const auto& item : ChosenItems(format)) c.AddArg(item);
    const bool ok = c.Encode();
    ASSERT_TRUE(ok) << c.LastOutputLine();
    // A format counts as audio only when its first chosen option starts with -vn. A .gif output is
    // never treated as audio only, so it is always probed for a video stream.
    const bool audioOnly = format.Extension != ".gif" && ChosenItems(format).front().Value.find("-vn") == 0;
    EXPECT_TRUE(Playable(c.OutputFile, audioOnly ? "audio" : "video")) << c.OutputFile;
  }
}

TEST_F(RealConversionTest, ProgressReachesTheMainThreadWithTheInputsDuration) {
  PlainDispatcher dispatcher;
  // With a dispatcher given, progress callbacks must run on the dispatcher's thread even though
  // Encode runs on the job thread.
  TVideoConverter c(&dispatcher);
  c.SourceFile = source_.string();
  c.SetOutputFolder(sandbox().string());
  c.Title = "with progress";
  c.Extension = ".mkv";
  c.AddArg({"", "-c copy"});
  std::vector<std::pair<std::int32_t, std::int32_t>> progress;
  bool offMain = false;
  c.OnProgress = [&](TVideoConverter&, std::int32_t p, std::int32_t d) {
    progress.push_back({p, d});
    offMain |= !dispatcher.IsMainThread();
  };
  std::atomic<int> result{-1};
  // Encode blocks, so it runs on its own thread while this thread pumps the dispatcher. The result
  // stays -1 until Encode ends, then becomes 1 or 0.
  std::thread job([&] { result = c.Encode() ? 1 : 0; });
  EXPECT_TRUE(dispatcher.RunUntil([&] { return result >= 0; }, 60s));
  job.join();
  ASSERT_EQ(1, result) << c.LastOutputLine();
  ASSERT_FALSE(progress.empty());
  EXPECT_FALSE(offMain);
  // The clip lasts one second, so the duration is 1000 ms and the last position must land within
  // 100 ms of it.
  EXPECT_EQ(1000, progress.back().second);
  EXPECT_NEAR(1000, progress.back().first, 100);
}

// A failing run leaves nothing in the output folder, and the tool's own error
// line is the reason.
TEST_F(RealConversionTest, AFailingRunLeavesNoOutputAndItsErrorLine) {
  const fs::path corrupt = sandbox() / "corrupt.mp4";
  // The clip's first 3000 bytes make a truncated file that the tool rejects as invalid data.
  test::WriteFile(corrupt, test::ReadFile(source_).substr(0, 3000));
  struct Case {
    const char* name;
    fs::path input;
    const char* option;
    const char* lineHas;
  };
  const Case cases[] = {
      {"missing input", sandbox() / "missing.mp4", "-c copy", "No such file or directory"},
      {"corrupt input", corrupt, "-c copy", "Invalid data found"},
      {"bad argument", source_, "-c:v no-such-encoder", "no-such-encoder"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path out = sandbox() / "out";
    TVideoConverter conv;
    conv.SourceFile = c.input.string();
    conv.SetOutputFolder(out.string());
    conv.Title = "x";
    conv.Extension = ".mkv";
    conv.AddArg({"", c.option});
    EXPECT_FALSE(conv.Encode());
    EXPECT_NE(std::string::npos, conv.LastOutputLine().find(c.lineHas)) << conv.LastOutputLine();
    // Every case shares the same out folder, so it must still be empty after each failure.
    EXPECT_TRUE(fs::is_empty(out));
  }
  TVideoConverter v;
  // rfind at position 0 is a prefix test: the version text must begin with "ffmpeg version".
  EXPECT_EQ(0u, v.GetFFMPEGVersion().rfind("ffmpeg version", 0));
}

}  // namespace
}  // namespace pelk
