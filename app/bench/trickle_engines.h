#pragma once
// Job engines that download nothing: each job resolves at once and then
// reports progress at a steady pace until it is stopped, waiting at its pause
// gate like a real transfer. The list benchmark runs its busy jobs on them and
// the screenshots show a batch that really runs, without a network.
// A link that contains "fails" ends in an error instead.
//
// Threads: made on the main thread; the engines run on the job threads.
#include <chrono>
#include <memory>
#include <stop_token>
#include <string>
#include <thread>

#include "core/worker.h"
#include "download/video_transfer.h"
#include "jobs/engines.h"

namespace pelk::app::bench {

struct TTrickle {
  std::chrono::milliseconds Interval{50};  // between two reports
  std::int64_t Size = 500'000'000;         // the file the jobs pretend to fetch
  std::int64_t BytesPerReport = 100'000;
  // At the end the count starts again, so every report can move the bar.
  bool Wrap = false;
};

class TTrickleTransfer final : public TVideoTransfer {
 public:
  explicit TTrickleTransfer(TTrickle trickle) : trickle_(trickle) {}
  bool Download(const TResolvedVideo&, const std::string&, bool, std::stop_token stop,
                const TTransferEvents& events) override {
    TDownloadProgress progress;
    progress.Total = trickle_.Size;
    while (!stop.stop_requested() && !aborted_) {
      if (gate_ && !gate_->Wait(stop)) return false;
      progress.Downloaded = std::min(progress.Total, progress.Downloaded + trickle_.BytesPerReport);
      if (trickle_.Wrap && progress.Downloaded >= progress.Total) progress.Downloaded = trickle_.BytesPerReport;
      progress.Percent = static_cast<std::uint8_t>(progress.Downloaded * 100 / progress.Total);
      progress.Speed = 1953.1f;
      progress.TimeLeft = 250;
      events.OnProgress(progress);
      std::this_thread::sleep_for(trickle_.Interval);
    }
    return false;
  }
  void SetPauseGate(std::shared_ptr<TPauseGate> gate) override { gate_ = std::move(gate); }
  void Pause() override {}
  void Resume() override {}
  void Abort() override { aborted_ = true; }

 private:
  TTrickle trickle_;
  std::shared_ptr<TPauseGate> gate_;
  std::atomic<bool> aborted_{false};
};

class TTrickleEngine final : public TResolveEngine {
 public:
  explicit TTrickleEngine(TTrickle trickle) : trickle_(trickle) {}
  void Reset(std::stop_token) override {}
  void SetURL(std::string_view url) override { url_ = url; }
  void SetEvents(TResolveEvents events) override { events_ = std::move(events); }
  bool FindService() override { return true; }
  std::optional<TResolvedVideo> Resolve() override {
    if (url_.find("fails") != std::string::npos) {
      events_.OnError("Failed to download video: the server answered 404 Not Found");
      return std::nullopt;
    }
    TResolvedVideo video;
    video.Request.URL = url_;
    video.Protocol = upHTTP;
    video.Title = "Clip " + url_.substr(url_.find_last_of('/') + 1);
    return video;
  }
  bool TestingSkip() const override { return false; }
  std::string CheckURL(const std::string&) override { return "200"; }
  std::unique_ptr<TVideoTransfer> MakeTransfer() override { return std::make_unique<TTrickleTransfer>(trickle_); }
  void Abort() override {}
  void Pause() override {}
  void Resume() override {}

 private:
  TTrickle trickle_;
  std::string url_;
  TResolveEvents events_;
};

class TTrickleEngineFactory final : public TJobEngineFactory {
 public:
  explicit TTrickleEngineFactory(TTrickle trickle = {}) : trickle_(trickle) {}
  std::unique_ptr<TResolveEngine> MakeResolveEngine() override { return std::make_unique<TTrickleEngine>(trickle_); }
  // Nothing is converted in these runs.
  std::unique_ptr<TConvertEngine> MakeConvertEngine() override { return nullptr; }

 private:
  TTrickle trickle_;
};

}  // namespace pelk::app::bench
