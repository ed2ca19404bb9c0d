#pragma once
// Each test gets its own temporary folder, removed afterwards, so nothing touches
// the real home folder.
#include <filesystem>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace pelk::test {

class SandboxedTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  const std::filesystem::path& sandbox() const { return sandbox_; }

 private:
  std::filesystem::path sandbox_;
};

// The whole file, byte for byte; empty when it cannot be read.
std::string ReadFile(const std::filesystem::path& path);
// Creates or replaces the file with exactly these bytes, and its folder when missing.
void WriteFile(const std::filesystem::path& path, std::string_view bytes);

// A fresh, empty folder under the system temp folder; the caller removes it.
std::filesystem::path MakeTempFolder(std::string_view prefix = "pelk-test-");

}  // namespace pelk::test
