#pragma once
// The conversion catalogue: output formats, each with parameters whose items
// carry the converter options they stand for. Read once from
// "Converter.zip.enc" beside the program; the user's choices are remembered in
// the settings store under "Formats".
//
// Threads: the catalogue belongs to the main thread. A conversion copies the
// items it needs (ChosenItems) before it leaves for its own thread, so a later
// reload cannot pull values from under it.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace pelk {

class TSettingsStore;
struct TFormatParameterChoice;

struct TStringWithValue {
  std::string Name;   // shown to the user
  std::string Value;  // options for the converter; may be empty (adds nothing)
};

enum TParamType : std::int32_t { ptDropDown = 0, ptCheckBox = 1, ptEdit = 2 };

struct TVideoSettingsParam {
  std::vector<TStringWithValue> Items;
  std::string Name;  // "Frame size"
  std::int32_t ItemIndex = 0;  // the default item; the last one marked wins
  TParamType ParamType = ptDropDown;
  std::string Category;  // "Video", "Audio"
  std::int32_t MinValue = -1;
  std::int32_t MaxValue = -1;
  std::optional<std::size_t> Selected;  // index of the user's choice
  std::string CustomValue;

  const TStringWithValue* GetItem(std::size_t index) const { return index < Items.size() ? &Items[index] : nullptr; }
  std::size_t ItemCount() const { return Items.size(); }
  void AddItem(std::string name, std::string value, bool isDefault);
  // The first item with exactly this name.
  std::optional<std::size_t> FindItem(std::string_view name) const;
  // Chooses the item of that name; a name no item bears changes nothing.
  void SetValue(std::string_view name);
  // The user's choice, else the default item; null without items.
  const TStringWithValue* Effective() const;
};

struct TVideoFormat {
  std::vector<TVideoSettingsParam> Parameters;
  bool IsDefault = false;
  std::string Extension;  // with its dot: ".mp4"
  std::string Name;

  // "Name (*.ext)"
  std::string GetDisplayName() const;
  std::size_t ParamCount() const { return Parameters.size(); }
};

// Malformed XML, a Min or Max that is no integer, an unreadable file.
class ECatalogueError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TVideoSettings {
 public:
  std::vector<std::string> Categories;
  std::vector<std::string> FormatNames;
  std::string CurrentFormatName;
  std::vector<TVideoFormat> Formats;

  // Deciphers and inflates the file, then LoadFromString. Raises ECatalogueError
  // (the container's own errors pass through as they are).
  void LoadFromFile(const std::filesystem::path& path);
  // Replaces all content. Raises ECatalogueError.
  void LoadFromString(std::string_view xml);

  std::size_t Count() const { return Formats.size(); }
  TVideoFormat* GetFormat(std::size_t index) { return index < Formats.size() ? &Formats[index] : nullptr; }
  // The format named CurrentFormatName, else the default one (which then
  // becomes current); null when neither exists.
  TVideoFormat* GetCurrentFormat();
  TVideoFormat* GetDefaultFormat();
  // By display name ("MP4 (*.mp4)") or by name, without regard to ASCII case.
  const TVideoFormat* FindFormat(std::string_view text) const;

  // The user's choices, for SaveSettings to store under
  // "Formats\<format>\<category>". Parameters without a choice give nothing.
  std::vector<TFormatParameterChoice> Choices() const;
  // Chooses every stored item; a stored name no item bears changes nothing.
  void LoadChoices(const TSettingsStore& store);
};

// "program folder/Converter.zip.enc", loaded. Raises as LoadFromFile.
TVideoSettings LoadConverterSettings(const std::filesystem::path& programFolder);

// The first parameter of the format with that name and category (exact).
const TVideoSettingsParam* FindParam(const TVideoFormat& format, std::string_view name, std::string_view category);
TVideoSettingsParam* FindParam(TVideoFormat& format, std::string_view name, std::string_view category);

// Copies of the effective item of every parameter, in order: what a conversion takes along.
std::vector<TStringWithValue> ChosenItems(const TVideoFormat& format);

// An item's option text as arguments: split at blanks, where double quotes
// group ("-metadata \"title=a b\"" is two arguments) and are dropped.
std::vector<std::string> SplitOptionText(std::string_view text);

}  // namespace pelk
