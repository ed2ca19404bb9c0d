#pragma once
// The program's start, one for both front ends: the data key and the branding
// from "reg.enc" beside the program (which name the folders), the language the
// settings name (else the built-in English texts), the stored settings, and
// when asked the service definitions and the conversion catalogue.
//
// The two optional loads are also steps of their own, for a front end that
// needs them later than the rest (pelk-cli loads the definitions only after a
// "--update-definitions" run may have fetched them).
//
// Threads: main thread, before any worker starts. Publishes the branding, the
// language and, when asked, the settings and the definitions process-wide.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "convert/video_settings.h"
#include "core/error.h"
#include "core/file_utils.h"
#include "core/settings.h"
#include "core/settings_io.h"
#include "services/definitions.h"

namespace pelk {

enum class TStartPart : std::uint8_t {
  Skip,
  Try,      // a failure is kept in TProgramStart and the start goes on
  Require,  // a failure ends the start with it
};

struct TProgramStartOptions {
  // Where "reg.enc", "datakey.conf", "Lang/", the shipped definitions and the
  // conversion catalogue are.
  std::filesystem::path ProgramFolder;
  // The per-user roots, injected so tests never see the real home folder.
  TFolderRoots Roots;
  bool Debug = false;
  bool Testing = false;
  // Publish the settings process-wide: debug and testing mode first, so the
  // start itself runs with them, then the stored settings at the end.
  bool PublishSettings = false;
  TStartPart Definitions = TStartPart::Skip;
  TStartPart ConversionCatalogue = TStartPart::Skip;
  // The start's trace lines (the branding found, a language that is missing);
  // empty: none.
  std::function<void(const std::string& line)> Trace;
};

// What the start loaded.
struct TProgramStart {
  TRunningSettings Settings;  // the stored settings over the defaults, folders checked
  TMainWindowSettings Window;
  // What the user must be told of the stored settings (a damaged file kept
  // aside, a refused value); each front end shows every Text.
  std::vector<TSettingsNotice> SettingsNotices;
  std::string Language;       // the catalogue in use ("English" for the built-in one)
  std::shared_ptr<const TRCWebsites> Definitions;  // null unless loaded
  std::filesystem::path DefinitionsFile;
  TError DefinitionsError;  // with TStartPart::Try
  std::optional<TVideoSettings> Catalogue;
  TError CatalogueError;  // with TStartPart::Try
};

// Set when the program cannot run (no usable branding, a required part
// missing); the message is for the user, with the front end's prefix.
TError StartProgram(const TProgramStartOptions& options, TProgramStart* loaded = nullptr);

// The definitions: the data folder's file (kept current by the updater), else
// the copy shipped beside the program; installed as the current set. Needs the
// branding. `file` receives the file read.
TError LoadServiceDefinitions(const std::filesystem::path& programFolder, std::filesystem::path* file = nullptr);

// The conversion catalogue "Converter.zip.enc" beside the program.
TError LoadConversionCatalogue(const std::filesystem::path& programFolder, TVideoSettings& catalogue);

}  // namespace pelk
