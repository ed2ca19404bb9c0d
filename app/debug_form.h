#pragma once
// The "Debug Window" below the main window, and the debug sink that feeds it.
//
// Lines may be written on any thread: the sink only posts the finished line
// through the dispatcher; the window is created by the first line (on the main
// thread) and appends lines in the order they were posted. It follows the main
// window: placed directly below it, moved and sized with it, shown and hidden
// with it. Ctrl+L (no other modifier) empties it.
#include <memory>
#include <string>

#include <QDialog>
#include <QPointer>

#include "core/debug_log.h"

class QPlainTextEdit;

namespace pelk {
class Dispatcher;
}

namespace pelk::app {

class TDebugForm : public QDialog {
  Q_OBJECT
 public:
  explicit TDebugForm(QWidget* mainWindow);

  void AppendLine(const std::string& line);
  // left and width of the main window, top = its bottom edge.
  void PlaceDebugWindow();

  QPlainTextEdit* Memo;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QPointer<QWidget> main_;
};

class TDebugWindowSink final : public DebugSink {
 public:
  // `mainWindow` owns the debug window once it exists.
  TDebugWindowSink(Dispatcher& dispatcher, QWidget* mainWindow);
  // Any thread.
  void Append(std::string line) override;
  // Main thread; null until the first line arrived.
  TDebugForm* Window() const;

 private:
  struct TState;
  Dispatcher& dispatcher_;
  std::shared_ptr<TState> state_;
};

}  // namespace pelk::app
