#pragma once
// pelk-cli's conversion and capture: "-f/--format NAME" converts each finished
// download with that catalogue entry, "--formats" lists the catalogue, and
// stream addresses (rtsp, mms, rtmp, tcp, udp, file, HLS playlists) are
// captured through the converter tool. Both show a bar fed by the tool's
// "time=" lines and the probed duration.
//
// Threads: called on the CLI's main thread; the tool runs from a worker
// thread while the main thread runs a plain dispatcher for the progress.
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>

#include "cli/progress.h"
#include "convert/video_settings.h"

namespace pelk::cli {

struct TConvertOutcome {
  bool ok = false;
  std::string error;  // for a failed conversion: the converter's last error line
  std::string path;   // the file made
};

class TCliConverter {
 public:
  TCliConverter(std::ostream& out, ProgressStyle style) : out_(out), style_(style) {}

  // Reads "Converter.zip.enc" from the program folder. False with a message.
  bool LoadCatalogue(const std::filesystem::path& programFolder, std::string& error);
  // "--formats": one line per format, its display name, the default marked.
  void ListFormats() const;
  // Picks the format by display name, name or extension ("mp3"), ignoring
  // ASCII case. False with a message naming "--formats".
  bool SelectFormat(const std::string& name, std::string& error);
  bool HasFormat() const { return format_ != nullptr; }
  // The selected format's display name (empty without one) and the catalogue
  // a batch job's format is chosen from.
  std::string FormatName() const { return format_ ? format_->GetDisplayName() : std::string(); }
  TVideoSettings& Catalogue() { return catalogue_; }

  // Converts `file` into `outDir`, named after the file. The file is deleted
  // only after a successful conversion.
  TConvertOutcome Convert(const std::filesystem::path& file, const std::filesystem::path& outDir);
  // Captures a stream address into `outDir`.
  TConvertOutcome Capture(const std::string& url, const std::filesystem::path& outDir);

 private:
  std::ostream& out_;
  ProgressStyle style_;
  TVideoSettings catalogue_;
  const TVideoFormat* format_ = nullptr;
};

}  // namespace pelk::cli
