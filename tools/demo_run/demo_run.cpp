#include "tools/demo_run/demo_run.h"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <system_error>

#include <fmt/format.h>

#include "cli/resolve.h"
#include "convert/video_converter.h"
#include "convert/video_settings.h"
#include "core/file_utils.h"
#include "core/language.h"
#include "core/platform/process.h"
#include "jobs/job_record.h"

namespace pelk::demo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The demo website as a child process on a free loopback port; it goes when
// this owner does.
class TDemoSiteProcess {
 public:
  bool Start(const fs::path& program, const fs::path& root, TError& error) {
    platform::TSpawnOptions options;
    // Its standard input is empty from the start: it must not take that for
    // the end of its owner.
    options.Argv = {program.string(), "--root", root.string(), "--port", "0", "--ignore-stdin"};
    options.OutputMode = platform::TSpawnOptions::Output::Pipes;
    options.MergeStdErr = true;
    if (!child_.Start(options, &error)) return false;
    std::string said;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
      const bool more = child_.ReadOutput([&](auto, std::string_view bytes) { said.append(bytes); }, 100ms);
      if (const auto at = said.find("listening on "); at != std::string::npos) {
        const auto end = said.find('\n', at);
        if (end != std::string::npos) {
          base_ = said.substr(at + 13, end - at - 13);
          return true;
        }
      }
      if (!more) break;
    }
    error.Set(0, TErrorKind::Internal, said.empty() ? program.string() + " said nothing" : said);
    return false;
  }
  const std::string& BaseURL() const { return base_; }

 private:
  platform::TChildProcess child_;
  std::string base_;
};

// The catalogue's display name of the format with this extension.
std::string FormatByExtension(const TVideoSettings& catalogue, std::string_view extension) {
  for (const auto& format : catalogue.Formats)
    if (format.Extension == extension) return format.GetDisplayName();
  return {};
}

void WriteListedPage(const fs::path& page, const std::string& title, const std::string& media) {
  std::error_code ec;
  fs::create_directories(page.parent_path(), ec);
  std::ofstream(page) << fmt::format(
      "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>{0}</title>\n"
      "<meta property=\"og:title\" content=\"{0}\">\n<meta property=\"og:video\" content=\"{1}\">\n"
      "</head><body><video src=\"{1}\"></video></body></html>\n",
      title, media);
}

// The demo's clips: name, video test source, audio test source.
struct TDemoClip {
  std::string_view Name, Video, Audio;
};
constexpr TDemoClip kClips[] = {
    {"demo1", "testsrc=duration=3:size=320x240:rate=25", "sine=frequency=440:duration=3"},
    {"demo2", "smptebars=duration=3:size=320x240:rate=25", "sine=frequency=880:duration=3"},
    {"demo3", "mandelbrot=size=320x240:rate=25", "sine=frequency=220:duration=3"},
};

// Makes each missing clip; a clip is written under a temporary name and
// renamed, so an interrupted run never leaves half a file to be served.
bool MakeMedia(const fs::path& folder, const std::string& ffmpeg, std::ostream& out, std::ostream& err) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  for (const auto& clip : kClips) {
    const fs::path target = folder / (std::string(clip.Name) + ".mp4");
    if (fs::file_size(target, ec) > 0 && !ec) continue;
    const fs::path temp = folder / (std::string(clip.Name) + ".mp4.tmp");
    out << "Making the demo clip " << target.string() << '\n' << std::flush;
    TError why;
    const int code = platform::RunAndWait(
        {ffmpeg, "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", std::string(clip.Video), "-f", "lavfi", "-i",
         std::string(clip.Audio), "-t", "3", "-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p", "-c:a",
         "aac", "-b:a", "64k", "-movflags", "+faststart", "-f", "mp4", temp.string()},
        120s, &why);
    if (code != 0 || !fs::exists(temp, ec)) {
      fs::remove(temp, ec);
      err << "pelk-cli: the demo media cannot be made with " << ffmpeg << " ("
          << (why.IsSet() ? why.Message : fmt::format("exit code {}", code)) << ")\n";
      return false;
    }
    fs::rename(temp, target, ec);
    if (ec) {
      err << "pelk-cli: " << target.string() << ": " << ec.message() << '\n';
      return false;
    }
  }
  return true;
}

}  // namespace

