/*
 * Tests TSettingsStore, a registry-style store of named, typed values under backslash-separated
 * keys, kept in a settings.xml file below a root folder. Reads take a caller default and never
 * create the file. Writes go one value at a time through the Set and RegWrite calls, or all at
 * once through a committed TSettingsBatch. The tests check type conversion on read, byte-exact
 * text, case-insensitive names, private file permissions and the setting aside of damaged files.
 * They also check that several store objects sharing one file, even on separate threads, keep each
 * other's writes.
 */
#include <atomic>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <thread>

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/settings_store.h"
#include "tests/support/sandbox.h"

namespace pelk {
namespace {

using test::ReadFile;
using test::WriteFile;

namespace fs = std::filesystem;
constexpr std::string_view kKeyPath = "Software\\Acme\\Reelcast";

class SettingsStoreTest : public test::SandboxedTest {
 protected:
  std::string Root() const { return (sandbox() / "config").string(); }
  // For kKeyPath the file sits at root/Acme/Reelcast/settings.xml; the Software level does not
  // appear.
  fs::path StoreFile() const { return sandbox() / "config" / "Acme" / "Reelcast" / "settings.xml"; }
};

TEST_F(SettingsStoreTest, MissingFileGivesEveryReaderItsDefault) {
  TSettingsStore store(Root(), kKeyPath);
  // FilePath reports the path even before the file exists.
  EXPECT_EQ(StoreFile().string(), store.FilePath());
  EXPECT_FALSE(store.SettingExists("Convert"));
  EXPECT_FALSE(store.KeyExists("GridSettings"));
  EXPECT_EQ(3, store.GetSettingInteger("MaxDownloadersThreads", 3));
  EXPECT_TRUE(store.GetSettingBool("Convert", true));
  EXPECT_EQ("White", store.GetSettingString("Theme", "White"));
  // The untyped read starts from empty text, false or 0 by type.
  EXPECT_EQ(TRegVariant(std::string()), store.RegReadValue("", "x", rdtText));
  EXPECT_EQ(TRegVariant(std::int32_t{0}), store.RegReadValue("", "x", rdtInteger));
  EXPECT_EQ(TRegVariant(false), store.RegReadValue("", "x", rdtBoolean));
  EXPECT_EQ(TRegVariant(0.0), store.RegReadValue("", "x", rdtDateTime));
  EXPECT_EQ(TRegVariant(std::string()), store.RegReadValue("", "x", 9));
  EXPECT_EQ("", store.LastError());
  EXPECT_FALSE(fs::exists(StoreFile()));  // reading never creates anything
}

TEST_F(SettingsStoreTest, TypedValuesRoundTripThroughTheFile) {
  {
    TSettingsStore store(Root(), kKeyPath);
    // XML-special characters, quotes and a non-ASCII letter must come back unchanged after the
    // file is written and reread.
    store.RegWriteString("", "Text", "caf\u00E9 <&> \"q\"");
    store.RegWriteInteger("", "Int", -123456);
    store.RegWriteBool("", "Flag", true);
    // Date-times are day counts, so 45000.25 is day 45000 plus six hours.
    store.RegWriteDateTime("", "Last Updated", 45000.25);
    store.RegWriteValue("", "Money", 12.3456, rdtCurrency);
    store.RegWriteValue("", "Ratio", 0.1, rdtFloat);
    TSettingsBatch batch;
    batch.SetValue("", "Path", TRegValue{TRegType::ExpandString, "%HOME%/v", 0});
    // The length argument keeps the embedded NUL and the byte after it; a plain C-string
    // constructor would stop at the NUL.
    batch.SetValue("", "Raw", TRegValue{TRegType::Binary, std::string("\xE9\x80\0z", 4), 0});
    EXPECT_TRUE(store.Commit(batch));
  }
  TSettingsStore store(Root(), kKeyPath);  // a fresh object reads the file
  EXPECT_EQ("caf\u00E9 <&> \"q\"", store.GetSettingString("Text", ""));
  EXPECT_EQ(-123456, store.GetSettingInteger("Int", 0));
  EXPECT_TRUE(store.GetSettingBool("Flag", false));
  EXPECT_EQ(TRegVariant(45000.25), store.RegReadValue("", "Last Updated", rdtDateTime));
  EXPECT_EQ(TRegVariant(12.3456), store.RegReadValue("", "Money", rdtCurrency));
  EXPECT_EQ(TRegVariant(0.1), store.RegReadValue("", "Ratio", rdtFloat));
  EXPECT_EQ(TRegType::ExpandString, store.ReadRawValue("", "Path")->Type);
  EXPECT_EQ(std::string("\xE9\x80\0z", 4), store.ReadRawValue("", "Raw")->Data);
}

TEST_F(SettingsStoreTest, ReadsConvertBetweenStoredAndWantedTypes) {
  TSettingsStore store(Root(), kKeyPath);
  TSettingsBatch batch;
  batch.SetInteger("", "Number", 42);
  // Surrounding spaces do not stop the integer read from parsing 8080.
  batch.SetString("", "Digits", " 8080 ");
  batch.SetString("", "Word", "abc");
  batch.SetString("", "TrueWord", "True");
  batch.SetValue("", "Bytes", TRegValue{TRegType::Binary, "\xE9t\x80", 0});
  batch.SetValue("", "Expand", TRegValue{TRegType::ExpandString, "x", 0});
  ASSERT_TRUE(store.Commit(batch));

  EXPECT_EQ("42", store.GetSettingString("Number", "-"));
  EXPECT_EQ("\u00E9t\u20AC", store.GetSettingString("Bytes", "-"));  // Windows-1252 bytes as text
  EXPECT_EQ("x", store.GetSettingString("Expand", "-"));
  EXPECT_EQ(8080, store.GetSettingInteger("Digits", 0));
  EXPECT_EQ(7, store.GetSettingInteger("Word", 7));  // does not convert: the caller's default
  EXPECT_EQ(7, store.GetSettingInteger("Bytes", 7));
  EXPECT_TRUE(store.GetSettingBool("TrueWord", false));
  // A nonzero integer reads as true.
  EXPECT_TRUE(store.GetSettingBool("Number", false));
  // The untyped read has no caller default, so text that is not a number becomes 0.
  EXPECT_EQ(TRegVariant(std::int32_t{0}), store.RegReadValue("", "Word", rdtInteger));
  EXPECT_EQ(TRegVariant(42.0), store.RegReadValue("", "Number", rdtFloat));
}

TEST_F(SettingsStoreTest, TextValuesKeepEveryByte) {
  // The texts cover empty and whitespace-only values, line breaks, control bytes, CJK text, XML
  // closing sequences, an embedded NUL and invalid UTF-8; each must come back byte for byte.
  const std::string kTexts[] = {"", "   ", " lead and trail ", "line1\r\nline2\n", "tab\there", "\x01\x1F",
                                "\u4E2D\u6587", "]]> & </value>", std::string("nul\0in", 6), "\xFF\xFEnot utf-8"};
  {
    TSettingsStore store(Root(), kKeyPath);
    TSettingsBatch batch;
    for (std::size_t i = 0; i < std::size(kTexts); ++i) batch.SetString("", "v" + std::to_string(i), kTexts[i]);
    ASSERT_TRUE(store.Commit(batch));
  }
  TSettingsStore store(Root(), kKeyPath);
  for (std::size_t i = 0; i < std::size(kTexts); ++i) {
    SCOPED_TRACE(i);
    // A value exists even when its text is empty or whitespace only.
    EXPECT_TRUE(store.SettingExists("v" + std::to_string(i)));
    EXPECT_EQ(kTexts[i], store.GetSettingString("v" + std::to_string(i), "missing"));
  }
}

TEST_F(SettingsStoreTest, NamesIgnoreCaseAndKeepTheFirstSpelling) {
  TSettingsStore store(Root(), kKeyPath);
  // The second spelling updates the same value; only its data changes, not its stored name.
  store.SetSettingString("Output dir", "/a");
  store.SetSettingString("OUTPUT DIR", "/b");
  EXPECT_EQ("/b", store.GetSettingString("output Dir", ""));
  EXPECT_EQ(std::vector<std::string>{"Output dir"}, store.ValueNames(""));

  store.RegWriteString("Formats\\MP4\\Video", "Codec", "h264");
  // Key paths ignore case at every level.
  EXPECT_EQ("h264", store.RegReadString("formats\\mp4\\VIDEO", "codec", ""));
  EXPECT_EQ(std::vector<std::string>{"Formats"}, store.SubKeyNames(""));
  EXPECT_EQ(std::vector<std::string>{"MP4"}, store.SubKeyNames("\\formats\\"));  // empty levels are skipped
}

TEST_F(SettingsStoreTest, SubKeysEnumerateAndDeleteWithEverythingBelow) {
  TSettingsStore store(Root(), kKeyPath);
  store.SetSettingInteger("Convert", 1);
  store.RegWriteString("Formats\\MP4\\Video", "Codec", "h264");
  store.RegWriteString("Formats\\MP4\\Audio", "Codec", "aac");
  store.RegWriteString("Formats\\AVI\\Video", "Codec", "xvid");
  store.RegWriteString("example.com", "Username", "me");

  // Names come back sorted, not in the order written: MP4 was written before AVI.
  EXPECT_EQ((std::vector<std::string>{"AVI", "MP4"}), store.SubKeyNames("Formats"));
  EXPECT_EQ((std::vector<std::string>{"Audio", "Video"}), store.SubKeyNames("Formats\\MP4"));

  // Key lookup ignores case here too, and both Video and Audio below MP4 go with it.
  EXPECT_TRUE(store.RegDeleteKey("Formats\\mp4"));
  EXPECT_FALSE(store.RegDeleteKey("Formats\\MP4"));  // already gone
  EXPECT_FALSE(store.KeyExists("Formats\\MP4\\Video"));
  EXPECT_EQ("xvid", store.RegReadString("Formats\\AVI\\Video", "Codec", ""));
  EXPECT_TRUE(store.SettingExists("Convert"));

  // DeleteValue reports whether a value was there to remove.
  EXPECT_TRUE(store.DeleteValue("example.com", "Username"));
  EXPECT_FALSE(store.DeleteValue("example.com", "Username"));
  EXPECT_TRUE(store.KeyExists("example.com"));  // the key stays, empty
}

TEST_F(SettingsStoreTest, FileIsPrivateAndStaysUnderTheRoot) {
  TSettingsStore store(Root(), kKeyPath);
  store.SetSettingString("ProxyPassword", "secret");
  ASSERT_TRUE(fs::exists(StoreFile()));
  // The file is 0600 and its folders 0700, so a stored ProxyPassword is readable by the owner
  // only.
  EXPECT_EQ(fs::perms::owner_read | fs::perms::owner_write, fs::status(StoreFile()).permissions());
  EXPECT_EQ(fs::perms::owner_all, fs::status(StoreFile().parent_path()).permissions());
  EXPECT_EQ(fs::perms::owner_all, fs::status(sandbox() / "config").permissions());

  // A key path can only name folders below the root.
  TSettingsStore climbing(Root(), "Software\\..\\..\\..\\Evil");
  // The .. levels do not climb out: the file lands at config/Evil.
  climbing.SetSettingInteger("x", 1);
  EXPECT_TRUE(fs::exists(sandbox() / "config" / "Evil" / "settings.xml"));
}

TEST_F(SettingsStoreTest, BrokenFileReadsAsDefaultsAndIsKeptAsideForGood) {
  struct Case {
    const char* fixture;
  };
  // A null fixture writes an empty file.
  constexpr Case kCases[] = {{"truncated.xml"}, {"garbage.bin"}, {"wrong_root.xml"}, {nullptr}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.fixture ? c.fixture : "empty file");
    // Clearing the config folder removes any file kept aside by the previous case.
    fs::remove_all(sandbox() / "config");
    const std::string original = c.fixture ? ReadFile(fs::path(PELK_FIXTURES_DIR) / "settings" / c.fixture) : "";
    WriteFile(StoreFile(), original);

    TSettingsStore store(Root(), kKeyPath);
    EXPECT_EQ(3, store.GetSettingInteger("MaxDownloadersThreads", 3));
    EXPECT_NE("", store.LastError());
    // Reading keeps the damaged file aside at once, byte for byte, and says where.
    const auto damage = store.Damage();
    ASSERT_TRUE(damage);
    EXPECT_EQ(StoreFile().string(), damage->File);
    EXPECT_NE("", damage->Reason);
    // find returning 0 means KeptAs begins with the store file's path followed by .damaged-.
    EXPECT_EQ(0u, damage->KeptAs.find(StoreFile().string() + ".damaged-")) << damage->KeptAs;
    EXPECT_EQ(original, ReadFile(damage->KeptAs));
    // The damaged file no longer sits at the store path.
    EXPECT_FALSE(fs::exists(StoreFile()));

    // The defaults written afterwards never reach the kept file.
    store.SetSettingInteger("Convert", 0);
    EXPECT_EQ("", store.LastError());
    EXPECT_EQ(original, ReadFile(damage->KeptAs));
    TSettingsStore reread(Root(), kKeyPath);
    EXPECT_FALSE(reread.GetSettingBool("Convert", true));
    EXPECT_EQ("", reread.LastError());
    // The rewritten file parses, so a new store reports no damage.
    EXPECT_FALSE(reread.Damage());
  }
}

TEST_F(SettingsStoreTest, HandEditedFileKeepsWhatItCanRead) {
  WriteFile(StoreFile(), ReadFile(fs::path(PELK_FIXTURES_DIR) / "settings" / "hand_edited.xml"));
  // As the checks below show, unreadable entries are dropped one by one while the rest of the file
  // loads without an error.
  TSettingsStore store(Root(), kKeyPath);
  EXPECT_EQ("", store.LastError());
  EXPECT_EQ(5, store.GetSettingInteger("MaxDownloadersThreads", 3));
  EXPECT_FALSE(store.SettingExists("MaxConvertersThreads"));  // "two" is no dword
  EXPECT_FALSE(store.SettingExists("Theme"));                 // unknown type
  EXPECT_EQ(8080, store.GetSettingInteger("ProxyPort", 0));
  EXPECT_EQ("/srv/videos", store.GetSettingString("Output dir", ""));
  EXPECT_EQ("h264", store.RegReadString("Formats\\MP4\\Video", "Codec", ""));
}

TEST_F(SettingsStoreTest, TwoCopiesEachChangingOneValueKeepBoth) {
  TSettingsStore first(Root(), kKeyPath);
  TSettingsStore second(Root(), kKeyPath);
  first.SetSettingInteger("Shared", 1);
  EXPECT_EQ(1, second.GetSettingInteger("Shared", 0));  // second has now read the file

  first.SetSettingString("Theme", "Black");
  second.SetSettingString("Language", "German");  // must not write back its older view
  // A fresh object reads only the file, so it shows what both writes left there.
  TSettingsStore third(Root(), kKeyPath);
  EXPECT_EQ("Black", third.GetSettingString("Theme", ""));
  EXPECT_EQ("German", third.GetSettingString("Language", ""));
  EXPECT_EQ("Black", second.GetSettingString("Theme", ""));  // sees the other copy's change
}

TEST_F(SettingsStoreTest, ConcurrentWritersLoseNothing) {
  // 4 writers times 15 values gives 60 distinct names; the count below reaches 60 only if no write
  // dropped another's.
  constexpr int kWriters = 4;
  constexpr int kValuesEach = 15;
  std::vector<std::thread> threads;
  for (int w = 0; w < kWriters; ++w) {
    threads.emplace_back([this, w] {
      TSettingsStore store(Root(), kKeyPath);  // one object per "copy of the program"
      for (int i = 0; i < kValuesEach; ++i) store.SetSettingInteger(fmt::format("w{}-{}", w, i), i);
    });
  }
  for (auto& t : threads) t.join();
  TSettingsStore store(Root(), kKeyPath);
  EXPECT_EQ(static_cast<std::size_t>(kWriters * kValuesEach), store.ValueNames("").size());
  for (int w = 0; w < kWriters; ++w)
    for (int i = 0; i < kValuesEach; ++i) EXPECT_EQ(i, store.GetSettingInteger(fmt::format("w{}-{}", w, i), -1));
}

TEST_F(SettingsStoreTest, FailedWriteReportsAndKeepsTheOldFile) {
  // An unreadable file is kept aside before anything is written, under a
  // name of its own: what already holds a name it might take stays as it is.
  const std::string broken = ReadFile(fs::path(PELK_FIXTURES_DIR) / "settings" / "truncated.xml");
  WriteFile(StoreFile(), broken);
  std::vector<fs::path> occupied;
  const auto now = std::chrono::system_clock::now();
  // Names are taken for one second before to two seconds after now, in UTC, so any timestamp the
  // store can pick while the test runs is already occupied.
  for (int s = -1; s <= 2; ++s) {
    const std::time_t t = std::chrono::system_clock::to_time_t(now + std::chrono::seconds(s));
    occupied.push_back(fmt::format("{}.damaged-{:%Y%m%d-%H%M%S}", StoreFile().string(), fmt::gmtime(t)));
    WriteFile(occupied.back(), "an older damaged file");
  }
  TSettingsStore store(Root(), kKeyPath);
  TSettingsBatch batch;
  batch.SetInteger("", "Convert", 0);
  // Commit succeeds although the file it found was unreadable.
  EXPECT_TRUE(store.Commit(batch)) << store.LastError();
  const auto damage = store.Damage();
  ASSERT_TRUE(damage);
  EXPECT_EQ(broken, ReadFile(damage->KeptAs));
  for (const auto& path : occupied) EXPECT_EQ("an older damaged file", ReadFile(path));
  EXPECT_FALSE(store.GetSettingBool("Convert", true));

  // A root that is a plain file: nothing can be created below it.
  WriteFile(sandbox() / "plain", "x");
  TSettingsStore blocked((sandbox() / "plain").string(), kKeyPath);
  // Commit reports the failure by returning false.
  EXPECT_FALSE(blocked.Commit(batch));
  blocked.SetSettingInteger("Convert", 0);  // the registry-style write swallows the failure
  // The failed write is not kept in memory either, so the read returns the caller's default.
  EXPECT_EQ(5, blocked.GetSettingInteger("Convert", 5));
}

TEST(DateTimeValue, DaysSince1899) {
  // Unix time 0 is day 25569, and 43200 seconds is half a day, giving 25569.5.
  EXPECT_EQ(25569.0, UnixTimeToDateTime(0));
  EXPECT_EQ(25569.5, UnixTimeToDateTime(43200));
  // Whole seconds survive the round trip exactly.
  EXPECT_EQ(1700000000, DateTimeToUnixTime(UnixTimeToDateTime(1700000000)));
}

}  // namespace
}  // namespace pelk
