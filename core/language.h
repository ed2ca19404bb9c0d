#pragma once
// The language catalogue: every text the user sees is looked up here by key.
//
// Threads: loading (LoadLanguage, LoadLanguageFromResource, SetLanguageFolder)
// runs on the main thread; lookups run on any thread. The catalogue is an
// immutable snapshot that a load replaces in one atomic swap, so a job thread
// sees either the old language or the new one, never a half-loaded map. A load
// that fails leaves the previous catalogue in place.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/error.h"

namespace pelk {

struct TLanguageCatalogue {
  std::unordered_map<std::string, std::string> Strings;  // upper-case key -> text
  std::string CurrentLanguage;  // empty until the first load
  std::int32_t LocaleId = 0;
  std::int32_t Charset = 0;
};

// (language key, display name) pairs.
using TLanguagesListEx = std::vector<std::pair<std::string, std::string>>;

// Builds a catalogue from a language file's bytes. Root attributes that are not
// decimal numbers keep the values of `previous`. Bytes are read as their XML
// declaration or byte-order mark says (UTF-8 when none; Windows-1252 and
// Latin-1 are converted). False with a reason on malformed XML, invalid UTF-8,
// an encoding it cannot convert, or a missing root.
bool ParseLanguageXml(std::string_view bytes, const TLanguageCatalogue& previous, TLanguageCatalogue& out,
                      TError& error);

// The program sets GetProgramFolder() + "Lang/" at start-up; tests their own.
void SetLanguageFolder(std::filesystem::path folder);
// The folder with a trailing separator.
std::filesystem::path GetLanguageFolder();

// Loads language folder + key + ".xml". False (nothing changed) when there is no
// such file, the key is not a plain file name, or the file does not load.
bool LoadLanguage(std::string_view languageKey);
// Loads a built-in catalogue by resource name ("ENGLISHLANG").
bool LoadLanguageFromResource(std::string_view resourceName, std::string_view languageKey);

// The entry's text; the empty text for a missing key. Key case is ignored.
std::string GetLangString(std::string_view key);
// Replaces every "%KEY%" of a known key by its text in one left-to-right scan;
// unknown placeholders stay, replaced texts are not scanned again.
std::string ReplaceLangPlaceholders(std::string_view text);
std::string ReplaceLangPlaceholders(const TLanguageCatalogue& catalogue, std::string_view text);

std::string CurrentLanguage();
std::int32_t LanguageLocaleId();
std::int32_t LanguageCharset();

// Never null. A caller that needs several texts of one language keeps this.
std::shared_ptr<const TLanguageCatalogue> GetLanguageCatalogue();
// Empties the catalogue (program initialisation, tests).
void ResetLanguageCatalogue();

// The languages in the language folder, sorted by display name (ASCII case
// ignored). Files that do not parse are left out; no folder gives an empty list.
TLanguagesListEx GetLanguagesList();

}  // namespace pelk
