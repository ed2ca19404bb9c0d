// Command-line driver for the batch and scheduler benchmarks (bench/cases/batch_*,
// bench/cases/scheduler_*). Each mode does one thing, so the scripts can time
// it and its reference as separate processes (wall time and peak memory):
//   gen N FILE        writes an N-row XML batch
//   load FILE         reads it as the program does (records, statuses, paths)
//   save FILE OUT     reads FILE, then writes it to OUT
//   pugi FILE         the reference: a bare pugixml parse and walk of the rows
//   sched N DIR       N zero-work jobs through the scheduler (limit 3), temp files in DIR
//   threads N         the reference: N bare thread create/join, 3 at a time
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <pugixml.hpp>

#include "core/dispatcher.h"
#include "jobs/batch_file.h"
#include "jobs/scheduler.h"

namespace {

using namespace pelk;

int Usage() {
  std::fprintf(stderr,
               "usage: bench_batch_tool gen N FILE | load FILE | save FILE OUT | pugi FILE | sched N DIR | "
               "threads N\n");
  return 2;
}

long Number(const char* text) {
  long n = 0;
  std::from_chars(text, text + std::strlen(text), n);
  return n;
}

int Gen(long n, const std::string& file) {
  TTreeViewArray jobs(static_cast<std::size_t>(n));
  for (long i = 0; i < n; ++i) {
    auto& job = jobs[static_cast<std::size_t>(i)];
    job.Link = "https://video.example/watch?v=" + std::to_string(i) + "&list=PL0123456789";
    job.Name = "A video title number " + std::to_string(i) + " & friends";
    job.Status = i % 10 == 0 ? TJobStatus::Error : TJobStatus::OK;
    if (i % 10 == 0) job.Error = "HTTP error code: 404\r\nNot Found";
    job.FilePath = "/home/user/My Downloaded Video/A video title number " + std::to_string(i) + ".flv";
    job.IsDownloaded = i % 10 != 0;
    job.FileSize = 10'000'000 + i;
    job.Progress = 100;
  }
  std::vector<const TJobFields*> rows;
  for (const auto& job : jobs) rows.push_back(&job);
  TError error;
  if (!WriteXMLBatch(file, rows, &error)) {
    std::fprintf(stderr, "%s\n", error.Message.c_str());
    return 1;
  }
  return 0;
}

bool Load(const std::string& file, TTreeViewArray& jobs) {
  TError error;
  if (!ReadBatchRecords(file, jobs, &error)) {
    std::fprintf(stderr, "%s\n", error.Message.c_str());
    return false;
  }
  MapLoadedStatuses(jobs, [](std::string_view) { return std::string("x"); });
  ConfineBatchPaths(jobs, "/tmp");
  return true;
}

int Pugi(const std::string& file) {
  pugi::xml_document doc;
  if (!doc.load_file(file.c_str())) return 1;
  std::size_t attributes = 0;
  for (pugi::xml_node row : doc.document_element().children())
    for (pugi::xml_attribute a : row.attributes()) attributes += a.value()[0] != 0;
  std::printf("%zu\n", attributes);
  return 0;
}

// Engines that do nothing at all: what remains is the scheduler and its threads.
struct NoTransfer final : TVideoTransfer {
  bool Download(const TResolvedVideo&, const std::string&, bool, std::stop_token,
                const TTransferEvents& events) override {
    events.OnFileDone("video/mp4", 0);
    return true;
  }
  void Pause() override {}
  void Resume() override {}
  void Abort() override {}
};

struct NoWork final : TResolveEngine {
  void Reset(std::stop_token) override {}
  void SetURL(std::string_view) override {}
  void SetEvents(TResolveEvents) override {}
  bool FindService() override { return true; }
  std::optional<TResolvedVideo> Resolve() override {
    TResolvedVideo video;
    video.Title = "t";
    return video;
  }
  bool TestingSkip() const override { return false; }
  std::string CheckURL(const std::string&) override { return "200"; }
  std::unique_ptr<TVideoTransfer> MakeTransfer() override { return std::make_unique<NoTransfer>(); }
  void Abort() override {}
  void Pause() override {}
  void Resume() override {}
};

struct NoWorkFactory final : TJobEngineFactory {
  std::unique_ptr<TResolveEngine> MakeResolveEngine() override { return std::make_unique<NoWork>(); }
  std::unique_ptr<TConvertEngine> MakeConvertEngine() override { return nullptr; }
};

int Sched(long n, const std::filesystem::path& work) {
  std::filesystem::create_directories(work);
  auto settings = std::make_shared<TRunningSettings>(InitialSettings());
  settings->TempFolder = work.string();
  settings->MaxDownloadersThreads = 3;
  PlainDispatcher dispatcher;
  TSchedulerView view;
  NoWorkFactory engines;
  int done = 0;
  {
    TScheduler scheduler(TSchedulerContext{dispatcher,
                                           view,
                                           engines,
                                           [](std::string_view) { return std::string(); },
                                           {},
                                           "bench",
                                           [settings] { return settings; },
                                           {}});
    scheduler.SetConvert(true);  // downloaded jobs then wait for a conversion that never comes
    TTreeViewArray jobs(static_cast<std::size_t>(n));
    for (auto& job : jobs) job.Link = "http://127.0.0.1/";
    scheduler.AppendJobs(std::move(jobs));
    scheduler.DownloadAll();
    dispatcher.RunUntil([&] { return !scheduler.IsRunning(); }, std::chrono::minutes(10));
    dispatcher.RunPending();
    for (std::size_t i = 0; i < scheduler.RowCount(); ++i) done += scheduler.Row(i).IsDownloaded;
  }
  std::filesystem::remove_all(work);
  std::printf("%d\n", done);
  return done == n ? 0 : 1;
}

int Threads(long n) {
  long done = 0;
  while (done < n) {
    std::vector<std::jthread> batch;
    for (int i = 0; i < 3 && done < n; ++i, ++done) batch.emplace_back([] {});
  }
  std::printf("%ld\n", done);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return Usage();
  const std::string mode = argv[1];
  if (mode == "gen" && argc == 4) return Gen(Number(argv[2]), argv[3]);
  if (mode == "load") {
    TTreeViewArray jobs;
    if (!Load(argv[2], jobs)) return 1;
    std::printf("%zu\n", jobs.size());
    return 0;
  }
  if (mode == "save" && argc == 4) {
    TTreeViewArray jobs;
    if (!Load(argv[2], jobs)) return 1;
    std::vector<const TJobFields*> rows;
    for (const auto& job : jobs) rows.push_back(&job);
    TError error;
    if (!WriteXMLBatch(argv[3], rows, &error)) return 1;
    return 0;
  }
  if (mode == "pugi") return Pugi(argv[2]);
  if (mode == "sched" && argc == 4) return Sched(Number(argv[2]), argv[3]);
  if (mode == "threads") return Threads(Number(argv[2]));
  return Usage();
}
