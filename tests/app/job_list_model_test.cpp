/*
 * Checks TJobListModel, a Qt item model over a TScheduler's job list, with Qt's
 * QAbstractItemModelTester while the scheduler appends, moves, edits, removes and clears jobs. It
 * also checks when dataChanged is emitted. The fixture builds a scheduler with fake engines and
 * sandboxed settings, and routes Qt messages to CollectFailures so that the tester's reports
 * become test failures. Progress edits are held back until FlushProgress or a timer, while other
 * edits are told at once.
 */
#include "app/job_list_model.h"

#include <QAbstractItemModelTester>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QtGlobal>
#include <gtest/gtest.h>

#include "core/dispatcher.h"
#include "jobs/batch_file.h"
#include "tests/jobs/job_fakes.h"
#include "tests/jobs/job_test_support.h"
#include "tests/support/sandbox.h"

namespace pelk::app {
namespace {

// Qt's own checker of the model contract reports through qWarning ("FAIL!").
std::vector<std::string>* gFailures = nullptr;
// Only messages containing "FAIL" are kept; all others are dropped, not passed on to the previous
// handler.
void CollectFailures(QtMsgType, const QMessageLogContext&, const QString& message) {
  if (gFailures && message.contains("FAIL")) gFailures->push_back(message.toStdString());
}

class JobListModelTest : public test::SandboxedTest {
 protected:
  void SetUp() override {
    SandboxedTest::SetUp();
    // Set before the handler is installed so that the first message already has a vector; cleared
    // in TearDown only after the previous handler is back.
    gFailures = &failures_;
    previous_ = qInstallMessageHandler(CollectFailures);
    settings_ = test::SandboxSettings(sandbox().string());
    // The settings callback hands the scheduler the fixture's shared settings as a pointer to
    // const.
    scheduler_ = std::make_unique<TScheduler>(TSchedulerContext{
        dispatcher_, view_, engines_, test::EnglishTexts(), {}, "Reelcast",
        [this] { return std::shared_ptr<const TRunningSettings>(settings_); }, {}});
  }
  void TearDown() override {
    qInstallMessageHandler(previous_);
    gFailures = nullptr;
    // The scheduler is destroyed before the sandbox it reads settings from.
    scheduler_.reset();
    SandboxedTest::TearDown();
  }
  // Each row gets a distinct loopback link from the counter next_, so rows never repeat within a
  // test. Its status comes from the given word.
  TTreeViewArray Rows(std::initializer_list<const char*> words) {
    TTreeViewArray rows;
    for (const char* word : words) {
      TJobFields job;
      job.Link = "http://127.0.0.1/v" + std::to_string(next_++);
      SetStatusFromWord(job, word);
      rows.push_back(job);
    }
    return rows;
  }

  PlainDispatcher dispatcher_;
  TSchedulerView view_;
  test::FakeEngineFactory engines_;
  std::shared_ptr<TRunningSettings> settings_;
  std::unique_ptr<TScheduler> scheduler_;
  std::vector<std::string> failures_;
  QtMessageHandler previous_ = nullptr;
  int next_ = 0;
};

TEST_F(JobListModelTest, QtsModelCheckerAcceptsEveryChangeOfTheList) {
  TJobListModel model(*scheduler_, test::EnglishTexts());
  QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Warning);

  // Mixed statuses give RemoveFinishedJobs several separate runs of "OK" rows to remove later.
  const auto ids = scheduler_->AppendJobs(Rows({"OK", "", "OK", "OK", "Error", "OK", "200 OK"}));
  ASSERT_EQ(7, model.rowCount());
  EXPECT_EQ("OK", model.data(model.index(0, TJobListModel::colStatus)).toString().toStdString());
  EXPECT_EQ("200 OK", model.data(model.index(6, TJobListModel::colStatus)).toString().toStdString());

