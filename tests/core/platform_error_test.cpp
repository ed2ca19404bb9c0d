/*
 * Checks TError, which carries a system error number and a message, and the platform calls that
 * fill it on failure. Each platform call takes an optional TError pointer. The tests run every
 * failing call twice, once with an error to read and once with null, and check that success leaves
 * a given error unset. The last test shows that a partial download file held open by one
 * TPartialFile cannot be opened by a second.
 */
#include <cerrno>
#include <chrono>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "core/error.h"
#include "core/platform/file.h"
#include "core/platform/partial_file.h"
#include "core/platform/process.h"
#include "tests/support/sandbox.h"

namespace pelk {
namespace {

using namespace std::chrono_literals;

TEST(Error, SetAndClear) {
  TError error;
  EXPECT_FALSE(error.IsSet());
  // A message alone makes the error set, and so does a code alone below.
  error.Set(0, "a message without a code");
  EXPECT_TRUE(error.IsSet());
  error.Set(ENOENT, "");
  EXPECT_TRUE(error.IsSet());
  error.Clear();
  EXPECT_FALSE(error.IsSet());
  // Clear resets the code to 0 as well as the set state.
  EXPECT_EQ(0, error.Code);

  SetError(nullptr, EIO, "nobody asked");  // the optional form may be given nothing
  SetError(&error, EIO, "asked");
  EXPECT_EQ(EIO, error.Code);
  EXPECT_EQ("asked", error.Message);
}

class PlatformErrorTest : public test::SandboxedTest {
 protected:
  std::string P(const char* name) const { return (sandbox() / name).string(); }
};

// The program branches on the system's number; the user reads the message.
TEST_F(PlatformErrorTest, FailuresCarryTheSystemErrorNumber) {
  test::WriteFile(sandbox() / "plain", "x");
  struct Case {
    const char* what;
    std::function<bool(TError*)> call;  // true when the call failed
    int code;
    std::string inMessage;
  };
  const Case cases[] = {
      {"a folder under a file", [&](TError* e) { return !platform::MakeFolders(P("plain") + "/sub", false, e); },
       ENOTDIR, "plain/sub"},
      {"an empty folder path", [&](TError* e) { return !platform::MakeFolders("", false, e); }, EINVAL,
       "empty folder path"},
      {"a file in a missing folder",
       [&](TError* e) {
         return platform::CreateFileExclusive(P("missing") + "/f", e) == platform::TCreateResult::Failed;
       },
       ENOENT, "missing/f"},
      {"a missing source",
       [&](TError* e) { return platform::MoveFileNoReplace(P("gone"), P("to"), e) == platform::TMoveResult::Failed; },
       ENOENT, "gone"},
      {"a missing program",
       [&](TError* e) {
         platform::TChildProcess child;
         platform::TSpawnOptions options;
         options.Argv = {"pelk-no-such-program"};
         return !child.Start(options, e);
       },
       ENOENT, ""},
      {"a child past its deadline",
       [&](TError* e) {
         // A 100 ms deadline against a 30 s sleep makes the wait time out, and a negative return
         // marks the failure.
         return platform::RunAndWait({"sleep", "30"}, 100ms, e) < 0;
       },
       ETIMEDOUT, "did not finish in time"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TError error;
    // The code must match exactly. The message need only contain the given part, and the empty
    // part for the missing program always matches.
    ASSERT_TRUE(c.call(&error));
    EXPECT_EQ(c.code, error.Code) << error.Message;
    EXPECT_NE(std::string::npos, error.Message.find(c.inMessage)) << error.Message;
    EXPECT_TRUE(c.call(nullptr));  // the same failure without anyone asking why
  }

  TError untouched;
  // A call that succeeds with an error object given leaves it unset.
  EXPECT_TRUE(platform::MakeFolders(P("made/deep"), true, &untouched));
  EXPECT_FALSE(untouched.IsSet());
}

TEST_F(PlatformErrorTest, APartialHeldElsewhereSaysSo) {
  TPartialFile holder;
  TError error;
  ASSERT_TRUE(holder.Open(P("v.part"), error)) << error.Message;
  TPartialFile second;
  // While holder still has the file open, the second open fails with EWOULDBLOCK and a message
  // naming the quoted path.
  EXPECT_FALSE(second.Open(P("v.part"), error));
  EXPECT_EQ(EWOULDBLOCK, error.Code);
  EXPECT_EQ("\"" + P("v.part") + "\" is being written by another download", error.Message);
}

}  // namespace
}  // namespace pelk
