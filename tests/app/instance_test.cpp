// Two copies of the real program on the offscreen platform: the hand-over of
// a second start, the lock deciding between simultaneous starts, a killed or
// hung owner, and what the owner's socket refuses.
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <QByteArray>
#include <QtGlobal>

#include <gtest/gtest.h>

#include "core/platform/process.h"
#include "tests/support/sandbox.h"

namespace pelk::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Polls a log file for a text until the deadline; the programs write their
// trace there as they go.
bool WaitForText(const fs::path& log, const std::string& text, std::chrono::milliseconds timeout = 20s) {
  // The deadline is fixed once, so the whole wait is bounded by the timeout rather than by the
  // number of polls.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (test::ReadFile(log).find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(20ms);
  }
  // One last read after the deadline catches text that was written during the final 20 ms sleep.
  return test::ReadFile(log).find(text) != std::string::npos;
}

// Each test gets its own runtime, config, data and cache folders under the sandbox, so the
// programs' socket and saved list never meet those of another test or of the user. Environment
// variables are recorded in SetUp and put back in TearDown.
class InstanceTest : public test::SandboxedTest {
 protected:
  void SetUp() override {
    SandboxedTest::SetUp();
    runtime_ = sandbox() / "run";
    fs::create_directories(runtime_);
    // Owner-only access to the runtime folder; PeerOfAnotherUserIsRefused widens it later so that
    // another user can reach the socket.
    fs::permissions(runtime_, fs::perms::owner_all);
    // Save records each previous value before it is overwritten. Children started afterwards
    // inherit these folders.
    for (const auto& [name, folder] : {std::pair{"XDG_RUNTIME_DIR", runtime_},
                                       {"XDG_CONFIG_HOME", sandbox() / "c"},
                                       {"XDG_DATA_HOME", sandbox() / "d"},
                                       {"XDG_CACHE_HOME", sandbox() / "k"}}) {
      Save(name);
      qputenv(name, QByteArray::fromStdString(folder.string()));
    }
    Save("QT_QPA_PLATFORM");
    // The offscreen platform lets the spawned programs build windows without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
  }
  void TearDown() override {
    // Done before the environment is restored and the sandbox is removed, so no child is still
    // using the folders.
    children_.clear();  // kills and reaps whatever still runs
    // A variable saved as nullopt was unset before the test and is unset again here.
    for (const auto& [name, value] : saved_) {
      if (value)
        qputenv(name, *value);
      else
        qunsetenv(name);
    }
    SandboxedTest::TearDown();
  }
  void Save(const char* name) {
    // The optional tells an unset variable apart from one set to an empty value, which qgetenv
    // alone does not.
    saved_.emplace_back(name, qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt);
  }

  // Starts the program with a trace; the log collects stdout and stderr.
  platform::TChildProcess& Start(const std::string& logName, std::vector<std::string> args) {
    // The program path and -debug go in front of the caller's arguments, so every started copy
    // writes the trace that the tests search.
    args.insert(args.begin(), {PELK_PROGRAM, "-debug"});
    platform::TSpawnOptions options;
    options.Argv = std::move(args);
    options.OutputMode = platform::TSpawnOptions::Output::File;
    options.OutputFile = Log(logName).string();
    // unique_ptr keeps each TChildProcess at a fixed address, so the returned reference stays
    // valid as more children are added to the vector.
    auto& child = *children_.emplace_back(std::make_unique<platform::TChildProcess>());
    TError error;
    // EXPECT rather than ASSERT because the function returns a reference: a failed start is
    // recorded and the test goes on.
    EXPECT_TRUE(child.Start(options, &error)) << error.Message;
    return child;
  }
  platform::TChildProcess& StartOwner(const std::string& logName, std::vector<std::string> args = {}) {
    auto& child = Start(logName, std::move(args));
    // "Start-up finished" marks an owner that is ready; tests wait for it before starting another
    // copy. On failure the whole log is printed.
    EXPECT_TRUE(WaitForText(Log(logName), "Start-up finished")) << test::ReadFile(Log(logName));
    return child;
  }
  fs::path Log(const std::string& name) const { return sandbox() / (name + ".log"); }
  fs::path Socket() const { return runtime_ / "Pelk.sock"; }

  fs::path runtime_;
  std::vector<std::pair<const char*, std::optional<QByteArray>>> saved_;
  std::vector<std::unique_ptr<platform::TChildProcess>> children_;
};

