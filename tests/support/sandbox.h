#pragma once
// Each test gets its own temporary folder, removed afterwards, so nothing touches
// the real home folder.
#include <filesystem>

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

// A fresh, empty folder under the system temp folder; the caller removes it.
std::filesystem::path MakeTempFolder(std::string_view prefix = "pelk-test-");

}  // namespace pelk::test
