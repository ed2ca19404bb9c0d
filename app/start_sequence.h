#pragma once
// The window's way from its first showing to running:
//
//   first shown: the own command line goes into the command queue, then the
//                integrity check of the data files (a missing one ends the
//                program after the error window);
//   first idle:  the window's default batch, the definitions update, the
//                definitions load (unless already loaded);
//   ready:       the command queue replays what it kept, in order.
//
// So commands of the own command line and of other copies that arrived during
// start-up run only once the definitions are there. The default batch is
// loaded before the replay; a window that wants the own command line's links
// above the batch's rows inserts the batch's rows after them.
//
// Threads: main thread only.
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <QObject>

#include "app/error_forms.h"
#include "app/start_commands.h"

class QWidget;

namespace pelk::app {

class TStartCommandQueue;

// The data files that must lie beside the program, in the order they are
// tested. The converter is looked for on PATH as well, so it is not one.
std::vector<std::string> RequiredDataFiles();
// Writes the check's debug lines; returns the missing names, each followed by a space.
std::string CheckIntegrity(const std::filesystem::path& programFolder);

struct TFirstIdleSteps {
  std::function<void()> LoadDefaultBatch;   // the window's; may be empty
  std::function<void()> UpdateDefinitions;  // the update window; may be empty
  // Loads the definitions unless loaded; the default reads them from the
  // data folder, else beside the program, and logs a failure.
  std::function<void()> LoadDefinitions;
};

class TStartSequence : public QObject {
  Q_OBJECT
 public:
  TStartSequence(std::filesystem::path programFolder, TReportContext report, TStartCommandQueue& queue,
                 std::vector<TStartCommand> ownCommands, QObject* parent = nullptr);

  void SetSteps(TFirstIdleSteps steps) { steps_ = std::move(steps); }
  // The steps as set, to fill one and keep the others' defaults.
  TFirstIdleSteps& Steps() { return steps_; }
  // Watches the window for its first showing.
  void Attach(QWidget* window);
  // The first showing's work; Attach calls it, tests may call it directly.
  void RunFirstShown(QWidget* window);
  void RunFirstIdle();

 signals:
  // The queue has replayed; the program is idle and running.
  void Ready();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  std::filesystem::path programFolder_;
  TReportContext report_;
  TStartCommandQueue& queue_;
  std::vector<TStartCommand> own_;
  TFirstIdleSteps steps_;
  QWidget* window_ = nullptr;
  bool shown_ = false;
  bool idle_ = false;
};

}  // namespace pelk::app