// Position of the first occurrence, or npos when the text is absent.
std::size_t Pos(const std::string& text, const std::string& what) { return text.find(what); }

TEST_F(InstanceTest, SecondStartHandsOverInOrderAndEndsWithoutAWindow) {
  // The owner's own commands wait for the definitions, then run in order.
  StartOwner("owner", {"-testing", "-url:http://own/1", "-start"});
  std::string owner = test::ReadFile(Log("owner"));
  ASSERT_NE(std::string::npos, Pos(owner, "end InitializeRCWebsites"));
  EXPECT_LT(Pos(owner, "end InitializeRCWebsites"), Pos(owner, "AddLinks http://own/1"));
  EXPECT_LT(Pos(owner, "AddLinks http://own/1"), Pos(owner, "StartAll"));

  // Started without -instance, so it should pass its commands to the owner and exit with status 0
  // instead of opening a window.
  auto& second = Start("second", {"-URL:http://host/V?id=1", "-start"});
  const std::optional<int> code = second.TryWait(10s);
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(0, *code);
  const std::string secondLog = test::ReadFile(Log("second"));
  // "owns the list" in its log would mean the second copy took ownership itself instead of handing
  // over.
  EXPECT_EQ(std::string::npos, Pos(secondLog, "owns the list")) << secondLog;
  EXPECT_EQ(std::string::npos, Pos(secondLog, "started")) << "the second copy built a window:\n" << secondLog;

  // The owner runs them in the order they were sent.
  ASSERT_TRUE(WaitForText(Log("owner"), "AddLinks http://host/V?id=1", 5s));
  // Rereads the log on each call and searches for the start message only from the position of the
  // AddLinks line. A start that was handled before the links were added therefore does not count.
  const auto startAfterAdd = [&] {
    owner = test::ReadFile(Log("owner"));
    return owner.find("DW_REELCAST_START_DOWNLOAD handled", Pos(owner, "AddLinks http://host/V?id=1"));
  };
  // The owner may log the start after the second copy has exited, so the log is polled for up to 5
  // s.
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (startAfterAdd() == std::string::npos && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(20ms);
  EXPECT_NE(std::string::npos, startAfterAdd()) << owner;
}

TEST_F(InstanceTest, FurtherInstanceHandsOverAndStillOpensItsOwnWindow) {
  StartOwner("owner");
  // -instance still sends its commands to the owner, but this copy also starts up with its own
  // window.
  auto& further = Start("further", {"-instance", "-url:http://host/further"});
  EXPECT_TRUE(WaitForText(Log("owner"), "AddLinks http://host/further"));
  EXPECT_TRUE(WaitForText(Log("further"), "Start-up finished")) << test::ReadFile(Log("further"));
  // TryWait(0ms) checks without waiting; no value means the process is still running.
  EXPECT_FALSE(further.TryWait(0ms).has_value()) << "the further copy keeps its window open";
  const std::string own = test::ReadFile(Log("further"));
  EXPECT_NE(std::string::npos, own.find("opening a further window")) << own;
  EXPECT_EQ(std::string::npos, own.find("AddLinks")) << "its commands are not run twice";
  // The first copy still owns: a later start goes there.
  auto& later = Start("later", {"-url:http://host/later"});
  // Comparing the optionals checks both that the process ended within 10 s and that its status was
  // 0.
  EXPECT_EQ(std::optional<int>(0), later.TryWait(10s));
  EXPECT_TRUE(WaitForText(Log("owner"), "AddLinks http://host/later"));
}

TEST_F(InstanceTest, RelativeBatchPathIsResolvedBySenderAndMissingOneRefused) {
  StartOwner("owner");
  // The sender is given only the relative name, with the lists folder as its working directory.
  // The owner's log must show the absolute path, so the path was resolved before it was sent.
  test::WriteFile(sandbox() / "lists" / "b.xml", "<Data/>");
  platform::TSpawnOptions options;
  options.Argv = {PELK_PROGRAM, "-xml:b.xml"};
  options.WorkDir = (sandbox() / "lists").string();
  platform::TChildProcess second;
  ASSERT_TRUE(second.Start(options));
  EXPECT_EQ(std::optional<int>(0), second.TryWait(10s));
  EXPECT_TRUE(WaitForText(Log("owner"), "LoadBatchFile " + (sandbox() / "lists" / "b.xml").string(), 1s));

  auto& third = Start("third", {"-xml:/no/such/list.xml", "-url:http://after/"});
  // Status 4 marks a refused command, distinct from status 3 for an owner that does not answer.
  EXPECT_EQ(std::optional<int>(4), third.TryWait(10s)) << "a refused command gives its own exit status";
  EXPECT_EQ(std::string::npos, test::ReadFile(Log("owner")).find("http://after/"))
      << "commands after a refused one are not sent";
}

// SIGTERM ends the owner through its own close order: the list is saved
// and the program exits normally.
TEST_F(InstanceTest, TerminationSavesTheListAndEndsNormally) {
  auto& owner = StartOwner("owner", {"-url:http://127.0.0.1:1/kept.mp4"});
  ASSERT_TRUE(WaitForText(Log("owner"), "AddLinks http://127.0.0.1:1/kept.mp4"));
  ASSERT_TRUE(owner.Terminate());
  const std::optional<int> code = owner.TryWait(20s);
  ASSERT_TRUE(code.has_value()) << test::ReadFile(Log("owner"));
  EXPECT_EQ(0, *code) << test::ReadFile(Log("owner"));
  std::string saved;
  // The folder of the saved list under the data home is not fixed here, so the whole tree is
  // searched for Default.xml; the last match wins.
  for (const auto& entry : fs::recursive_directory_iterator(sandbox() / "d"))
    if (entry.path().filename() == "Default.xml") saved = test::ReadFile(entry.path());
  EXPECT_NE(std::string::npos, saved.find("http://127.0.0.1:1/kept.mp4")) << saved;
}

TEST_F(InstanceTest, StaleSocketAfterKillIsRecovered) {
  auto& first = StartOwner("first");
  // Kill gives the owner no chance to remove its socket, and Wait reaps it, so the socket file is
  // all that is left behind.
  first.Kill();
  first.Wait();
  ASSERT_TRUE(fs::exists(Socket())) << "a killed owner leaves its socket behind";

  // The new start finds the socket file with nothing answering on it and must take over; "owns the
  // list" in its log shows that it did.
  StartOwner("second");
  EXPECT_NE(std::string::npos, test::ReadFile(Log("second")).find("owns the list"));
  // A third start then reaches the new owner through the same socket path.
  auto& third = Start("third", {"-url:http://after/kill"});
  EXPECT_EQ(std::optional<int>(0), third.TryWait(10s));
  EXPECT_TRUE(WaitForText(Log("second"), "AddLinks http://after/kill", 1s));
}

TEST_F(InstanceTest, HungOwnerGivesAClearExitStatus) {
  auto& owner = StartOwner("owner");
  // The stopped owner keeps its socket but answers nothing.
  ASSERT_TRUE(owner.Stop());
  auto& second = Start("second", {"-url:http://host/A"});
  // 30 s only bounds the test; the second copy must give up on its own before then.
  const std::optional<int> code = second.TryWait(30s);
  // Resumed right after the wait, whatever its outcome, so the owner is running again before the
  // checks.
  owner.Continue();
  ASSERT_TRUE(code.has_value()) << "the second start waited on a hung owner for good";
  EXPECT_EQ(3, *code);
  EXPECT_NE(std::string::npos, test::ReadFile(Log("second")).find("does not answer"));
}

TEST_F(InstanceTest, CopiesStartedTogetherNeverBothOwn) {
  // Several rounds, because which copy wins the lock can differ from run to run.
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    const std::string a = "a" + std::to_string(round), b = "b" + std::to_string(round);
    auto& first = Start(a, {"-url:http://" + a + "/"});
    auto& second = Start(b, {"-url:http://" + b + "/"});
    // The one that loses ends by itself after handing over.
    std::optional<int> firstEnd, secondEnd;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    // Polls both copies in turn until one exits. The first to exit is the one that handed over,
    // and the other is the owner.
    while (!firstEnd && !secondEnd && std::chrono::steady_clock::now() < deadline) {
      firstEnd = first.TryWait(20ms);
      if (!firstEnd) secondEnd = second.TryWait(20ms);
    }
    ASSERT_TRUE(firstEnd || secondEnd) << "neither handed over";
    const std::string owner = firstEnd ? b : a;
    const std::string loser = firstEnd ? a : b;
    EXPECT_EQ(0, firstEnd ? *firstEnd : *secondEnd);
    EXPECT_TRUE(WaitForText(Log(owner), "AddLinks http://" + loser + "/")) << test::ReadFile(Log(owner));
    // Ends both copies, the owner included, so the next round starts with no owner.
    children_.clear();
  }
}

