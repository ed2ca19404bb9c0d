#include "convert/video_converter.h"

#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "convert/conversion_temp.h"
#include "core/ascii.h"
#include "core/debug_log.h"
#include "core/dispatcher.h"
#include "core/file_utils.h"
#include "core/platform/file.h"
#include "core/platform/partial_file.h"
#include "core/platform/process.h"
#include "core/url.h"

namespace pelk {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kMaxTitleBytes = 200;

bool HasControlCharacters(std::string_view text) {
  for (unsigned char c : text)
    if (c < 0x20 || c == 0x7F) return true;
  return false;
}

// The tool runs with "level" in its log flags, so each line says how grave it
// is: "[error] text", or "[context @ 0x..] [error] text" for a line of one of
// its parts. Takes the level out of `line` (leaving the line as the tool
// would print it without the flag) and returns it; empty for a line without
// one (a tool that prints plain lines is read as before).
std::string_view TakeLevel(std::string& line) {
  std::size_t at = 0;
  if (line.starts_with('[')) {
    const auto close = line.find("] ");
    if (close != std::string::npos && line.compare(0, close, "[") != 0 &&
        std::string_view(line).substr(0, close).find(" @ ") != std::string_view::npos)
      at = close + 2;
  }
  static constexpr std::string_view kLevels[] = {"quiet", "panic", "fatal", "error", "warning",
                                                 "info",  "verbose", "debug", "trace"};
  if (at >= line.size() || line[at] != '[') return {};
  for (const std::string_view level : kLevels) {
    if (line.compare(at + 1, level.size(), level) != 0 || line.compare(at + 1 + level.size(), 2, "] ") != 0) continue;
    line.erase(at, level.size() + 3);
    return level;
  }
  return {};
}

// What the user must see when the run fails: the grave lines, as "-v error"
// would have shown them.
bool IsErrorLevel(std::string_view level) {
  return level.empty() || level == "error" || level == "fatal" || level == "panic";
}

}  // namespace

std::string FindConverterTool(std::string_view setting) {
  if (!TrimView(setting).empty()) return std::string(setting);
  const std::string beside = GetProgramFolder() + "ffmpeg";
  if (platform::IsExecutableFile(beside)) return beside;
  return "ffmpeg";
}

bool ConverterToolFound(std::string_view setting) {
  return !platform::ResolveProgram(FindConverterTool(setting)).empty();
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
  return current_ && current_->Pause();
}

bool TVideoConverter::Resume() {
  std::lock_guard lock(mutex_);
  paused_ = false;
  return current_ && current_->Resume();
}

void TVideoConverter::Stop() {
  std::lock_guard lock(mutex_);
  // Set under the lock that StartCurrent tests it under: a stop that comes
  // before the tool starts is seen by the start.
  stopped_ = true;
  paused_ = false;
  if (!current_) return;
  current_->Resume();  // a stopped process must be running to be reaped promptly
  current_->Stop();
}

bool TVideoConverter::StartCurrent(TCmdRunner& runner) {
  std::lock_guard lock(mutex_);
  if (stopped_) return false;
  runner.SetPriority(priority_);
  runner.Start();
  current_ = &runner;
  return true;
}

void TVideoConverter::ClearCurrent() {
  std::lock_guard lock(mutex_);
  current_ = nullptr;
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
  // The input's description (with its "Duration:") is an info-level line, so
  // the log is at info level, tagged with each line's level so that only the
  // error lines stand for the tool's last word. The banner stays out; -stats
  // prints the "time=" lines (ending in "\r").
  std::vector<std::string> argv{"-nostdin", "-hide_banner"};
  for (auto& option : InputOptions()) argv.push_back(std::move(option));
  for (const char* a : {"-i"}) argv.push_back(a);
  argv.push_back(ToolInput());
  for (const char* a : {"-y", "-loglevel", "level+info", "-stats"}) argv.push_back(a);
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
  // Beside the name it will get: one folder, so the final move is a rename,
  // and a name whose owner anyone can tell.
  const std::string stem = fs::path(OutputFile).parent_path() / FileNameWithoutExt(OutputFile);
  return ReserveConversionTemp(stem, Extension);
}

