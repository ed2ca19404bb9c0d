/*
 * Checks the two process layers, TCmdRunner and the lower TRedirector, against the helper program
 * named by PELK_CHILD_HELPER, whose arguments script what it writes, how long it sleeps and how it
 * exits. The tests cover output kept apart on two channels and exit codes. They also cover a stop
 * that works despite an ignored SIGTERM, pause and resume, and exact error texts. Further tests
 * check settings locked while a child runs, delivery through a PlainDispatcher, and cleanup of the
 * child and its process group.
 */
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "convert/cmd_runner.h"
#include "convert/redirector.h"
#include "core/dispatcher.h"
#include "tests/support/http_test_server.h"

namespace pelk {
namespace {

using namespace std::chrono_literals;

// What one run of the helper produced: each channel in full, the exit code, and whether the run
// ended through Stop.
struct ChildRun {
  std::string out, err;
  std::uint32_t code = 0;
  bool stopped = false;
};

// Runs the helper to its end, blocking in WaitFor while the callbacks append each channel's
// chunks; the runner must report not running afterwards.
ChildRun RunHelper(std::vector<std::string> params) {
  TCmdRunner runner;
  runner.ExePath = PELK_CHILD_HELPER;
  runner.Params = std::move(params);
  ChildRun r;
  runner.OnStdOut = [&](TCmdRunner&, const std::string& t) { r.out += t; };
  runner.OnStdErr = [&](TCmdRunner&, const std::string& t) { r.err += t; };
  runner.Start();
  runner.WaitFor();
  r.code = runner.ExitCode();
  r.stopped = runner.WasStopped();
  EXPECT_FALSE(runner.IsRunning());
  return r;
}

// A process's state letter from /proc ("R", "S", "T" stopped, "Z").
char ProcessState(std::int64_t pid) {
  // The state letter follows the command name in parentheses, and the name may itself hold spaces
  // or ')'. So the last ')' is found, and the letter sits two characters after it. A vanished or
  // unreadable process gives '?'.
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  std::getline(in, stat);
  const auto close = stat.rfind(')');
  return close == std::string::npos || close + 2 >= stat.size() ? '?' : stat[close + 2];
}

TEST(Runner, DeliversOutputAndTheExitCode) {
  struct Case {
    const char* name;
    std::vector<std::string> params;
    std::size_t outBytes;
    std::string err;
    std::uint32_t code;
  };
  // "stdin" exits 5 unless its input is already at its end, and "fds" exits 6 if any descriptor
  // above 2 is open. Code 0 therefore shows the child gets an empty stdin and none of the test's
  // descriptors. The 1 MB case checks that every byte arrives.
  const Case cases[] = {
      {"silent", {}, 0, "", 0},
      {"exit code", {"exit", "7"}, 0, "", 7},
      {"both channels apart", {"out", "hello", "err", "oops", "exit", "1"}, 5, "oops", 1},
      {"1 MB then exit at once", {"bytes", "1048576"}, 1048576, "", 0},
      {"stdin is at its end", {"stdin"}, 0, "", 0},
      {"no descriptor of ours", {"fds"}, 0, "", 0},
  };
  // A descriptor without close-on-exec, as a library might leave one.
  const int leaky = ::open("/dev/null", O_RDONLY);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ChildRun r = RunHelper(c.params);
    EXPECT_EQ(c.outBytes, r.out.size());
    EXPECT_EQ(c.err, r.err);
    EXPECT_EQ(c.code, r.code);
    EXPECT_FALSE(r.stopped);
  }
  ::close(leaky);
}

// Stop must end a child that ignores SIGTERM within five seconds. The runner must then report exit
// code 4 with WasStopped set.
TEST(Runner, StopGivesExitCodeFourEvenWhenTermIsIgnored) {
  TCmdRunner runner;
  runner.ExePath = PELK_CHILD_HELPER;
  runner.Params = {"ignore-term", "out", "ready", "sleep", "30000"};
  std::string out;
  runner.OnStdOut = [&](TCmdRunner&, const std::string& t) { out += t; };
  runner.Start();
  // Without a dispatcher the output arrives in WaitFor, on this thread.
  while (out.empty()) runner.WaitFor(20ms);
  const auto started = std::chrono::steady_clock::now();
  // Only once "ready" has arrived is SIGTERM known to be ignored, so the stop and its timing start
  // from there.
  runner.Stop();
  runner.WaitFor();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  EXPECT_EQ(4u, runner.ExitCode());
  EXPECT_TRUE(runner.WasStopped());
}

TEST(Runner, AChildKilledFromOutsideDoesNotLookSuccessful) {
  TRedirector r;
  r.SetExecutable(PELK_CHILD_HELPER);
  r.SetArguments({"sleep", "30000"});
  r.Execute();
  ::kill(static_cast<pid_t>(r.ProcessId()), SIGKILL);
  r.WaitFor();
  // A child killed from outside reports 128 plus the signal number, the shell's convention, and is
  // not counted as a requested termination.
  EXPECT_EQ(128u + SIGKILL, r.ExitCode());
  EXPECT_FALSE(r.TerminatedByRequest());
}

TEST(Runner, RaisesTheSystemMessages) {
  struct Case {
    const char* name;
    std::function<void(TRedirector&)> act;
    std::string message;
  };
  // Each failure throws ERedirectorError with this exact text (errno 2 is a missing file), and
  // none may leave the redirector active.
  const Case cases[] = {
      {"blank command line", [](TRedirector& r) { r.SetExecutable("  "); r.Execute(); }, "No commandline to run"},
      {"missing program", [](TRedirector& r) { r.SetExecutable("/nonexistent/tool"); r.Execute(); },
       "Error creating process : 2"},
      {"terminate with no child", [](TRedirector& r) { r.Terminate(4); }, "Cannot Terminate an inactive process"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TRedirector r;
    try {
      c.act(r);
      ADD_FAILURE() << "no error";
    } catch (const ERedirectorError& e) {
      EXPECT_EQ(c.message, e.what());
    }
    EXPECT_FALSE(r.Active());
  }
}

TEST(Runner, SettingsChangeOnlyWhileIdle) {
  TRedirector r;
  r.SetExecutable(PELK_CHILD_HELPER);
  r.SetArguments({"sleep", "30000"});
  r.SetDirectory("/tmp");
  r.Execute();
  // While a child runs, a directory that differs only in letter case is accepted, but a different
  // folder, new arguments or a second Execute each throw.
  EXPECT_NO_THROW(r.SetDirectory("/TMP"));  // the same folder in other letter case
  EXPECT_THROW(r.SetDirectory("/"), ERedirectorError);
  EXPECT_THROW(r.SetArguments({"exit", "1"}), ERedirectorError);
  try {
    r.Execute();
    ADD_FAILURE() << "a second start went through";
  } catch (const ERedirectorError& e) {
    EXPECT_STREQ("Process is already active", e.what());
  }
  r.WaitFor();  // Fail has killed the child
  EXPECT_FALSE(r.Active());
}

TEST(Runner, PauseStopsTheWholeProcessAndResumeContinuesIt) {
  TCmdRunner runner;
  runner.ExePath = PELK_CHILD_HELPER;
  runner.Params = {"sleep", "30000"};
  runner.Start();
  const auto pid = runner.ProcessId();
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(runner.Pause());
  // 'T' is the stopped state in /proc; after Resume the sleeping child must show 'S' again.
  EXPECT_TRUE(test::WaitFor([&] { return ProcessState(pid) == 'T'; }, 5s));
  ASSERT_TRUE(runner.Resume());
  EXPECT_TRUE(test::WaitFor([&] { return ProcessState(pid) == 'S'; }, 5s));
  runner.Stop();
  runner.WaitFor();
  EXPECT_FALSE(runner.Pause());  // no child any more
}

TEST(Runner, RunAndCaptureTakesOneChannelAndLeavesTheOther) {
  TCmdRunner runner;
  runner.ExePath = PELK_CHILD_HELPER;
  runner.Params = {"out", "to stdout", "err", "to stderr"};
  std::string out;
  runner.OnStdOut = [&](TCmdRunner&, const std::string& t) { out += t; };
  // With true, RunAndCapture returns what the child wrote to stderr, while stdout still goes
  // through OnStdOut.
  EXPECT_EQ("to stderr", runner.RunAndCapture(true));
  EXPECT_EQ("to stdout", out);
}

TEST(Runner, WithADispatcherOutputReachesTheMainThreadBeforeTheEnd) {
  PlainDispatcher dispatcher;
  TRedirector r(&dispatcher);
  std::size_t bytes = 0;
  bool offMain = false;
  r.OnStdOut = [&](TRedirector&, std::string_view data) {
    bytes += data.size();
    offMain |= !dispatcher.IsMainThread();
  };
  r.SetExecutable(PELK_CHILD_HELPER);
  r.SetArguments({"bytes", "300000"});
  std::atomic<bool> waited{false};
  std::size_t bytesAtEnd = 0;
  // Execute and WaitFor run on a worker thread while this thread pumps the dispatcher, so each
  // block of the 300000 bytes is delivered on the main thread.
  std::thread worker([&] {
    r.Execute();
    r.WaitFor();
    bytesAtEnd = bytes;  // the end is delivered after the last block
    waited = true;
  });
  EXPECT_TRUE(dispatcher.RunUntil([&] { return waited.load(); }, 10s));
  worker.join();
  EXPECT_EQ(300000u, bytesAtEnd);
  EXPECT_FALSE(offMain);
}

TEST(Runner, WaitForOnTheMainThreadDeliversItself) {
  PlainDispatcher dispatcher;
  TRedirector r(&dispatcher);
  std::string out;
  r.OnStdOut = [&](TRedirector&, std::string_view data) { out.append(data); };
  r.SetExecutable(PELK_CHILD_HELPER);
  r.SetArguments({"out", "done"});
  r.Execute();
  r.WaitFor();  // would hang if it waited for the loop it runs on
  EXPECT_EQ("done", out);
}

TEST(Runner, DestroyingARunnerKillsItsChild) {
  std::int64_t pid = 0;
  {
    // The helper ignores SIGTERM, so leaving this scope must still end the child and reap it.
    TRedirector r;
    r.SetExecutable(PELK_CHILD_HELPER);
    r.SetArguments({"ignore-term", "sleep", "30000"});
    r.Execute();
    pid = r.ProcessId();
    ASSERT_GT(pid, 0);
  }
  // Reaped, not a zombie: the id names no process of ours any more.
  EXPECT_NE(0, ::kill(static_cast<pid_t>(pid), 0));
}

// The child leads its own process group: a stop also ends what it started,
// and the group is the child's own, not ours.
TEST(Runner, StopReachesWhatTheChildStarted) {
  TCmdRunner runner;
  runner.ExePath = "/bin/sh";
  // The shell prints the pid of its background sleep, then waits on it; the test reads that pid
  // back as the grandchild.
  runner.Params = {"-c", "sleep 30 & echo $!; wait"};
  std::string out;
  runner.OnStdOut = [&](TCmdRunner&, const std::string& t) { out += t; };
  runner.Start();
  ASSERT_EQ(::getpgid(static_cast<pid_t>(runner.ProcessId())), runner.ProcessId());
  EXPECT_NE(::getpgrp(), runner.ProcessId());
  // Each poll calls WaitFor for 10 ms to pump the output, then checks for the newline that ends
  // the pid.
  ASSERT_TRUE(test::WaitFor([&] { return runner.WaitFor(10ms), out.find('\n') != std::string::npos; }, 10s));
  // stoll reads the pid's digits and stops at the newline.
  const std::int64_t grandchild = std::stoll(out);
  runner.Stop();
  runner.WaitFor();
  // Gone, or a zombie left to a reaper that is not us.
  EXPECT_TRUE(test::WaitFor([&] { const char s = ProcessState(grandchild); return s == '?' || s == 'Z'; }, 5s));
}

}  // namespace
}  // namespace pelk
