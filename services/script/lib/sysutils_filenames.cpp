/*
 * Splits and rebuilds Windows-style file names purely as text. Every boundary is found with
 * LastDelimiter, which returns the index just after the last matching byte, or 0 when there is
 * none. ExtractRelativePath builds on the other routines: it compares the drives, strips them,
 * splits the remaining folders and counts the shared leading folders. It then emits one "..\" per
 * leftover base folder, followed by the leftover destination folders. Case is ignored through
 * AnsiCompareFileName.
 */
#include "services/script/lib/sysutils_filenames.h"

#include <vector>

#include "services/script/lib/sysutils_strings.h"

namespace pelk::scriptlib {
namespace {

constexpr std::string_view kPathDelims = "\\:";
// The extension search also stops at '\' and ':', so a dot inside a folder or drive ("C:\a.b\c")
// never counts as the extension.
constexpr std::string_view kExtDelims = ".\\:";

// Index just after the last folder or drive separator.
std::size_t NameStart(std::string_view name) {
  return static_cast<std::size_t>(LastDelimiter(kPathDelims, name));
}

// Empty pieces are skipped, so leading, trailing or doubled separators add no folder level.
std::vector<std::string_view> Folders(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (start < path.size()) {
    auto end = path.find('\\', start);
    if (end == std::string_view::npos) end = path.size();
    if (end > start) parts.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

}  // namespace

std::string ChangeFileExt(std::string_view name, std::string_view ext) {
  const auto i = static_cast<std::size_t>(LastDelimiter(kExtDelims, name));
  // For "a.txt" the '.' sits at 1 and LastDelimiter gives 2, so "a" is kept; `ext` must carry its
  // own dot.
  const bool hasExt = i > 0 && name[i - 1] == '.';
  return std::string(hasExt ? name.substr(0, i - 1) : name) + std::string(ext);
}

std::string ExtractFilePath(std::string_view name) { return std::string(name.substr(0, NameStart(name))); }

std::string ExtractFileDir(std::string_view name) {
  // "C:\dir\f" gives NameStart 7 and drops the '\' before it ("C:\dir"); in "C:\f" the ':' keeps
  // "C:\".
  auto i = NameStart(name);
  // Keep the separator of a root ("C:\", "\") and of a drive ("C:").
  if (i > 1 && name[i - 1] == '\\' && name[i - 2] != '\\' && name[i - 2] != ':') --i;
  return std::string(name.substr(0, i));
}

std::string ExtractFileDrive(std::string_view name) {
  if (name.size() >= 2 && name[1] == ':') return std::string(name.substr(0, 2));
  if (name.size() >= 2 && name[0] == '\\' && name[1] == '\\') {
    // "\\server\share": up to the separator after the share name.
    std::size_t seps = 0, i = 2;
    // The second separator after the leading pair ends the share. With only one, the rest of the
    // name is the share; "\\server" alone yields no drive.
    for (; i < name.size(); ++i)
      if (name[i] == '\\' && ++seps == 2) break;
    if (seps >= 1) return std::string(name.substr(0, i));
  }
  return {};
}

std::string ExtractFileName(std::string_view name) { return std::string(name.substr(NameStart(name))); }

std::string ExtractFileExt(std::string_view name) {
  const auto i = static_cast<std::size_t>(LastDelimiter(kExtDelims, name));
  if (i > 0 && name[i - 1] == '.') return std::string(name.substr(i - 1));
  return {};
}

std::string IncludeTrailingBackslash(std::string_view path) {
  std::string out(path);
  if (out.empty() || out.back() != '\\') out += '\\';
  return out;
}

std::string ExcludeTrailingBackslash(std::string_view path) {
  std::string out(path);
  if (!out.empty() && out.back() == '\\') out.pop_back();
  return out;
}

std::string ExtractRelativePath(std::string_view baseName, std::string_view destName) {
  if (AnsiCompareFileName(ExtractFileDrive(baseName), ExtractFileDrive(destName)) != 0) return std::string(destName);
  const std::string basePath = ExtractFilePath(baseName);
  const std::string destPath = ExtractFilePath(destName);
  const auto base = Folders(std::string_view(basePath).substr(ExtractFileDrive(basePath).size()));
  const auto dest = Folders(std::string_view(destPath).substr(ExtractFileDrive(destPath).size()));
  std::size_t common = 0;
  // Example: base "C:\a\b\x" and dest "C:\a\c\y" split to [a,b] and [a,c]; one shared folder gives
  // "..\c\y".
  while (common < base.size() && common < dest.size() && AnsiCompareFileName(base[common], dest[common]) == 0)
    ++common;
  std::string out;
  for (auto i = common; i < base.size(); ++i) out += "..\\";
  for (auto i = common; i < dest.size(); ++i) out.append(dest[i]).append("\\");
  return out + ExtractFileName(destName);
}

int AnsiCompareFileName(std::string_view a, std::string_view b) noexcept { return AnsiCompareText(a, b); }

}  // namespace pelk::scriptlib
