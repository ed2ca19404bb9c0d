#pragma once
// Shared by the store file's reader and its one writer; not for other folders.
#include <string>
#include <string_view>

#include <pugixml.hpp>

namespace pelk::host {

// Element and attribute names fold ASCII case, as the store reads them.
inline bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

inline std::string Attribute(const pugi::xml_node& node, std::string_view name) {
  for (const auto attribute : node.attributes())
    if (EqualsNoCase(attribute.name(), name)) return attribute.value();
  return {};
}

// Reads and parses a whole store file of sane size; false when it is missing,
// too large or not well-formed.
bool LoadStoreFile(const std::string& file, pugi::xml_document& doc);

}  // namespace pelk::host
