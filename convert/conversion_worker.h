#pragma once
// One conversion on a worker thread: the converter's Encode, stopped by the
// worker's stop token, paused by stopping the tool itself.
//
// Threads: construct, configure the converter, Start, and destroy on the main
// thread; Pause, Resume and RequestStop from any thread. OnProgress (a few
// times a second at most, and whenever the percent moves) and OnDone (last,
// once) run on the main thread.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "convert/video_converter.h"
#include "core/worker.h"

namespace pelk {

struct TConversionResult {
  bool Ok = false;
  bool Stopped = false;
  std::string OutputFile;
  std::string Error;  // the tool's last error line, or why it could not run
};

class TConversionWorker : public TWorker {
 public:
  // The converter must deliver its output on the thread inside Encode (no
  // dispatcher): this worker coalesces the progress and posts it.
  TConversionWorker(Dispatcher& dispatcher, std::unique_ptr<TVideoConverter> converter);
  ~TConversionWorker() override;

  // Main thread, before Start.
  TVideoConverter& Converter() { return *converter_; }

  std::function<void(std::int32_t positionMs, std::int32_t durationMs)> OnProgress;
  std::function<void(const TConversionResult& result)> OnDone;

  // Any thread. The tool itself holds (SIGSTOP) as well as the worker.
  void PauseConversion();
  void ResumeConversion();

 protected:
  void Execute(std::stop_token stop) override;
  void ReportFailure(const std::string& message) override;
  void Ended() override;

 private:
  std::unique_ptr<TVideoConverter> converter_;
  TConversionResult result_;  // written by the worker, read in Ended
};

}  // namespace pelk
