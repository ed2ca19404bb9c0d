#pragma once
// The program's start-up and the process-wide pieces the windows share: the
// dispatcher, the shell, the power-off, the settings store, the report context.
//
// Threads: main thread only; made once after the QApplication.
#include <filesystem>
#include <memory>
#include <string>

#include "app/error_forms.h"
#include "app/qt_dispatcher.h"
#include "core/error.h"
#include "core/file_utils.h"
#include "jobs/program_start.h"

namespace pelk {
class TSettingsStore;
class TShell;
}  // namespace pelk

namespace pelk::app {

class TShutdown;

struct TStartOptions {
  bool Debug = false;    // "-debug"
  bool Testing = false;  // "-testing"
};
TStartOptions ParseStartOptions(int argc, char** argv);

// Module initialisation (jobs/program_start.h: data key, branding, language,
// settings), without the definitions and without Qt, so a second copy can
// hand over to the running one before it touches the window system. The
// definitions are loaded at the window's first idle.
TError InitializeModules(const std::filesystem::path& programFolder, const TFolderRoots& roots,
                         const TStartOptions& options, TProgramStart& started);

class TApplicationContext {
 public:
  TApplicationContext(std::filesystem::path programFolder, TFolderRoots roots, TStartOptions options);
  ~TApplicationContext();

  // The program start (jobs/program_start.h: data key, branding, language
  // falling back to the built-in English texts, settings, the definitions when
  // they can be read), then the theme the settings name and the shared styles.
  // Set with a message for the user when the program cannot run (no branding
  // data).
  TError Initialize();
  // The same after InitializeModules: only the window-side parts (the theme
  // and the shared styles).
  TError Initialize(TProgramStart started);

  TQtDispatcher& Dispatch() { return dispatcher_; }
  TShell& Shell() { return *shell_; }
  TShutdown& Shutdown() { return *shutdown_; }
  TSettingsStore& Store() { return *store_; }
  const std::filesystem::path& ProgramFolder() const { return programFolder_; }
  const TFolderRoots& Roots() const { return roots_; }
  const TStartOptions& Options() const { return options_; }
  TReportContext ReportContext();
  // What the start loaded; a failure to read the definitions is kept there.
  const TProgramStart& Started() const { return started_; }

 private:
  std::filesystem::path programFolder_;
  TFolderRoots roots_;
  TStartOptions options_;
  TQtDispatcher dispatcher_;
  std::unique_ptr<TShell> shell_;
  std::unique_ptr<TShutdown> shutdown_;
  std::unique_ptr<TSettingsStore> store_;
  TProgramStart started_;
};

}  // namespace pelk::app
