/*
 * Captures streams (HLS playlists, MMS, RTSP, RTMP and the like) with an external converter tool,
 * copying the audio and video without re-encoding. SetURL works out the container extension, the
 * HLS and local-file flags and the tool's input. Capture runs the driver, which writes a temporary
 * file beside the target, picks the container from the extension and renames the result onto the
 * target. RegisterCaptureDownloaders installs a maker that returns this downloader only for
 * addresses or protocols the converter reads.
 */
#include "convert/capture.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <utility>

#include "convert/conversion_temp.h"
#include "core/ascii.h"
#include "core/file_utils.h"
#include "core/url.h"

namespace pelk {
namespace {

namespace fs = std::filesystem;

// The containers a capture may be written in, by extension. Anything else is
// written as Matroska, which holds whatever codecs the stream carries.
constexpr std::pair<std::string_view, std::string_view> kMuxers[] = {
    {".asf", "asf"},   {".wmv", "asf"},       {".wma", "asf"},  {".rm", "rm"},     {".flv", "flv"},
    {".mp4", "mp4"},   {".m4v", "mp4"},       {".mov", "mov"},  {".mkv", "matroska"}, {".webm", "webm"},
    {".ts", "mpegts"}, {".avi", "avi"},       {".mp3", "mp3"},  {".ogg", "ogg"},   {".wav", "wav"},
    {".mpg", "mpeg"},  {".3gp", "3gp"},       {".aac", "adts"},
};

// Case-insensitive lookup in the table; an empty result means the extension is not a known
// container.
std::string_view MuxerFor(std::string_view extension) {
  for (const auto& [ext, muxer] : kMuxers)
    if (EqualsNoCase(ext, extension)) return muxer;
  return {};
}

// Drops the query and fragment: "a/list.m3u8?t=1" gives "a/list.m3u8".
std::string_view PathPart(std::string_view url) {
  const auto cut = url.find_first_of("?#");
  return cut == std::string_view::npos ? url : url.substr(0, cut);
}

}  // namespace

bool IsHLSAddress(std::string_view url) {
  const auto protocol = GetURLProtocol(url);
  if (protocol != upHTTP && protocol != upHTTPS) return false;
  const std::string_view path = PathPart(url);
  // Compared without case, so ".M3U8" also marks a playlist.
  return path.size() >= 5 && EqualsNoCase(path.substr(path.size() - 5), ".m3u8");
}

std::string GetCaptureExtension(std::string_view url) {
  if (IsHLSAddress(url)) return ".ts";
  // Only a dot four characters from the end counts, so "clip.wmv" gives ".wmv" but a
  // five-character ".webm" falls through to the protocol check.
  if (url.size() >= 4 && url[url.size() - 4] == '.') return std::string(url.substr(url.size() - 4));
  switch (GetURLProtocol(url)) {
    case upMMS: return ".wmv";
    case upRTSP: return ".rm";
    case upRTMP: return ".flv";
    default: return {};
  }
}

// The argument is ignored; the folder is always the target file's parent.
void TFFMPEGVideoDownloader::SetOutputFolder(const std::string&) {
  outputFolder_ = fs::path(TargetFile).parent_path().string();
}

std::string TFFMPEGVideoDownloader::GetTempFileName() {
  SetOutputFolder({});
  // A name without a usable extension gets Matroska, named as such.
  if (MuxerFor(CaptureExtension).empty()) CaptureExtension = ".mkv";
  Extension = CaptureExtension;
  // Of our own form beside the target, so a killed run's leftover is cleaned
  // with the other leftovers of the temporary folder.
  const fs::path target(TargetFile);
  // The temporary name is built from the target's folder and stem with the capture extension.
  return ReserveConversionTemp((target.parent_path() / target.stem()).string(), CaptureExtension);
}

bool TFFMPEGVideoDownloader::DeliverOutput() {
  std::error_code ec;
  // On failure the error text becomes the last output line, which Capture reports as the capture
  // error.
  fs::rename(TempOutputFile, TargetFile, ec);
  if (ec) {
    SetLastOutputLine("cannot move " + TempOutputFile + " to " + TargetFile + ": " + ec.message());
    return false;
  }
  OutputFile = TargetFile;
  return true;
}

std::vector<std::string> TFFMPEGVideoDownloader::InputOptions() const {
  // A playlist from a web page must not point the tool at the local disk or
  // at protocols nobody asked for.
  if (HLS) return {"-protocol_whitelist", "http,https,tls,tcp,crypto"};
  if (LocalFile) return {"-protocol_whitelist", "file"};
  return {};
}

std::vector<std::string> TFFMPEGVideoDownloader::OutputOptions() const {
  const std::string_view muxer = MuxerFor(CaptureExtension);
  return {"-f", std::string(muxer.empty() ? "matroska" : muxer)};
}

TFFMPEGDownload::TFFMPEGDownload(std::string toolPath) : driver_(nullptr, std::move(toolPath)) {
  // Streams are copied as they are, so capturing costs no re-encoding.
  driver_.AddArg({"", "-acodec copy"});
  driver_.AddArg({"", "-vcodec copy"});
  driver_.OnProgress = [this](TVideoConverter&, std::int32_t position, std::int32_t duration) {
    // With an unknown duration of zero no progress is sent; 30 of 120 seconds gives 25, rounded
    // half to even and held within 0 to 100.
    if (!onProgress_ || duration == 0) return;
    TDownloadProgress p;
    const auto percent = RoundHalfEven(static_cast<double>(position) / duration * 100);
    p.Percent = static_cast<std::uint8_t>(std::clamp<std::int64_t>(percent, 0, 100));
    onProgress_(*this, p);
  };
  driver_.OnFinished = [this](TVideoConverter&) {
    // Completion is reported with an empty name and a zero value.
    if (onFileDone_) onFileDone_(*this, {}, 0);
  };
}

void TFFMPEGDownload::SetURL(std::string_view url) {
  // The extension, HLS flag and local-file flag all come from the same link and must be set
  // together before Capture.
  const auto protocol = static_cast<std::uint8_t>(GetURLProtocol(url));
  driver_.SourceFile = ConverterInput(url);
  driver_.CaptureExtension = GetCaptureExtension(url);
  driver_.HLS = IsHLSAddress(url);
  driver_.LocalFile = protocol == upFile;
}

void TFFMPEGDownload::Cancel() {
  // Both the stop source and the running driver are stopped, so a cancel works whether or not the
  // tool has started.
  stop_.request_stop();
  driver_.Stop();
}

bool TFFMPEGDownload::Capture() {
  auto fail = [this](TDownloaderErrorKind kind, const std::string& message) {
    // A cancellation is reported without a message; other failures carry theirs.
    if (OnError) OnError(*this, kind, 0, kind == dekCancelled ? std::string() : message);
    return false;
  };
  // A local file is captured only when allowLocalFiles_ is set.
  if (driver_.LocalFile && !allowLocalFiles_)
    return fail(dekCaptureFailed, "local files are captured only from links the user gave");
  if (driver_.TargetFile.empty()) return fail(dekCaptureFailed, "no target file");
  // For the duration of the capture, a stop of the external token is passed on to this
  // downloader's own stop source.
  std::stop_callback unitStopped(external_, [this] { stop_.request_stop(); });
  if (driver_.Encode(stop_.get_token())) return true;
  // A stopped driver or a stop request is reported as a cancellation, not as a failed capture.
  if (driver_.WasStopped() || stop_.stop_requested()) return fail(dekCancelled, {});
  return fail(dekCaptureFailed, driver_.LastOutputLine());
}

bool TFFMPEGDownload::Download(bool) { return Capture(); }

bool TFFMPEGDownload::DownloadToStrings(std::vector<std::string>& lines, int) {
  lines.clear();
  if (!Capture()) return false;
  // The captured target is read back as text lines, with a trailing CR removed from each.
  std::ifstream in(driver_.TargetFile, std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return true;
}

bool IsCaptureProtocol(std::uint8_t protocol) { return ConverterReadsProtocol(static_cast<TURLProtocol>(protocol)); }

bool IsCaptureAddress(std::string_view url) {
  return ConverterReadsAddress(url) || IsHLSAddress(url);
}

void RegisterCaptureDownloaders(std::string toolSetting) {
  SetDownloaderMaker([tool = FindConverterTool(toolSetting)](std::uint8_t protocol,
                                                              std::string_view url) -> std::unique_ptr<TDownloader> {
    // With an address, the address decides; without one, only the protocol does; otherwise no
    // downloader is made, and null is returned.
    const bool capture = url.empty() ? IsCaptureProtocol(protocol) : IsCaptureAddress(url);
    return capture ? std::make_unique<TFFMPEGDownload>(tool) : nullptr;
  });
}

}  // namespace pelk
