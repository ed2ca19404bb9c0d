#pragma once
// The diagnostic trace, active only with "-debug" (DebugMode of the running
// settings). Any thread may write: the line is built on the writing thread and
// handed to the sink, which must not block (the app's sink posts it to the debug
// window on the main thread; the CLI's writes one line to stderr).
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace pelk {

class DebugSink {
 public:
  virtual ~DebugSink() = default;
  // Called on the writing thread with a finished "[time] text" line.
  virtual void Append(std::string line) = 0;
};

// The CLI's sink: one line per write to a stdio stream (stderr unless a test
// passes another). A lock around write and flush keeps lines from many threads
// whole; the stream is not owned.
class TStderrDebugSink : public DebugSink {
 public:
  explicit TStderrDebugSink(std::FILE* out = stderr) : out_(out) {}
  void Append(std::string line) override;

 private:
  std::mutex mutex_;
  std::FILE* out_;
};

// Main thread, at start-up (or a test). Null switches the log off.
void SetDebugSink(std::shared_ptr<DebugSink> sink);

bool DebugLogActive();
void DebugLog(std::string_view text);
// The sink while the log is active, else null: a module that takes its
// surroundings when it is made keeps this snapshot instead of asking per line.
std::shared_ptr<DebugSink> ActiveDebugSink();
// "[time] text", as every sink receives its lines.
std::string FormatDebugLine(std::string_view text);

// Our own format strings only (checked at compile time); outside texts go in as
// arguments, never as the pattern.
template <typename... Args>
void DebugLogFmt(fmt::format_string<Args...> pattern, Args&&... args) {
  DebugLog(fmt::format(pattern, std::forward<Args>(args)...));
}

}  // namespace pelk
