#include "tests/support/sandbox.h"

#include <random>
#include <system_error>

namespace pelk::test {

std::filesystem::path MakeTempFolder(std::string_view prefix) {
  std::random_device rd;
  std::mt19937_64 gen(rd());
  for (;;) {
    auto p = std::filesystem::temp_directory_path() / (std::string(prefix) + std::to_string(gen() % 100000000));
    std::error_code ec;
    if (std::filesystem::create_directory(p, ec)) return p;
    if (ec) throw std::filesystem::filesystem_error("cannot create test folder", p, ec);
  }
}

void SandboxedTest::SetUp() { sandbox_ = MakeTempFolder(); }

void SandboxedTest::TearDown() {
  std::error_code ec;
  std::filesystem::remove_all(sandbox_, ec);
}

}  // namespace pelk::test
