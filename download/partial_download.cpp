#include "download/partial_download.h"

#include <charconv>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string_view>

#include "core/file_utils.h"
#include "core/platform/file.h"
#include "core/platform/partial_file.h"

namespace pelk {
namespace {

constexpr std::string_view kETag = "ETag: ";
constexpr std::string_view kLastModified = "Last-Modified: ";
constexpr std::string_view kTotal = "Total: ";
constexpr std::size_t kMaxSize = 16 * 1024;

bool OneLine(std::string_view value) { return value.find_first_of("\r\n") == std::string_view::npos; }

}  // namespace

std::string ValidatorsFileFor(const std::string& partial) { return partial + ".validators"; }

std::optional<TValidators> ReadPartialValidators(const std::string& partial) {
  std::ifstream in(ValidatorsFileFor(partial), std::ios::binary);
  if (!in) return std::nullopt;
  std::string text(kMaxSize + 1, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(in.gcount()));
  if (text.size() > kMaxSize) return std::nullopt;
  TValidators v;
  bool total = false;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    const std::string_view l(line);
    if (l.starts_with(kETag)) {
      v.ETag = l.substr(kETag.size());
    } else if (l.starts_with(kLastModified)) {
      v.LastModified = l.substr(kLastModified.size());
    } else if (l.starts_with(kTotal)) {
      const std::string_view n = l.substr(kTotal.size());
      const auto [end, ec] = std::from_chars(n.data(), n.data() + n.size(), v.Total);
      if (ec != std::errc() || end != n.data() + n.size() || v.Total < 0) return std::nullopt;
      total = true;
    } else {
      return std::nullopt;
    }
  }
  // The total line is written last: without it the file was cut short.
  if (!total) return std::nullopt;
  return v;
}

bool WritePartialValidators(const std::string& partial, const TValidators& v, TError* error) {
  std::string text;
  // A header value with a line break was never sent back; it is not kept either.
  if (!v.ETag.empty() && OneLine(v.ETag)) text += std::string(kETag) + v.ETag + '\n';
  if (!v.LastModified.empty() && OneLine(v.LastModified)) text += std::string(kLastModified) + v.LastModified + '\n';
  text += std::string(kTotal) + std::to_string(v.Total) + '\n';
  return platform::WriteFileAtomic(ValidatorsFileFor(partial), text, 0600, error);
}

void DeletePartialValidators(const std::string& partial) { DeleteFileIfExists(ValidatorsFileFor(partial)); }

void CleanPartialLeftovers(const std::string& tempFolder, const std::unordered_set<std::string>& namedPartials) {
  namespace fs = std::filesystem;
  if (tempFolder.empty()) return;
  constexpr std::string_view kRestart = ".tmp.restart-";
  constexpr std::string_view kValidators = ".tmp.validators";
  constexpr std::size_t kRestartSuffix = 6;
  constexpr std::size_t kTmp = std::string_view(".tmp").size();
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(tempFolder, ec)) {
    if (!entry.is_regular_file(ec) || entry.is_symlink(ec)) continue;
    const std::string path = entry.path().string();
    const auto restart = path.rfind(kRestart);
    if (restart != std::string::npos && path.size() == restart + kRestart.size() + kRestartSuffix) {
      const std::string partial = path.substr(0, restart + kTmp);
      if (!PartialFileInUse(partial)) fs::remove(entry.path(), ec);
    } else if (path.ends_with(kValidators)) {
      const std::string partial = path.substr(0, path.size() - kValidators.size() + kTmp);
      if (!fs::exists(fs::symlink_status(partial, ec)) && !namedPartials.count(partial)) fs::remove(entry.path(), ec);
    }
  }
}

}  // namespace pelk
