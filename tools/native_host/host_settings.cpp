/*
 * Reads typed values from the XML settings store file by walking a root <settings> element through
 * nested <key name=...> elements to a <value name=... type=...> element, with all names compared
 * ignoring ASCII case. ReadValue gathers a value's text and undoes an optional hex encoding;
 * TextValue and IntegerValue then check the type attribute and convert. On any failure they leave
 * their output untouched, so callers keep their defaults. ReadHostSettings reads the user's file
 * first and falls back to the system folders, in order, only for the installation folder.
 */
#include "tools/native_host/host_settings.h"

#include <charconv>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

#include <pugixml.hpp>

#include "tools/native_host/internal/store_xml.h"

namespace pelk::host {
namespace {

// Decodes pairs of hex digits, e.g. "4142" gives "AB". An odd length fails at once, and the end
// check rejects a pair that from_chars only half consumes, such as "4g".
std::string FromHex(std::string_view hex, bool& ok) {
  std::string out;
  ok = hex.size() % 2 == 0;
  for (std::size_t i = 0; ok && i < hex.size(); i += 2) {
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(hex.data() + i, hex.data() + i + 2, value, 16);
    ok = ec == std::errc() && end == hex.data() + i + 2;
    out.push_back(static_cast<char>(value));
  }
  return out;
}

// The element of a value, walking "sub\key" levels; null when missing.
pugi::xml_node FindValue(const pugi::xml_document& doc, const std::string& subKey, const std::string& name) {
  pugi::xml_node node = doc.document_element();
  if (!node || !EqualsNoCase(node.name(), "settings")) return {};
  std::size_t from = 0;
  // Levels are split on backslashes and empty ones are skipped, so "\A\" walks the same single
  // level as "A"; at each level the last matching key child is taken.
  while (from < subKey.size()) {
    std::size_t end = subKey.find('\\', from);
    if (end == std::string::npos) end = subKey.size();
    const std::string level = subKey.substr(from, end - from);
    from = end + 1;
    if (level.empty()) continue;
    pugi::xml_node next;
    for (auto child : node.children())
      if (EqualsNoCase(child.name(), "key") && EqualsNoCase(Attribute(child, "name"), level)) next = child;
    if (!next) return {};
    node = next;
  }
  pugi::xml_node found;
  // The last of equal names wins, as the store reads them.
  for (auto child : node.children())
    if (EqualsNoCase(child.name(), "value") && EqualsNoCase(Attribute(child, "name"), name)) found = child;
  return found;
}

bool ReadValue(const pugi::xml_document& doc, const std::string& subKey, const std::string& name, std::string& type,
               std::string& text) {
  const pugi::xml_node value = FindValue(doc, subKey, name);
  if (!value) return false;
  type = Attribute(value, "type");
  text.clear();
  // Text and CDATA children are joined, so a value split into several parts reads as one string.
  for (auto part : value.children())
    if (part.type() == pugi::node_pcdata || part.type() == pugi::node_cdata) text += part.value();
  if (EqualsNoCase(Attribute(value, "encoding"), "hex")) {
    bool ok = false;
    text = FromHex(text, ok);
    if (!ok) return false;
  }
  return true;
}

bool TextValue(const pugi::xml_document& doc, const std::string& subKey, const std::string& name, std::string& out) {
  std::string type, text;
  if (!ReadValue(doc, subKey, name, type, text)) return false;
  // A value with no type attribute counts as text.
  if (!type.empty() && !EqualsNoCase(type, "sz") && !EqualsNoCase(type, "expand_sz")) return false;
  out = text;
  return true;
}

bool IntegerValue(const pugi::xml_document& doc, const std::string& subKey, const std::string& name,
                  std::int32_t& out) {
  std::string type, text;
  // Only dword values convert. The text must be a whole base-10 number in int32 range, with a
  // leading minus allowed; otherwise from_chars or the end check fails and out keeps its value.
  if (!ReadValue(doc, subKey, name, type, text) || !EqualsNoCase(type, "dword")) return false;
  std::int32_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return false;
  out = value;
  return true;
}

std::vector<std::string> SplitDirs(const char* list) {
  std::vector<std::string> out;
  std::stringstream in(list ? list : "");
  // Entries are separated by colons and only absolute ones are kept, so a null variable gives
  // nothing and "a:/etc/x" gives just "/etc/x".
  for (std::string part; std::getline(in, part, ':');)
    if (!part.empty() && part.front() == '/') out.push_back(part);
  return out;
}

}  // namespace

THostRoots HostRootsFromEnvironment() {
  THostRoots roots;
  const char* config = std::getenv("XDG_CONFIG_HOME");
  const char* home = std::getenv("HOME");
  // A relative XDG_CONFIG_HOME is ignored in favour of HOME/.config; with neither absolute,
  // UserConfig stays empty and ReadHostSettings skips the user file.
  if (config && config[0] == '/')
    roots.UserConfig = config;
  else if (home && home[0] == '/')
    roots.UserConfig = std::string(home) + "/.config";
  roots.SystemConfig = SplitDirs(std::getenv("XDG_CONFIG_DIRS"));
  if (roots.SystemConfig.empty()) roots.SystemConfig = {"/etc/xdg"};
  return roots;
}

std::string StoreFile(const std::string& root) {
  return root + "/" + kStoreCompany + "/" + kStoreProduct + "/settings.xml";
}

bool ReadStoreText(const std::string& file, const std::string& subKey, const std::string& name, std::string& out) {
  pugi::xml_document doc;
  return LoadStoreFile(file, doc) && TextValue(doc, subKey, name, out);
}

bool ReadStoreInteger(const std::string& file, const std::string& subKey, const std::string& name, std::int32_t& out) {
  pugi::xml_document doc;
  return LoadStoreFile(file, doc) && IntegerValue(doc, subKey, name, out);
}

THostSettings ReadHostSettings(const THostRoots& roots) {
  THostSettings settings;
  if (!roots.UserConfig.empty()) {
    // The user's file is read once for its three values.
    pugi::xml_document user;
    if (LoadStoreFile(StoreFile(roots.UserConfig), user)) {
      TextValue(user, "", "Install_Dir", settings.InstallDir);
      IntegerValue(user, "IEPlugin", "Action", settings.Action);
      std::int32_t autoStart = 0;
      // Any nonzero integer counts as true.
      if (IntegerValue(user, "IEPlugin", "AutoStart", autoStart)) settings.AutoStart = autoStart != 0;
    }
  }
  // System folders are tried in order, only while no per-user folder was found; the first one that
  // yields Install_Dir ends the loop.
  for (const std::string& root : roots.SystemConfig) {
    if (!settings.InstallDir.empty()) break;
    ReadStoreText(StoreFile(root), "", "Install_Dir", settings.InstallDir);
  }
  return settings;
}

}  // namespace pelk::host
