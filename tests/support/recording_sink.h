#pragma once
// A debug sink that keeps every line, for tests that check what was logged.
// Lines may arrive from several threads at once.
#include <mutex>
#include <string>
#include <vector>

#include "core/debug_log.h"

namespace pelk::test {

class RecordingSink : public DebugSink {
 public:
  void Append(std::string line) override {
    std::lock_guard lock(mutex);
    lines.push_back(std::move(line));
  }
  std::mutex mutex;
  std::vector<std::string> lines;
};

}  // namespace pelk::test
