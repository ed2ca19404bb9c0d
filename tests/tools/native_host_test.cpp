// The browser's native-messaging host, driven as the browser drives it: a
// framed message on stdin, a framed answer on stdout, and the program it
// starts replaced by a stub that records its arguments.
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/platform/process.h"
#include "tests/support/sandbox.h"
#include "tools/native_host/host_settings.h"
#include "tools/native_host/native_host.h"

namespace pelk::host {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The caller origin the host accepts, built from kExtensionId with a trailing slash. The tests
// pass it as the host's argument, the way the browser names the caller.
const std::string kOrigin = std::string("chrome-extension://") + kExtensionId + "/";

TEST(NativeHostArgumentsTest, ActionAndAutoStart) {
  struct Case {
    std::int32_t action;
    bool autoStart;
    std::vector<std::string> want;
  };
  const std::string a = "http://host/v?id=1";
  // Action 0 passes the address, 1 starts, 2 activates and 3 adds nothing. autoStart appends
  // -start unless it is already there. Only the low byte counts: 0x102 & 0xFF is 2, giving
  // -activate. The low byte of -1 is 0xFF, which adds nothing of its own.
  const std::vector<Case> cases = {
      {0, false, {"-url:" + a}}, {0, true, {"-url:" + a, "-start"}}, {1, false, {"-start"}},
      {1, true, {"-start"}},  // never a second "-start"
      {2, false, {"-activate"}}, {2, true, {"-activate", "-start"}}, {3, false, {}},
      {3, true, {"-start"}},     {0x102, false, {"-activate"}},  // only the low 8 bits count
      {-1, true, {"-start"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.action << " " << c.autoStart);
    EXPECT_EQ(c.want, ProgramArguments(c.action, c.autoStart, a));
  }
}

TEST(NativeHostArgumentsTest, Addresses) {
  struct Case {
    std::string address;
    bool refused;
  };
  // An address is refused when RefuseAddress returns a message. Only http and https, in any case,
  // and file pass. A newline could put "-start" on a line of its own. DEL, a C1 control, overlong
  // UTF-8 and anything longer than kMaxAddress are refused, while a valid multibyte character is
  // not.
  const std::vector<Case> cases = {
      {"http://host/a", false},
      {"HTTPS://host/a?b=c d", false},
      {"file:///home/u/v.mp4", false},
      {"http://host/\xC3\xA9", false},
      {"ftp://host/a", true},
      {"javascript:alert(1)", true},
      {"chrome://settings", true},
      {"", true},
      {"http://host/\n-start", true},
      {"http://host/\x7F", true},
      {"http://host/\xC2\x9B", true},  // C1 control
      {"http://host/\xC0\xAF", true},  // overlong UTF-8
      {"http://host/" + std::string(kMaxAddress, 'a'), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address.substr(0, 40));
    EXPECT_EQ(c.refused, !RefuseAddress(c.address).empty());
  }
}

class NativeHostTest : public test::SandboxedTest {
 protected:
  void SetUp() override {
    SandboxedTest::SetUp();
    userConfig_ = sandbox() / "config";
    systemConfig_ = sandbox() / "etc";
    install_ = sandbox() / "install dir";
    // The stub program writes each argument on a line of its own.
    test::WriteFile(install_ / "Pelk",
                    "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$0.tmp\"\n"
                    "mv \"$0.tmp\" \"$0.argv\"\n");
    // Writing to $0.tmp and then renaming makes Pelk.argv appear only when complete, so
    // StartedWith never reads half the arguments. owner_all makes the stub executable.
    fs::permissions(install_ / "Pelk", fs::perms::owner_all);
  }

  void WriteUserStore(const std::string& body) {
    // StoreFile gives the store's path under the user root, which the host receives as
    // XDG_CONFIG_HOME.
    test::WriteFile(StoreFile(userConfig_.string()), "<?xml version=\"1.0\"?>\n<settings>" + body + "</settings>\n");
  }
  std::string InstallValue() const {
    return "<value name=\"Install_Dir\" type=\"sz\">" + install_.string() + "</value>";
  }

  struct TRun {
    int Code = -1;
    std::string Out;
  };
  // Runs the host with `input` on stdin and the sandbox's settings roots.
  TRun RunHost(const std::string& input, const std::vector<std::string>& args) {
    test::WriteFile(sandbox() / "stdin", input);
    platform::TSpawnOptions options;
    // The full command is env XDG_CONFIG_HOME=… XDG_CONFIG_DIRS=… STDIN=… sh -c '…' host args. The
    // shell redirects stdin from the file and execs the host, so $0 is the host, $@ its arguments,
    // and the exit code is the host's own.
    options.Argv = {"env", "XDG_CONFIG_HOME=" + userConfig_.string(), "XDG_CONFIG_DIRS=" + systemConfig_.string(), "sh",
                    "-c",  "exec \"$0\" \"$@\" < \"$STDIN\""};
    // Inserting at index 3 places the STDIN assignment after the two XDG ones and before "sh", so
    // env still sets it.
    options.Argv.insert(options.Argv.begin() + 3, "STDIN=" + (sandbox() / "stdin").string());
    options.Argv.push_back(PELK_NATIVE_HOST);
    options.Argv.insert(options.Argv.end(), args.begin(), args.end());
    options.OutputMode = platform::TSpawnOptions::Output::Pipes;
    platform::TChildProcess child;
    TRun run;
    if (!child.Start(options)) return run;
    // Output is drained until ReadOutput reports no more. Only stdout is kept, so stderr text
    // never mixes into the framed answer.
    while (child.ReadOutput(
        [&](platform::TChildProcess::Channel ch, std::string_view b) {
          if (ch == platform::TChildProcess::Channel::StdOut) run.Out.append(b);
        },
        10s)) {
    }
    run.Code = child.Wait();
    return run;
  }
  // The answer's JSON, checked to be one well-framed message.
  static std::string Answer(const std::string& out) {
    // A frame is a 4-byte length, read in the machine's byte order, followed by that many bytes of
    // JSON. {"ok":true} is 11 bytes, so the whole output must be 15.
    if (out.size() < 4) return "(no answer)";
    std::uint32_t length = 0;
    std::memcpy(&length, out.data(), 4);
    EXPECT_EQ(out.size(), 4u + length) << "one frame, nothing after it";
    return out.substr(4);
  }
  // The stub's arguments once it has run; "(not started)" after a short wait.
  std::string StartedWith(std::chrono::milliseconds wait = 5s) const {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    // Polls every 10 ms, since the host may finish before the stub it started has written its
    // file.
    while (!fs::exists(install_ / "Pelk.argv") && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(10ms);
    return fs::exists(install_ / "Pelk.argv") ? test::ReadFile(install_ / "Pelk.argv") : "(not started)";
  }

  fs::path userConfig_, systemConfig_, install_;
};

TEST_F(NativeHostTest, StartsTheProgramAsTheSettingsSay) {
  struct Case {
    std::string plugin;  // the IEPlugin key's values
    std::string want;    // the stub's argument lines
  };
  const std::string a = "https://demo.example/watch?v=1&t=2 x";
  // The spaces and the '&' must reach the program unchanged inside the one -url: argument.
  const std::vector<Case> cases = {
      {"", "-url:" + a + "\n"},
      {R"(<value name="AutoStart" type="dword">1</value>)", "-url:" + a + "\n-start\n"},
      {R"(<value name="action" type="dword">2</value><value name="AUTOSTART" type="dword">5</value>)",
       "-activate\n-start\n"},
      {R"(<value name="Action" type="dword">1</value><value name="AutoStart" type="dword">1</value>)", "-start\n"},
      // A value of another type keeps its default.
      {R"(<value name="Action" type="sz">2</value>)", "-url:" + a + "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.plugin);
    // The previous case's file is removed so StartedWith waits for this run's file.
    fs::remove(install_ / "Pelk.argv");
    WriteUserStore(InstallValue() + "<key name=\"IEPlugin\">" + c.plugin + "</key>");
    const TRun run = RunHost(EncodeMessage(R"({"command":"add","url":")" + a + R"("})"), {kOrigin});
    EXPECT_EQ(0, run.Code);
    EXPECT_EQ(R"({"ok":true})", Answer(run.Out));
    EXPECT_EQ(c.want, StartedWith());
  }
}

TEST_F(NativeHostTest, InstallationFolderFromTheSystemStoreWhenTheUserHasNone) {
  // Only the system store, under the XDG_CONFIG_DIRS root, names the install folder.
  test::WriteFile(StoreFile(systemConfig_.string()), "<settings>" + InstallValue() + "</settings>");
  const TRun run = RunHost(EncodeMessage(R"({"command":"add","url":"http://h/a"})"), {kOrigin});
  EXPECT_EQ(R"({"ok":true})", Answer(run.Out));
  EXPECT_EQ("-url:http://h/a\n", StartedWith());
}

TEST_F(NativeHostTest, Refusals) {
  WriteUserStore(InstallValue());
  const std::string good = EncodeMessage(R"({"command":"add","url":"http://h/a"})");
  // A length header of kMaxMessage + 1, in the machine's byte order, followed by only two bytes of
  // body, so the length alone must cause the refusal.
  std::string oversize(4, '\0');
  const std::uint32_t huge = kMaxMessage + 1;
  std::memcpy(oversize.data(), &huge, 4);
  struct Case {
    const char* what;
    std::string input;
    std::vector<std::string> args;
    int code;
    std::string answerHas;  // empty: no answer at all
  };
  // Exit codes: 2 for a missing or foreign origin, with no answer at all. 3 when the framing is
  // broken. 0 with an error answer when the message is framed but its content is refused.
  const std::vector<Case> cases = {
      {"another extension", good, {"chrome-extension://aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa/"}, 2, ""},
      {"no origin", good, {}, 2, ""},
      {"oversize frame", oversize + "{}", {kOrigin}, 3, "too long"},
      {"cut-off body", good.substr(0, good.size() - 3), {kOrigin}, 3, ""},
      {"not JSON", EncodeMessage("{\"command\":"), {kOrigin}, 0, "not a JSON object"},
      {"unknown command", EncodeMessage(R"({"command":"run","url":"http://h/"})"), {kOrigin}, 0, "unknown command"},
      {"no url", EncodeMessage(R"({"command":"add"})"), {kOrigin}, 0, "no address"},
      {"url not text", EncodeMessage(R"({"command":"add","url":5})"), {kOrigin}, 0, "no address"},
      {"ftp", EncodeMessage(R"({"command":"add","url":"ftp://h/a"})"), {kOrigin}, 0, "only http"},
      {"control character",
       EncodeMessage(R"({"command":"add","url":"http://h/\n-clear"})"),
       {kOrigin},
       0,
       "control characters"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const TRun run = RunHost(c.input, c.args);
    EXPECT_EQ(c.code, run.Code);
    if (c.answerHas.empty())
      EXPECT_EQ("", run.Out);
    else
      EXPECT_NE(std::string::npos, Answer(run.Out).find(c.answerHas)) << run.Out;
  }
  // None of the refused inputs may have started the stub.
  EXPECT_EQ("(not started)", StartedWith(200ms));
}

TEST_F(NativeHostTest, ProgramPathNeverComesFromTheMessage) {
  // Not installed: nothing starts, whatever the message names.
  WriteUserStore("");
  // The message's own path field plays no part: without Install_Dir in the store, nothing starts.
  const TRun run = RunHost(
      EncodeMessage(R"({"command":"add","url":"http://h/a","path":")" + install_.string() + R"("})"), {kOrigin});
  EXPECT_NE(std::string::npos, Answer(run.Out).find("not installed"));
  EXPECT_EQ("(not started)", StartedWith(200ms));
}

TEST_F(NativeHostTest, RegisterAndUnregisterKeepOtherSettings) {
  // The same round trip runs against the user store, then against the system store with --system.
  for (const bool system : {false, true}) {
    SCOPED_TRACE(system ? "system-wide" : "per user");
    const fs::path store = system ? StoreFile(systemConfig_.string()) : StoreFile(userConfig_.string());
    // An existing Action value lets the test check that registration and unregistration keep it.
    test::WriteFile(store,
                    R"(<settings><key name="IEPlugin"><value name="Action" type="dword">2</value></key></settings>)");
    const fs::path manifests = sandbox() / (system ? "etc-chromium" : "profile") / "NativeMessagingHosts";
    std::vector<std::string> args = {"--register", "--install-dir", install_.string(), "--manifest-dir",
                                     manifests.string()};
    if (system) args.push_back("--system");
    // Registration reads no message, so stdin is empty.
    ASSERT_EQ(0, RunHost("", args).Code);
    const std::string manifest = test::ReadFile(manifests / (std::string(kHostName) + ".json"));
    // The manifest must name the host binary, allow the extension's origin and use stdio.
    EXPECT_NE(std::string::npos, manifest.find("\"path\": \"" + std::string(PELK_NATIVE_HOST) + "\"")) << manifest;
    EXPECT_NE(std::string::npos, manifest.find(kOrigin)) << manifest;
    EXPECT_NE(std::string::npos, manifest.find("\"type\": \"stdio\"")) << manifest;
    std::string folder;
    std::int32_t action = 0;
    // Looking up install_dir finds Install_Dir, since names fold case.
    EXPECT_TRUE(ReadStoreText(store.string(), "", "install_dir", folder));
    EXPECT_EQ(install_.string(), folder);
    EXPECT_TRUE(ReadStoreInteger(store.string(), "IEPlugin", "Action", action));
    EXPECT_EQ(2, action);
    // Every user reads the system-wide store; a user's own stays private.
    const auto perms = fs::status(store).permissions();
    // others_read is set exactly when the store is the system one.
    EXPECT_EQ(system, (perms & fs::perms::others_read) != fs::perms::none);

    // The same arguments are reused, with only the first changed to --unregister.
    args[0] = "--unregister";
    ASSERT_EQ(0, RunHost("", args).Code);
    EXPECT_FALSE(fs::exists(manifests / (std::string(kHostName) + ".json")));
    // Unregistering removes the manifest and Install_Dir but leaves Action.
    EXPECT_FALSE(ReadStoreText(store.string(), "", "Install_Dir", folder));
    EXPECT_TRUE(ReadStoreInteger(store.string(), "IEPlugin", "Action", action))
        << "unregistration removes only what registration wrote";
  }
}

TEST_F(NativeHostTest, StoreReaderAsTheStoreWritesValues) {
  struct Case {
    const char* what;
    std::string file;
    std::string want;  // "-" when not set
  };
  // Hex values are decoded to text, and three hex digits cannot form whole bytes, so that value is
  // refused. A dword is not text, and a value under a sub-key is not found at the top level. A
  // file whose root is not settings, or one that is cut off, yields nothing.
  const std::vector<Case> cases = {
      {"plain", R"(<settings><value name="Install_Dir" type="sz">/opt/a</value></settings>)", "/opt/a"},
      {"names fold case", R"(<SETTINGS><VALUE NAME="install_dir" TYPE="SZ">/opt/b</VALUE></SETTINGS>)", "/opt/b"},
      {"hex text", R"(<settings><value name="Install_Dir" type="sz" encoding="hex">2F6F70742F63</value></settings>)",
       "/opt/c"},
      {"bad hex", R"(<settings><value name="Install_Dir" type="sz" encoding="hex">2F6</value></settings>)", "-"},
      {"an integer is no folder", R"(<settings><value name="Install_Dir" type="dword">5</value></settings>)", "-"},
      {"under a sub-key", R"(<settings><key name="x"><value name="Install_Dir">/opt/d</value></key></settings>)", "-"},
      {"not a settings file", R"(<other><value name="Install_Dir">/opt/e</value></other>)", "-"},
      {"truncated", R"(<settings><value name="Install_Dir" type="sz">/opt/f)", "-"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::WriteFile(sandbox() / "s.xml", c.file);
    // got starts as "-", so a case expecting "-" passes only if a failed read leaves it unchanged.
    std::string got = "-";
    ReadStoreText((sandbox() / "s.xml").string(), "", "Install_Dir", got);
    EXPECT_EQ(c.want, got);
  }
}

}  // namespace
}  // namespace pelk::host
