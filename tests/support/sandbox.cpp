/*
 * File helpers and a per-test folder: SetUp makes a fresh folder under the system temp folder, and
 * TearDown removes it with everything inside.
 */
#include "tests/support/sandbox.h"

#include <fstream>
#include <random>
#include <sstream>
#include <system_error>

namespace pelk::test {

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void WriteFile(const std::filesystem::path& path, std::string_view bytes) {
  std::error_code ec;
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::filesystem::path MakeTempFolder(std::string_view prefix) {
  std::random_device rd;
  std::mt19937_64 gen(rd());
  for (;;) {
    auto p = std::filesystem::temp_directory_path() / (std::string(prefix) + std::to_string(gen() % 100000000));
    std::error_code ec;
    // A name already taken makes create_directory return false with no error, so the loop draws
    // another number; a real error throws.
    if (std::filesystem::create_directory(p, ec)) return p;
    if (ec) throw std::filesystem::filesystem_error("cannot create test folder", p, ec);
  }
}

void SandboxedTest::SetUp() { sandbox_ = MakeTempFolder(); }

void SandboxedTest::TearDown() {
  std::error_code ec;
  // Errors are ignored so that a leftover folder never fails a test.
  std::filesystem::remove_all(sandbox_, ec);
}

}  // namespace pelk::test
