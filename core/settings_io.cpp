/*
 * Maps the running settings and the main window's own values to and from named values in a
 * TSettingsStore. LoadSettings reads each value with a default and a range check, turns an
 * unusable proxy port into a refusal text and a notice, and ends with ClampSettings. Each save
 * function builds one TSettingsBatch and hands it to the store's Commit, so a save is one write of
 * the file. Format choices live under per-format sub-keys built by FormatParameterKey, and
 * CheckSettingsFolders swaps blank or unusable folders for the defaults after loading.
 */
#include "core/settings_io.h"

#include <charconv>

#include <fmt/format.h>

#include "core/ascii.h"
#include "core/stored_secret.h"

namespace pelk {
namespace {

// Value names in the store's top-level key; the store looks names up ignoring case. Changing a
// string here orphans the stored value, which then reads as its default.
constexpr std::string_view kConvert = "Convert";
constexpr std::string_view kOutputDir = "Output dir";
constexpr std::string_view kOutputFormat = "Output format";
constexpr std::string_view kInetAccess = "Inet Access";
constexpr std::string_view kProxyHost = "ProxyHost";
constexpr std::string_view kProxyPort = "ProxyPort";
constexpr std::string_view kProxyUsername = "ProxyUsername";
constexpr std::string_view kProxyPassword = "ProxyPassword";
constexpr std::string_view kTempFolder = "TempFolder";
constexpr std::string_view kFirstTime = "First Time";
constexpr std::string_view kFirstTime2 = "First Time2";
constexpr std::string_view kMinimizeToTray = "Minimize To Tray";
constexpr std::string_view kAdvOptionsOpened = "AdvOptionsOpened";
constexpr std::string_view kConverterPriority = "ConverterPriority";
constexpr std::string_view kConverterPath = "ConverterPath";
constexpr std::string_view kBytesDownloaded = "BytesDownloaded";
constexpr std::string_view kMaxDownloadersThreads = "MaxDownloadersThreads";
constexpr std::string_view kMaxConvertersThreads = "MaxConvertersThreads";
constexpr std::string_view kYouTubeHQ = "YouTubeHQ";
constexpr std::string_view kAutoRemoveDownloaded = "AutoRemoveDownloaded";
constexpr std::string_view kAutoDownload = "AutoDownload";
constexpr std::string_view kAutoShutdown = "AutoShutdown";
constexpr std::string_view kConnections = "Connections";
constexpr std::string_view kConnectionsPerHost = "ConnectionsPerHost";
constexpr std::string_view kRetryCount = "RetryCount";
constexpr std::string_view kWindowLeft = "WindowLeft";
constexpr std::string_view kWindowTop = "WindowTop";
constexpr std::string_view kWindowWidth = "WindowWidth";
constexpr std::string_view kWindowHeight = "WindowHeight";

// The stored value when it lies in lo..hi, else the default.
std::int32_t IntegerInRange(const TSettingsStore& store, std::string_view name, std::int32_t def, std::int32_t lo,
                            std::int32_t hi) {
  // GetSettingInteger already gives def for a missing or unparsable value; the range test also
  // sends a stored but out-of-range number to def. Example: ConverterPriority stored as 7 with lo
  // -2 and hi 3 returns 0.
  const std::int32_t value = store.GetSettingInteger(name, def);
  return value >= lo && value <= hi ? value : def;
}

// The narrowing happens only after the 1..hi test, so with hi at most 20 or 10 the result always
// fits in a byte; a stored 0 yields def, not 1.
std::uint8_t ThreadLimit(const TSettingsStore& store, std::string_view name, std::uint8_t def, int hi) {
  return static_cast<std::uint8_t>(IntegerInRange(store, name, def, 1, hi));
}

// A byte count cannot be negative; anything unparsable counts as nothing yet.
std::int64_t ParseByteCount(std::string_view text) {
  // Whitespace is trimmed first, so " 42 " parses; the end test rejects trailing text such as
  // "12kb", and a number beyond the int64 range fails from_chars and also gives 0.
  text = TrimView(text);
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value < 0) return 0;
  return value;
}

// Tells a missing value from a stored one; zero, negatives and unparsable text (read as 0) all
// give nullopt, which TWindowBounds reads as keeping the current size.
std::optional<std::int32_t> PositiveSize(const TSettingsStore& store, std::string_view name) {
  if (!store.SettingExists(name)) return std::nullopt;
  const std::int32_t value = store.GetSettingInteger(name, 0);
  if (value <= 0) return std::nullopt;
  return value;
}

// The folder as given when it exists or can be made, else the default.
std::string UsableFolder(const std::string& wanted, const std::string& def, bool privateFolder) {
  // Chooses the creating routine once: the temporary folder goes through the private variant, the
  // output folder through the plain one; both signal failure with EFolderError.
  const auto force = privateFolder ? ForcePrivateFolder : ForceFolder;
  // A blank or whitespace-only wish skips straight to the default without any attempt to create
  // it.
  if (!TrimView(wanted).empty()) {
    try {
      force(wanted);
      return wanted;
    } catch (const EFolderError&) {
      // fall back to the default below
    }
  }
  try {
    force(def);
  } catch (const EFolderError&) {
    // Nothing more to fall back to; the download reports the missing folder.
  }
  return def;
}

}  // namespace

