#pragma once
// The record of unfinished single-link downloads: which partial file belongs to
// which link, with the validators of the file it was made from, so that a later
// run resumes instead of starting over. Kept as XML in the batch list's row form:
//   <Data><row Link="..." TempFilePath="..." ETag="..." LastModified="..."
//              Total="..." Owner="PID"/></Data>
//
// Several runs may share one record. Every change locks it, re-reads it,
// applies only that change and writes it atomically, so no run's row is lost
// to another run's save. A damaged record is kept as ".bad" and replaced.
//
// Threads: one owner per object; several objects (and processes) per file.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "download/request.h"

namespace pelk {

struct TLinkRecordRow {
  std::filesystem::path Partial;
  TValidators Validators;
  std::int64_t Owner = 0;  // process id of the run that last worked on it
};

class TLinkRecord {
 public:
  using TRows = std::map<std::string, TLinkRecordRow, std::less<>>;

  explicit TLinkRecord(std::filesystem::path file) : file_(std::move(file)) {}

  // The rows as the file holds them now. A missing file is empty; a damaged
  // one is empty too, with `warning` saying so (it is kept as ".bad" by the
  // next change).
  TRows Read(std::string* warning = nullptr) const;
  std::optional<TLinkRecordRow> Find(std::string_view link, std::string* warning = nullptr) const;

  // Under the record's lock: re-read, let `change` edit the rows, write them
  // back atomically (mode 0600; the folder is made 0700). False with `error`
  // when the lock or the write fails; the file is then as it was.
  bool Update(const std::function<void(TRows&)>& change, std::string* error);
  bool Put(const std::string& link, const TLinkRecordRow& row, std::string* error);
  bool Remove(const std::string& link, std::string* error);

  // Under the lock: deletes temporary files of killed saves beside the record,
  // and in `folder` the empty ".part" files and left-over restart files that no
  // row names and no run holds. Returns what was removed.
  std::vector<std::filesystem::path> CleanStale(const std::filesystem::path& folder);

  const std::filesystem::path& File() const { return file_; }

 private:
  std::filesystem::path file_;
};

}  // namespace pelk
