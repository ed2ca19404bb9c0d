// The packer signs what it packs: a key made for the test, a signed
// definition file, and the signature checked as the updater checks it.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

#include "core/container.h"
#include "core/platform/process.h"
#include "services/signature.h"
#include "tests/support/sandbox.h"

namespace pelk {
namespace {

namespace fs = std::filesystem;

// Fixture whose helper runs the packer program from the runtime folder as a child process and
// returns its exit status, waiting at most sixty seconds.
class UpdaterPacker : public test::SandboxedTest {
 protected:
  int Packer(std::initializer_list<std::string> args) {
    std::vector<std::string> argv;
    argv.reserve(args.size() + 1);
    argv.push_back(std::string(PELK_RUNTIME_DIR) + "/pelk-packer");
    for (const auto& a : args) argv.push_back(a);
    return platform::RunAndWait(argv, std::chrono::seconds(60));
  }
};

// Makes a key with the packer, then packs and signs a file with it; the detached signature is
// checked against the public key derived from that same key file, and the packed file must read
// back as the plain text.
TEST_F(UpdaterPacker, SignsThePackedFileWithAKeyOfItsOwn) {
  const fs::path key = sandbox() / "key.pem";
  const fs::path plain = sandbox() / "Services.xml";
  const fs::path packed = sandbox() / "Services.xml.zip.enc";
  test::WriteFile(plain, "<S><webservice URL=\"a\" DisplayName=\"A\"/></S>");
  ASSERT_EQ(0, Packer({"--make-key", key.string()}));
  // The key file is readable and writable by its owner alone.
  EXPECT_EQ(fs::perms::owner_read | fs::perms::owner_write, fs::status(key).permissions());
  std::string publicHex;
  TError error;
  ASSERT_TRUE(PublicKeyOf(test::ReadFile(key), publicHex, error)) << error.Message;

  ASSERT_EQ(0, Packer({"--zlib", "--sign", key.string(), plain.string(), packed.string()}));
  const std::string bytes = test::ReadFile(packed);
  EXPECT_TRUE(VerifyDetachedSignature(bytes, test::ReadFile(packed.string() + ".sig"), publicHex, error))
      << error.Message;
  EXPECT_EQ(test::ReadFile(plain), ReadEncryptedFile(packed, true));

  // A missing key file makes signing fail, and no output file is left behind.
  EXPECT_NE(0, Packer({"--sign", (sandbox() / "none.pem").string(), plain.string(), (sandbox() / "x.enc").string()}));
  EXPECT_FALSE(fs::exists(sandbox() / "x.enc"));
}

}  // namespace
}  // namespace pelk
