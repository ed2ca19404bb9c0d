#pragma once
// Helpers for the application's tests: running the event loop until a
// condition holds, answering a modal window from inside its loop, and a
// language catalogue with texts of the test's own.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>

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

// Runs `act` once on the first visible top-level widget of type W, from
// inside whatever modal loop is running then.
template <typename W>
class WhenShown {
 public:
  explicit WhenShown(std::function<void(W&)> act) : act_(std::move(act)) {
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      for (QWidget* w : QApplication::topLevelWidgets()) {
        auto* form = qobject_cast<W*>(w);
        if (!form || !form->isVisible()) continue;
        timer_.stop();
        ++shown;
        act_(*form);
        return;
      }
    });
    timer_.start(5);
  }
  int shown = 0;

 private:
  std::function<void(W&)> act_;
  QTimer timer_;
};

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
