#pragma once
// How the queue scheduler talks to its surroundings.
//
// TJobListObserver follows the rows: every insertion, removal and move is
// bracketed (about to, then done) and every change of a row names the fields
// that changed, so a Qt item model can sit directly on the scheduler (its
// begin/end calls map one to one). At each notice RowCount() and Row(i)
// already show what the notice says: before AboutToInsert and AboutToRemove
// the list is as it was, after Inserted and Removed it is as it is now, and
// it never holds an empty slot while a notice is out. Notices are not nested.
//
// TSchedulerView hears facts about the queue (counts, bytes, the end of a
// batch) and turns them into texts, boxes, the tray and the taskbar; the
// scheduler chooses no words of its own for them. The CLI, the tests and the
// main window each implement it. Every default does nothing.
//
// Threads: every call comes on the main thread. ShowMessage, AskYesNo,
// AskLogin, BatchEnded and RunShutdownCountdown may run a nested event loop:
// job reports keep arriving meanwhile and the scheduler is ready for them.
// No observer notice is sent from inside another one.
#include <cstddef>
#include <cstdint>
#include <string>

#include "jobs/engines.h"
#include "jobs/job_record.h"

namespace pelk {

enum class TMessageKind { Information, Warning, Error, Confirmation };

// The fields of a row a change touched; a view repaints only those cells.
enum TRowField : std::uint32_t {
  rfStatus = 1u << 0,  // Status and StatusText
  rfProgress = 1u << 1,
  rfName = 1u << 2,
  rfSize = 1u << 3,  // FileSize
  rfFilePath = 1u << 4,
  rfError = 1u << 5,
  rfFormat = 1u << 6,
  rfFolder = 1u << 7,
  rfLink = 1u << 8,
  rfRate = 1u << 9,  // speed and time left
  rfTempFile = 1u << 10,
  rfState = 1u << 11,  // downloaded, converted, paused, aborted, its thread
  rfVideoURL = 1u << 12,
  rfReservedFile = 1u << 13,  // the output name a delivery reserved
};
using TRowFields = std::uint32_t;

class TJobListObserver {
 public:
  virtual ~TJobListObserver() = default;
  // Rows first..last (inclusive) are about to appear; Row(first) is still
  // what it was. After Inserted they are there.
  virtual void AboutToInsert(std::size_t /*first*/, std::size_t /*last*/) {}
  virtual void Inserted() {}
  // Rows first..last (inclusive) are about to go; they are readable until Removed.
  virtual void AboutToRemove(std::size_t /*first*/, std::size_t /*last*/) {}
  virtual void Removed() {}
  // Rows from..from+count-1 are about to move before row `to`, counted in
  // the list as it is before the move (Qt's destinationChild): one row moved
  // down to index n has to = n + 1.
  virtual void AboutToMove(std::size_t /*from*/, std::size_t /*count*/, std::size_t /*to*/) {}
  virtual void Moved() {}
  // The whole list is about to be replaced (cleared).
  virtual void AboutToReset() {}
  virtual void Reset() {}
  virtual void Changed(std::size_t /*index*/, TRowFields /*fields*/) {}
};

// The totals of the running batch, for the status bar's second line.
struct TQueueTotals {
  std::int64_t Done = 0;   // bytes of the running downloads with a known size
  std::int64_t Total = 0;  // their sizes
  std::int64_t Bytes = 0;  // everything downloaded so far, the running ones included
  double KBPerSecond = 0;  // the running downloads' rates together
  bool operator==(const TQueueTotals&) const = default;
};

// How a batch that "Download all" started ended.
struct TBatchEnd {
  std::size_t Errors = 0;        // rows that ended in Error
  bool Stopped = false;          // the user stopped it
  bool ShutdownFollows = false;  // the automatic shutdown's countdown comes next
};

class TSchedulerView {
 public:
  virtual ~TSchedulerView() = default;

  // A job's engine says what it is doing (a line for the status bar).
  virtual void JobMessage(const std::string& /*text*/) {}
  // A job's transfer failed for a reason that may pass and waits to try again.
  virtual void JobRetrying(const TTreeViewRecord& /*row*/, const std::string& /*text*/) {}
  // "Pause all" took hold, or let go (the status bar and the tray follow).
  virtual void AllPausedChanged(bool /*paused*/) {}
  virtual void TotalsChanged(const TQueueTotals& /*totals*/) {}
  virtual void SetTaskbarProgress(bool /*visible*/, int /*percent*/) {}
  // The format panel and the output folder field, locked while a batch runs.
  virtual void SetPanelEnabled(bool /*enabled*/) {}
  virtual void TitleChanged() {}
  // Once per batch, before the automatic shutdown (if any) begins.
  virtual void BatchEnded(const TBatchEnd& /*end*/) {}

  virtual void ShowMessage(TMessageKind /*kind*/, const std::string& /*title*/, const std::string& /*text*/) {}
  virtual bool AskYesNo(const std::string& /*title*/, const std::string& /*text*/) { return false; }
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
