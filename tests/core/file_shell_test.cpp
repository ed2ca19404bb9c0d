/*
 * Tests the desktop shell helpers and the process runner. TDesktopShell is built on a FakeRunner,
 * which records every argument vector it is asked to spawn or run and answers program lookups from
 * a set. That lets the shell tests compare exact command lines without starting anything. The
 * Process test, in contrast, starts real programs to check exit codes, the timeout and PATH
 * lookup.
 */
#include <chrono>
#include <filesystem>
#include <set>

#include <gtest/gtest.h>

#include "core/platform/process.h"
#include "core/shell.h"

namespace pelk {
namespace {

using Argv = std::vector<std::string>;

// Records what would have been started; never starts anything.
class FakeRunner : public TCommandRunner {
 public:
  // Names that HasProgram reports as installed. Empty by default, so nothing counts as present.
  std::set<std::string> programs;
  // Returned by every Run call, to act out a D-Bus call that fails (1) or is killed (-1).
  int runExitCode = 0;
  // Spawn records launches that are not waited for, and Run records calls whose exit code is
  // awaited.
  std::vector<Argv> spawned;
  std::vector<Argv> ran;

  bool HasProgram(const std::string& name) override { return programs.count(name) > 0; }
  bool Spawn(const Argv& argv) override {
    spawned.push_back(argv);
    return true;
  }
  int Run(const Argv& argv) override {
    ran.push_back(argv);
    return runExitCode;
  }
};

TEST(Shell, OpenPassesOneArgumentThatCannotBeAnOption) {
  auto runner = std::make_shared<FakeRunner>();
  TDesktopShell shell(runner);
  const std::string cwd = std::filesystem::current_path().string();
  struct Case {
    std::string target;
    std::string want;
  };
  // A target with a scheme, or an absolute path, passes through unchanged as a single argument,
  // shell characters and all. A relative name gets the current folder prepended, and "odd:name"
  // counts as relative rather than as a scheme.
  const Case kCases[] = {
      {"https://example.com/a?b=1&c=$(x)", "https://example.com/a?b=1&c=$(x)"},
      {"mailto:me@example.com", "mailto:me@example.com"},
      {"/v/My Video; rm -rf ~.mp4", "/v/My Video; rm -rf ~.mp4"},
      {"--help", cwd + "/--help"},  // a relative name becomes a path, not an option
      {"odd:name", cwd + "/odd:name"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.target);
    runner->spawned.clear();
    EXPECT_TRUE(shell.ShellOpen(c.target));
    ASSERT_EQ(1u, runner->spawned.size());
    EXPECT_EQ((Argv{"xdg-open", c.want}), runner->spawned[0]);
  }
  // An empty target is refused.
  EXPECT_FALSE(shell.ShellOpen(""));
}

TEST(Shell, ShowFileInFolderAsksTheFileManager) {
  auto runner = std::make_shared<FakeRunner>();
  // With both D-Bus tools present, gdbus is picked, as the assert on argv[0] shows.
  runner->programs = {"gdbus", "dbus-send"};
  TDesktopShell shell(runner);
  EXPECT_TRUE(shell.ShowFileInFolder("/v/it's, a \"video\".mp4"));
  ASSERT_EQ(1u, runner->ran.size());
  const Argv& argv = runner->ran[0];
  EXPECT_EQ("gdbus", argv[0]);
  // The method name sits third from the end and the URI list second from the end. The path is
  // percent-encoded so that the quote, comma and double quotes cannot break the bracketed list.
  EXPECT_EQ("org.freedesktop.FileManager1.ShowItems", argv[argv.size() - 3]);
  EXPECT_EQ("['file:///v/it%27s%2C%20a%20%22video%22.mp4']", argv[argv.size() - 2]);
  // The file-manager call goes through Run and waits for its exit code. On success nothing is
  // spawned.
  EXPECT_TRUE(runner->spawned.empty());

  runner->programs = {"dbus-send"};
  runner->ran.clear();
  EXPECT_TRUE(shell.ShowFileInFolder("/v/a,b.mp4"));
  ASSERT_EQ(1u, runner->ran.size());
  EXPECT_EQ("dbus-send", runner->ran[0][0]);
  // dbus-send takes the URI in its typed array form, and the comma is still encoded.
  EXPECT_EQ("array:string:file:///v/a%2Cb.mp4", runner->ran[0][runner->ran[0].size() - 2]);
}

TEST(Shell, WithoutAFileManagerTheFolderOpens) {
  struct Case {
    const char* what;
    std::set<std::string> programs;
    int exitCode;
  };
  // Each case reaches the fallback differently: no tool at all, a nonzero exit code, or -1 from a
  // call that was killed.
  const Case kCases[] = {
      {"no D-Bus tools", {}, 0},
      {"no file manager answers", {"gdbus"}, 1},
      {"call hung and was killed", {"dbus-send"}, -1},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    auto runner = std::make_shared<FakeRunner>();
    runner->programs = c.programs;
    runner->runExitCode = c.exitCode;
    TDesktopShell shell(runner);
    // Returns false, yet it still opens the containing folder with xdg-open.
    EXPECT_FALSE(shell.ShowFileInFolder("/v/sub/x.mp4"));
    ASSERT_EQ(1u, runner->spawned.size());
    EXPECT_EQ((Argv{"xdg-open", "/v/sub"}), runner->spawned[0]);
  }
}

TEST(Shell, FileUriEscapesEverythingButPlainCharacters) {
  EXPECT_EQ("file:///a/b-c_d.e~f", FileUriFromPath("/a/b-c_d.e~f"));
  // Each byte outside the plain set is escaped: both UTF-8 bytes of é, the percent sign itself,
  // the backslash and the newline.
  EXPECT_EQ("file:///%C3%A9/%25%5C%0A", FileUriFromPath("/\u00E9/%\\\n"));
}

TEST(Process, RunAndWaitReportsHowTheChildEnded) {
  using namespace std::chrono_literals;
  struct Case {
    Argv argv;
    int want;
  };
  const Case kCases[] = {
      {{"true"}, 0},
      {{"false"}, 1},
      {{"sh", "-c", "exit 7"}, 7},
      {{"sh", "-c", "kill -9 $$"}, 128 + 9},  // a killed child is never a success
      {{"sh", "-c", "read x"}, 1},            // stdin is /dev/null: read sees EOF at once
      {{"pelk-no-such-program"}, -1},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.argv.back());
    EXPECT_EQ(c.want, platform::RunAndWait(c.argv, 10s));
  }
  const auto start = std::chrono::steady_clock::now();
  TError error;
  // The 200 ms limit is far below the 30 s sleep. RunAndWait gives up, returns -1 and fills in
  // error, and the 20 s bound shows it does not wait for the child to end on its own.
  EXPECT_EQ(-1, platform::RunAndWait({"sleep", "30"}, 200ms, &error));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
  EXPECT_TRUE(error.IsSet());

  EXPECT_TRUE(platform::IsProgramOnPath("sh"));
  EXPECT_FALSE(platform::IsProgramOnPath("pelk-no-such-program"));
  // A name containing a slash is not searched for on PATH, even for an existing program.
  EXPECT_FALSE(platform::IsProgramOnPath("/bin/sh"));
}

}  // namespace
}  // namespace pelk