// Both defaults come from the same roots; only the temporary folder depends on the product name.
TSettingsDefaults DefaultFolders(const TFolderRoots& roots, const TProductName& name) {
  return {GetDefaultOutputFolder(roots), GetDefaultTempFolder(roots, name)};
}

std::string LoadLanguageSetting(const TSettingsStore& store) {
  return store.GetSettingString(kSettingLanguage, "English");
}

TSettingsNotice DamagedSettingsNotice(const TSettingsDamage& damage) {
  TSettingsNotice notice;
  notice.Kind = TSettingsNotice::TKind::Damaged;
  // The middle sentence depends on KeptAs: empty means the file was not moved, so the text says it
  // stayed where it was.
  notice.Text = fmt::format("The settings could not be read from {} ({}). {} The default settings apply.", damage.File,
                            damage.Reason,
                            damage.KeptAs.empty() ? std::string("The damaged file was left where it is.")
                                                  : "The damaged file was kept as " + damage.KeptAs + ".");
  return notice;
}

void LoadSettings(const TSettingsStore& store, const TSettingsDefaults& defaults, TRunningSettings& running,
                  TMainWindowSettings& window, std::vector<TSettingsNotice>* notices) {
  // Damage() makes the store read the file, so a damaged file is detected and set aside here even
  // when notices is null; only the notice is skipped then.
  if (const auto damage = store.Damage(); damage && notices) notices->push_back(DamagedSettingsNotice(*damage));
  window.Convert = store.GetSettingBool(kConvert, true);
  // Taken as stored, even blank; CheckSettingsFolders later replaces a blank value with the
  // default.
  running.OutputDir = store.GetSettingString(kOutputDir, defaults.OutputDir);

  // The format parameters (LoadFormatParameter) are read by the caller, which
  // holds the catalogue; a negative index means "no selection".
  window.OutputFormat = store.GetSettingInteger(kOutputFormat, -1);
  // Any negative stored index, such as -5, collapses to -1, so callers need to test only one
  // sentinel.
  if (window.OutputFormat < 0) window.OutputFormat = -1;

  // Read as text because SaveSettings writes it as text; text that does not parse gives 0 rather
  // than an error.
  window.BytesDownloaded = ParseByteCount(store.GetSettingString(kBytesDownloaded, "0"));

  running.InetAccess = store.GetSettingInteger(kInetAccess, 0);
  // Only 0 and 2 are modes the running settings know; a stored 1 or 3 becomes a direct connection.
  if (running.InetAccess != 0 && running.InetAccess != 2) running.InetAccess = 0;
  running.ProxyHost = store.GetSettingString(kProxyHost, "");
  // A port out of range says nothing of the port the user meant: the proxy is
  // refused rather than tried at some other port, or left out (direct).
  running.ProxyPort = 0;
  // Both are reset first because `running` may hold an earlier load; without this a refusal would
  // outlive a reload of a file whose port is now valid.
  running.ProxyRefused.clear();
  // A missing ProxyPort leaves the port at 0 and raises no notice; only a stored value can be
  // refused.
  if (store.SettingExists(kProxyPort)) {
    constexpr std::int32_t kUnreadable = -1;
    // -1 is what unparsable text reads as, so text like "abc" takes the refusal branch just as
    // 70000 does.
    const std::int32_t port = store.GetSettingInteger(kProxyPort, kUnreadable);
    if (port >= 0 && port <= 65535) {
      running.ProxyPort = port;
    } else {
      // The raw text is read again so the message quotes what was stored, "abc" or "70000", not
      // the numeric fallback.
      const std::string stored = store.GetSettingString(kProxyPort, "");
      // Relies on InetAccess having been read and normalised above: the refusal blocks requests
      // only in manual proxy mode (2); with a direct connection the port is only reported and
      // ignored.
      const bool used = running.InetAccess == 2;
      const std::string what =
          fmt::format("The stored proxy port \"{}\" (setting ProxyPort) is not a port from 0 to 65535", stored);
      if (used)
        running.ProxyRefused =
            what + ": the proxy setting is invalid, so nothing is downloaded until it is corrected.";
      if (notices)
        notices->push_back({TSettingsNotice::TKind::Refused, std::string(kProxyPort),
                            what + (used ? "; the proxy is not used and downloads fail until it is corrected."
                                         : "; it is ignored.")});
    }
  }
  running.ProxyUsername = store.GetSettingString(kProxyUsername, "");
  // Older versions kept it as plain text; such a value is taken once and the
  // next save enciphers it.
  running.ProxyPassword = ReadStoredSecretOrPlain(store.GetSettingString(kProxyPassword, ""));

  running.TempFolder = store.GetSettingString(kTempFolder, defaults.TempFolder);

  running.FirstTime = store.GetSettingBool(kFirstTime, true);
  running.FirstTime2 = store.GetSettingBool(kFirstTime2, true);
  running.MinimizeToTray = store.GetSettingBool(kMinimizeToTray, true);
  window.AdvOptionsOpened = store.GetSettingBool(kAdvOptionsOpened, true);
  running.ConverterPriority = IntegerInRange(store, kConverterPriority, 0, -2, 3);
  running.ConverterPath = store.GetSettingString(kConverterPath, "");
  // Range-checked before narrowing: a stored 259 must not wrap to 3.
  running.MaxDownloadersThreads = ThreadLimit(store, kMaxDownloadersThreads, 3, kMaxDownloadThreadLimit);
  running.MaxConvertersThreads = ThreadLimit(store, kMaxConvertersThreads, 1, kMaxConvertThreadLimit);
  running.YouTubeHQ = store.GetSettingBool(kYouTubeHQ, true);
  running.AutoRemoveDownloaded = store.GetSettingBool(kAutoRemoveDownloaded, false);
  // RetryCount accepts 0, so no retries is a storable choice, while 21 becomes 5; a stored 0
  // connections becomes 4, not 1.
  running.Connections = IntegerInRange(store, kConnections, 4, 1, kMaxConnectionsPerFile);
  running.ConnectionsPerHost = IntegerInRange(store, kConnectionsPerHost, 8, 1, kMaxConnectionsPerHost);
  running.RetryCount = IntegerInRange(store, kRetryCount, 5, 0, kMaxRetryCount);

  // Theme and Language use the shared kSetting names because other modules read and write them
  // too.
  window.Theme = store.GetSettingString(kSettingTheme, "White");

  running.AutoDownload = store.GetSettingBool(kAutoDownload, false);
  running.AutoShutdown = store.GetSettingBool(kAutoShutdown, false);

  // Cleared first so a file without a stored position leaves no placement from an earlier load.
  window.Bounds.reset();
  // Position needs both Left and Top; size is optional per dimension, so a file with only
  // WindowLeft restores nothing.
  if (store.SettingExists(kWindowLeft) && store.SettingExists(kWindowTop)) {
    TWindowBounds bounds;
    bounds.Left = store.GetSettingInteger(kWindowLeft, 0);
    bounds.Top = store.GetSettingInteger(kWindowTop, 0);
    bounds.Width = PositiveSize(store, kWindowWidth);
    bounds.Height = PositiveSize(store, kWindowHeight);
    window.Bounds = bounds;
  }

  window.Language = LoadLanguageSetting(store);
  // Runs after every field is read, so its ranges apply to the finished record.
  ClampSettings(running);
}