  // Moves in both directions; after these two, ids[4] is in row 0.
  scheduler_->MoveJob(ids[0], 5);  // down
  scheduler_->MoveJob(ids[4], 0);  // up
  EXPECT_EQ(ids[4], model.JobAt(0));
  scheduler_->EditJob(ids[1], [](TJobFields& f) { f.Name = "renamed"; });
  EXPECT_EQ("renamed", model.data(model.index(scheduler_->IndexOf(ids[1]).value(), TJobListModel::colName))
                           .toString()
                           .toStdString());
  scheduler_->AddJob(Rows({""}).front());
  scheduler_->RemoveFinishedJobs();  // several runs of OK rows
  EXPECT_EQ(static_cast<int>(scheduler_->RowCount()), model.rowCount());
  for (int r = 0; r < model.rowCount(); ++r)
    EXPECT_NE("OK", model.data(model.index(r, TJobListModel::colStatus)).toString().toStdString());
  ASSERT_TRUE(scheduler_->RemoveJob(model.JobAt(0)));
  ASSERT_TRUE(scheduler_->ClearJobs());
  EXPECT_EQ(0, model.rowCount());
  scheduler_->AppendJobs(Rows({"", "Queued"}));
  EXPECT_EQ(2, model.rowCount());

  // failures_.front() is evaluated only when the expectation fails, that is when the vector is not
  // empty.
  EXPECT_TRUE(failures_.empty()) << failures_.front();
}

TEST_F(JobListModelTest, ProgressIsToldAFewTimesASecondOtherChangesAtOnce) {
  TJobListModel model(*scheduler_, test::EnglishTexts());
  QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Warning);
  const auto ids = scheduler_->AppendJobs(Rows({"", "", ""}));
  std::vector<std::pair<int, int>> told;  // (row, first column)
  QObject::connect(&model, &QAbstractItemModel::dataChanged,
                   [&](const QModelIndex& from, const QModelIndex&) { told.emplace_back(from.row(), from.column()); });

  // Five progress edits on one row and one on another emit nothing yet; the view still reads 50,
  // the latest value.
  for (int p = 1; p <= 5; ++p) scheduler_->EditJob(ids[2], [p](TJobFields& f) { f.Progress = p * 10; });
  scheduler_->EditJob(ids[0], [](TJobFields& f) { f.Progress = 7; });
  EXPECT_TRUE(told.empty()) << "progress waits for the next flush";
  // The view reads the current value meanwhile.
  EXPECT_EQ(50, model.data(model.index(2, TJobListModel::colProgress), TJobListModel::ProgressRole).toInt());

  scheduler_->EditJob(ids[1], [](TJobFields& f) { f.Name = "now"; });
  ASSERT_EQ(1u, told.size()) << "a name is told at once";
  EXPECT_EQ(std::make_pair(1, int(TJobListModel::colName)), told[0]);

  // A row that moved is told where it is now; a row that went is not told.
  scheduler_->MoveJob(ids[2], 0);
  ASSERT_TRUE(scheduler_->RemoveJob(ids[0]));
  told.clear();
  // Rows were [0,1,2], the move gave [2,0,1] and the removal gave [2,1]. Only ids[2]'s pending
  // progress is told, at its new row 0; ids[0]'s went with its row.
  model.FlushProgress();
  ASSERT_EQ(1u, told.size());
  EXPECT_EQ(std::make_pair(0, int(TJobListModel::colProgress)), told[0]);
  EXPECT_EQ(ids[2], model.JobAt(0));

  // Without a call, the timer tells it.
  scheduler_->EditJob(ids[1], [](TJobFields& f) { f.Progress = 99; });
  told.clear();
  // Events are processed for up to 2 s so that the model's timer can fire.
  QElapsedTimer waited;
  waited.start();
  while (told.empty() && waited.elapsed() < 2000) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  EXPECT_FALSE(told.empty());
  EXPECT_TRUE(failures_.empty()) << failures_.front();
}

}  // namespace
}  // namespace pelk::app
