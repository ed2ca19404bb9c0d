// The terminal's login question, driven through a pseudo-terminal: the user
// name is echoed as typed, the password never is.
#include "cli/terminal_login.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace pelk::cli {
namespace {

TEST(TerminalLogin, ThePasswordIsReadWithoutEcho) {
  // The pseudo-terminal's master side plays the user: what is written to it is typed, and what is
  // read from it is what the terminal echoed.
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) GTEST_SKIP() << "no pseudo-terminals here";
  // The slave side is opened by name as the stream the login reads, and its descriptor is used to
  // inspect the echo flag.
  std::FILE* in = std::fopen(::ptsname(master), "r+");
  ASSERT_NE(nullptr, in);
  const int slave = ::fileno(in);

  std::ostringstream prompt;
  TTerminalLogin login(in, &prompt);
  TCredentials answer;
  bool answered = false;
  // Ask blocks while reading, so it runs on its own thread while this thread types.
  std::thread asking([&] { answered = login.Ask({"Video site", "video.example", "video.example", true}, answer); });
  // The trailing space is typed on purpose, and the expected user name "ann" shows it is trimmed.
  ASSERT_EQ(5, ::write(master, "ann \n", 5));
  // The password is typed once the terminal stopped echoing, as a person would.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  termios mode{};
  // Polls every 5 ms, for at most 10 s, until Ask has switched ECHO off; writing the password
  // earlier would let the terminal echo it and fail the check below.
  while (::tcgetattr(slave, &mode) == 0 && (mode.c_lflag & ECHO) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(7, ::write(master, "s3cret\n", 7));
  asking.join();

  EXPECT_TRUE(answered);
  EXPECT_EQ("ann", answer.UserName);
  EXPECT_EQ("s3cret", answer.Password);
  // Ask must turn echo back on after reading the password.
  EXPECT_TRUE(::tcgetattr(slave, &mode) == 0 && (mode.c_lflag & ECHO)) << "the echo comes back";
  EXPECT_NE(std::string::npos, prompt.str().find("Invalid username or password")) << prompt.str();
  EXPECT_NE(std::string::npos, prompt.str().find("Video site (video.example)")) << prompt.str();

  std::string echoed;
  ::fcntl(master, F_SETFL, O_NONBLOCK);
  char buffer[256];
  for (ssize_t n; (n = ::read(master, buffer, sizeof buffer)) > 0;) echoed.append(buffer, static_cast<std::size_t>(n));
  EXPECT_NE(std::string::npos, echoed.find("ann")) << echoed;
  EXPECT_EQ(std::string::npos, echoed.find("s3cret")) << echoed;
  std::fclose(in);
  ::close(master);
}

TEST(TerminalLogin, WithoutATerminalNobodyAnswers) {
  std::FILE* file = std::tmpfile();
  ASSERT_NE(nullptr, file);
  std::ostringstream prompt;
  TTerminalLogin login(file, &prompt);
  TCredentials answer;
  // A temporary file is not a terminal, so Ask returns false without writing a prompt, and
  // NoTerminal reports the reason.
  EXPECT_FALSE(login.Ask({"Video site", "video.example", "video.example", false}, answer));
  EXPECT_TRUE(login.NoTerminal());
  EXPECT_TRUE(prompt.str().empty());
  std::fclose(file);
}

}  // namespace
}  // namespace pelk::cli
