/*
 * Reads the conversion catalogue (XML, from an encrypted file) into formats, each holding
 * parameters with named items and the item marked default. A parameter's explicit choice is kept
 * apart from its default index, so Choices saves only what was picked and Effective falls back to
 * the default otherwise. Formats are found by display name or bare name, and the current one falls
 * back to the catalogue's default. SplitOptionText turns a chosen item's option text into separate
 * arguments, honouring double quotes.
 */
#include "convert/video_settings.h"

#include <charconv>

#include <fmt/format.h>

#include "core/ascii.h"
#include "core/container.h"
#include "core/debug_log.h"
#include "core/language.h"
#include "core/settings_io.h"
#include "core/settings_store.h"
#include "core/xml.h"

namespace pelk {
namespace {

// A missing attribute reads as -1. One leading '+' is accepted, and the whole text must parse:
// "+5" gives 5, while "5x", "+" or an empty value throws.
std::int32_t ReadBound(pugi::xml_node node, std::string_view name) {
  const std::string text = GetAttributeValue(node, name, "-1");
  std::int32_t value = 0;
  const char* first = text.data();
  const char* last = text.data() + text.size();
  if (first != last && *first == '+') ++first;
  const auto [end, ec] = std::from_chars(first, last, value);
  if (text.empty() || ec != std::errc() || end != last)
    throw ECatalogueError(fmt::format("\"{}\" is not a valid integer value", text));
  return value;
}

// Any type other than "checkbox" or "edit", a missing one included, is a drop-down.
TParamType ReadType(pugi::xml_node node) {
  const std::string type = GetAttributeValue(node, "Type", "DropDown");
  if (EqualsNoCase(type, "checkbox")) return ptCheckBox;
  if (EqualsNoCase(type, "edit")) return ptEdit;
  return ptDropDown;
}

// Only element nodes match, compared without regard to ASCII case, so comments and text between
// entries are skipped.
bool NameIs(pugi::xml_node node, std::string_view name) {
  return node.type() == pugi::node_element && EqualsNoCase(node.name(), name);
}

}  // namespace

void TVideoSettingsParam::AddItem(std::string name, std::string value, bool isDefault) {
  Items.push_back({std::move(name), std::move(value)});
  // With several items marked default, the last one wins.
  if (isDefault) ItemIndex = static_cast<std::int32_t>(Items.size() - 1);
}

std::optional<std::size_t> TVideoSettingsParam::FindItem(std::string_view name) const {
  // Exact, case-sensitive comparison; the first item with the name is taken.
  for (std::size_t i = 0; i < Items.size(); ++i)
    if (Items[i].Name == name) return i;
  return std::nullopt;
}

void TVideoSettingsParam::SetValue(std::string_view name) {
  DebugLogFmt("TVideoSettingsParam.SetValue() \"{}\" \"{}\"", Name, name);
  // An unknown name leaves the earlier selection as it was.
  if (const auto found = FindItem(name)) Selected = found;
}

const TStringWithValue* TVideoSettingsParam::Effective() const {
  // An explicit selection in range wins; otherwise the catalogue's default index decides.
  if (Selected && *Selected < Items.size()) return &Items[*Selected];
  return GetItem(static_cast<std::size_t>(ItemIndex));
}

std::string TVideoFormat::GetDisplayName() const { return fmt::format("{} (*{})", Name, Extension); }

void TVideoSettings::LoadFromFile(const std::filesystem::path& path) {
  LoadFromString(ReadEncryptedFile(path, true));
}

void TVideoSettings::LoadFromString(std::string_view xml) {
  // Cleared first, so a malformed document or a bad bound leaves the lists empty or partly filled.
  Formats.clear();
  Categories.clear();
  FormatNames.clear();
  const auto doc = LoadLocalXMLFromString(xml);
  if (!doc) throw ECatalogueError("the conversion catalogue is not well-formed XML");
  const pugi::xml_node root = doc->document_element();

  if (const auto categories = GetChildNode(root, "VideoSettingsCategories")) {
    for (const auto child : categories.children())
      if (NameIs(child, "category")) Categories.push_back(ReplaceLangPlaceholders(GetAttributeValue(child, "Name")));
  }
  const auto formats = GetChildNode(root, "VideoFormats");
  // A catalogue without a formats section loads with no formats.
  if (!formats) return;
  for (const auto node : formats.children()) {
    if (!NameIs(node, "videoformat")) continue;
    TVideoFormat format;
    format.Name = ReplaceLangPlaceholders(GetAttributeValue(node, "Name"));
    format.Extension = GetAttributeValue(node, "Extension");
    format.IsDefault = GetAttributeBool(node, "default", false);
    FormatNames.push_back(format.Name);
    // This one name is matched exactly, as the catalogue has always been read.
    if (const auto params = node.child("VideoSettingsParams")) {
      for (const auto p : params.children()) {
        if (!NameIs(p, "videosettingsparam")) continue;
        TVideoSettingsParam param;
        param.Name = ReplaceLangPlaceholders(GetAttributeValue(p, "Name"));
        param.ParamType = ReadType(p);
        param.MinValue = ReadBound(p, "Min");
        param.MaxValue = ReadBound(p, "Max");
        param.Category = ReplaceLangPlaceholders(GetAttributeValue(p, "category", "%cSCategoryGeneral%"));
        for (const auto child : p.children()) {
          if (NameIs(child, "item")) {
            param.AddItem(ReplaceLangPlaceholders(GetAttributeValue(child, "name")),
                          ReplaceLangPlaceholders(GetAttributeValue(child, "value")),
                          GetAttributeBool(child, "default", false));
          } else if (NameIs(child, "custom")) {
            param.CustomValue = GetAttributeValue(child, "value");
          }
        }
        format.Parameters.push_back(std::move(param));
      }
    }
    Formats.push_back(std::move(format));
  }
}

TVideoFormat* TVideoSettings::GetDefaultFormat() {
  for (auto& f : Formats)
    if (f.IsDefault) return &f;
  return nullptr;
}

TVideoFormat* TVideoSettings::GetCurrentFormat() {
  for (auto& f : Formats)
    if (f.Name == CurrentFormatName) return &f;
  // No format carries the current name: the default takes its place and its name is remembered.
  TVideoFormat* f = GetDefaultFormat();
  if (f) CurrentFormatName = f->Name;
  return f;
}

// The display name is tried first, then the bare name, both without regard to case: "MP4 (*.mp4)"
// and "mp4" find the same format.
const TVideoFormat* TVideoSettings::FindFormat(std::string_view text) const {
  for (const auto& f : Formats)
    if (EqualsNoCase(f.GetDisplayName(), text)) return &f;
  for (const auto& f : Formats)
    if (EqualsNoCase(f.Name, text)) return &f;
  return nullptr;
}

std::vector<TFormatParameterChoice> TVideoSettings::Choices() const {
  std::vector<TFormatParameterChoice> choices;
  for (const auto& format : Formats)
    for (const auto& param : format.Parameters)
      if (param.Selected && *param.Selected < param.Items.size())
        choices.push_back({format.Name, param.Category, param.Name, param.Items[*param.Selected].Name});
  return choices;
}

void TVideoSettings::LoadChoices(const TSettingsStore& store) {
  for (auto& format : Formats)
    for (auto& param : format.Parameters)
      if (const auto stored = LoadFormatParameter(store, format.Name, param.Category, param.Name))
        param.SetValue(*stored);
}

TVideoSettings LoadConverterSettings(const std::filesystem::path& programFolder) {
  TVideoSettings settings;
  settings.LoadFromFile(programFolder / "Converter.zip.enc");
  return settings;
}

const TVideoSettingsParam* FindParam(const TVideoFormat& format, std::string_view name, std::string_view category) {
  for (const auto& p : format.Parameters)
    if (p.Name == name && p.Category == category) return &p;
  return nullptr;
}

TVideoSettingsParam* FindParam(TVideoFormat& format, std::string_view name, std::string_view category) {
  // The const search does the work; casting back is sound because the format passed in is itself
  // non-const.
  return const_cast<TVideoSettingsParam*>(FindParam(static_cast<const TVideoFormat&>(format), name, category));
}

std::vector<TStringWithValue> ChosenItems(const TVideoFormat& format) {
  std::vector<TStringWithValue> items;
  for (const auto& p : format.Parameters)
    if (const auto* item = p.Effective()) items.push_back(*item);
  return items;
}

std::vector<std::string> SplitOptionText(std::string_view text) {
  std::vector<std::string> args;
  std::string current;
  bool inToken = false, quoted = false;
  for (char c : text) {
    // Quotes are dropped and toggle quoting, so `title="a b"` becomes one argument, title=a b; a
    // lone `""` still yields an empty argument.
    if (c == '"') {
      quoted = !quoted;
      inToken = true;
    } else if (!quoted && (c == ' ' || c == '\t' || c == '\r' || c == '\n')) {
      if (inToken) args.push_back(std::move(current));
      current.clear();
      inToken = false;
    } else {
      current += c;
      inToken = true;
    }
  }
  // An unclosed quote runs to the end, keeping blanks inside the last argument.
  if (inToken) args.push_back(std::move(current));
  return args;
}

}  // namespace pelk
