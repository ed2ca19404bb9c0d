/*
 * Tests the stream-capture downloader. It checks how addresses map to converter inputs and file
 * extensions, and which URLs the downloader factory gives to capture, to HTTP or to nothing. It
 * then runs real ffmpeg captures of a local file, of HLS from the demo site, and of a UDP address
 * nobody sends to. RealCaptureTest::Run sets the URL, target and callbacks on a TFFMPEGDownload,
 * collects what they report into an Outcome, and blocks in Download. One download object is reused
 * across runs within a test.
 */
#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "convert/capture.h"
#include "core/file_utils.h"
#include "core/platform/process.h"
#include "core/url.h"
#include "tests/support/http_peers.h"
#include "tests/support/http_test_server.h"
#include "tests/support/media.h"
#include "tests/support/sandbox.h"
#include "tools/demo_site/demo_site.h"

namespace pelk {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(Capture, AddressesAndExtensions) {
  struct Case {
    const char* url;
    const char* normalized;
    const char* extension;
  };
  const Case cases[] = {
      {"mms://host/clip", "mmsh://host/clip", ".wmv"},
      {"MMSU://host/clip", "mmsh://host/clip", ".wmv"},
      {"mms://host/clip.asf", "mmsh://host/clip.asf", ".asf"},
      {"rtsp://host/live", "rtsp://host/live", ".rm"},
      {"rtmp://host/app/stream", "rtmp://host/app/stream", ".flv"},
      {"udp://127.0.0.1:1234", "udp://127.0.0.1:1234", ""},
      {"file:///v/a.flv", "/v/a.flv", ".flv"},
      {"file://server/a.mp4", "file:server/a.mp4", ".mp4"},
      {"https://h/live/index.m3u8?token=1", "https://h/live/index.m3u8?token=1", ".ts"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(c.normalized, ConverterInput(c.url));
    EXPECT_EQ(c.extension, GetCaptureExtension(c.url));
  }
}

TEST(Capture, TheFactoryServesEveryProtocolOnceRegistered) {
  // Registration has to come before the lookups; after it, an HTTP address to an mp4 stays with
  // the HTTP downloader, while any m3u8 is captured.
  RegisterCaptureDownloaders("ffmpeg");
  struct Case {
    const char* url;
    int kind;  // 0 none, 1 HTTP, 2 capture
  };
  const Case cases[] = {
      {"http://h/a.mp4", 1}, {"https://h/a.m3u8", 2}, {"http://h/a.m3u8?x=1", 2}, {"rtsp://h/a", 2},
      {"mms://h/a", 2},      {"rtmpe://h/a", 2},      {"tcp://h:1/a", 2},         {"udp://h:1", 2},
      {"file:///a.mp4", 2},  {"pipe:0", 0},           {"gopher://h/", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    const auto d = GetDownloaderInstanceForURL(c.url);
    EXPECT_EQ(c.kind, !d ? 0 : d->IsStreamCapture() ? 2 : 1);
  }
  // Once the maker is cleared, even a capture protocol gets no downloader.
  SetDownloaderMaker(nullptr);
  EXPECT_EQ(nullptr, GetDownloaderInstanceForURL("rtsp://h/a"));
}

// Captures with the real ffmpeg on tiny inputs.
class RealCaptureTest : public test::SandboxedTest {
 protected:
  struct Outcome {
    bool ok = false;
    int done = 0;
    std::vector<int> kinds;
    std::string message;
    int lastPercent = -1;
  };

  Outcome Run(TFFMPEGDownload& d, const std::string& url, const fs::path& target) {
    Outcome o;
    d.SetURL(url);
    d.SetFileName(target.string());
    // Counts finished files; a complete capture reports exactly one.
    d.SetOnFileDone([&](TDownloader&, const std::string&, std::int64_t) { ++o.done; });
    d.SetOnProgress([&](TDownloader&, const TDownloadProgress& p) { o.lastPercent = p.Percent; });
    // Keeps every error kind in order, but only the last message.
    d.OnError = [&](TDownloader&, TDownloaderErrorKind kind, std::int32_t, const std::string& m) {
      o.kinds.push_back(kind);
      o.message = m;
    };
    o.ok = d.Download(true);
    return o;
  }

  static bool Playable(const fs::path& file) {
    // The file counts as playable when ffprobe exits with 0 within 30 seconds.
    return platform::RunAndWait({"ffprobe", "-v", "error", file.string()}, 30s) == 0;
  }

  fs::path MakeClip() {
    const fs::path clip = sandbox() / "clip.mp4";
    EXPECT_TRUE(test::MakeTestClip(clip, false));
    return clip;
  }
};

TEST_F(RealCaptureTest, CapturesALocalFileTheUserGave) {
  const fs::path clip = MakeClip();
  const fs::path target = sandbox() / "captured.flv";
  // A file already at the target shows that a refused or failed capture leaves it untouched.
  test::WriteFile(target, "an earlier try");  // replaced, but only by a complete capture
  TFFMPEGDownload d;
  const std::string url = "file://" + clip.string();

  const Outcome refused = Run(d, url, target);
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(std::vector<int>{dekCaptureFailed}, refused.kinds);
  EXPECT_TRUE(test::ReadFile(target) == "an earlier try");

  d.SetAllowLocalFiles(true);
  const Outcome o = Run(d, url, target);
  ASSERT_TRUE(o.ok) << o.message;
  EXPECT_EQ(1, o.done);
  EXPECT_TRUE(o.kinds.empty());
  EXPECT_TRUE(Playable(target));
  // Only the target is left: the temporary name was moved onto it.
  EXPECT_EQ((std::vector<std::string>{"captured.flv", "clip.mp4"}), ListFiles(sandbox().string()));
}

TEST_F(RealCaptureTest, CapturesHlsFromTheDemoSite) {
  demo::TDemoSite site({});
  TError error;
  ASSERT_TRUE(site.Start(&error)) << error.Message;
  TFFMPEGDownload d;
  const fs::path target = sandbox() / "stream.mp4";
  const Outcome o = Run(d, site.BaseURL() + "/hls/clip.m3u8", target);
  ASSERT_TRUE(o.ok) << o.message;
  EXPECT_EQ(1, o.done);
  EXPECT_TRUE(Playable(target));

  // Both bad playlists must fail as captures and leave no target file behind.
  for (const char* path : {"/hls/broken.m3u8", "/hls/local.m3u8"}) {
    SCOPED_TRACE(path);
    const fs::path failed = sandbox() / "failed.ts";
    const Outcome f = Run(d, site.BaseURL() + path, failed);
    EXPECT_FALSE(f.ok);
    EXPECT_EQ(std::vector<int>{dekCaptureFailed}, f.kinds);
    EXPECT_FALSE(f.message.empty());
    EXPECT_FALSE(fs::exists(failed));
  }
}

TEST_F(RealCaptureTest, ACancelledCaptureIsCancelledNotFailed) {
  // A UDP port nobody sends to: the tool waits for data until it is killed.
  const int port = test::FreeLoopbackPort();
  TFFMPEGDownload d;
  const fs::path target = sandbox() / "never.ts";
  Outcome o;
  std::thread job([&] { o = Run(d, "udp://127.0.0.1:" + std::to_string(port), target); });
  // The probe is already the tool: a cancel must reach it too.
  std::this_thread::sleep_for(300ms);
  d.Cancel();
  job.join();
  EXPECT_FALSE(o.ok);
  EXPECT_EQ(std::vector<int>{dekCancelled}, o.kinds);
  EXPECT_EQ(0, o.done);
  // A cancelled capture leaves no file at all, neither the target nor a temporary one.
  EXPECT_EQ(std::vector<std::string>{}, ListFiles(sandbox().string()));

  // The unit of work's stop token cancels the same way, also before the start.
  d.Reset();
  std::stop_source unit;
  // The stop is requested before Run, so Download must see it up front and report a cancellation
  // rather than a failure.
  unit.request_stop();
  d.SetStopToken(unit.get_token());
  const Outcome stopped = Run(d, "udp://127.0.0.1:" + std::to_string(port), target);
  EXPECT_FALSE(stopped.ok);
  EXPECT_EQ(std::vector<int>{dekCancelled}, stopped.kinds);
}

}  // namespace
}  // namespace pelk
