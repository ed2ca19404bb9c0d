/*
 * Tests the settings layer on top of TSettingsStore. LoadSettings fills TRunningSettings and
 * TMainWindowSettings from the store, falling back to defaults for missing or out-of-range values
 * and optionally reporting notices. SaveSettings and SaveOptionsSettings write two different
 * subsets back, CheckSettingsFolders repairs folder paths, and DefaultFolders derives the default
 * folders from injected roots. The fixture gives each test a fresh store in its sandbox. Values
 * are planted with a TSettingsBatch committed to the store, then Load reads them back.
 */
#include <filesystem>
#include <fstream>
#include <functional>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/settings_io.h"
#include "tests/support/sandbox.h"

namespace pelk {
namespace {

namespace fs = std::filesystem;

class SettingsIoTest : public test::SandboxedTest {
 protected:
  void SetUp() override {
    SandboxedTest::SetUp();
    // The temp default keeps a trailing separator, the same form DefaultFolders produces.
    defaults_ = {(sandbox() / "docs" / "My Downloaded Video").string(), (sandbox() / "cache" / "A" / "P/").string()};
    store_ = std::make_unique<TSettingsStore>((sandbox() / "config").string(), "Software\\A\\P");
  }
  void Load() {
    // Both structs are reset before every load, so a table case sees only what the store holds and
    // no fields left by the previous case.
    running_ = InitialSettings();
    window_ = TMainWindowSettings{};
    LoadSettings(*store_, defaults_, running_, window_);
  }