std::string TVideoConverter::GetOutputFileName() {
  // Room for the temporary name's ".part-" suffix, " - N" and the extension
  // within the 255 bytes of a file name, cut on a UTF-8 character boundary.
  const std::string_view title = TruncateUtf8(Title, kMaxTitleBytes);
  // The same naming as a delivered download: a title from a page never makes
  // a hidden file or a disguised name.
  return PredictDownloadFileName(ForceFolder(outputFolder_), title, Extension);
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
  if (!StartCurrent(probe)) return false;
  if (!probe.WaitFor(timeout)) {
    probe.Stop();
    probe.WaitFor();
  }
  ClearCurrent();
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
  if (!TrimView(partialLine_).empty()) {
    std::int64_t ignored = -1;
    std::string lastWords;
    HandleLine(partialLine_, ignored, lastWords);
    if (!lastWords.empty()) SetLastOutputLine(std::move(lastWords));
  }
  partialLine_.clear();
  const bool result = !runner.WasStopped() && !stopped_ && runner.ExitCode() == 0;
  DebugLog(std::string("Result = ") + (result ? "True" : "False"));
  return result;
}

bool TVideoConverter::DeliverOutput() {
  std::error_code ec;
  if (!fs::exists(TempOutputFile, ec) || GetFileSize64(TempOutputFile) <= 0) {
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
  DurationMs = 0;
  ResetProgress();
  // Runs at once when the stop was requested before.
  std::stop_callback onStop(stop, [this] { Stop(); });
  bool result = false;
  // Held while the tool writes: the leftovers cleaner of another copy of the
  // program leaves a held file alone.
  TPartialFile hold;
  auto finish = [&] {
    // Whatever failed, was stopped or killed, the half-written file goes.
    if (!result && !TempOutputFile.empty()) DeleteFileIfExists(TempOutputFile);
    hold.Close();
    if (result && OnFinished) OnFinished(*this);
    ResetProgress();
  };
  try {
    TempOutputFile.clear();
    if (HasControlCharacters(SourceFile)) {
      SetLastOutputLine("the address holds control characters");
      finish();
      return false;
    }
    OutputFile = GetOutputFileName();
    TempOutputFile = GetTempFileName();
    if (TempOutputFile.empty()) {
      SetLastOutputLine("cannot create a file in " + outputFolder_);
      finish();
      return false;
    }
    TError ignored;
    hold.Open(TempOutputFile, ignored);  // without the lock the conversion still runs
    if (!stopped_) result = EncodeVideoFFMPEG();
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
    HandleLine(std::string_view(text).substr(start, end == std::string::npos ? std::string::npos : end - start),
               position, lastWords);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  if (!lastWords.empty()) SetLastOutputLine(std::move(lastWords));
  if (position >= 0 && position != lastPosition_) {
    lastPosition_ = position;
    if (OnProgress)
      OnProgress(*this, static_cast<std::int32_t>(position), static_cast<std::int32_t>(DurationMs.load()));
  }
}

void TVideoConverter::HandleLine(std::string_view raw, std::int64_t& position, std::string& lastWords) {
  if (TrimView(raw).empty()) return;
  std::string line(raw);
  const std::string_view level = TakeLevel(line);
  std::int64_t p = 0;
  if (ParseProgressTime(line, p)) {
    position = p;
    return;
  }
  // The input is described before the first progress line; only the first
  // input's duration counts ("N/A" for a live stream: no percent then).
  if (!durationSeen_) {
    std::int64_t duration = 0;
    if (ParseInputDuration(line, duration)) {
      durationSeen_ = true;
      DurationMs = duration;
      return;
    }
  }
  if (IsErrorLevel(level)) lastWords = Trim(line);
}

}  // namespace pelk
