/*
 * Tests the branding layer. It reads an enciphered reg.enc description from the program folder,
 * derives a settings key path, a services file path and a data folder from the company and product
 * names, and publishes them through global accessors. The fixture points the program folder and
 * data root into a sandbox. TearDown publishes an empty branding so that values published by one
 * test cannot leak into the next. The tests cover parsing, derivation, name checks, failures at
 * start-up, and the data files laid out by the build.
 */
#include <gtest/gtest.h>


#include "core/branding.h"
#include "core/container.h"
#include "core/xml.h"
#include "tests/support/sandbox.h"

namespace pelk {
namespace {

using test::WriteFile;

class Branding : public test::SandboxedTest {
 protected:
  // The program folder is created here, but the data root is not, so tests can check that only a
  // successful start-up creates it.
  void SetUp() override {
    SandboxedTest::SetUp();
    std::filesystem::create_directories(program());
    roots_.ProgramFolder = program();
    roots_.DataRoot = sandbox() / "data";
  }
  void TearDown() override {
    PublishBranding({});
    SandboxedTest::TearDown();
  }
  std::filesystem::path program() const { return sandbox() / "program"; }
  // The XML is wrapped in the same container EncryptStream writes, so ReadOEMInfo reads it just as
  // it would a shipped file.
  void WriteRegEnc(std::string_view xml) { WriteFile(program() / "reg.enc", EncryptStream(xml)); }