  TSettingsDefaults defaults_;
  std::unique_ptr<TSettingsStore> store_;
  TRunningSettings running_;
  TMainWindowSettings window_;
};

TEST_F(SettingsIoTest, FirstRunGivesTheDefaults) {
  Load();
  EXPECT_EQ(3, running_.MaxDownloadersThreads);
  EXPECT_EQ(1, running_.MaxConvertersThreads);
  EXPECT_EQ(0, running_.ConverterPriority);
  EXPECT_EQ(0, running_.InetAccess);
  EXPECT_TRUE(running_.MinimizeToTray);
  EXPECT_TRUE(running_.YouTubeHQ);
  EXPECT_TRUE(running_.FirstTime);
  EXPECT_TRUE(running_.FirstTime2);
  EXPECT_FALSE(running_.AutoRemoveDownloaded || running_.AutoDownload || running_.AutoShutdown);
  EXPECT_EQ(defaults_.OutputDir, running_.OutputDir);
  EXPECT_EQ(defaults_.TempFolder, running_.TempFolder);
  EXPECT_TRUE(window_.Convert);
  EXPECT_TRUE(window_.AdvOptionsOpened);
  // -1 is also what an out-of-range stored format falls back to.
  EXPECT_EQ(-1, window_.OutputFormat);
  EXPECT_EQ("White", window_.Theme);
  EXPECT_EQ("English", window_.Language);
  EXPECT_EQ("English", LoadLanguageSetting(*store_));
  EXPECT_EQ(0, window_.BytesDownloaded);
  // No window position was ever stored, so Bounds stays empty rather than holding zeros.
  EXPECT_FALSE(window_.Bounds.has_value());
}

TEST_F(SettingsIoTest, StoredValuesOutOfRangeFallBackToTheirDefaults) {
  struct Case {
    std::string_view name;
    TRegValue stored;
    std::function<std::int64_t(const TRunningSettings&, const TMainWindowSettings&)> read;
    std::int64_t want;
  };
  // r turns a TRunningSettings member pointer into a reader widened to int64, so every case shares
  // one std::function type. The window fields need their own readers, format and bytes.
  auto r = [](auto member) {
    return [member](const TRunningSettings& s, const TMainWindowSettings&) { return std::int64_t(s.*member); };
  };
  // dword and text plant the same setting with the Integer or the String stored type, to check
  // that both kinds are parsed and range-checked.
  auto dword = [](std::int32_t v) { return TRegValue{TRegType::Integer, {}, v}; };
  auto text = [](std::string t) { return TRegValue{TRegType::String, std::move(t), 0}; };
  const auto format = [](const TRunningSettings&, const TMainWindowSettings& w) {
    return std::int64_t(w.OutputFormat);
  };
  const auto bytes = [](const TRunningSettings&, const TMainWindowSettings& w) { return w.BytesDownloaded; };
  // Values inside a range are kept and any outside take the field's default. For
  // MaxDownloadersThreads, 10, 11 and 20 stay while 0 and 21 become 3; for ProxyPort, both 70000
  // and -5 become 0. A String holding digits is parsed, while text that is not a number, is
  // negative or is too large for int64 leaves BytesDownloaded at 0.
  const Case kCases[] = {
      {"Inet Access", dword(1), r(&TRunningSettings::InetAccess), 0},  // only 0 and 2 exist
      {"Inet Access", dword(2), r(&TRunningSettings::InetAccess), 2},
      {"MaxDownloadersThreads", dword(0), r(&TRunningSettings::MaxDownloadersThreads), 3},
      {"MaxDownloadersThreads", dword(259), r(&TRunningSettings::MaxDownloadersThreads), 3},  // no 8-bit wrap to 3
      {"MaxDownloadersThreads", dword(10), r(&TRunningSettings::MaxDownloadersThreads), 10},
      {"MaxDownloadersThreads", dword(11), r(&TRunningSettings::MaxDownloadersThreads), 11},
      {"MaxDownloadersThreads", dword(20), r(&TRunningSettings::MaxDownloadersThreads), 20},
      {"MaxDownloadersThreads", dword(21), r(&TRunningSettings::MaxDownloadersThreads), 3},
      {"MaxConvertersThreads", dword(-1), r(&TRunningSettings::MaxConvertersThreads), 1},
      {"MaxConvertersThreads", dword(10), r(&TRunningSettings::MaxConvertersThreads), 10},
      {"MaxConvertersThreads", dword(11), r(&TRunningSettings::MaxConvertersThreads), 1},
      {"MaxConvertersThreads", text("2"), r(&TRunningSettings::MaxConvertersThreads), 2},
      {"Connections", dword(0), r(&TRunningSettings::Connections), 4},
      {"Connections", dword(16), r(&TRunningSettings::Connections), 16},
      {"Connections", dword(17), r(&TRunningSettings::Connections), 4},
      {"ConnectionsPerHost", dword(2), r(&TRunningSettings::ConnectionsPerHost), 2},
      {"ConnectionsPerHost", dword(-1), r(&TRunningSettings::ConnectionsPerHost), 8},
      {"RetryCount", dword(0), r(&TRunningSettings::RetryCount), 0},
      {"RetryCount", dword(21), r(&TRunningSettings::RetryCount), 5},
      {"ProxyPort", dword(70000), r(&TRunningSettings::ProxyPort), 0},
      {"ProxyPort", dword(-5), r(&TRunningSettings::ProxyPort), 0},
      {"ProxyPort", text("8080"), r(&TRunningSettings::ProxyPort), 8080},
      {"ConverterPriority", dword(-3), r(&TRunningSettings::ConverterPriority), 0},
      {"ConverterPriority", dword(4), r(&TRunningSettings::ConverterPriority), 0},
      {"ConverterPriority", dword(-2), r(&TRunningSettings::ConverterPriority), -2},
      {"Output format", dword(-7), format, -1},
      {"Output format", dword(4), format, 4},
      {"BytesDownloaded", text("abc"), bytes, 0},
      {"BytesDownloaded", text("-5"), bytes, 0},
      {"BytesDownloaded", dword(77), bytes, 77},
      {"BytesDownloaded", text("99999999999999999999999"), bytes, 0},
  };
  for (const auto& c : kCases) {
    // Only one of Data and Integer is filled for a given stored type, so printing both shows the
    // stored value either way.
    SCOPED_TRACE(fmt::format("{} = {}{}", c.name, c.stored.Data, c.stored.Integer));
    TSettingsBatch batch;
    batch.SetValue("", c.name, c.stored);
    // Values from earlier cases stay in the store; a case only replaces the one name it sets.
    ASSERT_TRUE(store_->Commit(batch));
    Load();
    EXPECT_EQ(c.want, c.read(running_, window_));
  }
}

// A stored port outside 0..65535 is refused and said, never turned into
// another port; with the proxy on, requests are to fail rather than go direct.
TEST_F(SettingsIoTest, AProxyPortOutOfRangeIsRefusedAndSaid) {
  struct Case {
    TRegValue port;
    std::int32_t inetAccess;
    std::int32_t wantPort;
    bool refused;   // running.ProxyRefused set
    bool noticed;   // a notice naming ProxyPort
  };
  // With Inet Access 2 the proxy is in use, and a bad port refuses it. 0 and 65535 are the ends of
  // the valid range and pass without a notice.
  const Case cases[] = {
      {{TRegType::Integer, {}, 99999}, 2, 0, true, true},
      {{TRegType::Integer, {}, -1}, 2, 0, true, true},
      {{TRegType::String, "not a port", 0}, 2, 0, true, true},
      {{TRegType::Integer, {}, 99999}, 0, 0, false, true},  // the proxy is off: ignored, but said
      {{TRegType::Integer, {}, 65535}, 2, 65535, false, false},
      {{TRegType::Integer, {}, 0}, 2, 0, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{}{} with Inet Access {}", c.port.Data, c.port.Integer, c.inetAccess));
    TSettingsBatch batch;
    batch.SetValue("", "ProxyPort", c.port);
    batch.SetInteger("", "Inet Access", c.inetAccess);
    // A host is set so that the port is the only thing wrong with the proxy settings.
    batch.SetString("", "ProxyHost", "proxy.example");
    ASSERT_TRUE(store_->Commit(batch));
    running_ = InitialSettings();
    // Stale text is planted so the in-range cases show that LoadSettings clears ProxyRefused
    // rather than leaving it.
    running_.ProxyRefused = "left over from before";
    std::vector<TSettingsNotice> notices;
    // The notice list is optional; the fixture's Load passes none.
    LoadSettings(*store_, defaults_, running_, window_, &notices);
    EXPECT_EQ(c.wantPort, running_.ProxyPort);
    EXPECT_EQ(c.refused, !running_.ProxyRefused.empty()) << running_.ProxyRefused;
    if (c.refused) {
      EXPECT_NE(std::string::npos, running_.ProxyRefused.find("proxy setting is invalid")) << running_.ProxyRefused;
    }
    ASSERT_EQ(c.noticed ? 1u : 0u, notices.size());
    if (c.noticed) {
      EXPECT_EQ(TSettingsNotice::TKind::Refused, notices[0].Kind);
      EXPECT_EQ("ProxyPort", notices[0].Name);
      // A String value is quoted as its text and an Integer value as its decimal form, for example
      // "99999".
      const std::string stored = c.port.Data.empty() ? std::to_string(c.port.Integer) : c.port.Data;
      EXPECT_NE(std::string::npos, notices[0].Text.find("\"" + stored + "\"")) << notices[0].Text;
    }
  }
  SetDefaultSettings(running_);
  EXPECT_EQ("", running_.ProxyRefused);  // "Reset to defaults" turns the proxy off
}

TEST_F(SettingsIoTest, SaveAndLoadRoundTrip) {
  TRunningSettings saved = InitialSettings();
  saved.OutputDir = "/out";
  saved.TempFolder = "/tmp/x/";
  saved.InetAccess = 2;
  saved.ProxyHost = "proxy.local";
  saved.ProxyPort = 3128;
  saved.ProxyUsername = "user";
  saved.ProxyPassword = "p\u00E4ss";
  saved.FirstTime = false;
  saved.FirstTime2 = true;
  saved.ConverterPriority = -1;
  saved.MaxDownloadersThreads = 5;
  saved.MaxConvertersThreads = 2;
  saved.YouTubeHQ = false;
  saved.AutoRemoveDownloaded = true;
  TMainWindowSettings window;
  window.Convert = false;
  window.OutputFormat = 3;
  window.AdvOptionsOpened = false;
  // That is 4294979641; the value is stored as text, as checked below.
  window.BytesDownloaded = (std::int64_t{1} << 32) + 12345;  // beyond any 32-bit value
  // A negative Left must survive the round trip unchanged.
  window.Bounds = TWindowBounds{-20, 15, 800, 600};
  // The last argument saves format parameters as format, section, name and value; they are read
  // back below through LoadFormatParameter.
  ASSERT_TRUE(SaveSettings(*store_, saved, window, {{"MP4", "Video", "Codec", "h264"}}));

  Load();
  EXPECT_EQ("/out", running_.OutputDir);
  EXPECT_EQ("/tmp/x/", running_.TempFolder);
  EXPECT_EQ(2, running_.InetAccess);
  EXPECT_EQ("proxy.local", running_.ProxyHost);
  EXPECT_EQ(3128, running_.ProxyPort);
  EXPECT_EQ("user", running_.ProxyUsername);
  EXPECT_EQ("p\u00E4ss", running_.ProxyPassword);
  EXPECT_FALSE(running_.FirstTime);
  EXPECT_TRUE(running_.FirstTime2);
  EXPECT_EQ(-1, running_.ConverterPriority);
  EXPECT_EQ(5, running_.MaxDownloadersThreads);
  EXPECT_EQ(2, running_.MaxConvertersThreads);
  EXPECT_FALSE(running_.YouTubeHQ);
  EXPECT_TRUE(running_.AutoRemoveDownloaded);
  EXPECT_FALSE(window_.Convert);
  EXPECT_EQ(3, window_.OutputFormat);
  EXPECT_FALSE(window_.AdvOptionsOpened);
  EXPECT_EQ((std::int64_t{1} << 32) + 12345, window_.BytesDownloaded);
  ASSERT_TRUE(window_.Bounds.has_value());
  EXPECT_EQ(-20, window_.Bounds->Left);
  EXPECT_EQ(15, window_.Bounds->Top);
  EXPECT_EQ(800, window_.Bounds->Width);
  EXPECT_EQ(600, window_.Bounds->Height);

  // Stored with the types other versions expect.
  EXPECT_EQ(TRegType::String, store_->ReadRawValue("", "BytesDownloaded")->Type);
  EXPECT_EQ(TRegType::Integer, store_->ReadRawValue("", "Convert")->Type);
  EXPECT_EQ("h264", LoadFormatParameter(*store_, "MP4", "Video", "Codec"));
  // A parameter that was never saved gives nullopt, not empty text.
  EXPECT_EQ(std::nullopt, LoadFormatParameter(*store_, "MP4", "Audio", "Codec"));
  EXPECT_TRUE(store_->RegValueExists("Formats\\MP4\\Video", "Codec"));
}

TEST_F(SettingsIoTest, OptionsDialogWritesItsOwnSet) {
  TRunningSettings s = InitialSettings();
  s.MinimizeToTray = false;
  s.AutoDownload = true;
  s.AutoShutdown = true;
  s.TempFolder = "/t/";
  s.ConverterPath = "/opt/ffmpeg/bin/ffmpeg";
  // Language and theme are passed apart from the settings struct. The store must hold them
  // afterwards so that LoadSettings puts them into the window settings.
  ASSERT_TRUE(SaveOptionsSettings(*store_, s, "German", "Black"));
  EXPECT_FALSE(store_->SettingExists("Convert"));  // the window's values are not its business
  EXPECT_FALSE(store_->SettingExists("BytesDownloaded"));
  Load();
  EXPECT_FALSE(running_.MinimizeToTray);
  EXPECT_TRUE(running_.AutoDownload);
  EXPECT_TRUE(running_.AutoShutdown);
  EXPECT_EQ("/t/", running_.TempFolder);
  EXPECT_EQ("/opt/ffmpeg/bin/ffmpeg", running_.ConverterPath);
  EXPECT_EQ("German", window_.Language);
  EXPECT_EQ("Black", window_.Theme);
}

TEST_F(SettingsIoTest, WindowPositionOnlyWhenLeftAndTopBothExist) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string_view, std::int32_t>> stored;
    bool hasBounds;
    std::optional<std::int32_t> width;
  };
  // Bounds exist only when both WindowLeft and WindowTop are stored. Width is optional, and a
  // stored width of 0 reads as absent.
  const Case kCases[] = {
      {"left only", {{"WindowLeft", 10}, {"WindowWidth", 500}}, false, {}},
      {"top only", {{"WindowTop", 10}, {"WindowHeight", 500}}, false, {}},
      {"both, no size", {{"WindowLeft", 10}, {"WindowTop", 20}}, true, {}},
      {"both, size", {{"WindowLeft", 10}, {"WindowTop", 20}, {"WindowWidth", 640}}, true, 640},
      {"both, zero width", {{"WindowLeft", 0}, {"WindowTop", 0}, {"WindowWidth", 0}}, true, {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    // Deleting the root key empties the store, so no value from the previous case decides this
    // one.
    store_->RegDeleteKey("");
    TSettingsBatch batch;
    for (const auto& [name, value] : c.stored) batch.SetInteger("", name, value);
    ASSERT_TRUE(store_->Commit(batch));
    Load();
    ASSERT_EQ(c.hasBounds, window_.Bounds.has_value());
    if (c.hasBounds) {
      EXPECT_EQ(c.width, window_.Bounds->Width);
    }
  }
}

TEST_F(SettingsIoTest, FolderCheckFallsBackToUsableFolders) {
  const fs::path blocker = sandbox() / "file";
  // A plain file in the way makes every path below it impossible to create as a folder.
  std::ofstream(blocker) << "x";
  struct Case {
    const char* what;
    std::string temp, output;
    std::string wantTemp, wantOutput;
  };
  const std::string existing = sandbox().string();
  const std::string fresh = (sandbox() / "new" / "deep" / "out").string();
  // A whitespace-only path counts as blank. Blank and uncreatable paths take the defaults, and a
  // missing one is created with all its parents.
  const Case kCases[] = {
      {"blank", "  ", "", defaults_.TempFolder, defaults_.OutputDir},
      {"existing", existing, existing, existing, existing},
      {"missing is created", (sandbox() / "t1" / "t2").string(), fresh, (sandbox() / "t1" / "t2").string(), fresh},
      {"uncreatable", (blocker / "t").string(), (blocker / "o").string(), defaults_.TempFolder, defaults_.OutputDir},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    TRunningSettings s = InitialSettings();
    s.TempFolder = c.temp;
    s.OutputDir = c.output;
    CheckSettingsFolders(s, defaults_);
    EXPECT_EQ(c.wantTemp, s.TempFolder);
    EXPECT_EQ(c.wantOutput, s.OutputDir);
    // Whichever path wins must exist afterwards, the defaults included.
    EXPECT_TRUE(fs::is_directory(s.TempFolder));
    EXPECT_TRUE(fs::is_directory(s.OutputDir));
  }
  // The default temporary folder is private; the levels above it were made for us too.
  EXPECT_EQ(fs::perms::owner_all, fs::status(defaults_.TempFolder).permissions());
  EXPECT_EQ(fs::perms::owner_all, fs::status(sandbox() / "t1" / "t2").permissions());
}

TEST(SettingsFolders, DefaultsComeFromTheInjectedRoots) {
  TFolderRoots roots;
  roots.Documents = "/home/u/Docs";
  roots.CacheHome = "/home/u/.cache";
  // Output goes to a fixed folder under Documents; the temp folder is CacheHome plus the two names
  // given, ending in a separator.
  const TSettingsDefaults d = DefaultFolders(roots, {"Acme", "Reelcast"});
  EXPECT_EQ("/home/u/Docs/My Downloaded Video", d.OutputDir);
  EXPECT_EQ("/home/u/.cache/Acme/Reelcast/", d.TempFolder);
  // Format parameter keys nest under Formats with backslash separators, matching the store's key
  // paths.
  EXPECT_EQ("Formats\\MP4\\Video", FormatParameterKey("MP4", "Video"));
}

}  // namespace
}  // namespace pelk
