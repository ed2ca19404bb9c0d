#pragma once
// Fake engines for the job threads and the scheduler: a scripted resolution
// engine with a scripted video transfer, and a scripted converter, each
// recording what was asked of it. A script may hold its job inside the
// transfer's Download or Encode until the test lets go,
// so tests can pause, resume and abort a job that is really running.
#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "jobs/engines.h"
#include "tests/support/sandbox.h"

namespace pelk::test {

// Released from the test thread; waited on by a job thread.
class Latch {
 public:
  void Open() {
    {
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    cv_.notify_all();
  }
  // False when `stop` came first.
  bool Wait(std::stop_token stop, const std::atomic<bool>& aborted) {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, stop, [&] { return open_ || aborted.load(); });
    return open_ && !stop.stop_requested() && !aborted;
  }
  void Kick() { cv_.notify_all(); }

 private:
  std::mutex mutex_;
  std::condition_variable_any cv_;
  bool open_ = false;
};

struct ResolveScript {
  bool findService = true;
  std::string findError;  // sent through OnError when FindService fails
  bool getVideoURL = true;
  std::string title = "Clip";
  bool testingSkip = false;
  bool allowTestingDownload = false;
  int headStatus = 200;
  std::vector<int> percents;         // progress during Download
  std::int64_t size = 1000;          // reported as the total
  std::string body = "video-bytes";  // written to the temp file
  bool download = true;
  // A page fetch error raised while resolving: kind, code, message.
  std::optional<std::tuple<TDownloaderErrorKind, int, std::string>> fetchError;
  bool holdInDownload = false;  // wait in Download until the test opens `release`
  bool holdAfterDone = false;   // likewise, once the file is complete
  bool askLogin = false;
  // The resolved value, when the test needs one of its own (the default is a
  // plain request for http://127.0.0.1/video with the title above).
  std::optional<TResolvedVideo> video;
  // The program's own transfer downloads the value instead of the script.
  bool realTransfer = false;
};

// Shared between the test and the engine (the thread owns the engine).
struct ResolveProbe {
  ResolveScript script;
  Latch release;
  std::atomic<bool> aborted{false};
  // The job's pause gate as the engine and the transfer were given it.
  std::shared_ptr<TPauseGate> gate;
  std::shared_ptr<TPauseGate> transferGate;
  std::atomic<bool> inDownload{false};
  std::atomic<bool> fileDone{false};
  std::atomic<bool> resumeAsked{false};
  std::optional<TResolvedVideo> downloaded;  // what the transfer was given
  TLoginAnswer login;
  std::string url;
  // Scripts by link; the engine takes its link's script when it gets the link.
  const std::map<std::string, ResolveScript>* byLink = nullptr;
};

class FakeResolveEngine final : public TResolveEngine {
 public:
  explicit FakeResolveEngine(std::shared_ptr<ResolveProbe> probe) : probe_(std::move(probe)) {}

  void Reset(std::stop_token stop) override { stop_ = stop; }
  void SetURL(std::string_view url) override {
    probe_->url = url;
    if (probe_->byLink) {
      const auto it = probe_->byLink->find(probe_->url);
      if (it != probe_->byLink->end()) probe_->script = it->second;
    }
  }
  void SetEvents(TResolveEvents events) override { events_ = std::move(events); }
  void SetPauseGate(std::shared_ptr<TPauseGate> gate) override { probe_->gate = std::move(gate); }
  bool FindService() override {
    if (probe_->script.findService) return true;
    events_.OnError(probe_->script.findError);
    return false;
  }
  std::optional<TResolvedVideo> Resolve() override {
    if (probe_->script.fetchError) {
      const auto& [kind, code, message] = *probe_->script.fetchError;
      events_.OnDownloaderError(kind, code, message);
      return std::nullopt;
    }
    if (probe_->script.askLogin) probe_->login = events_.OnAutorize({"Demo site", true, "127.0.0.1", "127.0.0.1"});
    if (!probe_->script.getVideoURL) return std::nullopt;
    if (probe_->script.video) return probe_->script.video;
    TResolvedVideo video;
    video.Request.URL = "http://127.0.0.1/video";
    video.Protocol = upHTTP;
    video.Title = probe_->script.title;
    video.AllowTestingDownload = probe_->script.allowTestingDownload;
    return video;
  }
  bool TestingSkip() const override { return probe_->script.testingSkip; }
  std::unique_ptr<TVideoTransfer> MakeTransfer() override;
  std::string CheckURL(const std::string&) override { return std::to_string(probe_->script.headStatus); }
  void Abort() override {
    probe_->aborted = true;
    probe_->release.Kick();
  }
  // A job pauses its engine through the gate it handed down.
  void Pause() override {}
  void Resume() override {}

