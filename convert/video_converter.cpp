#include "convert/video_converter.h"

#include <filesystem>
#include <system_error>
#include <future>
#include <thread>

#include <fmt/format.h>

#include "core/ascii.h"
#include "core/debug_log.h"
#include "core/dispatcher.h"
#include "core/file_utils.h"
#include "core/platform/file.h"
#include "core/platform/process.h"
#include "core/url.h"

namespace pelk {
namespace {

namespace fs = std::filesystem;

// How long a finished conversion waits for a probe that is still running:
// long enough for a local file's probe on a busy machine (a short copy can end
// before the probe's tool has even started), short next to a stuck source.
constexpr auto kProbeGrace = std::chrono::seconds(10);

constexpr std::size_t kMaxTitleBytes = 200;

bool HasControlCharacters(std::string_view text) {
  for (unsigned char c : text)
    if (c < 0x20 || c == 0x7F) return true;
  return false;
}

}  // namespace

std::string FindConverterTool(std::string_view setting) {
  if (!TrimView(setting).empty()) return std::string(setting);
  const std::string beside = GetProgramFolder() + "ffmpeg";
  if (platform::IsExecutableFile(beside)) return beside;
  return "ffmpeg";
}

TVideoConverter::TVideoConverter(Dispatcher* dispatcher, std::string toolPath)
    : dispatcher_(dispatcher), toolPath_(std::move(toolPath)) {}

TVideoConverter::~TVideoConverter() = default;

void TVideoConverter::SetOutputFolder(const std::string& folder) {
  outputFolder_ = folder;
  if (!folder.empty()) CreateFolderIfMissing(folder);
}

void TVideoConverter::SetPriority(std::int32_t priority) {
  priority_ = priority;
  std::lock_guard lock(mutex_);
  if (current_) current_->SetPriority(priority);
}

bool TVideoConverter::IsRunning() const {
  std::lock_guard lock(mutex_);
  return current_ && current_->IsRunning();
}

std::string TVideoConverter::LastOutputLine() const {
  std::lock_guard lock(mutex_);
  return lastOutputLine_;
}

void TVideoConverter::SetLastOutputLine(std::string line) {
  std::lock_guard lock(mutex_);
  lastOutputLine_ = std::move(line);
}

bool TVideoConverter::Pause() {
  std::lock_guard lock(mutex_);
  paused_ = true;
  if (probe_) probe_->Pause();
  return current_ && current_->Pause();
}

bool TVideoConverter::Resume() {
  std::lock_guard lock(mutex_);
  paused_ = false;
  if (probe_) probe_->Resume();
  return current_ && current_->Resume();
}

void TVideoConverter::Stop() {
  std::lock_guard lock(mutex_);
  // Set under the lock that StartCurrent tests it under: a stop that comes
  // between the probe and the conversion is seen before the next start.
  stopped_ = true;
  paused_ = false;
  for (TCmdRunner* runner : {current_, probe_}) {
    if (!runner) continue;
    runner->Resume();  // a stopped process must be running to be reaped promptly
    runner->Stop();
  }
}

void TVideoConverter::StopProbe() {
  std::lock_guard lock(mutex_);
  probeRefused_ = true;  // a probe thread that has not started its tool yet never will
  if (!probe_) return;
  probe_->Resume();
  probe_->Stop();
}

bool TVideoConverter::StartCurrent(TCmdRunner& runner, TCmdRunner** slot) {
  std::lock_guard lock(mutex_);
  if (stopped_ || (slot == &probe_ && probeRefused_)) return false;
  runner.SetPriority(priority_);
  runner.Start();
  *(slot ? slot : &current_) = &runner;
  return true;
}

void TVideoConverter::ClearCurrent(TCmdRunner** slot) {
  std::lock_guard lock(mutex_);
  *(slot ? slot : &current_) = nullptr;
}

std::string TVideoConverter::ToolInput() const {
  if (GetURLProtocol(SourceFile) != upUnknown) return SourceFile;
  // A plain path: the "file:" protocol keeps a name with a colon or a
  // leading "-" from being read as a protocol or an option.
  std::error_code ec;
  const fs::path absolute = fs::absolute(SourceFile, ec);
  return "file:" + (ec ? SourceFile : absolute.string());
}

std::vector<std::string> TVideoConverter::GetArgv() const {
  // An error-level log hides the banner and the chatter but not the error
  // text, and -stats still prints the "time=" lines (ending in "\r").
  std::vector<std::string> argv{"-nostdin"};
  for (auto& option : InputOptions()) argv.push_back(std::move(option));
  for (const char* a : {"-i"}) argv.push_back(a);
  argv.push_back(ToolInput());
  for (const char* a : {"-y", "-v", "error", "-stats"}) argv.push_back(a);
  for (const auto& item : items_)
    for (auto& token : SplitOptionText(item.Value)) argv.push_back(std::move(token));
  for (auto& option : OutputOptions()) argv.push_back(std::move(option));
  std::error_code ec;
  const fs::path out = fs::absolute(TempOutputFile, ec);
  argv.push_back(ec ? TempOutputFile : out.string());
  return argv;
}

std::string TVideoConverter::GetArgs() const {
  DebugLog("TVideoConverter.GetArgs()");
  std::string options;
  for (const auto& item : items_)
    if (!item.Value.empty()) options += " " + item.Value;
  const std::string result = fmt::format("-i \"{}\" -y -v 10 {} \"{}\"", SourceFile, Trim(options), TempOutputFile);
  DebugLog("result = " + result);
  return result;
}

std::string TVideoConverter::GetTempFileName() {
  return UniqueGuidFileName(Extension, outputFolder_, FolderRootsFromEnvironment());
}

std::string TVideoConverter::GetOutputFileName() {
  const std::string folder = ForceFolder(outputFolder_);
  std::string name = ReplaceForbiddenChars(Title, '_');
  // Room for " - N" and the extension within the 255 bytes of a file name,
  // cut on a UTF-8 character boundary.
  if (name.size() > kMaxTitleBytes) {
    std::size_t cut = kMaxTitleBytes;
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    name.resize(cut);
  }
  const std::string base = folder + name;
  std::error_code ec;
  if (!fs::exists(base + Extension, ec)) return base + Extension;
  for (int i = 1;; ++i) {
    const std::string candidate = fmt::format("{} - {}{}", base, i, Extension);
    if (!fs::exists(candidate, ec)) return candidate;
  }
}

bool TVideoConverter::GetVideoInfo(const std::string& input, TVideoInfo& info, std::chrono::milliseconds timeout) {
  DebugLog("TVideoConverter.GetVideoInfo()");
  TCmdRunner probe;  // delivers on this thread: the probe needs nobody else
  probe.ExePath = toolPath_;
  probe.Params = {"-nostdin"};
  for (auto& option : InputOptions()) probe.Params.push_back(std::move(option));
  probe.Params.push_back("-i");
  probe.Params.push_back(input);
  std::string output;
  probe.OnStdErr = [&output](TCmdRunner&, const std::string& text) { output += text; };
  if (!StartCurrent(probe, &probe_)) return false;
  if (!probe.WaitFor(timeout)) {
    probe.Stop();
    probe.WaitFor();
  }
  ClearCurrent(&probe_);
  DebugLogFmt("GetVideoInfo output: {}", output);
  if (output.empty()) return false;
  return ParseVideoInfo(output, info);
}

std::string TVideoConverter::GetFFMPEGVersion() {
  DebugLog("TVideoConverter.GetFFMPEGVersion()");
  TCmdRunner runner;
  runner.ExePath = toolPath_;
  runner.Params = {"-nostdin", "-version"};
  return runner.RunAndCapture(false, std::chrono::seconds(30));
}

void TVideoConverter::ProbeDuration() {
  DurationMs = 0;
  TVideoInfo info;
  if (GetVideoInfo(ToolInput(), info)) DurationMs = info.DurationMs;
}

bool TVideoConverter::EncodeVideoFFMPEG() {
  DebugLog("TVideoConverter.EncodeVideoFFMPEG()");
  TCmdRunner runner(dispatcher_);
  runner.ExePath = toolPath_;
  runner.Params = GetArgv();
  runner.OnStdErr = [this](TCmdRunner&, const std::string& text) { HandleOutput(text); };
  DebugLog("TVideoConverter.RunCommand()");
  DebugLog(GetArgs());
  try {
    if (!StartCurrent(runner)) return false;
    runner.WaitFor();
  } catch (...) {
    ClearCurrent();
    throw;
  }
  ClearCurrent();
  // A line the tool wrote without a final line break is its last word.
  if (!partialLine_.empty() && TrimView(partialLine_).size() > 0) {
    std::int64_t ignored = 0;
    if (!ParseProgressTime(partialLine_, ignored)) SetLastOutputLine(Trim(partialLine_));
  }
  partialLine_.clear();
  const bool result = !runner.WasStopped() && !stopped_ && runner.ExitCode() == 0;
  DebugLog(std::string("Result = ") + (result ? "True" : "False"));
  return result;
}

bool TVideoConverter::DeliverOutput() {
  std::error_code ec;
  if (!fs::exists(TempOutputFile, ec)) {
    SetLastOutputLine("the converter wrote no output file");
    return false;
  }
  const std::string stem = fs::path(OutputFile).parent_path() / FileNameWithoutExt(OutputFile);
  TError error;
  // The tool does not flush what it wrote: a power cut after the move must
  // not leave an empty file under the final name.
  if (!platform::SyncFile(TempOutputFile, &error)) {
    SetLastOutputLine(error.Message);
    return false;
  }
  // The name picked before the run may have been taken meanwhile (another
  // conversion of the same title): the move takes the next free one and
  // never replaces a file.
  const std::string final = MoveFileToUniqueName(TempOutputFile, stem, Extension, &error);
  if (final.empty()) {
    SetLastOutputLine(error.IsSet() ? error.Message : "cannot move " + TempOutputFile + " to " + OutputFile);
    return false;
  }
  OutputFile = final;
  return true;
}

bool TVideoConverter::Encode(std::stop_token stop) {
  DebugLog("TVideoConverter.Encode()");
  {
    std::lock_guard lock(mutex_);
    stopped_ = false;
    paused_ = false;
    lastOutputLine_.clear();
  }
  // Runs at once when the stop was requested before.
  std::stop_callback onStop(stop, [this] { Stop(); });
  bool result = false;
  auto finish = [&] {
    // A failed run leaves what the tool wrote for a look; a stopped run, or
    // our own empty reservation that the tool never wrote to, goes.
    if (!result && !TempOutputFile.empty() && (stopped_ || GetFileSize64(TempOutputFile) == 0))
      DeleteFileIfExists(TempOutputFile);
    if (result && OnFinished) OnFinished(*this);
    ResetProgress();
  };
  try {
    if (HasControlCharacters(SourceFile)) {
      SetLastOutputLine("the address holds control characters");
      finish();
      return false;
    }
    TempOutputFile = GetTempFileName();
    if (TempOutputFile.empty()) {
      SetLastOutputLine("cannot create a file in " + outputFolder_);
      finish();
      return false;
    }
    OutputFile = GetOutputFileName();
    if (!stopped_) {
      // The probe runs beside the conversion instead of before it: one tool
      // start less on the wall clock. The percent starts once it is known.
      DurationMs = 0;
      {
        std::lock_guard lock(mutex_);
        probeRefused_ = false;
      }
      std::promise<void> probed;
      std::future<void> probeEnd = probed.get_future();
      std::jthread prober([this, &probed] {
        try {
          ProbeDuration();
        } catch (...) {
          // Without a duration the conversion still runs; only its percent is missing.
        }
        probed.set_value();
      });
      result = EncodeVideoFFMPEG();
      // A conversion quicker than the probe still reports its duration, but
      // a probe stuck on a slow source is not waited for long.
      if (probeEnd.wait_for(kProbeGrace) != std::future_status::ready) StopProbe();
      prober.join();
      if (result && DurationMs > 0 && lastPosition_ >= 0 && !durationReported_) ReportLastPosition();
    }
    if (result && !DeliverOutput()) result = false;
  } catch (...) {
    result = false;
    finish();
    throw;
  }
  finish();
  return result;
}

void TVideoConverter::HandleOutput(const std::string& block) {
  if (DebugLogActive()) DebugLog("OnOutputConvert ... " + block);
  // Pipes cut where they like: a line may arrive in two blocks.
  std::string text = partialLine_ + block;
  const auto lastBreak = text.find_last_of("\r\n");
  if (lastBreak == std::string::npos) {
    partialLine_ = std::move(text);
    return;
  }
  partialLine_ = text.substr(lastBreak + 1);
  text.resize(lastBreak);

  std::int64_t position = -1;
  std::string lastWords;
  std::size_t start = 0;
  while (start <= text.size()) {
    const auto end = text.find_first_of("\r\n", start);
    const std::string_view line =
        std::string_view(text).substr(start, end == std::string::npos ? std::string::npos : end - start);
    std::int64_t p = 0;
    if (ParseProgressTime(line, p))
      position = p;
    else if (!TrimView(line).empty())
      lastWords = Trim(line);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  if (!lastWords.empty()) SetLastOutputLine(std::move(lastWords));
  if (position >= 0 && position != lastPosition_) {
    lastPosition_ = position;
    const std::int64_t duration = DurationMs;
    durationReported_ = duration > 0;
    if (OnProgress) OnProgress(*this, static_cast<std::int32_t>(position), static_cast<std::int32_t>(duration));
  }
}

void TVideoConverter::ReportLastPosition() {
  if (!OnProgress) return;
  // Where the conversion's own reports arrive (the dispatcher's thread, when there is one).
  auto report = [this, position = lastPosition_, duration = DurationMs.load()] {
    OnProgress(*this, static_cast<std::int32_t>(position), static_cast<std::int32_t>(duration));
  };
  if (dispatcher_)
    dispatcher_->Post(std::move(report));
  else
    report();
}

}  // namespace pelk
