/*
 * Keeps the theme file path and the current theme in function-local statics, and turns the file's
 * theme elements into packed colour values. LoadTheme and GetThemeNames read the whole file on
 * every call and hand the text to the FromText variants, which do the XML work. SetCurrentTheme
 * stores the theme first and then posts the change event, so any handler that reads CurrentTheme
 * sees the new value.
 */
#include "app/theme.h"

#include <fstream>
#include <sstream>

#include "app/app_events.h"
#include "core/ascii.h"
#include "core/xml.h"

namespace pelk::app {
namespace {

// Function-local static, so the path exists before its first use whatever the static
// initialisation order; it stays empty until SetThemeFile is called.
std::filesystem::path& ThemeFileSlot() {
  static std::filesystem::path file;
  return file;
}

TReelcastTheme& CurrentSlot() {
  // Built lazily from the built-in theme on the first call.
  static TReelcastTheme theme = BuiltInTheme();
  return theme;
}

bool ReadWholeFile(const std::filesystem::path& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream buffer;
  buffer << in.rdbuf();
  out = buffer.str();
  return true;
}

bool IsThemeElement(const pugi::xml_node& node) {
  // The element name is matched ignoring case, while the name attribute is compared exactly in
  // LoadThemeFromText.
  return node.type() == pugi::node_element && EqualsNoCase(node.name(), "theme");
}

}  // namespace

TThemeColor ParseThemeColor(std::string_view text) {
  // Example: "#ECE9D8" gives the pairs EC, E9 and D8, placed as red in the low byte, then green,
  // then blue: 0xD8E9EC.
  if (text.size() != 7) return kThemeWhite;
  TThemeColor value = 0;
  for (int i = 0; i < 3; ++i) {
    const int high = AsciiHexValue(text[1 + 2 * i]);
    const int low = AsciiHexValue(text[2 + 2 * i]);
    if (high < 0 || low < 0) return kThemeWhite;
    value |= static_cast<TThemeColor>(high * 16 + low) << (8 * i);
  }
  return value;
}

TReelcastTheme BuiltInTheme() {
  const TThemeColor classic = ParseThemeColor("#ECE9D8");
  return {"Classic", classic, classic, classic, classic};
}

void SetThemeFile(std::filesystem::path file) { ThemeFileSlot() = std::move(file); }
std::filesystem::path ThemeFile() { return ThemeFileSlot(); }

TReelcastTheme LoadThemeFromText(std::string_view xml, std::string_view name) {
  TReelcastTheme result = BuiltInTheme();
  const auto doc = LoadLocalXMLFromString(xml);
  if (!doc) return result;
  // Only the root element's direct children are read, and the loop does not stop at a match, so a
  // later element with the same name overwrites an earlier one.
  for (const auto& node : doc->document_element().children()) {
    if (!IsThemeElement(node) || GetAttributeValue(node, "name") != name) continue;
    result.Name = std::string(name);
    result.StartColor = ParseThemeColor(GetAttributeValue(node, "StartColor"));
    result.EndColor = ParseThemeColor(GetAttributeValue(node, "EndColor"));
    result.ToolbarStartColor = ParseThemeColor(GetAttributeValue(node, "ToolbarStartColor"));
    result.ToolbarEndColor = ParseThemeColor(GetAttributeValue(node, "ToolbarEndColor"));
  }
  return result;
}

TReelcastTheme LoadTheme(std::string_view name) {
  std::string text;
  // An unreadable file gives the built-in theme, not an error.
  if (!ReadWholeFile(ThemeFile(), text)) return BuiltInTheme();
  return LoadThemeFromText(text, name);
}

std::vector<std::string> GetThemeNamesFromText(std::string_view xml) {
  std::vector<std::string> names;
  const auto doc = LoadLocalXMLFromString(xml);
  if (!doc) return names;
  for (const auto& node : doc->document_element().children()) {
    if (IsThemeElement(node)) names.push_back(GetAttributeValue(node, "name"));
  }
  return names;
}

std::vector<std::string> GetThemeNames() {
  std::string text;
  if (!ReadWholeFile(ThemeFile(), text)) return {};
  return GetThemeNamesFromText(text);
}

const TReelcastTheme& CurrentTheme() { return CurrentSlot(); }

void SetCurrentTheme(TReelcastTheme theme) {
  CurrentSlot() = std::move(theme);
  TAppEvents::Instance().PostThemeChanged();
}

}  // namespace pelk::app