int RunDemo(cli::TBatchRun run, const TDemoRunOptions& demo, std::ostream& out, std::ostream& err) {
  const fs::path& siteRoot = demo.SiteRoot;
  if (!demo.SiteSource.empty()) {
    std::error_code ec;
    fs::create_directories(siteRoot, ec);
    fs::copy(demo.SiteSource, siteRoot, fs::copy_options::recursive | fs::copy_options::overwrite_existing, ec);
    if (ec) {
      err << "pelk-cli: the demo website's files " << demo.SiteSource.string() << " cannot be copied to "
          << siteRoot.string() << ": " << ec.message() << '\n';
      return 2;
    }
  }
  const std::string ffmpeg = FindConverterTool(run.Settings.ConverterPath);
  if (!MakeMedia(siteRoot / "media", ffmpeg, out, err)) return 2;
  TDemoSiteProcess site;
  if (TError why; !site.Start(demo.SiteProgram, siteRoot, why)) {
    err << "pelk-cli: the demo website did not start: " << why.Message << '\n';
    return 2;
  }
  const std::string base = site.BaseURL();
  out << "The demo website serves " << siteRoot.string() << " at " << base << '\n';
  const std::string unknown = GetLangString(kUnknownKey);
  const auto job = [&](const std::string& path, std::string_view extension = {}) {
    TJobFields fields = NewReceivedLinkJob(base + path, unknown, false);
    if (!extension.empty() && run.Catalogue) fields.Format = FormatByExtension(*run.Catalogue, extension);
    run.Jobs.push_back(std::move(fields));
  };
  job("/pelk-demo/binary/clip.bin");     // a direct link
  job("/watch/demo1.html");              // the generic page kinds
  job("/watch/demo2.html");
  job("/watch/demo3.html");
  job("/pelk-demo/private/clip1.html");  // a definition with a login
  job("/pelk-demo/script/clip.html");    // a definition with a script call
  // A listing page becomes the videos it lists, as the add dialog expands it.
  const cli::TResolvedLink listing = cli::ResolveLink(base + "/pelk-demo/list/1.html", cli::TResolveOptions{});
  if (listing.ListingLinks.empty()) job("/pelk-demo/list/1.html");  // its error shows in the summary
  int media = 0;
  for (const auto& [link, title] : listing.ListingLinks) {
    run.Jobs.push_back(NewExpandedReceivedLinkJob(link, title, unknown, false));
    // The listing names pages of its own; a tree without them gets small
    // pages of the demo's media, so the listed videos download.
    const fs::path page = siteRoot / fs::path(link.substr(std::min(link.size(), base.size() + 1)));
    if (std::error_code ec; !fs::exists(page, ec) && page.filename() != ".." && link.starts_with(base + "/watch/"))
      WriteListedPage(page, title, fmt::format("/media/demo{}.mp4", media++ % 3 + 1));
  }
  run.ExpectedFailure = base + "/pelk-demo/binary/missing.bin";
  job("/pelk-demo/binary/missing.bin");
  run.AnswerLogins = true;
  run.Login = {true, demo.LoginUser, demo.LoginPassword};
  int code = cli::RunBatch(run, out, err);
  // Conversion is a switch of the whole batch, as in the window: the
  // conversions are a second batch.
  run.Jobs.clear();
  run.ExpectedFailure.clear();
  out << "\nConverting to MP3 and WebM\n";
  job("/media/demo1.mp4", ".mp3");
  job("/media/demo2.mp4", ".webm");
  code = std::max(code, cli::RunBatch(run, out, err));
  out << "\nThe results:\n";
  std::error_code ec;
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(run.Settings.OutputDir, ec)) files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  for (const auto& file : files) out << fmt::format("  {:>10}  {}\n", FormatFileSize(static_cast<std::int64_t>(fs::file_size(file, ec))), file.filename().string());
  out << (code == 0 ? "The demo ran green" : "The demo did not run green") << "; the results are in "
      << run.Settings.OutputDir << '\n';
  return code;
}

}  // namespace pelk::demo