std::string FormatParameterKey(std::string_view format, std::string_view category) {
  // Example: format "MP3" and category "Audio" give "Formats\MP3\Audio"; the store splits this at
  // backslashes into nested keys and drops empty parts.
  return "Formats\\" + std::string(format) + "\\" + std::string(category);
}

std::optional<std::string> LoadFormatParameter(const TSettingsStore& store, std::string_view format,
                                               std::string_view category, std::string_view parameter) {
  const std::string key = FormatParameterKey(format, category);
  // Existence is tested separately so that a stored empty item is returned as "" instead of
  // reading as nothing stored.
  if (!store.RegValueExists(key, parameter)) return std::nullopt;
  return store.RegReadString(key, parameter, "");
}

bool SaveSettings(TSettingsStore& store, const TRunningSettings& running, const TMainWindowSettings& window,
                  const std::vector<TFormatParameterChoice>& choices) {
  // Nothing is written until Commit, which re-reads the file under its lock and applies the batch
  // on top, so values this function does not set, such as Language or Connections, keep what is
  // stored.
  TSettingsBatch b;
  b.SetBool({}, kConvert, window.Convert);
  b.SetString({}, kOutputDir, running.OutputDir);
  b.SetInteger({}, kOutputFormat, window.OutputFormat);
  b.SetInteger({}, kInetAccess, running.InetAccess);
  b.SetString({}, kProxyHost, running.ProxyHost);
  b.SetInteger({}, kProxyPort, running.ProxyPort);
  b.SetString({}, kProxyUsername, running.ProxyUsername);
  // The password is enciphered on every save, which is what turns a plain-text value taken by the
  // loader into its stored secret form.
  b.SetString({}, kProxyPassword, EncodeStoredSecret(running.ProxyPassword));
  b.SetString({}, kTempFolder, running.TempFolder);
  b.SetBool({}, kFirstTime, running.FirstTime);
  b.SetBool({}, kFirstTime2, running.FirstTime2);
  b.SetBool({}, kAdvOptionsOpened, window.AdvOptionsOpened);
  b.SetInteger({}, kConverterPriority, running.ConverterPriority);
  // Text, because the total passes 2^32 bytes and the integer type is 32-bit.
  b.SetString({}, kBytesDownloaded, std::to_string(window.BytesDownloaded));
  b.SetInteger({}, kMaxDownloadersThreads, running.MaxDownloadersThreads);
  b.SetInteger({}, kMaxConvertersThreads, running.MaxConvertersThreads);
  b.SetBool({}, kYouTubeHQ, running.YouTubeHQ);
  b.SetBool({}, kAutoRemoveDownloaded, running.AutoRemoveDownloaded);
  // Without bounds nothing is written and nothing deleted, so position values already in the file
  // stay there.
  if (window.Bounds) {
    b.SetInteger({}, kWindowLeft, window.Bounds->Left);
    b.SetInteger({}, kWindowTop, window.Bounds->Top);
    // A missing size is left out rather than written as 0, matching PositiveSize when loading.
    if (window.Bounds->Width) b.SetInteger({}, kWindowWidth, *window.Bounds->Width);
    if (window.Bounds->Height) b.SetInteger({}, kWindowHeight, *window.Bounds->Height);
  }
  // Each choice becomes the value named Parameter under its format and category key, which the
  // store creates when missing.
  for (const auto& choice : choices)
    b.SetString(FormatParameterKey(choice.Format, choice.Category), choice.Parameter, choice.Item);
  // False means the file was not written; the store's LastError then says why.
  return store.Commit(b);
}

