/*
 * A read-only log window docked below the main window, and a sink that feeds it lines through the
 * dispatcher. The form filters key events of its text box, where Ctrl+L clears it. It also filters
 * events of the main window, following its moves and resizes and showing or hiding with it.
 * TDebugWindowSink posts each line as a task that creates the form on first use. The form and the
 * main window are held through QPointer in shared state: once the main window is gone a task does
 * nothing, and if the form is gone a new one is made.
 */
#include "app/debug_form.h"

#include <QEvent>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QVBoxLayout>

#include "core/dispatcher.h"

namespace pelk::app {

TDebugForm::TDebugForm(QWidget* mainWindow) : QDialog(mainWindow), main_(mainWindow) {
  setObjectName("DebugForm");
  setWindowTitle(QStringLiteral("Debug Window"));
  setWindowFlag(Qt::WindowContextHelpButtonHint, false);
  Memo = new QPlainTextEdit(this);
  Memo->setReadOnly(true);
  Memo->setLineWrapMode(QPlainTextEdit::NoWrap);
  Memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  Memo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  Memo->installEventFilter(this);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(Memo);
  // The height is fixed; PlaceDebugWindow only ever changes the width.
  setFixedHeight(194);
  resize(587, 194);
  // Watching the main window's Move, Resize, Show and Hide events keeps the form docked to it.
  if (main_) main_->installEventFilter(this);
}

void TDebugForm::AppendLine(const std::string& line) { Memo->appendPlainText(QString::fromStdString(line)); }

void TDebugForm::PlaceDebugWindow() {
  if (!main_) return;
  const QRect frame = main_->frameGeometry();
  // Only the width follows the main window; the height stays the window's own.
  setFixedWidth(std::max(frame.width() - (frameGeometry().width() - width()), 100));
  move(frame.left(), frame.top() + frame.height());
}

bool TDebugForm::eventFilter(QObject* watched, QEvent* event) {
  if (watched == Memo && event->type() == QEvent::KeyPress) {
    const auto* key = static_cast<QKeyEvent*>(event);
    // KeypadModifier is masked off, so only plain Ctrl+L clears; Ctrl+Shift+L does not match.
    const auto mods = key->modifiers() & ~Qt::KeypadModifier;
    if (key->key() == Qt::Key_L && mods == Qt::ControlModifier) {
      Memo->clear();
      return true;
    }
  }
  if (watched == main_) {
    switch (event->type()) {
      case QEvent::Move:
      case QEvent::Resize: PlaceDebugWindow(); break;
      case QEvent::Show:
        PlaceDebugWindow();
        show();
        break;
      case QEvent::Hide: hide(); break;
      default: break;
    }
  }
  // Every event, including those handled above except Ctrl+L, still goes on to its target.
  return QDialog::eventFilter(watched, event);
}

// Touched only on the main thread; workers hold it only to post it along.
struct TDebugWindowSink::TState {
  QPointer<QWidget> main;
  QPointer<TDebugForm> window;
};

TDebugWindowSink::TDebugWindowSink(Dispatcher& dispatcher, QWidget* mainWindow)
    : dispatcher_(dispatcher), state_(std::make_shared<TState>()) {
  state_->main = mainWindow;
}

void TDebugWindowSink::Append(std::string line) {
  // The shared state travels by shared_ptr in the task, so it stays valid even if the sink is gone
  // when the task runs.
  dispatcher_.Post([state = state_, line = std::move(line)] {
    QWidget* main = state->main.data();
    if (!main) return;
    TDebugForm* window = state->window.data();
    if (!window) {
      window = new TDebugForm(main);
      state->window = window;
      // When the main window is hidden, its later Show event places and shows the form.
      if (main->isVisible()) {
        window->PlaceDebugWindow();
        window->show();
      }
    }
    window->AppendLine(line);
  });
}

TDebugForm* TDebugWindowSink::Window() const { return state_->window; }

}  // namespace pelk::app
