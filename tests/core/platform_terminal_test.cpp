#include <cstdio>
#include <memory>

#include <gtest/gtest.h>

#include "core/platform/terminal.h"

namespace pelk {
namespace {

using FilePtr = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

TEST(Terminal, TellsATerminalFromAFile) {
  EXPECT_FALSE(platform::IsTerminal(nullptr));

  const FilePtr file(std::tmpfile(), &std::fclose);
  ASSERT_TRUE(file);
  EXPECT_FALSE(platform::IsTerminal(file.get()));

  // The master side of a new pseudo-terminal is a terminal device itself.
  const FilePtr pty(std::fopen("/dev/ptmx", "r+"), &std::fclose);
  if (!pty) GTEST_SKIP() << "no pseudo-terminals here";
  EXPECT_TRUE(platform::IsTerminal(pty.get()));
}

}  // namespace
}  // namespace pelk
