/*
 * Checks the temporary names conversions write to. IsConversionTempName must accept one exact
 * pattern. ReserveConversionTemp must create a fresh, empty file of that form beside the given
 * stem, and report a missing folder through TError. CleanConversionLeftovers must delete only
 * regular files of that form that no open TPartialFile holds. The folder tests run in a per-test
 * sandbox from SandboxedTest.
 */
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "convert/conversion_temp.h"
#include "core/platform/partial_file.h"
#include "tests/support/sandbox.h"

namespace pelk {
namespace {

namespace fs = std::filesystem;

TEST(ConversionTemp, OnlyOurFormIsRecognised) {
  struct Case {
    const char* name;
    bool ours;
  };
  // These cases pin the accepted form: a non-empty stem, then ".part-", then exactly eight
  // lower-case letters or digits, then at most one extension that ends the name. "My part-…" fails
  // because the marker needs the dot before "part".
  constexpr Case kCases[] = {
      {"Clip.part-k3x09a1z.mp4", true},
      {"a.b.part-00000000.mkv", true},
      {"0A1B2C3D.part-zzzzzzzz.ts", true},
      {"Clip.part-k3x09a1z", true},           // no extension
      {"Clip.part-K3X09A1Z.mp4", false},      // upper case is not ours
      {"Clip.part-k3x09a1.mp4", false},       // seven characters
      {"Clip.part-k3x09a1zz.mp4", false},     // nine
      {".part-k3x09a1z.mp4", false},          // no stem
      {"Clip.part-k3x09a1z.mp4.bak", false},  // something after the extension
      {"Clip.mp4", false},
      {"My part-k3x09a1z.mp4", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.ours, IsConversionTempName(c.name));
  }
}

class ConversionTempFolder : public test::SandboxedTest {};

TEST_F(ConversionTempFolder, AReservedNameIsOursAndFresh) {
  const std::string stem = (sandbox() / "Clip").string();
  // Two reservations with the same stem and extension must give different names, so the second
  // cannot reuse or truncate the first file.
  const std::string a = ReserveConversionTemp(stem, ".mp4");
  const std::string b = ReserveConversionTemp(stem, ".mp4");
  ASSERT_FALSE(a.empty());
  EXPECT_NE(a, b);
  EXPECT_TRUE(IsConversionTempName(fs::path(a).filename().string())) << a;
  EXPECT_EQ(0u, fs::file_size(a));
  TError error;
  // A stem inside a folder that does not exist gives an empty name, and the reason goes into the
  // optional error argument.
  EXPECT_TRUE(ReserveConversionTemp((sandbox() / "missing" / "Clip").string(), ".mp4", &error).empty());
  EXPECT_TRUE(error.IsSet());
}

// Only leftovers of our form that no live run holds go; the user's files,
// links and a conversion still running stay.
TEST_F(ConversionTempFolder, TheCleanerTakesOnlyUnheldLeftoversOfOurForm) {
  const fs::path dir = sandbox();
  test::WriteFile(dir / "Clip.part-aaaaaaaa.mp4", "killed run");
  test::WriteFile(dir / "Live.part-bbbbbbbb.mp4", "running");
  test::WriteFile(dir / "Clip.mp4", "the user's");
  test::WriteFile(dir / "notes.part-1.txt", "the user's");
  // The link's name matches the form, but the cleaner must leave the link itself in place, and
  // with it the user's file it points to.
  fs::create_symlink(dir / "Clip.mp4", dir / "Link.part-cccccccc.mp4");
  TPartialFile live;
  TError error;
  // This open handle is the only difference from the killed run's file, which has the same form.
  // Holding it through TPartialFile is what marks the run as live.
  ASSERT_TRUE(live.Open((dir / "Live.part-bbbbbbbb.mp4").string(), error)) << error.Message;
  CleanConversionLeftovers(dir.string());
  EXPECT_FALSE(fs::exists(dir / "Clip.part-aaaaaaaa.mp4"));
  EXPECT_TRUE(fs::exists(dir / "Live.part-bbbbbbbb.mp4"));
  EXPECT_TRUE(fs::exists(dir / "Clip.mp4"));
  EXPECT_TRUE(fs::exists(dir / "notes.part-1.txt"));
  EXPECT_TRUE(fs::is_symlink(dir / "Link.part-cccccccc.mp4"));
  CleanConversionLeftovers((dir / "missing").string());  // no folder: nothing happens
}

}  // namespace
}  // namespace pelk
