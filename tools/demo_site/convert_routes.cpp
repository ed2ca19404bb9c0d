/*
 * Serves a short HLS stream for the demo site. The first request to either clip route makes
 * HlsFolder run ffmpeg once, which writes a playlist and numbered segments into a per-process
 * temporary folder; later requests read those files from disk through ServeFile. The two other
 * playlists are fixed strings and need no ffmpeg. The folder is created lazily and removed when
 * the function-local static is destroyed at exit.
 */
#include "tools/demo_site/convert_routes.h"

#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>

#include <unistd.h>

#include <httplib.h>

#include "core/platform/process.h"

namespace pelk::demo {
namespace {

namespace fs = std::filesystem;

// The generated stream lives in one private folder per process, removed at exit.
class HlsFolder {
 public:
  ~HlsFolder() {
    std::error_code ec;
    if (!folder_.empty()) fs::remove_all(folder_, ec);
  }

  // Empty when ffmpeg could not make the stream.
  fs::path Get() {
    // The lock holds concurrent first requests until the single ffmpeg run ends, so the stream is
    // made once and no request reads segments still being written.
    std::lock_guard lock(mutex_);
    // made_ is set before the run, so a failed run is never retried; every later call returns the
    // empty path.
    if (made_) return ok_ ? folder_ : fs::path();
    made_ = true;
    std::error_code ec;
    // The process id keeps two demo sites on one machine from sharing or removing each other's
    // folder.
    folder_ = fs::temp_directory_path(ec) / ("pelk-demo-hls-" + std::to_string(::getpid()));
    fs::create_directories(folder_, ec);
    const std::vector<std::string> argv{
        "ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i", "testsrc=duration=2:size=160x120:rate=10",
        "-f", "lavfi", "-i", "sine=duration=2", "-c:v", "libx264", "-preset", "ultrafast", "-g", "10",
        "-c:a", "aac", "-f", "hls", "-hls_time", "1", "-hls_list_size", "0", "-hls_segment_filename",
        (folder_ / "clip%d.ts").string(), (folder_ / "clip.m3u8").string()};
    // ok_ is true only when RunAndWait returns 0.
    ok_ = platform::RunAndWait(argv, std::chrono::seconds(60)) == 0;
    return ok_ ? folder_ : fs::path();
  }

 private:
  std::mutex mutex_;
  fs::path folder_;
  bool made_ = false;
  bool ok_ = false;
};

HlsFolder& Hls() {
  static HlsFolder folder;
  return folder;
}

void ServeFile(const fs::path& file, const char* type, httplib::Response& res) {
  std::error_code ec;
  if (!fs::is_regular_file(file, ec)) {
    res.status = 404;
    return;
  }
  std::string body;
  body.resize(static_cast<std::size_t>(fs::file_size(file, ec)));
  std::FILE* f = std::fopen(file.c_str(), "rb");
  if (!f) {
    res.status = 500;
    return;
  }
  // The body is trimmed to the bytes actually read, so a short read does not send trailing zero
  // bytes.
  const auto n = std::fread(body.data(), 1, body.size(), f);
  std::fclose(f);
  body.resize(n);
  res.set_content(body, type);
}

constexpr const char* kPlaylistType = "application/vnd.apple.mpegurl";

}  // namespace

void InstallConvertRoutes(httplib::Server& server) {
  server.Get("/hls/clip.m3u8", [](const httplib::Request&, httplib::Response& res) {
    // An empty folder means ffmpeg failed, answered 503 so it differs from a 404 for a missing
    // segment.
    const fs::path folder = Hls().Get();
    if (folder.empty()) {
      res.status = 503;
      return;
    }
    ServeFile(folder / "clip.m3u8", kPlaylistType, res);
  });
  // The group admits only "clip", digits and ".ts", so the name joined to the folder cannot reach
  // outside it.
  server.Get(R"(/hls/(clip\d+\.ts))", [](const httplib::Request& req, httplib::Response& res) {
    const fs::path folder = Hls().Get();
    if (folder.empty()) {
      res.status = 503;
      return;
    }
    ServeFile(folder / req.matches[1].str(), "video/mp2t", res);
  });
  server.Get("/hls/broken.m3u8", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:1\n#EXTINF:1.0,\nmissing0.ts\n#EXT-X-ENDLIST\n",
                    kPlaylistType);
  });
  server.Get("/hls/local.m3u8", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(
        "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:1\n#EXTINF:1.0,\nfile:///etc/hostname\n#EXT-X-ENDLIST\n",
        kPlaylistType);
  });
}

}  // namespace pelk::demo
