/*
 * Exercises the language catalogue: loading the built-in English resource or a file named after a
 * key from the language folder, case-insensitive lookup, placeholder replacement, the list of
 * installed languages and lookups racing a reload. The catalogue and the folder are process-wide
 * state. The fixture therefore resets the catalogue and points the folder at a sandbox before each
 * test, and undoes both after it. A load either replaces the whole catalogue or, on any failure,
 * leaves the previous one current.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <pugixml.hpp>

#include "core/english_lang.h"
#include "core/language.h"
#include "tests/support/sandbox.h"

namespace pelk {
namespace {

using test::WriteFile;

// The built-in catalogue's keys in file order, as the catalogue's definition lists them.
constexpr std::string_view kBuiltInKeys[] = {
    "cSbtnOK", "cSbtnCancel", "cSInfoStatusPanelPattern", "cSConfirmFileExistsPattern", "cSErrorDownloadFailed",
    "cSErrorURLNotValid", "cSErrorServiceNotSupported", "cSErrorWrongXMLBatch", "sSErrorVideoURLError",
    "cSTerminated", "cSCategoryGeneral", "cSDownloading", "cSError", "cSPaused", "cSStatusPattern", "cSUnknown",
    "cSStatusDownloadingVideo", "cSStatusEncodingVideo", "cSStatusDone", "cSOK", "cSEncodingFailed",
    "cSNothingToDownload", "cSErrorFailedToUpdate", "cSConnectionLost", "cSHostUnreachable", "cSSabatazh",
    "cSSelectOutputFolder", "cSWarningClearBatch", "cSErrorMoveFailed", "cSHintClickToSeeError", "cSHintClickToPlay",
    "cSDeleteURLsConfirm", "cSDownloadSuccess", "cSDownloadErrors", "cSDefault", "cSAddLinkHint", "cSRemoveHint",
    "cSDownloadHint", "cSAbortHint", "cSPauseResumeHint", "cSOptionsHint", "cSHelpHint", "cSAboutHint",
    "cSMoveUpHint", "cSMoveDownHint", "cSLoadBatchHint", "cSSaveBatchHint", "cSClearListHint", "cSDSURL", "cSDSName",
    "cSDSProgress", "cSDSStatus", "cSOutputFolder", "cSConvertCheckBox", "cSConvertFormat", "cSConvertWidthHeight",
    "cSConvertQuality", "cSAudioSamplingRate", "cSVideoFrameRate", "cSDownloadSpeed", "cSOriginal", "cSLowerQuality",
    "cSLowQuality", "cSNormalQuality", "cSMediumQuality", "cSGoodQuality", "cSSuperbQuality", "cSFormat",
    "cSAudioQuality", "cSVideoQuality", "cSAudioEncoder", "cSVideoEncoder", "cSAudioChanells",
    "cSHideAdvancedOptionsL", "cSShowAdvancedOptionsL", "cSClickToStartDownloading", "cSConverting", "cSInformation",
    "cSReelcastMinimizedToTray", "cSIntegrityCheckFailed", "cSPasteURLLabel", "cSServiceName", "cSEmptyServiceName",
    "cSNotFoundServiceName", "cSAutoRecognize", "cSOptionsCaption", "cSDisableAdult", "cSAutoUpdateScript",
    "cSUpdateEvery", "cSUpdateApplicationStarts", "cSUpdate3Days", "cSUpdateWeekly", "cSUpdateMonthly",
    "cSUpdateApplicationScriptNow", "cSConnectionSettings", "cSLabelLanguage", "cSTempFolder", "cStsGeneral",
    "cStsAutoUpdater", "cSTheme", "cSProxyCaption", "cSProxyGBCaption", "cSProxyDirect", "cSProxyAutoDetect",
    "cSProxyHTTPProxy", "cSProxyLabelProxy", "cSProxyLabelPort", "cSProxyAuth", "cSProxyUsername", "cSProxyPassword",
    "cSUpdatesCaption", "cSGettingUpdates", "cSUpdatesCancelButton", "cSAutorizeCaption", "cSAutorizeLabel",
    "cSAutorizeWebsite", "cSAutorizeUsername", "cSAutorizePassword", "cSAutorizeRemember", "cSDownloadingTrayHint",
    "cSConvertingTrayHint", "cSMinimizeToTray", "cSListOfSupportedWebsites", "cSConverterPriority", "cSLow",
    "cSBelowNormal", "cSNormal", "cSAboveNormal", "cSHigh", "cSRealTime", "cSactAdd", "cSactRemove",
    "cSactSelectAll", "cSactUnselectAll", "cSactMoveUp", "cSactMoveDown", "cSactDownloadAll", "cSactPauseResume",
    "cSactAbort", "cSactCustomizeColumns", "cSactOpenDestFolder", "cSactCopyURLToClipboard", "cSactPlayVideo",
    "cSFileNotFound", "cStsAdvanced", "cSTempFolderMustExist", "cSProxyPortInvalid", "cSInternetOK",
    "cSInternetFail", "cSTest", "cSInvalidPassword", "cSAboutProduct", "cSVisitHomePage", "cSTechSupport",
    "cSThanksTo", "cSReportBrokenWebsite", "cSDSDownloadSpeed", "cSDSEstimatedTime", "cSDSFileSize", "cSExit",
    "cSOpen", "cSQueued", "cSTerminating", "cSQuestionTerminateAll", "cScbYouTubeHQ", "cScbRemoveDownloaded",
    "cSseDownloadThreads", "cSseConverterThreads", "cSDeleteTempConfirmationPattern", "cSAbort", "cSPause",
    "cSResume", "cSReset", "cSNotApplicable", "cSbtnMore", "cSbtnLess", "cScbSetTitle", "cScbSetFormat",
    "cSactOpenURLinBrowser", "cScbAutoDownload", "cSMMSDownloadFailed", "cSYourEmail", "cSBrokenURL", "cSErrorText",
    "cSAdditionalInfo", "cSSend", "cSInvalidEmail", "cSSendingFeedback", "cSFeedbackSendOK", "cSFeedbackSendFailed",
    "cSResetToDefaults", "cSResetToDefaultsConfirmation", "cSDlgTypeInformation", "cSDlgTypeConfirmation",
    "cSDlgTypeWarning", "cSDlgTypeError", "cScbAutoShutdown", "cSAutoShutdownForm", "cSAutoShutdownMessage1",
    "cSAutoShutdownMessage2", "cSAutomatedAdd_permission", "cSAutomatedAdd_first+more", "cSAutomatedAdd_next+more",
    "cSAutomatedAdd_large_total", "cSAutomatedAdd_small_total", "cSAutomatedAdd_permission2", "cSactUpdate",
    "cSactPreferences", "cSactAbout", "cSactHide", "cSactHideOthers", "cSactShowAll", "cSactQuit", "cSmenuFile",
    "cSactClear", "cSactLoadBatch", "cSactSaveBatch", "cSmenuEdit", "cSactCut", "cSactCopy", "cSactPaste",
    "cSmenuAction", "cSVersion", "cSCopyright", "cSReadonlyDir", "cSURL", "cScbSetOutputFolder",
};

// Texts the definition quotes; trailing blanks and inner quotes belong to them.
constexpr std::pair<std::string_view, std::string_view> kQuotedTexts[] = {
    {"cSbtnOK", "&OK"},
    {"cSbtnCancel", "&Cancel"},
    {"cSDlgTypeInformation", "Information"},
    {"cSDlgTypeConfirmation", "Confirmation"},
    {"cSDlgTypeWarning", "Warning"},
    {"cSDlgTypeError", "Error"},
    {"cSInformation", "Information"},
    {"cSUnknown", "Unknown"},
    {"cSSelectOutputFolder", "Please select video output folder"},
    {"cSQueued", "Queued"},
    {"cSDownloading", "Downloading"},
    {"cSConverting", "Converting"},
    {"cSPaused", "Paused"},
    {"cSTerminating", "Terminating..."},
    {"cSTerminated", "Terminated"},
    {"cSOK", "OK"},
    {"cSError", "Error"},
    {"cSInfoStatusPanelPattern", "Current download: %s / %s,  Total download: %s"},
    {"cSConfirmFileExistsPattern", "File %s already exists. Do you want to replace it?"},
    {"cSErrorURLNotValid", "%s URL is not valid"},
    {"cSStatusPattern", " Status: %s"},
    {"cSErrorMoveFailed", "Failed to move file to \"%s\""},
    {"cSDownloadSpeed", "Download speed: %d Kbps"},
    {"cSReelcastMinimizedToTray", "%s is minimized to tray..."},
    {"cSIntegrityCheckFailed",
     "Integrity check failed. Can't find the following files: %s. Please reinstall the application"},
    {"cSServiceName", "Service: %s"},
    {"cSDownloadingTrayHint", "Downloading %d/%d. %d%%..."},
    {"cSConvertingTrayHint", "Converting %d/%d..."},
    {"cSFileNotFound", "File not found \"%s\""},
    {"cSAboutProduct", "About %s %s"},
    {"cSDeleteTempConfirmationPattern", "Are you sure you want to delete all files in '%s' folder?"},
    {"cSAutomatedAdd_first+more", "Added first %d video URLs. Would you like to add more?"},
    {"cSAutomatedAdd_next+more", "Added video URLs %d-%d. Would you like to add more?"},
    {"cSAutomatedAdd_large_total",
     "Added final %d video URLs. Automated add is complete. Total video URLs added: %d"},
    {"cSAutomatedAdd_small_total", "Automated add is complete. Total video URLs added: %d"},
    {"cSAutomatedAdd_permission2",
     "It looks like %s is an URL to user page. Would you like program to automatically grab all video URLs of that "
     "user for you?"},
    {"cSVersion", "Version %s"},
    {"cSLowerQuality", "Lower quality "},
    {"cSLowQuality", "Low quality   "},
    {"cSGoodQuality", "Good quality  "},
    {"cSErrorServiceNotSupported", "Service is not supported"},
    {"sSErrorVideoURLError",
     "Failed to get video URL. Perhaps you entered incorrect URL or your internet connection settings is invalid"},
    {"cSNotApplicable", "N/A"},
    {"cSSend", "Send"},
};

class Language : public test::SandboxedTest {
 protected:
  void SetUp() override {
    SandboxedTest::SetUp();
    ResetLanguageCatalogue();
    SetLanguageFolder(sandbox() / "Lang");
    std::filesystem::create_directories(sandbox() / "Lang");
  }
  void TearDown() override {
    ResetLanguageCatalogue();
    SetLanguageFolder({});
    SandboxedTest::TearDown();
  }
  // Writes <key>.xml into the sandboxed folder, which is where LoadLanguage(key) and
  // GetLanguagesList look.
  void WriteLang(const std::string& key, std::string_view xml) { WriteFile(sandbox() / "Lang" / (key + ".xml"), xml); }
};

TEST_F(Language, BuiltInCatalogue) {
  // The resource comes back as a view of its bytes. An empty view means the name was not found, so
  // the assertion stops the test before anything is parsed.
  const std::string_view bytes = FindLanguageResource("ENGLISHLANG");
  ASSERT_FALSE(bytes.empty());
  // The declaration must sit at offset 0 and end in CRLF, exactly as written here.
  EXPECT_EQ(0u, bytes.find("<?xml version=\"1.0\" encoding=\"utf-8\" ?>\r\n"));

  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_buffer(bytes.data(), bytes.size()));
  const pugi::xml_node root = doc.document_element();
  EXPECT_STREQ("Language", root.name());
  EXPECT_STREQ("English", root.attribute("name").value());
  EXPECT_STREQ("1252", root.attribute("CodePage").value());
  EXPECT_STREQ("1033", root.attribute("LocaleID").value());
  EXPECT_STREQ("Reelcast", root.attribute("Product").value());
  std::vector<std::string_view> keys;
  for (pugi::xml_node s : root.children("String")) keys.push_back(s.attribute("name").value());
  // Comparing whole vectors checks both the set of keys and their file order. The count below adds
  // the size as a separate check.
  EXPECT_EQ(std::vector<std::string_view>(std::begin(kBuiltInKeys), std::end(kBuiltInKeys)), keys);
  EXPECT_EQ(227u, keys.size());

  // SetUp reset the catalogue, so nothing is loaded yet and the current language name is empty.
  EXPECT_EQ("", CurrentLanguage());
  ASSERT_TRUE(LoadLanguageFromResource("ENGLISHLANG", "English"));
  EXPECT_EQ("English", CurrentLanguage());
  // The locale number comes from the root's LocaleID attribute. The root has no Charset attribute,
  // and 1 is what a missing one gives, as RootNumbersThatDoNotConvertKeepThePreviousValues shows.
  EXPECT_EQ(1033, LanguageLocaleId());
  EXPECT_EQ(1, LanguageCharset());
  for (const auto& [key, text] : kQuotedTexts) {
    SCOPED_TRACE(key);
    // Each quoted text must match byte for byte, including trailing blanks such as those of
    // cSLowQuality.
    EXPECT_EQ(text, GetLangString(key));
  }
  // Every key, quoted or not, must resolve to a non-empty text.
  for (std::string_view key : kBuiltInKeys) EXPECT_FALSE(GetLangString(key).empty()) << key;
  // An unknown resource name fails and leaves the English catalogue current.
  EXPECT_FALSE(LoadLanguageFromResource("FRENCHLANG", "French"));
  EXPECT_EQ("English", CurrentLanguage());
}

TEST_F(Language, LookupIgnoresKeyCase) {
  ASSERT_TRUE(LoadLanguageFromResource("ENGLISHLANG", "English"));
  for (const char* key : {"cSbtnOK", "CSBTNOK", "csbtnok", "CsBtNoK"}) EXPECT_EQ("&OK", GetLangString(key)) << key;
  // An absent key and the empty key both give an empty string, the same as a key present with an
  // empty text. Only the Strings map tells them apart, as FileRules does.
  EXPECT_EQ("", GetLangString("cSNoSuchKeyAnywhere"));
  EXPECT_EQ("", GetLangString(""));
}

TEST_F(Language, FileRules) {
  // The root element's name is not checked: it is "Lang" here and "Language" in the resource.
  // These tests read both the LocaleID and LocaleId spellings.
  WriteLang("Test",
            "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
            "<Lang name=\"Test\" LocaleID=\"1041\">\n"
            "  <String name=\"cSOne\">first</String>\n"
            "  <STRING name=\"CSONE\">later wins</STRING>\n"
            "  <String name=\"cSEmpty\"></String>\n"
            "  <String name=\"cSAmp\">&amp;OK</String>\n"
            "  <Other name=\"cSOther\">skipped</Other>\n"
            "  <Group><String name=\"cSDeep\">not a child of the root</String></Group>\n"
            "</Lang>\n");
  ASSERT_TRUE(LoadLanguage("Test"));
  EXPECT_EQ("Test", CurrentLanguage());
  EXPECT_EQ(1041, LanguageLocaleId());
  EXPECT_EQ(1, LanguageCharset());
  // Element names match regardless of case and keys are folded, so the STRING entry overwrites the
  // String one: the later duplicate wins.
  EXPECT_EQ("later wins", GetLangString("cSOne"));
  EXPECT_EQ("", GetLangString("cSEmpty"));
  // Strings is keyed by the upper-cased name, so the entry is found under CSEMPTY.
  EXPECT_EQ(1u, GetLanguageCatalogue()->Strings.count("CSEMPTY"));  // present, with the empty text
  // Entities are decoded, giving the ampersand that marks the access key.
  EXPECT_EQ("&OK", GetLangString("cSAmp"));
  EXPECT_EQ("", GetLangString("cSOther"));
  // Only String elements that are direct children of the root are read; other elements and nested
  // ones are skipped.
  EXPECT_EQ("", GetLangString("cSDeep"));
}

TEST_F(Language, RootNumbersThatDoNotConvertKeepThePreviousValues) {
  WriteLang("A", "<L LocaleId=\"1049\" Charset=\"204\"><String name=\"k\">a</String></L>");
  WriteLang("B", "<L LocaleId=\"12x\" Charset=\"\"><String name=\"k\">b</String></L>");
  WriteLang("C", "<L><String name=\"k\">c</String></L>");
  // A sets both numbers. B holds values that fail to convert ("12x" and an empty string), so the
  // previous 1049 and 204 stay, while B's texts still replace A's.
  ASSERT_TRUE(LoadLanguage("A"));
  ASSERT_TRUE(LoadLanguage("B"));
  EXPECT_EQ(1049, LanguageLocaleId());
  EXPECT_EQ(204, LanguageCharset());
  EXPECT_EQ("b", GetLangString("k"));
  // C has no such attributes at all, which resets them to 0 and 1 instead of keeping B's values.
  // Absent and unconvertible attributes are handled differently.
  ASSERT_TRUE(LoadLanguage("C"));
  EXPECT_EQ(0, LanguageLocaleId());
  EXPECT_EQ(1, LanguageCharset());
}

// A load that fails for any reason leaves the previous language in place.
TEST_F(Language, FailedLoadKeepsThePreviousCatalogue) {
  ASSERT_TRUE(LoadLanguageFromResource("ENGLISHLANG", "English"));
  WriteLang("Broken", "<L><String name=\"cSbtnOK\">x</String>");
  WriteLang("NotUtf8", "<?xml version=\"1.0\" encoding=\"utf-8\"?><L><String name=\"cSbtnOK\">caf\xE9</String></L>");
  WriteLang("Strange", "<?xml version=\"1.0\" encoding=\"Shift_JIS\"?><L><String name=\"cSbtnOK\">x</String></L>");
  WriteLang("NoRoot", "<?xml version=\"1.0\"?>");
  WriteLang("Empty", "");
  // The keys cover a file that is not well formed, bad bytes under a declared utf-8, an encoding
  // that is not accepted, no root, an empty file, no file at all, and keys with path parts. Each
  // must fail with the English text still in place.
  for (const char* key : {"Broken", "NotUtf8", "Strange", "NoRoot", "Empty", "Missing", "../Lang/Broken", "."}) {
    SCOPED_TRACE(key);
    EXPECT_FALSE(LoadLanguage(key));
    EXPECT_EQ("English", CurrentLanguage());
    EXPECT_EQ("&OK", GetLangString("cSbtnOK"));
  }
}

TEST_F(Language, DeclaredEncodings) {
  struct Case {
    const char* name;
    std::string bytes;
  };
  const std::string body = "<L><String name=\"k\">caf\xC3\xA9</String></L>";
  std::string utf16 = "\xFF\xFE";
  // Builds UTF-16 little-endian by hand after the FF FE mark: each character is written as its
  // byte followed by a zero byte.
  for (char c : std::string("<L><String name=\"k\">caf")) utf16 += std::string{c, '\0'};
  utf16 += std::string("\xE9\0", 2);
  for (char c : std::string("</String></L>")) utf16 += std::string{c, '\0'};
  const Case cases[] = {
      {"utf-8", "<?xml version=\"1.0\" encoding=\"utf-8\"?>" + body},
      {"utf-8 with BOM", "\xEF\xBB\xBF<?xml version=\"1.0\"?>" + body},
      {"windows-1252", "<?xml version=\"1.0\" encoding=\"windows-1252\"?><L><String name=\"k\">caf\xE9</String></L>"},
      {"utf-16 with BOM", utf16},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A failed load keeps the previous catalogue, so each case starts from a reset. Without it, a
    // case that failed to load could still read k from the case before and pass.
    ResetLanguageCatalogue();
    WriteLang("X", c.bytes);
    ASSERT_TRUE(LoadLanguage("X"));
    // Whatever the declared or marked encoding, the stored text is UTF-8, the same bytes as in the
    // utf-8 case.
    EXPECT_EQ("caf\xC3\xA9", GetLangString("k"));
  }
}

TEST_F(Language, StartUpFallsBackToTheBuiltInEnglish) {
  // The file named after the language is tried first, and the built-in resource only when that
  // fails.
  auto startUp = [] { return LoadLanguage("English") || LoadLanguageFromResource("ENGLISHLANG", "English"); };
  // The sandboxed folder has no English.xml yet, so the file load fails and the resource supplies
  // the texts.
  ASSERT_TRUE(startUp());
  EXPECT_EQ("English", CurrentLanguage());
  EXPECT_EQ("&OK", GetLangString("cSbtnOK"));

  ResetLanguageCatalogue();
  WriteLang("English", "<Language name=\"English\"><String name=\"cSbtnOK\">From the file</String></Language>");
  // After a reset, an English.xml in the folder is found and its text wins over the resource.
  ASSERT_TRUE(startUp());
  EXPECT_EQ("From the file", GetLangString("cSbtnOK"));
}

TEST_F(Language, PlaceholdersReplacedInOneScan) {
  ASSERT_TRUE(LoadLanguageFromResource("ENGLISHLANG", "English"));
  struct Case {
    std::string_view in;
    std::string_view want;
  };
  // A placeholder is a key between two percent signs, matched regardless of case. When the text
  // between them is no key, the opening percent is copied and the scan resumes at the closing one,
  // which may open the next placeholder. In "50%%cSOK%" the empty candidate between the first two
  // percents is no key, so "50%" is kept and "%cSOK%" then becomes "OK". A percent with no closing
  // partner is copied as is.
  constexpr Case kCases[] = {
      {"%cssend% now", "Send now"},
      {"%cSCategoryGeneral%", "General"},
      {"%cSNoSuchKey%", "%cSNoSuchKey%"},  // an unknown key stays as written
      {"%cSOK%%cSError%", "OKError"},
      {"100% sure: %cSOK%", "100% sure: OK"},
      {"%% and %cSOK", "%% and %cSOK"},
      {"50%%cSOK%", "50%OK"},
      {"%cSLowQuality%|", "Low quality   |"},
      {"", ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(c.want, ReplaceLangPlaceholders(c.in));
  }

  // A replacement is never scanned again, so the result does not depend on the
  // order in which keys are visited.
  TLanguageCatalogue cat;
  // A private catalogue is passed to the two-argument overload instead of the loaded one. Its keys
  // are upper-case, and the lower-case placeholders still find them.
  cat.Strings = {{"A", "%B%"}, {"B", "%A%"}};
  // Each replacement is copied out without rescanning, so A's text "%B%" is not expanded into B's.
  EXPECT_EQ("%B%-%A%", ReplaceLangPlaceholders(cat, "%a%-%b%"));
}

TEST_F(Language, LanguagesList) {
  // German names itself Deutsch. French has a byte order mark, blanks and no name attribute, so
  // its file name is shown. Broken is not well formed and is left out.
  WriteLang("German", "<Language name=\"Deutsch\"/>");
  WriteLang("French", "\xEF\xBB\xBF  <Language/>  ");
  WriteLang("Broken", "<Language name=\"Broken\">");
  WriteFile(sandbox() / "Lang" / "German.txt", "notes");
  WriteFile(sandbox() / "Lang" / "Readme.txt", "notes");
  // Files without the .xml extension, and a folder whose name ends in .xml, are not listed.
  std::filesystem::create_directories(sandbox() / "Lang" / "Folder.xml");
  // Sorted by the name shown, not by the file name.
  const TLanguagesListEx want = {{"German", "Deutsch"}, {"French", "French"}};
  // Each entry pairs the file's key with the shown name. Deutsch sorts before French, although by
  // file name French would come first.
  EXPECT_EQ(want, GetLanguagesList());

  SetLanguageFolder(sandbox() / "nowhere");
  // A folder that does not exist gives an empty list, not an error.
  EXPECT_TRUE(GetLanguagesList().empty());
}

// Job threads look texts up while the main thread switches languages: every
// lookup sees one whole language.
TEST_F(Language, LookupsDuringReloads) {
  WriteLang("One", "<L><String name=\"k\">one</String></L>");
  WriteLang("Two", "<L><String name=\"k\">two</String></L>");
  ASSERT_TRUE(LoadLanguage("One"));
  std::atomic<bool> done{false};
  std::atomic<int> bad{0};
  // The reader counts every lookup that returns neither whole text, such as an empty string seen
  // between two catalogues.
  std::thread reader([&] {
    while (!done.load()) {
      const std::string t = GetLangString("k");
      if (t != "one" && t != "two") bad.fetch_add(1);
    }
  });
  // 300 loads alternate between Two and One, starting with Two because i is 0, while the reader
  // keeps looking up k.
  for (int i = 0; i < 300; ++i) ASSERT_TRUE(LoadLanguage(i % 2 ? "One" : "Two"));
  done = true;
  reader.join();
  EXPECT_EQ(0, bad.load());
}

}  // namespace
}  // namespace pelk
