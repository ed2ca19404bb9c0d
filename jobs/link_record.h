#pragma once
// The record of unfinished downloads that pelk-cli kept before every link ran
// on the scheduler: which partial file (beside the output file) belonged to
// which link, with the validators of the file it was made from.
//   <Data><row Link="..." TempFilePath="..." ETag="..." LastModified="..."
//              Total="..." Owner="PID"/></Data>
// It is read once: its partial files move into the temp folder and become
// rows of the batch record, so the next run resumes them.
//
// Threads: the caller's; the caller holds the batch record's lock.
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "core/file_utils.h"
#include "download/request.h"
#include "jobs/batch_file.h"

namespace pelk {

struct TLinkRecordRow {
  std::filesystem::path Partial;
  TValidators Validators;
};
using TLinkRecordRows = std::map<std::string, TLinkRecordRow, std::less<>>;

// A missing file is empty; false for a file that cannot be read or parsed.
bool ReadLinkRecord(const std::filesystem::path& file, TLinkRecordRows& rows);

struct TLinkRecordImport {
  bool Read = false;                  // false: the file could not be read, and is to be kept
  TTreeViewArray Rows;                // one untitled, unstarted row per partial taken over
  std::vector<std::string> Warnings;  // for the user; the partials named stay where they are
};

// Takes the old record's partial files over: each one that is a regular,
// non-empty ".part" file (not a link) moves into `tempFolder` under a fresh
// reserved name, its validators beside it. Links in `known` are left alone.
// The caller saves the rows, then deletes the old record (DeleteLinkRecord).
TLinkRecordImport ImportLinkRecord(const std::filesystem::path& file, const std::string& tempFolder,
                                   const TFolderRoots& roots, const std::string& unknownTitle,
                                   const std::vector<std::string>& known);
void DeleteLinkRecord(const std::filesystem::path& file);

}  // namespace pelk