 private:
  std::shared_ptr<ResolveProbe> probe_;
  TResolveEvents events_;
  std::stop_token stop_;
};

// The transfer of a scripted job: progress, the body into the file, the hold.
class FakeVideoTransfer final : public TVideoTransfer {
 public:
  explicit FakeVideoTransfer(std::shared_ptr<ResolveProbe> probe) : probe_(std::move(probe)) {}
  bool Download(const TResolvedVideo& video, const std::string& path, bool resume, std::stop_token stop,
                const TTransferEvents& events) override {
    probe_->downloaded = video;
    probe_->resumeAsked = resume;
    probe_->inDownload = true;
    for (const int p : probe_->script.percents) {
      TDownloadProgress progress;
      progress.Total = probe_->script.size;
      progress.Downloaded = probe_->script.size * p / 100;
      progress.Percent = static_cast<std::uint8_t>(p);
      events.OnProgress(progress);
    }
    if (probe_->script.holdInDownload && !probe_->release.Wait(stop, probe_->aborted)) return false;
    if (!probe_->script.download) return false;
    WriteFile(path, probe_->script.body);
    events.OnFileDone("video/mp4", static_cast<std::int64_t>(probe_->script.body.size()));
    if (probe_->script.holdAfterDone) {
      probe_->fileDone = true;
      probe_->release.Wait(stop, probe_->aborted);
    }
    return true;
  }
  void SetPauseGate(std::shared_ptr<TPauseGate> gate) override { probe_->transferGate = std::move(gate); }
  // The job pauses through its gate and aborts the engine and the transfer
  // together; the engine's counters already tell the tests.
  void Pause() override {}
  void Resume() override {}
  void Abort() override {
    probe_->aborted = true;
    probe_->release.Kick();
  }

 private:
  std::shared_ptr<ResolveProbe> probe_;
};

inline std::unique_ptr<TVideoTransfer> FakeResolveEngine::MakeTransfer() {
  // The script is known only once the link is set; the real transfer is
  // chosen by the defaults the engine was made with.
  if (probe_->script.realTransfer) return MakeVideoTransfer();
  return std::make_unique<FakeVideoTransfer>(probe_);
}

struct ConvertScript {
  std::vector<std::pair<double, double>> positions;  // (position, duration) reports
  bool result = true;
  std::string raise;  // EConvertError message, when set
  bool holdInEncode = false;
  std::string lastLine = "last tool line";
};

struct ConvertProbe {
  ConvertScript script;
  Latch release;
  std::atomic<bool> stopped{false};
  std::atomic<bool> paused{false};
  std::atomic<bool> inEncode{false};
  std::vector<std::pair<std::string, std::string>> args;
  std::string source, folder, extension, title;
  int priority = -99;
};

class FakeConvertEngine final : public TConvertEngine {
 public:
  explicit FakeConvertEngine(std::shared_ptr<ConvertProbe> probe) : probe_(std::move(probe)) {}
  void SetPriority(std::int32_t priority) override { probe_->priority = priority; }
  void SetOnProgress(std::function<void(double, double)> handler) override { progress_ = std::move(handler); }
  void SetOnFinished(std::function<void()> handler) override { finished_ = std::move(handler); }
  void SetSourceFile(const std::string& path) override { probe_->source = path; }
  void SetOutputFolder(const std::string& folder) override { probe_->folder = folder; }
  void SetExtension(const std::string& extension) override { probe_->extension = extension; }
  void SetTitle(const std::string& title) override { probe_->title = title; }
  void AddArg(const std::string& name, const std::string& value) override { probe_->args.emplace_back(name, value); }
  bool Encode(std::stop_token stop) override {
    probe_->inEncode = true;
    for (const auto& [position, duration] : probe_->script.positions) progress_(position, duration);
    if (probe_->script.holdInEncode && !probe_->release.Wait(stop, probe_->stopped)) return false;
    if (!probe_->script.raise.empty()) throw EConvertError(probe_->script.raise);
    if (probe_->script.result) finished_();
    return probe_->script.result;
  }
  std::string LastOutputLine() const override { return probe_->script.lastLine; }
  std::string OutputFile() const override { return probe_->folder + "/" + probe_->title + probe_->extension; }
  void Pause() override { probe_->paused = true; }
  void Resume() override { probe_->paused = false; }
  void Stop() override {
    probe_->stopped = true;
    probe_->release.Kick();
  }

 private:
  std::shared_ptr<ConvertProbe> probe_;
  std::function<void(double, double)> progress_;
  std::function<void()> finished_;
};

// Hands out engines in order: the n-th download job gets downloads[n] (made
// on demand with `defaults`), likewise for conversions.
class FakeEngineFactory final : public TJobEngineFactory {
 public:
  ResolveScript downloadDefaults;
  std::map<std::string, ResolveScript> downloadScripts;  // by link; the defaults otherwise
  ConvertScript convertDefaults;
  std::vector<std::shared_ptr<ResolveProbe>> downloads;
  std::vector<std::shared_ptr<ConvertProbe>> conversions;

  std::unique_ptr<TResolveEngine> MakeResolveEngine() override {
    auto probe = std::make_shared<ResolveProbe>();
    probe->script = downloadDefaults;
    probe->byLink = &downloadScripts;
    downloads.push_back(probe);
    return std::make_unique<FakeResolveEngine>(probe);
  }
  std::unique_ptr<TConvertEngine> MakeConvertEngine() override {
    auto probe = std::make_shared<ConvertProbe>();
    probe->script = convertDefaults;
    conversions.push_back(probe);
    return std::make_unique<FakeConvertEngine>(probe);
  }
};

}  // namespace pelk::test
