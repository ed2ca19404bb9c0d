#pragma once
// What a window shows of the queue: row repaints, the two status-bar lines,
// the tray, the taskbar progress, message boxes and the shutdown countdown.
// The scheduler talks to its surroundings only through this; the CLI, the
// tests and the main window each implement it. Every default does nothing.
//
// Threads: every call comes on the main thread. ShowMessage, AskYesNo,
// AskLogin and RunShutdownCountdown may run a nested event loop: job reports
// keep arriving meanwhile and the scheduler is ready for them.
#include <cstddef>
#include <string>

#include "jobs/engines.h"
#include "jobs/job_record.h"

namespace pelk {

enum class TMessageKind { Information, Warning, Error, Confirmation };

class TSchedulerView {
 public:
  virtual ~TSchedulerView() = default;

  // Rows first..first+count-1 were appended at the end of the list.
  virtual void RowsAppended(std::size_t /*first*/, std::size_t /*count*/) {}
  virtual void RowRemoved(TJobId /*id*/) {}
  // Any field of the row changed (status, progress, name, ...): repaint it.
  virtual void RowChanged(const TTreeViewRecord& /*row*/) {}
  // The speed and remaining-time cells; both empty when the download ended.
  virtual void RowRateChanged(const TTreeViewRecord& /*row*/, const std::string& /*speed*/,
                              const std::string& /*timeLeft*/) {}
  // Testing mode: the extra video address column.
  virtual void RowVideoURL(const TTreeViewRecord& /*row*/, const std::string& /*url*/) {}

  virtual void ShowStatusText(const std::string& /*text*/) {}  // the first status-bar line
  virtual void ShowTotalsText(const std::string& /*text*/) {}  // the second line
  virtual void SetTaskbarProgress(bool /*visible*/, int /*percent*/) {}
  // The format panel and the output folder field, locked while a batch runs.
  virtual void SetPanelEnabled(bool /*enabled*/) {}
  virtual void TitleChanged() {}
  // Tray: paused (hint "Paused", no icon cycling) or running (cycling, product name).
  virtual void SetTrayPaused(bool /*paused*/) {}

  virtual void ShowMessage(TMessageKind /*kind*/, const std::string& /*title*/, const std::string& /*text*/) {}
  virtual bool AskYesNo(const std::string& /*title*/, const std::string& /*text*/) { return false; }
  virtual void ShowTrayBalloon(TMessageKind /*kind*/, const std::string& /*title*/, const std::string& /*text*/,
                               int /*seconds*/) {}
  // A site asks for a login (the login dialog, or saved credentials).
  virtual TLoginAnswer AskLogin(const TLoginRequest& /*request*/) { return {}; }

  // Automatic shutdown after a batch: the batch and the settings are saved
  // first; the countdown dialog answers whether to go on; the power-off is
  // asked for only when nothing runs at that moment.
  virtual void SaveState() {}
  virtual bool RunShutdownCountdown() { return false; }
  virtual void ShutDown() {}
};

}  // namespace pelk
