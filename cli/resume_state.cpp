/*
 * Keeps, between runs, the partial file that belongs to each link, in an XML file of row elements.
 * Load replaces the whole map with the file's rows; Save writes the whole map back through an
 * atomic write with owner-only permissions. PartialFor, Set and Remove work only on the in-memory
 * map, so changes persist only after Save.
 */
#include "cli/resume_state.h"

#include <fstream>
#include <sstream>
#include <system_error>

#include <pugixml.hpp>

#include "core/platform/file.h"
#include "core/xml.h"

namespace pelk::cli {

bool ResumeState::Load(std::string* error) {
  // Cleared first, so a failed read leaves an empty state rather than a half-loaded one.
  partials_.clear();
  std::error_code ec;
  // A missing file is a valid empty state; an error while checking is treated the same way.
  if (!std::filesystem::exists(file_, ec)) return true;
  std::ifstream in(file_, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  // A read failure and a parse failure both end with a null document and the same message.
  auto doc = in ? LoadXMLFromString(text.str()) : nullptr;
  if (!doc) {
    if (error) *error = "cannot read " + file_.string() + "; earlier partial downloads start over";
    return false;
  }
  pugi::xml_node data = GetChildNode(doc->document_element(), "Data");
  for (pugi::xml_node row : data.children()) {
    if (row.type() != pugi::node_element) continue;
    std::string link = GetAttributeValue(row, "Link");
    std::string partial = GetAttributeValue(row, "TempFilePath");
    // Rows missing either attribute are skipped; for a repeated link, emplace keeps the first row
    // read.
    if (!link.empty() && !partial.empty()) partials_.emplace(std::move(link), std::filesystem::path(partial));
  }
  return true;
}

bool ResumeState::Save(std::string* error) const {
  pugi::xml_document doc;
  auto decl = doc.append_child(pugi::node_declaration);
  decl.append_attribute("version") = "1.0";
  decl.append_attribute("encoding") = "UTF-8";
  auto data = doc.append_child("Data");
  for (const auto& [link, partial] : partials_) {
    auto row = data.append_child("row");
    row.append_attribute("Link") = link.c_str();
    row.append_attribute("TempFilePath") = partial.string().c_str();
  }
  std::ostringstream text;
  doc.save(text, "  ", pugi::format_default, pugi::encoding_utf8);
  // Links may carry tokens: the state is the user's alone.
  return platform::MakeFolders(file_.parent_path().string(), true, error) &&
         platform::WriteFileAtomic(file_.string(), text.str(), 0600, error);
}

std::optional<std::filesystem::path> ResumeState::PartialFor(std::string_view link) const {
  // The transparent comparator lets a string_view key be looked up without building a string.
  auto it = partials_.find(link);
  if (it == partials_.end()) return std::nullopt;
  return it->second;
}

// Replaces any partial already recorded for the link.
void ResumeState::Set(const std::string& link, const std::filesystem::path& partial) { partials_[link] = partial; }

void ResumeState::Remove(const std::string& link) { partials_.erase(link); }

}  // namespace pelk::cli
