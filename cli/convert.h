#pragma once
// pelk-cli's conversion catalogue: "--formats" lists it and "-f/--format NAME"
// picks the format every job of the run is converted to (the jobs themselves
// convert on the scheduler).
//
// Threads: the CLI's main thread.
#include <ostream>
#include <string>

#include "convert/video_settings.h"
#include "core/error.h"

namespace pelk::cli {

class TCliConverter {
 public:
  explicit TCliConverter(std::ostream& out) : out_(out) {}

  // The catalogue the program start read (jobs/program_start.h); a format
  // selected before is forgotten.
  void SetCatalogue(TVideoSettings catalogue);
  // "--formats": one line per format, its display name, the default marked.
  void ListFormats() const;
  // Picks the format by display name, name or extension ("mp3"), ignoring
  // ASCII case. An input error naming "--formats" when none matches.
  TError SelectFormat(const std::string& name);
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