// Runs the peer helper, optionally behind a prefix command such as setpriv, and returns its output
// split into lines: one word per frame, or "noconnect". Returns {"nostart"} if the peer cannot be
// spawned.
std::vector<std::string> RunPeer(const std::vector<std::string>& prefix, const std::vector<std::string>& frames,
                                 const fs::path& socket) {
  platform::TSpawnOptions options;
  options.Argv = prefix;
  options.Argv.push_back(PELK_INSTANCE_PEER);
  options.Argv.push_back(socket.string());
  options.Argv.insert(options.Argv.end(), frames.begin(), frames.end());
  options.OutputMode = platform::TSpawnOptions::Output::Pipes;
  platform::TChildProcess peer;
  std::string out;
  if (!peer.Start(options)) return {"nostart"};
  // The loop body is empty; each chunk is appended whichever stream it came from, until ReadOutput
  // returns false.
  while (peer.ReadOutput([&](auto, std::string_view bytes) { out.append(bytes); }, 10s)) {
  }
  std::vector<std::string> words;
  std::size_t from = 0;
  // Splits on '\n'. Text after the last newline is dropped, and puts ends every word with one.
  for (std::size_t nl; (nl = out.find('\n', from)) != std::string::npos; from = nl + 1)
    words.push_back(out.substr(from, nl - from));
  return words;
}

