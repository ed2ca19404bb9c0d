// pelk_list_bench: the main window's list under load, beside a bare QTableView
// over a plain model of the same rows (bench/cases/app_list runs it).
//   pelk_list_bench busy ours|ref ROWS JOBS SECONDS
//       ROWS rows, JOBS of them reporting progress every 50 ms, each report
//       moving the bar by one percent; prints the main thread's share of a core
//       in percent and the list's repaints per second.
//   pelk_list_bench memory ours|ref ROWS
//       prints the resident bytes the rows add, per row.
//   pelk_list_bench gen-default ROWS
//       writes a ROWS-row Default.xml where the program reads it at start.
//   pelk_list_bench startup-ref FILE
//       the start-up reference: reads the batch file's rows into a plain model,
//       shows them and quits at the first paint.
// "ours" is TReelcastMainForm with its scheduler, store and delegate, on jobs
// that download nothing (app/bench/trickle_engines.h).
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <QAbstractTableModel>
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QHeaderView>
#include <QPaintEvent>
#include <QTableView>
#include <QTimer>
#include <QXmlStreamReader>

#include "app/application.h"
#include "app/bench/trickle_engines.h"
#include "app/main_window.h"
#include "core/branding.h"
#include "core/file_utils.h"
#include "core/settings.h"
#include "jobs/batch_file.h"
#include "jobs/scheduler.h"

namespace {

using namespace std::chrono_literals;

// Nanoseconds the calling thread spent on a CPU (the kernel's schedstat).
std::uint64_t ThreadCpuNanoseconds() {
  std::ifstream in("/proc/thread-self/schedstat");
  std::uint64_t ns = 0;
  in >> ns;
  return ns;
}

std::uint64_t ResidentBytes() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
  return 0;
}

// A real event loop: a polling loop would itself be the main thread's load.
void Spin(std::chrono::milliseconds time) {
  QEventLoop loop;
  QTimer::singleShot(time, &loop, &QEventLoop::quit);
  loop.exec();
}

class TPaintCounter final : public QObject {
 public:
  int Count = 0;
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++Count;
    return false;
  }
};

// The reference: what a list of these rows costs with nothing of ours.
struct TPlainRow {
  QString Link, Name, Status;
  int Progress = 0;
};

class TPlainModel final : public QAbstractTableModel {
 public:
  std::vector<TPlainRow> Rows;
  int rowCount(const QModelIndex& parent = {}) const override {
    return parent.isValid() ? 0 : static_cast<int>(Rows.size());
  }
  int columnCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : 4; }
  QVariant data(const QModelIndex& index, int role) const override {
    if (role != Qt::DisplayRole || !index.isValid()) return {};
    const TPlainRow& row = Rows[static_cast<std::size_t>(index.row())];
    switch (index.column()) {
      case 0: return row.Link;
      case 1: return row.Name;
      case 2: return row.Progress;
      default: return row.Status;
    }
  }
  void Replace(std::vector<TPlainRow> rows) {
    beginResetModel();
    Rows = std::move(rows);
    endResetModel();
  }
  void SetProgress(int row, int progress) {
    Rows[static_cast<std::size_t>(row)].Progress = progress;
    emit dataChanged(index(row, 2), index(row, 3));
  }
};

pelk::TTreeViewArray MakeRows(int count) {
  pelk::TTreeViewArray rows;
  rows.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    pelk::TJobFields f;
    f.Link = "http://127.0.0.1:8080/pelk-demo/sources/clip-" + std::to_string(i) + ".html";
    f.Name = "Clip number " + std::to_string(i);
    rows.push_back(std::move(f));
  }
  return rows;
}

std::unique_ptr<pelk::app::TApplicationContext> MakeContext() {
  auto context = std::make_unique<pelk::app::TApplicationContext>(
      pelk::GetProgramFolder(), pelk::FolderRootsFromEnvironment(), pelk::app::TStartOptions{});
  if (const pelk::TError error = context->Initialize(); error.IsSet()) {
    std::fprintf(stderr, "%s\n", error.Message.c_str());
    return nullptr;
  }
  return context;
}

void ShowPlain(QTableView& view, TPlainModel& model) {
  view.setModel(&model);
  view.verticalHeader()->hide();
  view.verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  view.resize(639, 578);
  view.show();
}

