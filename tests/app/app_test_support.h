#pragma once
// Helpers for the application's tests: running the event loop until a
// condition holds, and a language catalogue with texts of the test's own.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <QCoreApplication>
#include <QElapsedTimer>

#include "core/debug_log.h"
#include "core/language.h"
#include "core/settings.h"
#include "tests/support/sandbox.h"

namespace pelk::app::test {

// Processes events until `done` holds or the deadline passes; returns done().
inline bool SpinUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > timeout.count()) return done();
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return true;
}

// Writes folder/KEY.xml with the given (key, text) pairs and loads it.
inline bool LoadTestLanguage(const std::filesystem::path& folder, const std::string& key,
                             const std::vector<std::pair<std::string, std::string>>& texts) {
  std::string xml = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<Language name=\"" + key + "\">\n";
  for (const auto& [name, text] : texts) xml += "  <String name=\"" + name + "\">" + text + "</String>\n";
  xml += "</Language>\n";
  pelk::test::WriteFile(folder / (key + ".xml"), xml);
  SetLanguageFolder(folder);
  return LoadLanguage(key);
}

// Debug mode on with a sink for the length of a scope, off again afterwards.
class ScopedDebugLog {
 public:
  explicit ScopedDebugLog(std::shared_ptr<DebugSink> sink) : previous_(GetRunningSettings()) {
    TRunningSettings s = *previous_;
    s.DebugMode = true;
    PublishRunningSettings(std::move(s));
    SetDebugSink(std::move(sink));
  }
  ~ScopedDebugLog() {
    SetDebugSink(nullptr);
    PublishRunningSettings(*previous_);
  }
  ScopedDebugLog(const ScopedDebugLog&) = delete;
  ScopedDebugLog& operator=(const ScopedDebugLog&) = delete;

 private:
  std::shared_ptr<const TRunningSettings> previous_;
};

// The built-in English texts, as the program starts with them.
inline void LoadEnglish() { LoadLanguageFromResource("ENGLISHLANG", "English"); }

}  // namespace pelk::app::test
