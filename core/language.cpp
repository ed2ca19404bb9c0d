/*
 * Keeps the active language catalogue behind an atomically swapped shared pointer, so a reader
 * takes a snapshot without locking while a load builds a new catalogue and publishes it whole.
 * Bytes come from a file in the language folder or from an embedded resource; LoadXmlBytes decodes
 * them by their declared encoding and checks the XML, and ParseLanguageXml gathers the string
 * elements into a map keyed by the upper-cased name. A failed load leaves the current catalogue
 * untouched. The folder path is kept apart, under its own mutex.
 */
#include "core/language.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <mutex>
#include <system_error>

#include <pugixml.hpp>

#include "core/ascii.h"
#include "core/codepage.h"
#include "core/container.h"
#include "core/debug_log.h"
#include "core/english_lang.h"
#include "core/xml.h"

namespace pelk {

namespace {

std::atomic<std::shared_ptr<const TLanguageCatalogue>>& Current() {
  // Built on first use; it starts as a default-constructed catalogue, so lookups before any load
  // find nothing.
  static std::atomic<std::shared_ptr<const TLanguageCatalogue>> current{std::make_shared<const TLanguageCatalogue>()};
  return current;
}

std::mutex g_folderMutex;
std::filesystem::path g_folder;

// Strict decimal: an optional sign and digits, nothing else, within 32 bits.
bool ParseDecimal(std::string_view s, std::int32_t& value) {
  // "+12" is accepted by dropping the plus sign, which from_chars would reject.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return false;
  std::int32_t parsed = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), parsed);
  // Trailing characters such as "12abc" or an out-of-range value reject the whole text and leave
  // value untouched.
  if (ec != std::errc() || end != s.data() + s.size()) return false;
  value = parsed;
  return true;
}

// The value of encoding="..." in the XML declaration, lower-cased; empty when none.
std::string DeclaredEncoding(std::string_view bytes) {
  if (!bytes.starts_with("<?xml")) return {};
  const std::size_t end = bytes.find("?>");
  // Without "?>" the find gives npos and the declaration runs to the end of the text.
  const std::string_view decl = bytes.substr(0, end);
  std::size_t at = decl.find("encoding");
  if (at == std::string_view::npos) return {};
  at = decl.find_first_of("\"'", at);
  if (at == std::string_view::npos) return {};
  // The closing quote must match the opening one, so encoding='UTF-8' gives "utf-8".
  const std::size_t close = decl.find(decl[at], at + 1);
  if (close == std::string_view::npos) return {};
  return AsciiToLower(decl.substr(at + 1, close - at - 1));
}

bool HasWideBom(std::string_view b) {
  // The FF FE prefix covers little-endian UTF-16 and also little-endian UTF-32, whose mark starts
  // with the same two bytes.
  return b.starts_with("\xFF\xFE") || b.starts_with("\xFE\xFF") || b.starts_with(std::string_view("\0\0\xFE\xFF", 4));
}

// Parses XML bytes the way their declaration asks: UTF-16/32 with a byte-order
// mark is left to pugixml; Windows-1252 and Latin-1 (read as its superset) go
// through our own table; UTF-8 must be valid, so no broken text reaches a window.
bool LoadXmlBytes(std::string_view bytes, pugi::xml_document& doc, TError& error) {
  pugi::xml_encoding encoding = pugi::encoding_utf8;
  std::string converted;
  std::string_view text = bytes;
  if (HasWideBom(bytes)) {
    encoding = pugi::encoding_auto;
  } else {
    // The UTF-8 mark and leading whitespace are dropped first because DeclaredEncoding needs
    // "<?xml" at the very start.
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    text.remove_prefix(std::min(text.size(), text.find_first_not_of(" \t\r\n")));
    const std::string declared = DeclaredEncoding(text);
    if (declared == "windows-1252" || declared == "cp1252" || declared == "iso-8859-1" || declared == "latin1" ||
        declared == "us-ascii") {
      // converted owns the decoded bytes that text now views, so it is declared before text is
      // pointed at it.
      converted = Cp1252ToUtf8(text);
      text = converted;
    } else if (declared.empty() || declared == "utf-8" || declared == "utf8") {
      if (!IsValidUtf8(text)) {
        error.Set(0, "the file is not valid UTF-8");
        return false;
      }
    } else {
      error.Set(0, "unsupported encoding \"" + declared + "\"");
      return false;
    }
  }
  // encoding_auto lets pugixml read the byte-order mark; every other path hands it UTF-8.
  const pugi::xml_parse_result r = doc.load_buffer(text.data(), text.size(), pugi::parse_default, encoding);
  if (!r) {
    error.Set(0, std::string("malformed XML: ") + r.description() + " at offset " + std::to_string(r.offset));
    return false;
  }
  if (!doc.document_element()) {
    error.Set(0, "the file has no root element");
    return false;
  }
  if (!XMLDepthWithin(doc)) {
    error.Set(0, "the file is nested too deeply");
    return false;
  }
  return true;
}

