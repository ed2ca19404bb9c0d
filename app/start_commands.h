#pragma once
// What start commands act on: the main window. The commands themselves and
// the command line's grammar are in app/command_line.h.
//
// Threads: main thread only.
#include <QString>
#include <QStringList>

#include "app/command_line.h"

namespace pelk::app {

// What the commands act on: the main window. Calls arrive on the main thread,
// one command at a time, in the order they were sent.
class TStartCommandTarget {
 public:
  virtual ~TStartCommandTarget() = default;
  // Adds the links by the add-link dialog's road (recognition, listing
  // expansion on a worker); starts waiting jobs' checks when jobs run.
  virtual void AddLinks(const QStringList& links) = 0;
  // Appends the rows of an XML batch file; false when it was refused or unreadable.
  virtual bool LoadBatchFile(const QString& path) = 0;
  virtual void StartAll() = 0;   // "Download all"
  virtual void AbortAll() = 0;   // the quiet abort of every job
  virtual void ClearList() = 0;  // without asking; nothing while jobs run
  // Shows the window from the tray or minimised and brings it forward.
  virtual void ActivateFromOtherCopy() = 0;
};

}  // namespace pelk::app
