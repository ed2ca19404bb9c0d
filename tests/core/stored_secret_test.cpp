/*
 * Checks that EncodeStoredSecret turns text into upper-case hexadecimal that decodes back to the
 * same UTF-8 text, and that DecodeStoredSecret gives no value for anything else. It also checks
 * that ReadStoredSecretOrPlain passes a short unmarked value through as plain text, but gives an
 * empty string for a damaged encoded one. The proxy test writes a plain password into a sandboxed
 * store, loads it, saves the options and reloads. It then checks that the file on disk no longer
 * holds the plain text while the loaded value is unchanged.
 */
#include <gtest/gtest.h>

#include "core/container.h"
#include "core/settings_io.h"
#include "core/settings_store.h"
#include "core/stored_secret.h"
#include "tests/support/sandbox.h"

namespace pelk {
namespace {

// Writes two upper-case digits per byte, high nibble first: byte 0xA5 becomes "A5".
std::string Hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  // Taking each byte as unsigned char keeps b >> 4 within 0..15 for bytes above 0x7F; a negative
  // char would index outside kDigits.
  for (unsigned char b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

TEST(StoredSecret, RoundTripKeepsUtf8) {
  for (std::string_view text : {"a", "p\u00E4ss w\u00F6rd \u4E2D\u6587", "with\ttab and \"quotes\" & <tags>"}) {
    SCOPED_TRACE(text);
    const std::string stored = EncodeStoredSecret(text);
    EXPECT_EQ(std::string::npos, stored.find_first_not_of("0123456789ABCDEF"));
    EXPECT_GE(stored.size(), 80u);  // what ReadStoredSecretOrPlain takes for the stored form
    EXPECT_EQ(std::string(text), DecodeStoredSecret(stored));
    EXPECT_EQ(std::string(text), ReadStoredSecretOrPlain(stored));
  }
  // Empty text encodes to an empty string, which DecodeStoredSecret then rejects (see "empty"
  // below).
  EXPECT_EQ("", EncodeStoredSecret(""));
}

TEST(StoredSecret, AnythingButOurFormYieldsNothing) {
  std::string altered = EncodeStoredSecret("secret");
  // Picks 'A' or 'B' so the digit always changes, even when it already was 'A'.
  altered[altered.size() / 2] = altered[altered.size() / 2] == 'A' ? 'B' : 'A';
  const struct {
    const char* name;
    std::string stored;
  } cases[] = {
      {"empty", ""},
      {"one digit altered", altered},
      {"not hexadecimal", "ZZ" + EncodeStoredSecret("secret").substr(2)},
      {"odd length", EncodeStoredSecret("secret").substr(1)},
      {"no marker", Hex(EncryptString("secret"))},
      {"plain bytes with the marker but no container", Hex(std::string("x") + std::string(kCredentialMarker))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(DecodeStoredSecret(c.stored).has_value());
  }
}

TEST(StoredSecret, UnmarkedOldValueIsPlainText) {
  EXPECT_EQ("hunter2", ReadStoredSecretOrPlain("hunter2"));
  EXPECT_EQ("", ReadStoredSecretOrPlain(""));
  std::string altered = EncodeStoredSecret("secret");
  // The encoded form is at least 80 digits long, so index 10 exists. The result is still long
  // enough to be taken as a stored value, and must read as empty rather than as plain text.
  altered[10] = altered[10] == '0' ? '1' : '0';
  EXPECT_EQ("", ReadStoredSecretOrPlain(altered));  // damaged, never the hex shown as a password
}

class ProxyPasswordTest : public test::SandboxedTest {};

TEST_F(ProxyPasswordTest, StoredEncipheredOldPlainValueReadOnceThenRewritten) {
  TSettingsStore store(sandbox().string(), "Software\\A\\B");
  store.SetSettingString("ProxyPassword", "old-plain");
  TRunningSettings running = InitialSettings();
  TMainWindowSettings window;
  LoadSettings(store, {"/out", "/tmp"}, running, window);
  EXPECT_EQ("old-plain", running.ProxyPassword);

  ASSERT_TRUE(SaveOptionsSettings(store, running, "English", "White"));
  const std::string stored = store.GetSettingString("ProxyPassword", "");
  EXPECT_NE("old-plain", stored);
  // Reads the raw file, so a plain copy kept anywhere in the store is caught, not just under this
  // key.
  EXPECT_EQ(std::string::npos, test::ReadFile(store.FilePath()).find("old-plain"));
  EXPECT_EQ("old-plain", DecodeStoredSecret(stored));

  // Clearing first proves the second load fills the password from the enciphered value.
  running.ProxyPassword.clear();
  LoadSettings(store, {"/out", "/tmp"}, running, window);
  EXPECT_EQ("old-plain", running.ProxyPassword);
}

}  // namespace
}  // namespace pelk