// A language key names a file in the language folder, nothing else.
bool IsPlainFileName(std::string_view key) {
  if (key.empty() || key == "." || key == "..") return false;
  // The explicit length of 3 keeps the NUL in the set, where a plain literal would end before it.
  return key.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

bool Install(std::string_view bytes, std::string_view languageKey, std::string_view origin) {
  // Parses into a fresh catalogue against a snapshot of the current one and stores it only on
  // success, so readers never see a half-filled catalogue.
  auto next = std::make_shared<TLanguageCatalogue>();
  TError error;
  if (!ParseLanguageXml(bytes, *Current().load(), *next, error)) {
    DebugLogFmt("Language \"{}\" not loaded from {}: {}", languageKey, origin, error.Message);
    return false;
  }
  // Set after parsing because ParseLanguageXml copies the previous language name.
  next->CurrentLanguage = std::string(languageKey);
  Current().store(std::move(next));
  return true;
}

}  // namespace

bool ParseLanguageXml(std::string_view bytes, const TLanguageCatalogue& previous, TLanguageCatalogue& out,
                      TError& error) {
  pugi::xml_document doc;
  if (!LoadXmlBytes(bytes, doc, error)) return false;
  const pugi::xml_node root = doc.document_element();
  TLanguageCatalogue cat;
  // Inherited values are then replaced: a missing LocaleId gives 0 and a missing Charset 1, while
  // an unparsable value such as LocaleId="abc" keeps the previous one.
  cat.CurrentLanguage = previous.CurrentLanguage;
  cat.LocaleId = previous.LocaleId;
  cat.Charset = previous.Charset;
  if (const pugi::xml_attribute a = GetAttributeNode(root, "LocaleId")) {
    ParseDecimal(a.value(), cat.LocaleId);
  } else {
    cat.LocaleId = 0;
  }
  if (const pugi::xml_attribute a = GetAttributeNode(root, "Charset")) {
    ParseDecimal(a.value(), cat.Charset);
  } else {
    cat.Charset = 1;
  }
  for (pugi::xml_node child : root.children()) {
    // Element names match case-insensitively; any other node is skipped.
    if (child.type() != pugi::node_element || !EqualsNoCase(child.name(), "string")) continue;
    // Keys are upper-cased, so "Hello" and "HELLO" collide and the later element wins.
    cat.Strings.insert_or_assign(AsciiToUpper(GetAttributeValue(child, "name")), NodeText(child));
  }
  // out changes only here, so every failed parse leaves it as it was.
  out = std::move(cat);
  return true;
}

void SetLanguageFolder(std::filesystem::path folder) {
  std::lock_guard lock(g_folderMutex);
  g_folder = std::move(folder);
}

std::filesystem::path GetLanguageFolder() {
  std::lock_guard lock(g_folderMutex);
  std::filesystem::path p = g_folder;
  // Appends a separator so callers get a folder ending in one; an unset folder stays empty.
  if (!p.empty() && p.has_filename()) p += std::filesystem::path::preferred_separator;
  return p;
}

bool LoadLanguage(std::string_view languageKey) {
  // A key with a slash, backslash or NUL is refused, so the file is always directly inside the
  // language folder.
  if (!IsPlainFileName(languageKey)) return false;
  const std::filesystem::path path = GetLanguageFolder() / (std::string(languageKey) + ".xml");
  std::error_code ec;
  // A missing or non-regular file fails without a log entry.
  if (!std::filesystem::is_regular_file(path, ec)) return false;
  std::string bytes;
  TError error;
  if (!ReadDataFileBytes(path, bytes, error)) {
    DebugLogFmt("Language \"{}\" not loaded: {}", languageKey, error.Message);
    return false;
  }
  return Install(bytes, languageKey, "\"" + path.string() + "\"");
}

