#include "app/safe_open.h"

#include <filesystem>

#include "core/ascii.h"
#include "download/partial_download.h"
#include "jobs/batch_file.h"

namespace pelk::app {
namespace {

namespace fs = std::filesystem;

}  // namespace

bool OpenableLink(std::string_view link) {
  std::size_t rest = 0;
  if (StartsWithNoCase(link, "http://"))
    rest = 7;
  else if (StartsWithNoCase(link, "https://"))
    rest = 8;
  else
    return false;
  const std::string_view host = link.substr(rest, link.find_first_of("/?#", rest) - rest);
  if (host.empty()) return false;
  // A control character would let the address say more than it shows.
  for (const char c : link)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
  return true;
}

std::string OpenableFile(const std::string& path) {
  const std::string file = DeliveredFileToOpen(path);
  if (file.empty()) return {};
  std::error_code ec;
  const fs::path real = fs::canonical(file, ec);
  if (ec) return {};
  const fs::file_status status = fs::status(real, ec);
  if (ec || !fs::is_regular_file(status)) return {};
  constexpr fs::perms kExecute = fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
  if ((status.permissions() & kExecute) != fs::perms::none) return {};
  if (AsciiToLower(real.filename().string()).ends_with(".desktop")) return {};
  return real.string();
}

std::size_t EmptyTempFolder(const std::string& folder, const std::unordered_set<std::string>& inUse) {
  if (folder.empty()) return 0;
  // By name: the rows' paths may spell the folder differently ("a//b", a
  // trailing slash); a name held anywhere is kept, which errs on keeping.
  std::unordered_set<std::string> held;
  for (const auto& path : inUse) held.insert(fs::path(path).filename().string());
  std::size_t deleted = 0;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    std::error_code e;
    if (entry.is_symlink(e) || !entry.is_regular_file(e)) continue;
    const std::string name = entry.path().filename().string();
    if (!IsPartialFileName(name) || held.count(name)) continue;
    if (fs::remove(entry.path(), e)) ++deleted;
  }
  return deleted;
}

}  // namespace pelk::app
