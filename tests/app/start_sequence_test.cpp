// The first showing and the first idle: the order of the steps, and commands
// kept until the definitions are loaded.
#include <string>
#include <vector>

#include <QWidget>

#include <gtest/gtest.h>

#include "app/command_queue.h"
#include "app/start_sequence.h"
#include "tests/app/app_test_support.h"
#include "tests/support/sandbox.h"

namespace pelk::app {
namespace {

// Logs each list-changing call that the queue replays: links joined by commas, start and clear.
// Batch loading reports success, and the remaining calls do nothing.
class LoggingTarget : public TStartCommandTarget {
 public:
  explicit LoggingTarget(std::vector<std::string>& log) : log_(log) {}
  void AddLinks(const QStringList& links) override { log_.push_back("add " + links.join(",").toStdString()); }
  bool LoadBatchFile(const QString&) override { return true; }
  void StartAll() override { log_.push_back("start"); }
  void AbortAll() override {}
  void ClearList() override { log_.push_back("clear"); }
  void ActivateFromOtherCopy() override {}

 private:
  // A reference into the test's vector, so the log must outlive the target.
  std::vector<std::string>& log_;
};

class StartSequenceTest : public pelk::test::SandboxedTest {};

TEST_F(StartSequenceTest, FirstIdleLoadsThenReplaysOwnAndForeignCommandsInOrder) {
  // Every required data file is written first, so no required file is missing when the sequence
  // starts.
  for (const std::string& name : RequiredDataFiles()) pelk::test::WriteFile(sandbox() / name, "x");
  std::vector<std::string> log;
  LoggingTarget target(log);
  TStartCommandQueue queue(target);
  TStartSequence sequence(sandbox(), {}, queue,
                          {{TCopyMessage::AddLink, "http://own/"}, {TCopyMessage::StartDownload, ""}});
  TFirstIdleSteps steps;
  steps.LoadDefaultBatch = [&] { log.push_back("batch"); };
  // Another copy's command arrives while loading is still under way; the expected log shows it is
  // held and replayed only after this copy's own start-up commands.
  steps.UpdateDefinitions = [&] {
    log.push_back("update");
    // Another copy's command while the update window runs its event loop.
    queue.Submit({TCopyMessage::AddLink, "http://other/"}, "PID: 7");
  };
  steps.LoadDefinitions = [&] { log.push_back("definitions"); };
  sequence.SetSteps(steps);
  bool ready = false;
  QObject::connect(&sequence, &TStartSequence::Ready, [&] { ready = true; });

  QWidget window;
  sequence.Attach(&window);
  window.show();
  // Showing the window sets off the first idle, and the test waits for Ready instead of a fixed
  // delay.
  ASSERT_TRUE(test::SpinUntil([&] { return ready; }));
  // Batch, update and definitions run first; then this copy's own add and start, and last the
  // command queued by the other copy.
  const std::vector<std::string> want = {"batch",           "update", "definitions",
                                         "add http://own/", "start",  "add http://other/"};
  EXPECT_EQ(want, log);

  // Running: at once, and a second showing changes nothing.
  queue.Submit({TCopyMessage::Clear, ""}, "PID: 8");
  // Once ready, the Clear submitted above runs at once, and showing the window again must not
  // rerun any step, so the log grows by exactly one entry.
  window.hide();
  window.show();
  // The condition never holds, so this simply spins for 50 ms to let any work from the second
  // showing run.
  test::SpinUntil([] { return false; }, std::chrono::milliseconds(50));
  EXPECT_EQ("clear", log.back());
  EXPECT_EQ(want.size() + 1, log.size());
}

TEST_F(StartSequenceTest, IntegrityNamesEachMissingFileInOrder) {
  // Missing names come in a fixed order, each followed by a space, and an empty string means every
  // file is present.
  EXPECT_EQ("Themes.xml Converter.zip.enc reg.enc ", CheckIntegrity(sandbox()));
  pelk::test::WriteFile(sandbox() / "Converter.zip.enc", "x");
  EXPECT_EQ("Themes.xml reg.enc ", CheckIntegrity(sandbox()));
  pelk::test::WriteFile(sandbox() / "Themes.xml", "x");
  pelk::test::WriteFile(sandbox() / "reg.enc", "x");
  EXPECT_EQ("", CheckIntegrity(sandbox()));
}

}  // namespace
}  // namespace pelk::app