int Busy(bool ours, int rows, int jobs, int seconds) {
  TPaintCounter paints;
  QElapsedTimer wall;
  std::uint64_t cpu0 = 0;
  const auto measure = [&](QWidget* viewport) {
    Spin(1000ms);  // the jobs are running and the first paints are done
    viewport->installEventFilter(&paints);
    cpu0 = ThreadCpuNanoseconds();
    wall.start();
    Spin(std::chrono::seconds(seconds));
    const double cpu = static_cast<double>(ThreadCpuNanoseconds() - cpu0) / 1e9;
    const double elapsed = static_cast<double>(wall.nsecsElapsed()) / 1e9;
    std::printf("cpu_percent=%.3f repaints_per_s=%.2f\n", 100.0 * cpu / elapsed, paints.Count / elapsed);
  };
  if (ours) {
    auto context = MakeContext();
    if (!context) return 1;
    // One percent per report: every report moves a bar, as in the reference.
    pelk::app::bench::TTrickleEngineFactory engines({50ms, 10'000'000, 100'000, true});
    pelk::app::TReelcastMainForm window(*context, &engines);
    window.Scheduler().AppendJobs(MakeRows(rows));
    pelk::TRunningSettings running = *pelk::GetRunningSettings();
    running.MaxDownloadersThreads = jobs;
    pelk::PublishRunningSettings(std::move(running));
    window.show();
    window.Execute(pelk::app::TActionId::actDownloadAll);
    measure(window.List()->viewport());
    window.Execute(pelk::app::TActionId::actAbortAllQuiet);
    QElapsedTimer t;
    t.start();
    while (window.Scheduler().IsRunning() && t.elapsed() < 10000) QCoreApplication::processEvents();
    context->Dispatch().Shutdown();
    return 0;
  }
  TPlainModel model;
  for (auto& f : MakeRows(rows)) model.Rows.push_back({QString::fromStdString(f.Link), QString::fromStdString(f.Name),
                                                       QStringLiteral("Downloading"), 0});
  QTableView view;
  ShowPlain(view, model);
  std::vector<std::jthread> workers;
  for (int j = 0; j < jobs; ++j)
    workers.emplace_back([&model, j](std::stop_token stop) {
      int progress = 0;
      while (!stop.stop_requested()) {
        progress = (progress + 1) % 101;
        QMetaObject::invokeMethod(&model, [&model, j, progress] { model.SetProgress(j, progress); },
                                  Qt::QueuedConnection);
        std::this_thread::sleep_for(50ms);
      }
    });
  measure(view.viewport());
  for (auto& w : workers) w.request_stop();
  workers.clear();
  return 0;
}

int Memory(bool ours, int rows) {
  if (ours) {
    auto context = MakeContext();
    if (!context) return 1;
    pelk::app::bench::TTrickleEngineFactory engines;
    pelk::app::TReelcastMainForm window(*context, &engines);
    window.show();
    Spin(500ms);
    const std::uint64_t before = ResidentBytes();
    window.Scheduler().AppendJobs(MakeRows(rows));
    // Before the record's next save and the list's: their buffers are not the rows'.
    Spin(500ms);
    std::printf("bytes_per_row=%.1f\n", static_cast<double>(ResidentBytes() - before) / rows);
    context->Dispatch().Shutdown();
    return 0;
  }
  TPlainModel model;
  QTableView view;
  ShowPlain(view, model);
  Spin(500ms);
  const std::uint64_t before = ResidentBytes();
  // The same rows as they come from a batch: our records first, then the plain rows.
  {
    const auto source = MakeRows(rows);
    std::vector<TPlainRow> plain;
    for (const auto& f : source) plain.push_back({QString::fromStdString(f.Link), QString::fromStdString(f.Name), {}, 0});
    model.Replace(std::move(plain));
  }
  Spin(500ms);
  std::printf("bytes_per_row=%.1f\n", static_cast<double>(ResidentBytes() - before) / rows);
  return 0;
}

int GenDefault(int rows) {
  auto context = MakeContext();
  if (!context) return 1;
  const std::string file = pelk::GetDefaultBatchFile(context->Roots(), {pelk::OEMCompany(), pelk::OEMProduct()});
  const auto records = MakeRows(rows);
  std::vector<const pelk::TJobFields*> pointers;
  for (const auto& r : records) pointers.push_back(&r);
  pelk::TError error;
  if (!pelk::WriteXMLBatch(file, pointers, &error)) {
    std::fprintf(stderr, "%s\n", error.Message.c_str());
    return 1;
  }
  std::printf("%s\n", file.c_str());
  context->Dispatch().Shutdown();
  return 0;
}

class TQuitAtFirstPaint final : public QObject {
 public:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint && !done_) {
      done_ = true;
      QTimer::singleShot(0, qApp, &QApplication::quit);
    }
    return false;
  }

 private:
  bool done_ = false;
};

int StartupRef(const char* file) {
  QFile in(QString::fromLocal8Bit(file));
  if (!in.open(QIODevice::ReadOnly)) return 1;
  TPlainModel model;
  QXmlStreamReader xml(&in);
  while (xml.readNextStartElement() || !xml.atEnd()) {
    if (xml.isStartElement() && xml.name().compare(QLatin1String("row"), Qt::CaseInsensitive) == 0) {
      const auto a = xml.attributes();
      model.Rows.push_back({a.value("Link").toString(), a.value("Name").toString(), a.value("Status").toString(),
                            a.value("Progress").toInt()});
    }
    if (xml.hasError()) break;
    if (!xml.isStartElement()) xml.readNext();
  }
  QTableView view;
  TQuitAtFirstPaint quit;
  view.viewport()->installEventFilter(&quit);
  ShowPlain(view, model);
  return qApp->exec() == 0 && !model.Rows.empty() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  const std::string mode = argc > 1 ? argv[1] : "";
  const auto number = [&](int i) { return argc > i ? std::atoi(argv[i]) : 0; };
  if (mode == "busy" && argc == 6) return Busy(std::string(argv[2]) == "ours", number(3), number(4), number(5));
  if (mode == "memory" && argc == 4) return Memory(std::string(argv[2]) == "ours", number(3));
  if (mode == "gen-default" && argc == 3) return GenDefault(number(2));
  if (mode == "startup-ref" && argc == 3) return StartupRef(argv[2]);
  std::fprintf(stderr,
               "usage: pelk_list_bench busy ours|ref ROWS JOBS SECONDS | memory ours|ref ROWS | gen-default ROWS | "
               "startup-ref FILE\n");
  return 2;
}
