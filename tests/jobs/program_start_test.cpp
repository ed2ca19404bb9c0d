// The one program start both front ends use: what it loads, in which order it
// falls back, and the clear error when the program cannot run.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/branding.h"
#include "core/container.h"
#include "core/language.h"
#include "core/settings.h"
#include "core/settings_store.h"
#include "jobs/program_start.h"
#include "services/definitions.h"
#include "tests/support/sandbox.h"

namespace pelk {
namespace {

namespace fs = std::filesystem;

// Each test runs StartProgram against a program folder and data roots under the sandbox, with
// encrypted program files written before it starts.
class ProgramStartTest : public test::SandboxedTest {
 protected:
  // The current definitions and branding are process-wide and StartProgram replaces them, so they
  // are saved here and put back in TearDown; the language catalogue is reset on both sides for the
  // same reason.
  void SetUp() override {
    SandboxedTest::SetUp();
    previousDefinitions_ = RCWebsites();
    previousBranding_ = *GetBranding();
    ResetLanguageCatalogue();
    WriteProgramFiles();
  }
  // reg.enc holds the branding, encrypted; Services.zip.enc holds the definitions, compressed and
  // then encrypted, and its single service is named "Shipped" so the tests can tell where a loaded
  // set came from.
  void WriteProgramFiles() const {
    test::WriteFile(program() / "reg.enc",
                    EncryptStream("<OEM Name=\"Testco Clipper\" Company=\"Testco\" Product=\"Clipper\"/>"));
    test::WriteFile(program() / "Services.zip.enc",
                    EncryptStream(DeflateStream("<S><webservice URL=\"shipped\" DisplayName=\"Shipped\"/></S>")));
  }
  // The base TearDown runs last, after the globals are restored, mirroring SetUp.
  void TearDown() override {
    PublishRCWebsites(previousDefinitions_);
    PublishBranding(previousBranding_);
    ResetLanguageCatalogue();
    SandboxedTest::TearDown();
  }
  fs::path program() const { return sandbox() / "program"; }
  // Every root is injected under the sandbox, so settings, caches and the updated definitions file
  // are all found and created there.
  TProgramStartOptions Options() const {
    TProgramStartOptions o;
    o.ProgramFolder = program();
    o.Roots.DataHome = (sandbox() / "xdg").string();
    o.Roots.ConfigHome = (sandbox() / "config").string();
    o.Roots.CacheHome = (sandbox() / "cache").string();
    o.Roots.Documents = (sandbox() / "documents").string();
    return o;
  }

  std::shared_ptr<const TRCWebsites> previousDefinitions_;
  TBranding previousBranding_;
};

TEST_F(ProgramStartTest, LoadsBrandingLanguageSettingsAndDefinitions) {
  // The settings key is derived from the company and product in reg.enc, so the start reads this
  // "Deutsch" value, finds no such catalogue and falls back.
  TSettingsStore(Options().Roots.ConfigHome, SettingsKeyPathFor("Testco", "Clipper"))
      .SetSettingString("Language", "Deutsch");  // not there: the built-in English
  TProgramStartOptions options = Options();
  options.Definitions = TStartPart::Require;
  options.ConversionCatalogue = TStartPart::Try;  // no catalogue beside the program
  std::vector<std::string> trace;
  options.Trace = [&](const std::string& line) { trace.push_back(line); };
  // Clearing the current set first means the equality checked below can only hold if the start
  // installed the definitions it loaded.
  PublishRCWebsites(nullptr);

  TProgramStart loaded;
  const TError error = StartProgram(options, &loaded);
  ASSERT_FALSE(error.IsSet()) << error.Message;
  EXPECT_EQ("Testco", OEMCompany());
  EXPECT_EQ("English", loaded.Language);
  EXPECT_EQ("English", CurrentLanguage());
  // The folders of the settings default under the injected roots, created.
  EXPECT_EQ(0u, loaded.Settings.TempFolder.find((sandbox() / "cache").string())) << loaded.Settings.TempFolder;
  EXPECT_TRUE(fs::is_directory(loaded.Settings.TempFolder));
  // The shipped definitions, installed as the current set.
  ASSERT_TRUE(loaded.Definitions);
  EXPECT_EQ(loaded.Definitions, RCWebsites());
  EXPECT_EQ(program() / "Services.zip.enc", loaded.DefinitionsFile);
  EXPECT_EQ("Shipped", loaded.Definitions->GetWebsiteObj(0)->DisplayName);
  // A part only tried for is kept as a failure beside a good start.
  EXPECT_FALSE(loaded.Catalogue);
  EXPECT_NE(std::string::npos, loaded.CatalogueError.Message.find("Converter.zip.enc"));
  // Exactly two trace lines: the branded name with the program folder, then the missing-language
  // notice.
  ASSERT_EQ(2u, trace.size());
  EXPECT_EQ(0u, trace[0].find("Testco Clipper, program folder")) << trace[0];
  EXPECT_NE(std::string::npos, trace[1].find("\"Deutsch\" not found")) << trace[1];

  // The data folder's updated file wins over the shipped one.
  test::WriteFile(ServicesFilePath(),
                  EncryptStream(DeflateStream("<S><webservice URL=\"updated\" DisplayName=\"Updated\"/></S>")));
  fs::path file;
  // With a file at ServicesFilePath, LoadServiceDefinitions reports that file and installs its
  // "Updated" set instead of the shipped one.
  ASSERT_FALSE(LoadServiceDefinitions(program(), &file).IsSet());
  EXPECT_EQ(ServicesFilePath(), file);
  EXPECT_EQ("Updated", RCWebsites()->GetWebsiteObj(0)->DisplayName);
}

// Each missing required file ends the start with a File error whose message names what is absent.
TEST_F(ProgramStartTest, AStartThatCannotRunSaysWhy) {
  struct Case {
    const char* what;
    bool regEnc;
    bool definitions;
    std::string_view message;
  };
  const Case cases[] = {
      {"no reg.enc", false, true, "reg.enc"},
      {"no definitions", true, false, "no service definitions"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Rewritten each time because the previous case removed one of the files.
    WriteProgramFiles();
    if (!c.regEnc) fs::remove(program() / "reg.enc");
    if (!c.definitions) fs::remove(program() / "Services.zip.enc");
    TProgramStartOptions options = Options();
    options.Definitions = TStartPart::Require;
    const TError error = StartProgram(options);
    EXPECT_TRUE(error.IsSet());
    EXPECT_EQ(TErrorKind::File, error.Kind);
    EXPECT_NE(std::string::npos, error.Message.find(c.message)) << error.Message;
  }
}

}  // namespace
}  // namespace pelk
