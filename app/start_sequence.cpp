/*
 * Runs the window's start-up in two queued stages, driven by an event filter on the window. The
 * first Show event schedules RunFirstShown. It hands the own command line to the command queue and
 * checks that the data files exist. A missing file ends the program; otherwise RunFirstIdle is
 * scheduled. RunFirstIdle runs the optional steps and then opens the queue. The shown_ and idle_
 * flags make each stage run at most once, even if called directly or scheduled twice.
 */
#include "app/start_sequence.h"

#include <system_error>

#include <QApplication>
#include <QEvent>
#include <QTimer>
#include <QWidget>

#include "app/command_queue.h"
#include "core/debug_log.h"
#include "core/lang_format.h"
#include "core/language.h"
#include "jobs/program_start.h"
#include "services/definitions.h"

namespace pelk::app {
namespace {

constexpr const char* kIntegrityFallback =
    "Integrity check failed. Can't find the following files: %s. Please reinstall the application";

}  // namespace

// Also the order in which CheckIntegrity tests and logs them.
std::vector<std::string> RequiredDataFiles() { return {"Themes.xml", "Converter.zip.enc", "reg.enc"}; }

std::string CheckIntegrity(const std::filesystem::path& programFolder) {
  DebugLog("Check integrity...");
  std::string missing;
  for (const std::string& name : RequiredDataFiles()) {
    DebugLog(name + "...");
    std::error_code ec;
    // exists() with an error code returns false on failure, so an unreadable entry counts as
    // missing; e.g. Themes.xml and reg.enc absent gives "Themes.xml reg.enc ".
    if (!std::filesystem::exists(programFolder / name, ec)) missing += name + " ";
  }
  return missing;
}

TStartSequence::TStartSequence(std::filesystem::path programFolder, TReportContext report, TStartCommandQueue& queue,
                               std::vector<TStartCommand> ownCommands, QObject* parent)
    : QObject(parent),
      programFolder_(std::move(programFolder)),
      report_(std::move(report)),
      queue_(queue),
      own_(std::move(ownCommands)) {
  // The default step does nothing when RCWebsites() already holds definitions; a load failure is
  // only logged, and start-up goes on.
  steps_.LoadDefinitions = [this] {
    if (RCWebsites()) return;
    if (const TError error = LoadServiceDefinitions(programFolder_); error.IsSet())
      DebugLog("Service definitions not loaded: " + error.Message);
  };
}

void TStartSequence::Attach(QWidget* window) {
  window_ = window;
  window->installEventFilter(this);
}

bool TStartSequence::eventFilter(QObject* watched, QEvent* event) {
  // Several Show events before the queued call runs each schedule it; RunFirstShown's own flag
  // keeps the work to one run.
  if (watched == window_ && event->type() == QEvent::Show && !shown_) {
    // After the show has finished, so the error window has an owner to centre on.
    QTimer::singleShot(0, this, [this] { RunFirstShown(window_); });
  }
  return QObject::eventFilter(watched, event);
}

void TStartSequence::RunFirstShown(QWidget* window) {
  if (shown_) return;
  shown_ = true;
  // Submitted before SetReady, so the queue keeps these commands until the replay after the idle
  // steps.
  for (const TStartCommand& command : own_) queue_.Submit(command, "own command line");
  own_.clear();

  if (const std::string missing = CheckIntegrity(programFolder_); !missing.empty()) {
    std::string text = GetLangString("cSIntegrityCheckFailed");
    // The untranslated text stands in when the language has no such string; LangFormat fills its
    // %s with the missing names.
    if (text.empty()) text = kIntegrityFallback;
    TRCShowErrorForm form(window, report_);
    // No report can be sent from this error window.
    form.SetReportAllowed(false);
    form.SetErrorText(LangFormat(text, missing));
    form.exec();
    // Runs only after the modal window closes; the return keeps RunFirstIdle from being scheduled.
    QApplication::exit(1);
    return;
  }
  // A queued call: the window paints once before the slower steps.
  QTimer::singleShot(0, this, &TStartSequence::RunFirstIdle);
}

void TStartSequence::RunFirstIdle() {
  if (idle_) return;
  idle_ = true;
  if (steps_.LoadDefaultBatch) steps_.LoadDefaultBatch();
  if (steps_.UpdateDefinitions) steps_.UpdateDefinitions();
  if (steps_.LoadDefinitions) steps_.LoadDefinitions();
  // The queue opens only after all three steps, so replayed commands find the default batch loaded
  // and the definitions in place.
  queue_.SetReady();
  DebugLog("Start-up finished");
  emit Ready();
}

}  // namespace pelk::app