TEST_F(InstanceTest, SocketRefusesBadFrames) {
  StartOwner("owner");
  struct Case {
    std::vector<std::string> frames;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      // A bad text is refused, the connection goes on.
      {{"2:http://ok/", "2:bad\tlink", "3:"}, {"ack", "refused", "ack"}},
      // A frame over the cap or of an unknown id ends the connection.
      {{"oversize", "1:"}, {"refused", "closed"}},
      {{"9:", "1:"}, {"refused", "closed"}},
      {{"0:x"}, {"refused"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.frames));
    // Each case uses a new peer process and so a new connection, so a closed connection in one
    // case does not affect the next.
    EXPECT_EQ(c.want, RunPeer({}, c.frames, Socket()));
  }
  // The owner is still there for well-behaved peers.
  EXPECT_EQ(std::vector<std::string>{"ack"}, RunPeer({}, {"2:http://still/"}, Socket()));
}

TEST_F(InstanceTest, PeerOfAnotherUserIsRefused) {
  // setpriv lets the peer run under other user and group ids.
  if (!platform::IsProgramOnPath("setpriv")) GTEST_SKIP() << "needs setpriv";
  // Only root can act as another user here.
  platform::TSpawnOptions whoami;
  whoami.Argv = {"id", "-u"};
  whoami.OutputMode = platform::TSpawnOptions::Output::Pipes;
  platform::TChildProcess id;
  std::string uid;
  ASSERT_TRUE(id.Start(whoami));
  while (id.ReadOutput([&](auto, std::string_view b) { uid.append(b); }, 5s)) {
  }
  // id -u prints the numeric id and a newline; only id 0 can switch to other ids.
  if (uid != "0\n") GTEST_SKIP() << "needs root to connect as another user";

  StartOwner("owner");
  // Open the folder and the socket to everyone, so only the peer check stands
  // between another user and the owner.
  fs::permissions(runtime_, fs::perms::owner_all | fs::perms::others_exec);
  fs::permissions(Socket(), fs::perms::all);
  // Adds search permission to every folder from the sandbox up to, but not including, the root, so
  // the other user can reach the socket path.
  for (fs::path p = sandbox(); p != p.root_path(); p = p.parent_path())
    fs::permissions(p, fs::perms::others_exec, fs::perm_options::add);
  const std::vector<std::string> words =
      RunPeer({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"}, {"2:http://intruder/"}, Socket());
  EXPECT_EQ(std::vector<std::string>{"closed"}, words);
  EXPECT_TRUE(WaitForText(Log("owner"), "Refused a connection from another user (65534)", 2s));
  // The refused peer's text never reaches the owner's log.
  EXPECT_EQ(std::string::npos, test::ReadFile(Log("owner")).find("intruder"));
}

}  // namespace
}  // namespace pelk::app
