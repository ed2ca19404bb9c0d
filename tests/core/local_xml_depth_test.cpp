// A hostile local file nested 100,000 levels deep (2 MB) is unreadable for
// every reader of local XML, never a stack overflow at start-up.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/branding.h"
#include "core/container.h"
#include "core/language.h"
#include "core/settings_store.h"
#include "core/xml.h"
#include "tests/support/sandbox.h"

namespace pelk {
namespace {

using test::ReadFile;
using test::WriteFile;
namespace fs = std::filesystem;

// open + `depth` nested copies of `inner` + close, as one document.
std::string Nested(std::string_view open, std::string_view inner, std::string_view innerClose, int depth,
                   std::string_view close) {
  // All opening copies come before all closing copies, so they nest inside one another rather than
  // sitting side by side. With depth 2 and inner <e>, the result is <r><e><e></e></e></r>.
  std::string text(open);
  for (int i = 0; i < depth; ++i) text += inner;
  for (int i = 0; i < depth; ++i) text += innerClose;
  return text + std::string(close);
}

constexpr int kHostileDepth = 100000;

TEST(LocalXmlDepth, CountsLevelsWithoutRecursion) {
  struct Case {
    int depth;
    bool within;
  };
  // Counted from the document: the root element is level 1.
  const Case cases[] = {{kMaxLocalXMLDepth - 1, true}, {kMaxLocalXMLDepth, false}, {kHostileDepth, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.depth);
    const std::string text = Nested("<r>", "<e>", "</e>", c.depth, "</r>");
    const auto doc = LoadXMLFromString(text);
    ASSERT_TRUE(doc);
    EXPECT_EQ(c.within, XMLDepthWithin(*doc));
    // The ordinary loader parses any depth, but the local loader returns null for the same text
    // when the depth check fails.
    EXPECT_EQ(c.within, LoadLocalXMLFromString(text) != nullptr);
  }
  // Wide is not deep.
  std::string wide = "<r>";
  // Ten thousand siblings only three levels deep must still load.
  for (int i = 0; i < 10000; ++i) wide += "<e><f/></e>";
  EXPECT_TRUE(LoadLocalXMLFromString(wide + "</r>"));
}

class LocalXmlReaders : public test::SandboxedTest {};

TEST_F(LocalXmlReaders, ADeepSettingsFileGivesDefaultsAndIsKeptAside) {
  const fs::path file = sandbox() / "config" / "Acme" / "Reelcast" / "settings.xml";
  // The nested keys close before the value element, so Convert is a direct child of Settings and
  // would read as 0 if the file were accepted.
  const std::string hostile = Nested("<Settings>", "<key name=\"k\">", "</key>", kHostileDepth,
                                     "<value name=\"Convert\" type=\"dword\">0</value></Settings>");
  WriteFile(file, hostile);
  TSettingsStore store((sandbox() / "config").string(), "Software\\Acme\\Reelcast");
  // The unreadable file gives the default true instead of the stored 0.
  EXPECT_TRUE(store.GetSettingBool("Convert", true));
  EXPECT_NE(std::string::npos, store.LastError().find("nested too deeply")) << store.LastError();
  // The first write sets the damaged file aside with its bytes unchanged and writes a new file. A
  // fresh store then reads that file back without error.
  store.SetSettingInteger("MaxDownloadersThreads", 4);
  ASSERT_TRUE(store.Damage());
  EXPECT_EQ(hostile, ReadFile(store.Damage()->KeptAs));
  TSettingsStore reread((sandbox() / "config").string(), "Software\\Acme\\Reelcast");
  EXPECT_EQ(4, reread.GetSettingInteger("MaxDownloadersThreads", 3));
  EXPECT_EQ("", reread.LastError());
}

TEST_F(LocalXmlReaders, ADeepLanguageFileDoesNotLoad) {
  const std::string hostile =
      Nested("<Language name=\"Deep\">", "<String name=\"x\">", "</String>", kHostileDepth, "</Language>");
  TLanguageCatalogue out;
  TError error;
  // The parse runs on the text with an empty base catalogue and reports the depth in the error
  // message.
  EXPECT_FALSE(ParseLanguageXml(hostile, TLanguageCatalogue{}, out, error));
  EXPECT_NE(std::string::npos, error.Message.find("nested too deeply")) << error.Message;

  fs::create_directories(sandbox() / "Lang");
  WriteFile(sandbox() / "Lang" / "Deep.xml", hostile);
  // A folder path ending in a separator is accepted, and loading through the folder fails the same
  // way.
  SetLanguageFolder(sandbox() / "Lang/");
  EXPECT_FALSE(LoadLanguage("Deep"));
}

TEST_F(LocalXmlReaders, ADeepBrandingFileNamesNoCompany) {
  const fs::path file = sandbox() / "reg.enc";
  WriteFile(file,
            EncryptStream(Nested("<OEM Company=\"Deep\" Product=\"P\">", "<a>", "</a>", kHostileDepth, "</OEM>")));
  // The file holds the encrypted document. When it nests too deeply, both fields come back empty.
  const TOEMInfo info = ReadOEMInfo(file);
  EXPECT_EQ("", info.Company);
  EXPECT_EQ("", info.Product);
}

}  // namespace
}  // namespace pelk
