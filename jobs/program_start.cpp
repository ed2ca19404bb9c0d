/*
 * Runs the program's start in a fixed order. Running settings are copied with the debug and
 * testing flags and optionally published, and the data key and branding are configured, either
 * failure ending the start. The language named in the settings is loaded, falling back to the
 * built-in English texts. Stored settings are then loaded over the defaults and published again.
 * The service definitions and the conversion catalogue load last, each as Skip, Try or Require,
 * and Keep decides whether a failure ends the start or is stored in TProgramStart.
 */
#include "jobs/program_start.h"

#include <system_error>

#include <fmt/format.h>

#include "core/branding.h"
#include "core/container.h"
#include "core/language.h"
#include "core/settings_store.h"

namespace pelk {
namespace {

namespace fs = std::filesystem;

// File names looked up in the program folder, and the language name recorded when the built-in
// texts are used.
constexpr std::string_view kShippedServicesName = "Services.zip.enc";
constexpr std::string_view kCatalogueName = "Converter.zip.enc";
constexpr std::string_view kEnglish = "English";

// A failure of the start's own files is a file failure unless its maker said more.
TError AsFileError(TError error) {
  // A kind set by the failing call is kept; only an unset kind becomes File.
  if (error.Kind == TErrorKind::None) error.Kind = TErrorKind::File;
  return error;
}

// Require: the failure ends the start. Try: it is kept and the start goes on.
bool Keep(TStartPart part, TError error, TError& kept, TError& result) {
  // Returns false only for a Require failure, which the caller then returns as is; an unset error
  // leaves both outputs untouched.
  if (!error.IsSet()) return true;
  if (part == TStartPart::Require) {
    result = std::move(error);
    return false;
  }
  kept = std::move(error);
  return true;
}

}  // namespace

TError LoadServiceDefinitions(const fs::path& programFolder, fs::path* fileRead) {
  std::error_code ec;
  fs::path file = ServicesFilePath();
  // The data folder's file is preferred; the shipped copy is used when that path is empty or
  // absent, or when checking it fails (ec makes exists return false).
  if (file.empty() || !fs::exists(file, ec)) file = programFolder / kShippedServicesName;
  // Reported even when the file turns out to be missing.
  if (fileRead) *fileRead = file;
  if (!fs::exists(file, ec)) {
    // Every link, a direct one too, goes through a definition (the shipped
    // set ends with one that takes any address as the file itself).
    return TError(ENOENT, TErrorKind::File, "no service definitions: " + file.string() + " is missing");
  }
  TError failure;
  if (!InitializeRCWebsites(file, true, &failure)) return AsFileError(std::move(failure));
  // The file loaded, but no current set resulted.
  if (!RCWebsites())
    return TError(0, TErrorKind::File, "the service definitions in " + file.string() + " are empty");
  return {};
}

TError LoadConversionCatalogue(const fs::path& programFolder, TVideoSettings& catalogue) {
  try {
    // catalogue is assigned only when loading succeeds; any std::exception becomes a File error
    // naming the catalogue's path.
    catalogue = LoadConverterSettings(programFolder);
    return {};
  } catch (const std::exception& e) {
    return TError(0, TErrorKind::File,
                  fmt::format("cannot read the conversion catalogue {}: {}", (programFolder / kCatalogueName).string(),
                              e.what()));
  }
}

TError StartProgram(const TProgramStartOptions& options, TProgramStart* loaded) {
  TProgramStart local;
  // With no output given, results go to a local and only the error reaches the caller.
  TProgramStart& out = loaded ? *loaded : local;
  const auto trace = [&](const std::string& line) {
    if (options.Trace) options.Trace(line);
  };

  // The flags are applied before branding, so a published copy affects the start itself.
  TRunningSettings running = *GetRunningSettings();
  running.DebugMode = options.Debug;
  running.TestingMode = options.Testing;
  if (options.PublishSettings) PublishRunningSettings(running);

  TError failure;
  if (!ConfigureDataKey(options.ProgramFolder, failure)) return AsFileError(std::move(failure));
  TBrandingRoots roots;
  roots.ProgramFolder = options.ProgramFolder;
  roots.DataRoot = options.Roots.DataHome;
  roots.DebugMode = options.Debug;
  if (!InitializeBranding(roots, failure)) return AsFileError(std::move(failure));
  trace(fmt::format("{} {}, program folder {}", OEMCompany(), OEMProduct(), options.ProgramFolder.string()));

  const TSettingsStore store(options.Roots.ConfigHome, SettingsKeyPath());
  SetLanguageFolder(options.ProgramFolder / "Lang/");
  out.Language = LoadLanguageSetting(store);
  // On failure, Language records "English" so it names the texts actually in use.
  if (!LoadLanguage(out.Language)) {
    trace(fmt::format("language \"{}\" not found in {}; using the built-in English texts", out.Language,
                      GetLanguageFolder().string()));
    LoadLanguageFromResource("ENGLISHLANG", kEnglish);
    out.Language = kEnglish;
  }

  const TSettingsDefaults defaults = DefaultFolders(options.Roots, TProductName{OEMCompany(), OEMProduct()});
  LoadSettings(store, defaults, running, out.Window, &out.SettingsNotices);
  CheckSettingsFolders(running, defaults);
  // LoadSettings overwrites running, so the command-line flags are reapplied over the stored
  // values.
  running.DebugMode = options.Debug;
  running.TestingMode = options.Testing;
  out.Settings = running;
  if (options.PublishSettings) PublishRunningSettings(running);

  TError result;
  if (options.Definitions != TStartPart::Skip) {
    TError error = LoadServiceDefinitions(options.ProgramFolder, &out.DefinitionsFile);
    // DefinitionsFile is set even on failure, but Definitions only on success.
    if (!error.IsSet()) out.Definitions = RCWebsites();
    // A Require failure here returns before the catalogue is tried.
    if (!Keep(options.Definitions, std::move(error), out.DefinitionsError, result)) return result;
  }
  if (options.ConversionCatalogue != TStartPart::Skip) {
    TVideoSettings catalogue;
    TError error = LoadConversionCatalogue(options.ProgramFolder, catalogue);
    if (!error.IsSet()) out.Catalogue = std::move(catalogue);
    if (!Keep(options.ConversionCatalogue, std::move(error), out.CatalogueError, result)) return result;
  }
  // Failures kept under Try never make the returned error set.
  return {};
}

}  // namespace pelk
