#pragma once
// pelk-cli's conversion catalogue: "--formats" lists it and "-f/--format NAME"
// picks the format every job of the run is converted to (the jobs themselves
// convert on the scheduler).
//
// Threads: the CLI's main thread.
#include <filesystem>
#include <ostream>
#include <string>

#include "convert/video_settings.h"

namespace pelk::cli {

class TCliConverter {
 public:
  explicit TCliConverter(std::ostream& out) : out_(out) {}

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


 private:
  std::ostream& out_;
  TVideoSettings catalogue_;
  const TVideoFormat* format_ = nullptr;
};

}  // namespace pelk::cli