// Writes a set that overlaps SaveSettings on the proxy, priority, thread limits and a few flags;
// for an overlapping name, whichever commit comes last wins.
bool SaveOptionsSettings(TSettingsStore& store, const TRunningSettings& running, std::string_view language,
                         std::string_view theme) {
  TSettingsBatch b;
  b.SetBool({}, kMinimizeToTray, running.MinimizeToTray);
  b.SetBool({}, kYouTubeHQ, running.YouTubeHQ);
  b.SetBool({}, kAutoRemoveDownloaded, running.AutoRemoveDownloaded);
  b.SetBool({}, kAutoDownload, running.AutoDownload);
  b.SetBool({}, kAutoShutdown, running.AutoShutdown);
  b.SetInteger({}, kInetAccess, running.InetAccess);
  b.SetInteger({}, kProxyPort, running.ProxyPort);
  b.SetInteger({}, kConverterPriority, running.ConverterPriority);
  b.SetString({}, kConverterPath, running.ConverterPath);
  b.SetInteger({}, kMaxDownloadersThreads, running.MaxDownloadersThreads);
  b.SetInteger({}, kMaxConvertersThreads, running.MaxConvertersThreads);
  b.SetInteger({}, kConnections, running.Connections);
  b.SetInteger({}, kConnectionsPerHost, running.ConnectionsPerHost);
  b.SetInteger({}, kRetryCount, running.RetryCount);
  b.SetString({}, kProxyHost, running.ProxyHost);
  b.SetString({}, kProxyUsername, running.ProxyUsername);
  b.SetString({}, kProxyPassword, EncodeStoredSecret(running.ProxyPassword));
  b.SetString({}, kSettingLanguage, language);
  b.SetString({}, kTempFolder, running.TempFolder);
  b.SetString({}, kSettingTheme, theme);
  return store.Commit(b);
}

void CheckSettingsFolders(TRunningSettings& running, const TSettingsDefaults& defaults) {
  // The temporary folder takes the private variant; each folder falls back to its own default
  // independently of the other.
  running.TempFolder = UsableFolder(running.TempFolder, defaults.TempFolder, true);
  running.OutputDir = UsableFolder(running.OutputDir, defaults.OutputDir, false);
}

}  // namespace pelk