bool LoadLanguageFromResource(std::string_view resourceName, std::string_view languageKey) {
  const std::string_view bytes = FindLanguageResource(resourceName);
  // An empty resource counts as not found.
  if (bytes.empty()) return false;
  return Install(bytes, languageKey, std::string("resource ") + std::string(resourceName));
}

std::string GetLangString(std::string_view key) {
  const auto cat = Current().load();
  // Upper-cased to match the stored keys; an unknown key gives an empty text.
  const auto it = cat->Strings.find(AsciiToUpper(key));
  return it == cat->Strings.end() ? std::string() : it->second;
}

std::string ReplaceLangPlaceholders(const TLanguageCatalogue& catalogue, std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t open = text.find('%', pos);
    // With no opening or no closing '%', the rest is copied verbatim, so a lone '%' survives.
    const std::size_t close = open == std::string_view::npos ? open : text.find('%', open + 1);
    if (close == std::string_view::npos) {
      out.append(text.substr(pos));
      break;
    }
    out.append(text.substr(pos, open - pos));
    const std::string_view key = text.substr(open + 1, close - open - 1);
    // An empty key, as in "%%", is never looked up, and "100%%" comes out unchanged.
    const auto it = key.empty() ? catalogue.Strings.end() : catalogue.Strings.find(AsciiToUpper(key));
    if (it != catalogue.Strings.end()) {
      out += it->second;
      pos = close + 1;
    } else {
      // Not a known key: the closing '%' may open the next placeholder.
      out.append(text.substr(open, close - open));
      // "50% off %KEY%" first tries " off ", fails, copies "% off " and reopens at the second '%',
      // so KEY is still replaced.
      pos = close;
    }
  }
  return out;
}

// One snapshot serves the whole replacement, so a load running meanwhile cannot mix languages in
// one text.
std::string ReplaceLangPlaceholders(std::string_view text) { return ReplaceLangPlaceholders(*Current().load(), text); }

std::string CurrentLanguage() { return Current().load()->CurrentLanguage; }
std::int32_t LanguageLocaleId() { return Current().load()->LocaleId; }
std::int32_t LanguageCharset() { return Current().load()->Charset; }

std::shared_ptr<const TLanguageCatalogue> GetLanguageCatalogue() { return Current().load(); }

// Readers still holding the previous pointer keep using it until they release it.
void ResetLanguageCatalogue() { Current().store(std::make_shared<const TLanguageCatalogue>()); }

TLanguagesListEx GetLanguagesList() {
  TLanguagesListEx list;
  const std::filesystem::path folder = GetLanguageFolder();
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  // A missing or unset folder gives an empty list.
  if (ec || folder.empty()) return list;
  // Only "*.xml" files can pass the "key + .xml exists" test, and taking them
  // directly lists each language once however many other files share its name.
  for (const auto& entry : it) {
    std::error_code fileEc;
    if (!entry.is_regular_file(fileEc) || entry.path().extension() != ".xml") continue;
    std::string bytes;
    TError error;
    // Unreadable or undecodable files are skipped silently, so only files that pass the same
    // checks a load applies are listed.
    if (!ReadDataFileBytes(entry.path(), bytes, error)) continue;
    pugi::xml_document doc;
    if (!LoadXmlBytes(bytes, doc, error)) continue;
    const std::string key = entry.path().stem().string();
    const pugi::xml_attribute name = GetAttributeNode(doc.document_element(), "name");
    // The display name comes from the root's name attribute, else the file stem: "de.xml" without
    // one is listed as "de".
    list.emplace_back(key, name ? std::string(name.value()) : key);
  }
  // Sorted by display name ignoring case, with ties broken by key so the order does not depend on
  // directory order.
  std::sort(list.begin(), list.end(), [](const auto& a, const auto& b) {
    const LessNoCase less;
    if (less(a.second, b.second)) return true;
    if (less(b.second, a.second)) return false;
    return a.first < b.first;
  });
  return list;
}

}  // namespace pelk
