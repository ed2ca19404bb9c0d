#pragma once
// Start commands on the current main window, until the window implements
// TStartCommandTarget itself: the window brings itself forward; the list
// commands are recorded in the debug log, since this window has no list yet.
// Kept in this one file so it goes away in one piece.
//
// Threads: main thread only.
#include "app/start_commands.h"

class QWidget;

namespace pelk::app {

class TMainFormCommands : public TStartCommandTarget {
 public:
  explicit TMainFormCommands(QWidget* window) : window_(window) {}
  void AddLinks(const QStringList& links) override;
  bool LoadBatchFile(const QString& path) override;
  void StartAll() override;
  void AbortAll() override;
  void ClearList() override;
  void ActivateFromOtherCopy() override;

 private:
  QWidget* window_;
};

}  // namespace pelk::app
