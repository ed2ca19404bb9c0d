/*
 * Tests the debug window sink. Lines logged through DebugLog reach a TDebugForm only in debug
 * mode; without it the sink never gets a window. Lines logged from a worker thread arrive through
 * the TQtDispatcher, so they appear only once the main loop processes events. The window sits
 * under the main window and follows its moves, hiding and showing.
 */
#include <thread>

#include <QKeyEvent>
#include <QMainWindow>
#include <QPlainTextEdit>

#include <gtest/gtest.h>

#include "app/debug_form.h"
#include "app/qt_dispatcher.h"
#include "core/settings.h"
#include "tests/app/app_test_support.h"

namespace pelk::app {
namespace {

using test::SpinUntil;

class DebugWindowTest : public ::testing::Test {
 protected:
  TQtDispatcher dispatcher;
  QMainWindow main;
};

TEST_F(DebugWindowTest, WithoutDebugModeNothingIsShownOrKept) {
  auto sink = std::make_shared<TDebugWindowSink>(dispatcher, &main);
  SetDebugSink(sink);  // a sink, but no "-debug"
  DebugLog("nobody sees this");
  SetDebugSink(nullptr);
  // Runs anything the sink could have posted, so a null Window() means nothing was queued, not
  // merely not yet delivered.
  QCoreApplication::processEvents();
  EXPECT_EQ(nullptr, sink->Window());
}

TEST_F(DebugWindowTest, LinesFromWorkersArriveInOrderBelowTheMainWindow) {
  auto sink = std::make_shared<TDebugWindowSink>(dispatcher, &main);
  test::ScopedDebugLog log(sink);
  main.setGeometry(100, 100, 640, 400);
  main.show();
  std::jthread worker([] {
    for (int i = 0; i < 50; ++i) DebugLogFmt("line {}", i);
  });
  worker.join();
  ASSERT_TRUE(SpinUntil([&] { return sink->Window() && sink->Window()->Memo->blockCount() >= 50; }));
  TDebugForm* window = sink->Window();
  EXPECT_EQ("Debug Window", window->windowTitle().toStdString());
  EXPECT_TRUE(window->isVisible());
  const QString text = window->Memo->toPlainText();
  for (int i = 0; i < 50; ++i) {
    // Each line reads "[stamp] line N". The text after "] " loses its five-character "line "
    // prefix, leaving N to match the row.
    EXPECT_EQ(i, text.split('\n')[i].section("] ", 1).mid(5).toInt()) << i;
  }
  EXPECT_TRUE(text.startsWith('['));
  // The window keeps a fixed height of 194.
  EXPECT_EQ(194, window->height());

  // It follows the main window.
  main.move(150, 120);
  // The window's top sits one pixel below the main frame's bottom edge, at the same left edge; the
  // move reaches it through events, hence the spin.
  ASSERT_TRUE(SpinUntil([&] { return window->pos().y() == main.frameGeometry().bottom() + 1; }));
  EXPECT_EQ(main.frameGeometry().left(), window->pos().x());
  main.hide();
  EXPECT_FALSE(window->isVisible());
  main.show();
  EXPECT_TRUE(window->isVisible());
}

TEST_F(DebugWindowTest, CtrlLClearsButCtrlShiftLDoesNot) {
  TDebugForm window(&main);
  window.AppendLine("[t] one");
  QKeyEvent shifted(QEvent::KeyPress, Qt::Key_L, Qt::ControlModifier | Qt::ShiftModifier);
  QCoreApplication::sendEvent(window.Memo, &shifted);
  EXPECT_FALSE(window.Memo->toPlainText().isEmpty());
  QKeyEvent plain(QEvent::KeyPress, Qt::Key_L, Qt::ControlModifier);
  QCoreApplication::sendEvent(window.Memo, &plain);
  // Only Ctrl+L without Shift clears the memo.
  EXPECT_TRUE(window.Memo->toPlainText().isEmpty());
}

}  // namespace
}  // namespace pelk::app
