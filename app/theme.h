#pragma once
// Colour themes from "Themes.xml" beside the program, and the process-wide
// current theme every window paints with.
//
// Threads: main thread only (windows read the current theme while painting).
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace pelk::app {

// red + green * 256 + blue * 65536, the order the theme file's users expect.
using TThemeColor = std::uint32_t;

inline constexpr TThemeColor kThemeWhite = 0xFFFFFF;

struct TReelcastTheme {
  std::string Name;
  TThemeColor StartColor = 0;
  TThemeColor EndColor = 0;
  TThemeColor ToolbarStartColor = 0;
  TThemeColor ToolbarEndColor = 0;
};

inline constexpr std::uint8_t ThemeRed(TThemeColor c) { return c & 0xFF; }
inline constexpr std::uint8_t ThemeGreen(TThemeColor c) { return (c >> 8) & 0xFF; }
inline constexpr std::uint8_t ThemeBlue(TThemeColor c) { return (c >> 16) & 0xFF; }

// "#RRGGBB": exactly seven characters, the first one not examined. Anything
// else, or a pair that is not hexadecimal, gives white.
TThemeColor ParseThemeColor(std::string_view text);

// Name "Classic", all four colours "#ECE9D8".
TReelcastTheme BuiltInTheme();

// Where "Themes.xml" is read from: the program folder at start-up, a test's own.
void SetThemeFile(std::filesystem::path file);
std::filesystem::path ThemeFile();

// The last element whose name equals `name` exactly (case counts) over the
// built-in theme; the built-in theme when none does or the file is unreadable.
TReelcastTheme LoadTheme(std::string_view name);
TReelcastTheme LoadThemeFromText(std::string_view xml, std::string_view name);

// Every theme element's name in document order (empty for one without).
// Empty when the file cannot be read.
std::vector<std::string> GetThemeNames();
std::vector<std::string> GetThemeNamesFromText(std::string_view xml);

const TReelcastTheme& CurrentTheme();
// Installs the theme and tells every open window to repaint (queued, so a
// caller inside a window's handler finishes first).
void SetCurrentTheme(TReelcastTheme theme);

}  // namespace pelk::app
