#pragma once
// pelk-cli's memory between runs: which partial file belongs to which link, so
// that running the same command again resumes instead of starting over. Kept
// in the data folder as XML in the batch list's row form:
//   <Data><row Link="..." TempFilePath="..."/></Data>
//
// Threads: one owner. Two pelk-cli runs at once each keep their own copy; the
// last one to save wins, which loses only a resume, never a file.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace pelk::cli {

class ResumeState {
 public:
  explicit ResumeState(std::filesystem::path file) : file_(std::move(file)) {}

  // A missing file is an empty state; an unreadable or broken one is reported
  // and treated as empty (a resume is lost, nothing else).
  bool Load(std::string* error);
  // Written atomically (fsynced temporary file renamed over the old one), so a
  // crash leaves the old state or the new one. Creates the folder (mode 0700).
  bool Save(std::string* error) const;

  std::optional<std::filesystem::path> PartialFor(std::string_view link) const;
  void Set(const std::string& link, const std::filesystem::path& partial);
  void Remove(const std::string& link);

 private:
  std::filesystem::path file_;
  std::map<std::string, std::filesystem::path, std::less<>> partials_;
};

}  // namespace pelk::cli
