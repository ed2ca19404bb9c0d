#pragma once
// Loading and saving the settings through the store: the running settings the
// engines read, and the values the main window keeps for itself. Orders are
// the program's: what is read first at start is read first here, and the
// close writes its values in one batch (one lock, one atomic write).
//
// Stored values out of range (a hand edit, another version) never reach the
// running settings: each is replaced by its default as it is read.
//
// Main thread only (the store itself may be shared).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/file_utils.h"
#include "core/settings.h"
#include "core/settings_store.h"

namespace pelk {

// Value names other modules read or write on their own.
inline constexpr std::string_view kSettingLanguage = "Language";
inline constexpr std::string_view kSettingTheme = "Theme";
inline constexpr std::string_view kSettingServicesVer = "ServicesVer";    // integer, -1 when missing
inline constexpr std::string_view kSettingLastUpdated = "Last Updated";  // date-time
inline constexpr std::string_view kGridSettingsKey = "GridSettings";

struct TWindowBounds {
  std::int32_t Left = 0;
  std::int32_t Top = 0;
  // Missing (or not positive) means: keep the window's current size.
  std::optional<std::int32_t> Width;
  std::optional<std::int32_t> Height;
};

// What the main window (format panel, placement, theme, language) and the
// scheduler (byte total) keep. FirstTime and FirstTime2 stay in the running
// settings, where the rest of the program already reads them.
struct TMainWindowSettings {
  bool Convert = true;
  // The stored index of the selected format; -1 when none. Whether it lies
  // inside the catalogue is the caller's test, which owns the catalogue.
  std::int32_t OutputFormat = -1;
  bool AdvOptionsOpened = true;
  std::string Theme = "White";
  std::string Language = "English";
  std::int64_t BytesDownloaded = 0;
  // Present only when both "WindowLeft" and "WindowTop" were stored.
  std::optional<TWindowBounds> Bounds;
};

// The folders a blank or unusable setting falls back to.
struct TSettingsDefaults {
  std::string OutputDir;
  std::string TempFolder;
};
TSettingsDefaults DefaultFolders(const TFolderRoots& roots, const TProductName& name);

// "Language" (default "English"): read on its own, before the catalogue loads.
std::string LoadLanguageSetting(const TSettingsStore& store);

// What the user must be told of the stored settings: the file could not be
// read (where it was kept, and that the defaults apply), or a stored value was
// refused. Both front ends show Text as it is (pelk-cli on standard error,
// the window in a message), so they say the same.
struct TSettingsNotice {
  enum class TKind { Damaged, Refused };
  TKind Kind = TKind::Damaged;
  std::string Name;  // Refused: the value's name
  std::string Text;  // whole sentences
};

// Reads every stored value over `running` and `window` (whose other fields
// are left alone); missing values take their defaults. A stored "ProxyPort"
// outside 0..65535 is refused, never replaced by another port: with the
// proxy on, running.ProxyRefused says why and every request fails with it.
// `notices` gets what the user must be told.
void LoadSettings(const TSettingsStore& store, const TSettingsDefaults& defaults, TRunningSettings& running,
                  TMainWindowSettings& window, std::vector<TSettingsNotice>* notices = nullptr);

// The notice of a settings file that could not be read.
TSettingsNotice DamagedSettingsNotice(const TSettingsDamage& damage);

// A conversion parameter's chosen item, kept under "Formats\<format>\<category>".
struct TFormatParameterChoice {
  std::string Format;
  std::string Category;
  std::string Parameter;
  std::string Item;
};
std::string FormatParameterKey(std::string_view format, std::string_view category);
// The stored item name, or nullopt when none is stored.
std::optional<std::string> LoadFormatParameter(const TSettingsStore& store, std::string_view format,
                                               std::string_view category, std::string_view parameter);

// What the main window writes when it closes, then the format choices. True
// when it reached the disk (callers may ignore it: a failed save is not shown).
bool SaveSettings(TSettingsStore& store, const TRunningSettings& running, const TMainWindowSettings& window,
                  const std::vector<TFormatParameterChoice>& choices = {});

// What the options dialog writes when confirmed.
bool SaveOptionsSettings(TSettingsStore& store, const TRunningSettings& running, std::string_view language,
                         std::string_view theme);

// A blank TempFolder or OutputDir becomes its default; a missing one is
// created with its parents, and one that cannot be created falls back to the
// default (which is then created if it can be). The temporary folder is
// created with mode 0700.
void CheckSettingsFolders(TRunningSettings& running, const TSettingsDefaults& defaults);

}  // namespace pelk
