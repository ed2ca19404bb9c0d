/*
 * Reads the two start flags, turns them into the program start options and runs the start-up in
 * one of two ways. Initialize() runs the whole start with the definitions optional.
 * Initialize(TProgramStart) takes the result of InitializeModules and does only the window-side
 * steps: the settings store, the theme and the fonts. The context then owns the dispatcher, shell,
 * power-off and store that the windows reach through it. ReportContext hands out callbacks that
 * gather system details only when they are called.
 */
#include "app/application.h"

#include <string_view>

#include "app/about.h"
#include "app/auto_shutdown.h"
#include "app/report.h"
#include "app/styles.h"
#include "app/theme.h"
#include "core/ascii.h"
#include "core/branding.h"
#include "core/debug_log.h"
#include "core/settings.h"
#include "core/settings_store.h"
#include "core/shell.h"

namespace pelk::app {

// Starts at 1 to skip the program path; flags match in any letter case, and unknown or repeated
// arguments change nothing.
TStartOptions ParseStartOptions(int argc, char** argv) {
  TStartOptions options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (EqualsNoCase(arg, "-debug")) options.Debug = true;
    if (EqualsNoCase(arg, "-testing")) options.Testing = true;
  }
  return options;
}

TApplicationContext::TApplicationContext(std::filesystem::path programFolder, TFolderRoots roots, TStartOptions options)
    : programFolder_(std::move(programFolder)),
      roots_(std::move(roots)),
      options_(options),
      shell_(std::make_unique<TDesktopShell>()),
      shutdown_(std::make_unique<TLogindShutdown>()) {}

TApplicationContext::~TApplicationContext() { SetDebugSink(nullptr); }

namespace {

TProgramStartOptions DesktopStart(const std::filesystem::path& programFolder, const TFolderRoots& roots,
                                  const TStartOptions& options) {
  TProgramStartOptions start;
  start.ProgramFolder = programFolder;
  start.Roots = roots;
  start.Debug = options.Debug;
  start.Testing = options.Testing;
  start.PublishSettings = true;
  return start;
}

}  // namespace

TError InitializeModules(const std::filesystem::path& programFolder, const TFolderRoots& roots,
                         const TStartOptions& options, TProgramStart& started) {
  return StartProgram(DesktopStart(programFolder, roots, options), &started);
}

TError TApplicationContext::Initialize() {
  TProgramStartOptions start = DesktopStart(programFolder_, roots_, options_);
  // Only this path sets Try: a failure to read the definitions is kept in the start result instead
  // of failing start-up.
  start.Definitions = TStartPart::Try;
  TProgramStart started;
  // A failed start returns before the store and theme are made.
  if (TError error = StartProgram(start, &started); error.IsSet()) return error;
  return Initialize(std::move(started));
}

TError TApplicationContext::Initialize(TProgramStart started) {
  started_ = std::move(started);
  // Made here and not in the constructor, so until a start succeeds store_ is null, which
  // ReportContext checks.
  store_ = std::make_unique<TSettingsStore>(roots_.ConfigHome, SettingsKeyPath());

  // The theme file is set before LoadTheme reads the theme the window settings name.
  SetThemeFile(programFolder_ / "Themes.xml");
  SetCurrentTheme(LoadTheme(started_.Window.Theme));
  TRCStyles::Instance().ApplyFonts();
  return {};
}

TReportContext TApplicationContext::ReportContext() {
  TReportContext context;
  context.Dispatch = &dispatcher_;
  // An empty endpoint when no start has made the store yet.
  context.Endpoint = store_ ? ReportEndpoint(*store_) : std::string();
  // A copy of the folder, so the callback keeps no pointer to this context.
  const std::filesystem::path folder = programFolder_;
  context.SystemInfo = [folder] {
    TSystemInfoSources sources;
    sources.ProgramFolder = folder;
    sources.ConverterVersion = GetFFMPEGVersion();
    return GetSystemInfoText(sources);
  };
  context.OSVersion = [] { return GetWindowsVersionText(); };
  return context;
}

}  // namespace pelk::app
