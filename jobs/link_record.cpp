#include "jobs/link_record.h"

#include <charconv>
#include <fstream>
#include <sstream>
#include <system_error>

#include <pugixml.hpp>

#include "core/platform/file.h"
#include "core/platform/partial_file.h"
#include "core/xml.h"

namespace pelk {
namespace {

namespace fs = std::filesystem;

// Saves hold the lock for one read-modify-write; a run waits this long for another.
constexpr auto kLockTimeout = std::chrono::seconds(10);

std::int64_t ParseCount(const std::string& text) {
  std::int64_t value = 0;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && p == text.data() + text.size() && value > 0 ? value : 0;
}

// False for a file that exists but cannot be read or parsed.
bool ParseRows(const fs::path& file, TLinkRecord::TRows& rows) {
  rows.clear();
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(file, ec))) return true;
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  const auto doc = in ? LoadLocalXMLFromString(text.str()) : nullptr;
  if (!doc) return false;
  const pugi::xml_node data = GetChildNode(doc->document_element(), "Data");
  for (pugi::xml_node row : data.children()) {
    if (row.type() != pugi::node_element) continue;
    std::string link = GetAttributeValue(row, "Link");
    const std::string partial = GetAttributeValue(row, "TempFilePath");
    if (link.empty() || partial.empty()) continue;
    TLinkRecordRow r;
    r.Partial = partial;
    r.Validators.ETag = GetAttributeValue(row, "ETag");
    r.Validators.LastModified = GetAttributeValue(row, "LastModified");
    r.Validators.Total = ParseCount(GetAttributeValue(row, "Total"));
    r.Owner = ParseCount(GetAttributeValue(row, "Owner"));
    rows.emplace(std::move(link), std::move(r));
  }
  return true;
}

std::string Serialize(const TLinkRecord::TRows& rows) {
  pugi::xml_document doc;
  auto decl = doc.append_child(pugi::node_declaration);
  decl.append_attribute("version") = "1.0";
  decl.append_attribute("encoding") = "UTF-8";
  auto data = doc.append_child("Data");
  for (const auto& [link, r] : rows) {
    auto row = data.append_child("row");
    row.append_attribute("Link") = link.c_str();
    row.append_attribute("TempFilePath") = r.Partial.string().c_str();
    if (!r.Validators.ETag.empty()) row.append_attribute("ETag") = r.Validators.ETag.c_str();
    if (!r.Validators.LastModified.empty()) row.append_attribute("LastModified") = r.Validators.LastModified.c_str();
    if (r.Validators.Total > 0) row.append_attribute("Total") = std::to_string(r.Validators.Total).c_str();
    if (r.Owner > 0) row.append_attribute("Owner") = std::to_string(r.Owner).c_str();
  }
  std::ostringstream text;
  doc.save(text, "  ", pugi::format_default, pugi::encoding_utf8);
  return text.str();
}

bool StartsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

}  // namespace

TLinkRecord::TRows TLinkRecord::Read(std::string* warning) const {
  TRows rows;
  if (!ParseRows(file_, rows) && warning)
    *warning = "cannot read " + file_.string() + "; earlier partial downloads start over";
  return rows;
}

std::optional<TLinkRecordRow> TLinkRecord::Find(std::string_view link, std::string* warning) const {
  TRows rows = Read(warning);
  const auto it = rows.find(link);
  if (it == rows.end()) return std::nullopt;
  return it->second;
}

bool TLinkRecord::Update(const std::function<void(TRows&)>& change, std::string* error) {
  const std::string file = file_.string();
  TError failure;
  auto fail = [&] {
    if (error) *error = failure.Message;
    return false;
  };
  // Links may carry tokens: the record is the user's alone.
  if (!platform::MakeFolders(file_.parent_path().string(), true, &failure)) return fail();
  const auto lock = platform::TFileLock::Acquire(file + ".lock", kLockTimeout, &failure);
  if (!lock) return fail();
  TRows rows;
  if (!ParseRows(file_, rows) && !platform::CopyFileReplacing(file, file + ".bad", &failure)) return fail();
  change(rows);
  return platform::WriteFileAtomic(file, Serialize(rows), 0600, &failure) || fail();
}

bool TLinkRecord::Put(const std::string& link, const TLinkRecordRow& row, std::string* error) {
  return Update([&](TRows& rows) { rows[link] = row; }, error);
}

bool TLinkRecord::Remove(const std::string& link, std::string* error) {
  return Update([&](TRows& rows) { rows.erase(link); }, error);
}

std::vector<fs::path> TLinkRecord::CleanStale(const fs::path& folder) {
  std::vector<fs::path> removed;
  std::string error;
  const std::string recordName = file_.filename().string();
  Update(
      [&](TRows& rows) {
        std::error_code ec;
        // Saves of killed runs: the lock is ours, so no save is under way.
        for (const auto& entry : fs::directory_iterator(file_.parent_path(), ec)) {
          const std::string name = entry.path().filename().string();
          if (StartsWith(name, recordName + ".tmp-") && entry.is_regular_file(ec) && fs::remove(entry.path(), ec))
            removed.push_back(entry.path());
        }
        std::vector<fs::path> named;
        for (const auto& [link, row] : rows) named.push_back(fs::weakly_canonical(row.Partial, ec));
        for (const auto& entry : fs::directory_iterator(folder, ec)) {
          const fs::path& p = entry.path();
          const std::string name = p.filename().string();
          const bool emptyPart = p.extension() == ".part" && entry.is_regular_file(ec) && entry.file_size(ec) == 0;
          const bool restart = name.find(".part.restart-") != std::string::npos && entry.is_regular_file(ec);
          if (!emptyPart && !restart) continue;
          const fs::path canonical = fs::weakly_canonical(p, ec);
          if (std::find(named.begin(), named.end(), canonical) != named.end()) continue;
          if (PartialFileInUse(p.string())) continue;
          if (fs::remove(p, ec)) removed.push_back(p);
        }
      },
      &error);
  return removed;
}

}  // namespace pelk