  TBrandingRoots roots_;
};

// Unknown attributes such as Other are ignored. A missing Product gives an empty string and a key
// path ending in a backslash. Content that is not XML yields empty fields rather than an error,
// while a missing file throws EContainerError.
TEST_F(Branding, ReadsTheRootAttributes) {
  WriteRegEnc(
      "<?xml version=\"1.0\"?><OEM Name=\"N\" Company=\"Marrowgate\" Product=\"Reelcast\" HomepageLink=\"http://h/\" "
      "SupportLink=\"http://s/\" Other=\"x\"/>");
  const TOEMInfo info = ReadOEMInfo(program() / "reg.enc");
  EXPECT_EQ("N", info.Name);
  EXPECT_EQ("Marrowgate", info.Company);
  EXPECT_EQ("Reelcast", info.Product);
  EXPECT_EQ("http://h/", info.HomepageLink);
  EXPECT_EQ("http://s/", info.SupportLink);

  WriteRegEnc("<OEM Company=\"Marrowgate\"/>");
  const TOEMInfo noProduct = ReadOEMInfo(program() / "reg.enc");
  EXPECT_EQ("", noProduct.Product);
  EXPECT_EQ("Software\\Marrowgate\\", SettingsKeyPathFor(noProduct.Company, noProduct.Product));

  WriteRegEnc("not xml at all");
  const TOEMInfo notXml = ReadOEMInfo(program() / "reg.enc");
  EXPECT_EQ("", notXml.Company);

  EXPECT_THROW(ReadOEMInfo(program() / "missing.enc"), EContainerError);
}

// The key path is "Software\<Company>\<Product>", and the services file sits under
// DataRoot/<Company>/<Product>. DebugMode moves the services file beside the program instead.
TEST_F(Branding, DerivedValues) {
  const TOEMInfo info{"N", "Marrowgate", "Reelcast", "http://h/", "http://s/"};
  TBranding b;
  TError error;
  ASSERT_TRUE(DeriveBranding(info, roots_, b, error)) << error.Message;
  EXPECT_EQ("Software\\Marrowgate\\Reelcast", b.SettingsKeyPath);
  EXPECT_EQ(sandbox() / "data" / "Marrowgate" / "Reelcast" / "Services.zip.enc", b.ServicesFilePath);
  EXPECT_EQ("Reelcast", b.OEMProduct);
  EXPECT_EQ("http://s/", b.OEMSupportLink);

  roots_.DebugMode = true;
  ASSERT_TRUE(DeriveBranding(info, roots_, b, error)) << error.Message;
  EXPECT_EQ(program() / "Services.zip.enc", b.ServicesFilePath);
}

// Accepted names include inner spaces and valid UTF-8 beyond ASCII. Rejected names include empty
// or dot-only names, path separators, a drive-style colon, a leading or trailing space, a trailing
// dot, control characters and invalid UTF-8.
TEST_F(Branding, NamesThatCannotNameAFolder) {
  struct Case {
    std::string_view name;
    bool safe;
  };
  constexpr Case kCases[] = {
      {"Marrowgate", true}, {"Reel cast", true}, {"R\xC3\xA9""elcast", true},
      {"", false},          {".", false},        {"..", false},
      {"a/b", false},       {"a\\b", false},     {"C:", false},
      {" x", false},        {"x ", false},       {"x.", false},
      {"a\x01", false},     {"\xFF\xFE", false},  // not UTF-8
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.safe, IsSafeBrandName(c.name));
  }
}

// For each case the test removes reg.enc and writes the case's bytes, if any. Start-up must then
// fail with a message containing the given phrase and publish nothing. After all cases, the data
// root must still not exist. The broken case is the magic followed by an unknown flags field.
TEST_F(Branding, StartUpStopsOnBadBranding) {
  TError error;
  struct Case {
    const char* name;
    std::string file;  // empty: no reg.enc at all
    const char* message;
  };
  const Case cases[] = {
      {"missing", "", "reg.enc"},
      {"broken container", std::string(kContainerMagic) + std::string("\x09\0\0\0", 4), "Invalid data file type"},
      {"no company", EncryptStream("<OEM Product=\"Reelcast\"/>"), "names no company"},
      {"path-like product", EncryptStream("<OEM Company=\"Marrowgate\" Product=\"../..\"/>"), "cannot name a folder"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(program() / "reg.enc");
    if (!c.file.empty()) WriteFile(program() / "reg.enc", c.file);
    // The same error object is reused across cases, so it is cleared each time; otherwise an
    // earlier message could satisfy the find.
    error.Clear();
    EXPECT_FALSE(InitializeBranding(roots_, error));
    EXPECT_NE(std::string::npos, error.Message.find(c.message)) << error.Message;
    EXPECT_EQ("", OEMCompany());  // nothing was published
  }
  EXPECT_FALSE(std::filesystem::exists(sandbox() / "data"));
}

// Success publishes every accessor and creates both folder levels with owner-only permissions.
TEST_F(Branding, StartUpPublishesAndCreatesTheDataFolder) {
  WriteRegEnc("<OEM Company=\"Marrowgate\" Product=\"Reelcast\" HomepageLink=\"http://h/\"/>");
  TError error;
  ASSERT_TRUE(InitializeBranding(roots_, error)) << error.Message;
  EXPECT_EQ("Marrowgate", OEMCompany());
  EXPECT_EQ("Reelcast", OEMProduct());
  EXPECT_EQ("http://h/", OEMHomepageLink());
  EXPECT_EQ("Software\\Marrowgate\\Reelcast", SettingsKeyPath());
  EXPECT_TRUE(std::filesystem::is_directory(sandbox() / "data" / "Marrowgate" / "Reelcast"));
  // The same private folder that GetDataFolder makes, whichever comes first.
  EXPECT_EQ(std::filesystem::perms::owner_all,
            std::filesystem::status(sandbox() / "data" / "Marrowgate").permissions());
  EXPECT_EQ(std::filesystem::perms::owner_all,
            std::filesystem::status(sandbox() / "data" / "Marrowgate" / "Reelcast").permissions());
  EXPECT_EQ(sandbox() / "data" / "Marrowgate" / "Reelcast" / "Services.zip.enc", ServicesFilePath());
}

// The build lays the shipped data files beside the programs.
TEST(ShippedData, FilesBesideTheProgram) {
  // Reads the files the build places in the runtime folder, including the real reg.enc.
  const std::filesystem::path bin = PELK_RUNTIME_DIR;
  const TOEMInfo info = ReadOEMInfo(bin / "reg.enc");
  EXPECT_EQ("Marrowgate", info.Company);
  EXPECT_EQ("Reelcast", info.Product);
  EXPECT_FALSE(info.HomepageLink.empty());
  EXPECT_FALSE(info.SupportLink.empty());

  // Each shipped file is well-formed and holds what its reader looks for.
  struct Case {
    const char* file;
    bool enciphered;
    const char* path;  // must lead to an element or attribute
  };
  // Each path is one that the matching reader selects. Enciphered files go through
  // ReadEncryptedFile with outer unwrapping on, and plain files are read as raw bytes. Every file
  // must parse as XML, and SelectNode must find its path.
  constexpr Case kCases[] = {
      {"Converter.zip.enc", true, "VideoFormats/videoformat/VideoSettingsParams/videosettingsparam/item/@value"},
      {"Services.zip.enc", true, "webservice/ValidURL"},
      {"Themes.xml", false, "theme/@ToolbarEndColor"},
      {"Lang/English.xml", false, "String/@name"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.file);
    std::string text;
    TError error;
    if (c.enciphered) {
      text = ReadEncryptedFile(bin / c.file, true);
    } else {
      ASSERT_TRUE(ReadDataFileBytes(bin / c.file, text, error)) << error.Message;
    }
    const auto doc = LoadXMLFromString(text);
    ASSERT_TRUE(doc);
    EXPECT_TRUE(static_cast<bool>(SelectNode(doc->document_element(), c.path)));
  }
}

}  // namespace
}  // namespace pelk
