/*
 * Serves as the start-command target for a plain window. AddLinks, LoadBatchFile, StartAll,
 * AbortAll and ClearList only write their name, and any links or path, to the debug log.
 * LoadBatchFile always reports success.
 */
#include "app/main_form_commands.h"

#include <QWidget>

#include "core/debug_log.h"

namespace pelk::app {

void TMainFormCommands::AddLinks(const QStringList& links) {
  for (const QString& link : links) DebugLog("AddLinks " + link.toStdString());
}

bool TMainFormCommands::LoadBatchFile(const QString& path) {
  DebugLog("LoadBatchFile " + path.toStdString());
  return true;
}

void TMainFormCommands::StartAll() { DebugLog("StartAll"); }

void TMainFormCommands::AbortAll() { DebugLog("AbortAll"); }

void TMainFormCommands::ClearList() { DebugLog("ClearList"); }

void TMainFormCommands::ActivateFromOtherCopy() {
  DebugLog("ActivateFromOtherCopy");
  // Restores a minimized window first, so that raise and activateWindow act on a normal, visible
  // window.
  if (window_->isMinimized()) window_->showNormal();
  if (!window_->isVisible()) window_->show();
  window_->raise();
  window_->activateWindow();
}

}  // namespace pelk::app
