/*
 * Reads the XML record of unfinished downloads that older runs kept and turns its partial files
 * into job rows. ImportLinkRecord reads the record into a map keyed by link with ReadLinkRecord,
 * then checks each partial file, moves it under a fresh name in the temp folder, writes its
 * validators beside it and emits one unstarted row for it. DeleteLinkRecord then removes the
 * record and its lock file.
 */
#include "jobs/link_record.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <sstream>
#include <system_error>

#include <pugixml.hpp>

#include "core/platform/file.h"
#include "core/xml.h"
#include "download/partial_download.h"

namespace pelk {
namespace {

namespace fs = std::filesystem;

std::int64_t ParseCount(const std::string& text) {
  std::int64_t value = 0;
  // Only text that is wholly a positive integer counts: "12abc", "-5" and "" all give 0.
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && p == text.data() + text.size() && value > 0 ? value : 0;
}

// Into the reserved (empty) name; across file systems by copy.
bool MovePartial(const fs::path& from, const std::string& to, TError& why) {
  std::error_code ec;
  // Renaming fails across file systems, so the file is copied over the reserved empty name instead
  // and the source is dropped.
  fs::rename(from, to, ec);
  if (!ec) return true;
  if (!platform::CopyFileReplacing(from.string(), to, &why)) return false;
  fs::remove(from, ec);
  return true;
}

}  // namespace

bool ReadLinkRecord(const fs::path& file, TLinkRecordRows& rows) {
  rows.clear();
  std::error_code ec;
  // symlink_status makes a dangling link count as present, so it goes on to the read; only a truly
  // absent file is an empty record.
  if (!fs::exists(fs::symlink_status(file, ec))) return true;
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  // A failed read or parse returns false with `rows` already cleared.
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
    // emplace keeps the first row when a link appears twice.
    rows.emplace(std::move(link), std::move(r));
  }
  return true;
}

TLinkRecordImport ImportLinkRecord(const fs::path& file, const std::string& tempFolder, const TFolderRoots& roots,
                                   const std::string& unknownTitle, const std::vector<std::string>& known) {
  TLinkRecordImport result;
  TLinkRecordRows rows;
  if (!ReadLinkRecord(file, rows)) {
    result.Warnings.push_back("cannot read the old record " + file.string() + "; its partial files are not resumed");
    return result;
  }
  for (const auto& [link, row] : rows) {
    // Links the store already knows keep their own row, and their old partial file stays where it
    // is.
    if (std::find(known.begin(), known.end(), link) != known.end()) continue;
    std::error_code ec;
    // The record is outside input: only a partial file as the old runs made
    // them is taken, never a link to some other file.
    const auto status = fs::symlink_status(row.Partial, ec);
    if (ec || !fs::is_regular_file(status) || row.Partial.extension() != ".part") continue;
    // An empty partial file has nothing to resume, so it is deleted and yields no row.
    if (fs::file_size(row.Partial, ec) == 0 || ec) {
      fs::remove(row.Partial, ec);
      continue;
    }
    const std::string temp = UniqueGuidFileName(".tmp", tempFolder, roots);
    TError why;
    if (temp.empty() || !MovePartial(row.Partial, temp, why)) {
      // The reserved name is removed so that no stray empty file is left in the temp folder.
      if (!temp.empty()) DeleteFileIfExists(temp);
      result.Warnings.push_back("cannot move the partial file " + row.Partial.string() + " into the temp folder" +
                                (why.Message.empty() ? std::string() : ": " + why.Message));
      continue;
    }
    if (!row.Validators.Empty()) WritePartialValidators(temp, row.Validators);
    TJobFields fields = NewReceivedLinkJob(link, unknownTitle, false);
    fields.TempFilePath = temp;
    result.Rows.push_back(std::move(fields));
  }
  // Read is true even when some rows were skipped with warnings.
  result.Read = true;
  return result;
}

void DeleteLinkRecord(const fs::path& file) {
  std::error_code ec;
  fs::remove(file, ec);
  fs::remove(file.string() + ".lock", ec);
}

}  // namespace pelk
