/*
 * Keeps the current sink in a process-wide atomic shared pointer, so any thread can replace or
 * load it without a lock. Each write first checks DebugMode and the sink, then builds a
 * timestamped line on the calling thread and hands it to the sink.
 */
#include "core/debug_log.h"

#include <atomic>
#include <chrono>

#include <fmt/chrono.h>

#include "core/settings.h"

namespace pelk {
namespace {

// As a function-local static it is built on first use, so its start does not depend on the order
// in which globals are built.
std::atomic<std::shared_ptr<DebugSink>>& Sink() {
  static std::atomic<std::shared_ptr<DebugSink>> sink;
  return sink;
}

}  // namespace

void SetDebugSink(std::shared_ptr<DebugSink> sink) { Sink().store(std::move(sink)); }

void TStderrDebugSink::Append(std::string line) {
  line += '\n';
  std::lock_guard lock(mutex_);
  std::fwrite(line.data(), 1, line.size(), out_);
  std::fflush(out_);
}

bool DebugLogActive() { return GetRunningSettings()->DebugMode && Sink().load() != nullptr; }

std::shared_ptr<DebugSink> ActiveDebugSink() { return DebugLogActive() ? Sink().load() : nullptr; }

std::string FormatDebugLine(std::string_view text) {
  const auto now = std::chrono::system_clock::now();
  // This is the milliseconds within the second: 12345 ms since the epoch gives 345, printed as
  // ".345".
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  const std::tm local = fmt::localtime(std::chrono::system_clock::to_time_t(now));
  return fmt::format("[{:%Y-%m-%d %H:%M:%S}.{:03d}] {}", local, ms, text);
}

void DebugLog(std::string_view text) {
  if (!GetRunningSettings()->DebugMode) return;
  // The loaded copy keeps the sink alive for this Append even if SetDebugSink replaces it at the
  // same time.
  const auto sink = Sink().load();
  if (!sink) return;
  sink->Append(FormatDebugLine(text));
}

}  // namespace pelk
