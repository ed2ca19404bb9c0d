#pragma once
// The converter driver: runs the converter tool (ffmpeg) to turn one input (a
// file or a stream address) into one output file, taking the input's duration
// from the tool's own report of its input and following its "time=" lines for
// progress. No probe runs beside the conversion.
//
// The tool writes under a temporary name of our own form beside the final one
// (convert/conversion_temp.h), held locked while it runs; only a complete,
// non-empty output is moved, never replacing a file, onto the final name. A
// failed, stopped or killed run leaves no output behind.
//
// The tool gets an argument vector: the source and the output are single
// arguments, the catalogue items are split by their own quoting, and a local
// source is handed over as "file:PATH", so a name that starts with "-" or holds
// a colon is never read as anything but a file.
//
// Threads: configure and Encode on one thread (a job's worker); Encode blocks
// there. With a dispatcher, the output handler and OnProgress run on the main
// thread; without one, on the thread inside Encode. OnFinished is raised by
// Encode on its own thread. Pause, Resume and Stop may come from any thread.
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "convert/cmd_runner.h"
#include "convert/output_parser.h"
#include "convert/video_settings.h"

namespace pelk {

class Dispatcher;

// The tool: `setting` when non-empty, else "ffmpeg" beside the program when
// it is there, else "ffmpeg" from PATH.
std::string FindConverterTool(std::string_view setting = {});
// Whether the tool FindConverterTool(setting) names is an executable file (a
// bare name is searched on PATH). A job that needs the tool checks this before
// it downloads anything.
bool ConverterToolFound(std::string_view setting = {});
// The job's error when ConverterToolFound is false.
inline constexpr std::string_view kConverterNotFound = "ffmpeg not found: install it or set the converter path";

class TVideoConverter {
 public:
  explicit TVideoConverter(Dispatcher* dispatcher = nullptr, std::string toolPath = FindConverterTool());
  virtual ~TVideoConverter();
  TVideoConverter(const TVideoConverter&) = delete;
  TVideoConverter& operator=(const TVideoConverter&) = delete;

  std::string SourceFile;  // a local path or a stream address
  std::string Title;       // base name of the output
  std::string Extension;   // with its dot

  using TProgress = std::function<void(TVideoConverter& sender, std::int32_t positionMs, std::int32_t durationMs)>;
  TProgress OnProgress;
  std::function<void(TVideoConverter& sender)> OnFinished;

  // Copies the item: the catalogue may change while the conversion runs.
  void AddArg(const TStringWithValue& item) { items_.push_back(item); }
  // Creates the folder (one level) when missing.
  virtual void SetOutputFolder(const std::string& folder);
  const std::string& OutputFolder() const { return outputFolder_; }
  void SetPriority(std::int32_t priority);
  std::int32_t Priority() const { return priority_.load(); }

  // The whole conversion: names, run, move into place. True on success
  // (then OnFinished has been raised). A failure, or a stop from Stop or from
  // `stop` at any step (which kills the tool at once), returns false and
  // removes the temporary output. Raises ERedirectorError when the tool
  // cannot be started.
  bool Encode(std::stop_token stop = {});
  bool Pause();
  bool Resume();
  // Kills the running tool; Encode then returns false.
  void Stop();

  // Probes `input`; false when the tool printed nothing usable. Gives up (and
  // kills the probe) after `timeout` or on Stop.
  bool GetVideoInfo(const std::string& input, TVideoInfo& info,
                    std::chrono::milliseconds timeout = std::chrono::seconds(30));
  // Everything "-version" writes to standard output.
  std::string GetFFMPEGVersion();

  // For the log, in the tool's classic form: -i "SRC" -y -v 10 OPTIONS "OUT".
  virtual std::string GetArgs() const;
  // What the tool really gets, without the program itself.
  virtual std::vector<std::string> GetArgv() const;

  bool WasStopped() const { return stopped_.load(); }
  bool IsRunning() const;
  bool HasDuration() const { return DurationMs.load() > 0; }
  // The last line of the tool's error output that is not a progress line.
  std::string LastOutputLine() const;

  // The input's duration as the tool reported it before its first progress
  // line: 0 until then, and for an input without one (a live stream).
  std::atomic<std::int64_t> DurationMs{0};
  std::string OutputFile;
  std::string TempOutputFile;
  const std::string& ToolPath() const { return toolPath_; }

 protected:
  virtual std::string GetTempFileName();
  virtual std::string GetOutputFileName();
  virtual bool EncodeVideoFFMPEG();
  // Moves the finished temporary file to its final name. False with
  // LastOutputLine set when it cannot.
  virtual bool DeliverOutput();
  // Options placed before the input (allowed protocols, say), also for GetVideoInfo.
  virtual std::vector<std::string> InputOptions() const { return {}; }
  // Options placed before the output (an explicit container, say).
  virtual std::vector<std::string> OutputOptions() const { return {}; }
  // The source as the tool must read it.
  virtual std::string ToolInput() const;
  void ResetProgress() {
    lastPosition_ = -1;
    durationSeen_ = false;
  }
  void SetLastOutputLine(std::string line);

  std::string outputFolder_;

 private:
  void HandleOutput(const std::string& block);
  void HandleLine(std::string_view line, std::int64_t& position, std::string& lastWords);
  // Runs `runner` as the current child, unless a stop came first.
  bool StartCurrent(TCmdRunner& runner);
  void ClearCurrent();

  Dispatcher* dispatcher_;
  std::string toolPath_;
  std::vector<TStringWithValue> items_;
  std::atomic<std::int32_t> priority_{ppNormal};
  std::atomic<bool> paused_{false};
  std::atomic<bool> stopped_{false};
  std::int64_t lastPosition_ = -1;
  bool durationSeen_ = false;  // the input's duration line (only the first input's counts)
  std::string partialLine_;

  mutable std::mutex mutex_;  // guards current_ and lastOutputLine_
  TCmdRunner* current_ = nullptr;
  std::string lastOutputLine_;
};

}  // namespace pelk
