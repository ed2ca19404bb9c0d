/*
 * Finds the program's folders from the XDG environment variables, falling back to folders under
 * home, and makes file names for downloads. A title is cleaned by WithoutInvisibleControls and
 * ReplaceForbiddenChars and cut to leave room for an extension and a counter. FirstFreeName then
 * tries "base", "base - 1" and so on, and a step given by the caller decides whether each
 * candidate is free. UniqueFileName and MoveFileToUniqueName claim the name by creating the file
 * or moving onto it, while PredictDownloadFileName and FreeDownloadFileName only look. Smaller
 * helpers format sizes, list and delete files, and read text files as UTF-8.
 */
#include "core/file_utils.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

#include <fmt/format.h>

#include "core/ascii.h"
#include "core/codepage.h"
#include "core/platform/file.h"

namespace pelk {
namespace fs = std::filesystem;
namespace {

// One file-name component on Linux file systems.
constexpr std::size_t kMaxNameBytes = 255;
// Room kept for UniqueFileName's " - N" counter.
constexpr std::size_t kCounterRoom = 12;

std::string EnvOr(const char* name, const std::string& fallback) {
  const char* value = std::getenv(name);
  // XDG: a relative path in these variables is invalid and must be ignored.
  if (value && *value == '/') return value;
  // Unset, empty and relative values all land here: XDG_CONFIG_HOME=cfg gives home + "/.config".
  return fallback;
}

// A lone "/" is kept, so the root stays a path: "/data//" becomes "/data".
std::string StripTrailingDelimiters(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// With root "/h/.config", Company "A" and Product "B" this gives "/h/.config/A/B/", always with a
// trailing slash.
std::string Join(std::string_view root, const TProductName& name) {
  return IncludeTrailingDelimiter(root) + name.Company + "/" + name.Product + "/";
}

bool IsForbidden(unsigned char c) {
  // Control bytes and DEL are refused; bytes from 0x80 up pass, so UTF-8 characters survive.
  if (c < 0x20 || c == 0x7F) return true;
  constexpr std::string_view kForbidden = "\"%*/:<>?\\|";
  return kForbidden.find(static_cast<char>(c)) != std::string_view::npos;
}

// Tries makeName(0), makeName(1), ... until `take` succeeds with one; empty
// when a name fails for another reason than being taken, or none is free.
enum class TTake { Done, Taken, Failed };
template <typename MakeName, typename Take>
std::string FirstFreeName(int maxTries, MakeName makeName, Take take) {
  // Taken moves on to the next candidate. Failed stops at once, so an unwritable folder does not
  // cost every try.
  for (int attempt = 0; attempt < maxTries; ++attempt) {
    std::string candidate = makeName(attempt);
    switch (take(candidate)) {
      case TTake::Done:
        return candidate;
      case TTake::Taken:
        break;
      case TTake::Failed:
        return {};
    }
  }
  return {};
}

// Reserves the first free name by creating it empty.
template <typename MakeName>
std::string ReserveFirstFree(int maxTries, MakeName makeName) {
  return FirstFreeName(maxTries, makeName, [](const std::string& candidate) {
    // Creating the file is the test: Exists moves on to the next number, and any other failure
    // ends the search with an empty name.
    switch (platform::CreateFileExclusive(candidate)) {
      case platform::TCreateResult::Created:
        return TTake::Done;
      case platform::TCreateResult::Exists:
        return TTake::Taken;
      case platform::TCreateResult::Failed:
        break;
    }
    return TTake::Failed;
  });
}

// The limit for every numbered search, so names go no higher than "base - 99999".
constexpr int kMaxNumberedNames = 100000;

// base + ext, then "base - 1" + ext, "base - 2" + ext, ...
std::string NumberedName(const std::string& base, int counter, std::string_view ext) {
  // Base "clip", counter 2 and ext ".mp4" give "clip - 2.mp4"; counter 0 gives "clip.mp4".
  return counter == 0 ? base + std::string(ext) : fmt::format("{} - {}{}", base, counter, ext);
}

}  // namespace

TFolderRoots FolderRootsFromEnvironment() {
  const std::string home = platform::UserHomeFolder();
  TFolderRoots roots;
  roots.ConfigHome = EnvOr("XDG_CONFIG_HOME", home + "/.config");
  roots.DataHome = EnvOr("XDG_DATA_HOME", home + "/.local/share");
  roots.CacheHome = EnvOr("XDG_CACHE_HOME", home + "/.cache");
  roots.Documents = EnvOr("XDG_DOCUMENTS_DIR", home + "/Documents");
  roots.SystemTemp = EnvOr("TMPDIR", "/tmp");
  // Every root loses its trailing slashes, so Join and IncludeTrailingDelimiter add exactly one.
  for (auto* root : {&roots.ConfigHome, &roots.DataHome, &roots.CacheHome, &roots.Documents, &roots.SystemTemp})
    *root = StripTrailingDelimiters(*root);
  return roots;
}

std::string IncludeTrailingDelimiter(std::string_view folder) {
  std::string out(folder);
  // An empty folder gives "/", not an empty string.
  if (out.empty() || out.back() != '/') out += '/';
  return out;
}

std::string GetProgramFolder() {
  const std::string exe = platform::ExecutablePath();
  const auto slash = exe.find_last_of('/');
  // The folder keeps its trailing slash; a path with no slash gives the empty string.
  return slash == std::string::npos ? std::string() : exe.substr(0, slash + 1);
}

std::string GetDocumentsFolder(const TFolderRoots& roots) {
  // Documents is made with the same flag ForceFolder uses, the data folders with the one
  // ForcePrivateFolder uses.
  platform::MakeFolders(roots.Documents, false);
  return roots.Documents;
}

std::string GetAppDataFolder(const TFolderRoots& roots) {
  platform::MakeFolders(roots.DataHome, true);
  return roots.DataHome;
}

std::string GetSystemTempFolder(const TFolderRoots& roots) {
  // An empty root gives "" rather than "/", which UniqueGuidFileName takes as failure.
  return roots.SystemTemp.empty() ? std::string() : IncludeTrailingDelimiter(roots.SystemTemp);
}

std::string GetDataFolder(const TFolderRoots& roots, const TProductName& name) {
  std::string folder = Join(roots.DataHome, name);
  platform::MakeFolders(folder, true);
  return folder;
}

std::string GetSaveFolder(const TFolderRoots& roots, const TProductName& name) {
  std::string folder = GetDataFolder(roots, name) + "Save/";
  platform::MakeFolders(folder, true);
  return folder;
}

std::string GetDefaultBatchFile(const TFolderRoots& roots, const TProductName& name) {
  return GetSaveFolder(roots, name) + "Default.xml";
}

std::string GetDefaultOutputFolder(const TFolderRoots& roots) {
  // This folder is not created here, unlike the data and save folders.
  return IncludeTrailingDelimiter(roots.Documents) + "My Downloaded Video";
}

std::string GetDefaultTempFolder(const TFolderRoots& roots, const TProductName& name) {
  // These folders are only named here and not created; GetDataFolder and GetSaveFolder create
  // theirs.
  return Join(roots.CacheHome, name);
}

std::string GetSettingsFolder(const TFolderRoots& roots, const TProductName& name) {
  return Join(roots.ConfigHome, name);
}

// The units are binary: 1536 gives "1.5 Kb", 1023 gives "1023 bytes".
std::string FormatFileSize(std::int64_t bytes) {
  constexpr double kKB = 1024.0;
  constexpr double kMB = kKB * 1024;
  constexpr double kGB = kMB * 1024;
  constexpr double kTB = kGB * 1024;
  const auto n = static_cast<double>(bytes);
  if (n >= kTB) return fmt::format("{:.1f} Tb", n / kTB);
  if (n >= kGB) return fmt::format("{:.1f} Gb", n / kGB);
  if (n >= kMB) return fmt::format("{:.1f} Mb", n / kMB);
  if (n >= kKB) return fmt::format("{:.1f} Kb", n / kKB);
  return fmt::format("{} bytes", bytes);
}

bool DeleteFileIfExists(const std::string& path) {
  std::error_code ec;
  // symlink_status makes a link itself the thing removed, never its target; a folder gives false
  // and is left alone.
  const auto status = fs::symlink_status(path, ec);
  if (ec || fs::is_directory(status)) return false;
  return fs::remove(path, ec) && !ec;
}

bool MoveFileTo(const std::string& source, const std::string& destination) {
  // Moving never replaces, so an existing destination also gives false.
  return platform::MoveFileNoReplace(source, destination) == platform::TMoveResult::Moved;
}

bool CopyFileTo(const std::string& source, const std::string& destination) {
  return platform::CopyFileReplacing(source, destination);
}

std::string CreateFolderIfMissing(const std::string& folder) {
  std::error_code ec;
  // Errors are ignored: a folder that cannot be made still comes back with its slash, and the
  // failure shows when something is written there.
  fs::create_directory(folder, ec);
  return IncludeTrailingDelimiter(folder);
}

std::string ForceFolder(const std::string& folder) {
  TError error;
  // The platform's message travels in EFolderError. ForcePrivateFolder below differs only in the
  // private flag.
  if (!platform::MakeFolders(folder, false, &error)) throw EFolderError(error.Message);
  return IncludeTrailingDelimiter(folder);
}

std::string ForcePrivateFolder(const std::string& folder) {
  TError error;
  if (!platform::MakeFolders(folder, true, &error)) throw EFolderError(error.Message);
  return IncludeTrailingDelimiter(folder);
}

std::string UniqueFileName(const std::string& base, std::string_view ext) {
  // The result is the reserved path, now an empty file on disk, or empty when every numbered name
  // is taken or creation fails.
  return ReserveFirstFree(kMaxNumberedNames, [&](int counter) { return NumberedName(base, counter, ext); });
}

std::string MoveFileToUniqueName(const std::string& source, const std::string& base, std::string_view ext,
                                 TError* error) {
  TError failure;
  std::string moved = FirstFreeName(
      kMaxNumberedNames, [&](int counter) { return NumberedName(base, counter, ext); },
      [&](const std::string& candidate) {
        // Each try moves source straight onto the candidate; a failure keeps the platform's reason
        // in failure.
        switch (platform::MoveFileNoReplace(source, candidate, &failure)) {
          case platform::TMoveResult::Moved:
            return TTake::Done;
          case platform::TMoveResult::Exists:
            return TTake::Taken;
          case platform::TMoveResult::Failed:
            break;
        }
        return TTake::Failed;
      });
  // When nothing moved, the platform's own failure is reported if there was one; otherwise EEXIST
  // says every numbered name was taken.
  if (moved.empty() && error)
    *error = failure.IsSet() ? failure : TError{EEXIST, fmt::format("no free name for \"{}{}\"", base, ext)};
  return moved;
}

bool IsRegularFileInFolder(const std::string& path, const std::string& folder) {
  std::error_code ec;
  // symlink_status does not follow a link, so a link named by path gives false even when it points
  // into the folder.
  if (!fs::is_regular_file(fs::symlink_status(path, ec))) return false;
  // The usual case, a name made inside the folder as the folder is spelled:
  // the same spelling resolves to the same folder, so no link is read. A list
  // of many thousand rows checks its paths often.
  const fs::path asGiven = fs::path(path).parent_path();
  std::string_view spelled = folder;
  while (spelled.size() > 1 && spelled.back() == '/') spelled.remove_suffix(1);
  // Path "/dl/a.mp4" with folder "/dl/" gives spelled "/dl", which equals the parent, so no
  // canonical call is needed.
  if (!spelled.empty() && asGiven.native() == spelled) return true;
  // Otherwise both sides are resolved through links and "..", as in "/dl/sub/../a.mp4"; any error
  // while resolving answers false.
  const fs::path parent = fs::canonical(asGiven, ec);
  if (ec) return false;
  const fs::path home = fs::canonical(folder, ec);
  return !ec && parent == home;
}

std::string UniqueGuidFileName(std::string_view ext, const std::string& folder, const TFolderRoots& roots) {
  // A given folder is created if missing; with no folder given the system temp root is used, and
  // an empty root gives an empty result.
  const std::string dir = folder.empty() ? GetSystemTempFolder(roots) : CreateFolderIfMissing(folder);
  if (dir.empty()) return {};
  // Each thread has its own generator, seeded once, so calls on several threads share no state.
  thread_local std::mt19937 gen{std::random_device{}()};
  // Eight hex digits leave 2^32 names; a folder full enough to make this loop
  // long has other problems, so give up after a generous number of tries.
  return ReserveFirstFree(1000, [&](int) {
    // {:08X} gives exactly eight uppercase hex digits with leading zeros, placed between dir and
    // ext.
    return fmt::format("{}{:08X}{}", dir, static_cast<std::uint32_t>(gen()), ext);
  });
}

std::string_view TruncateUtf8(std::string_view text, std::size_t max) {
  if (text.size() <= max) return text;
  // Steps back over UTF-8 continuation bytes so a character is dropped whole: "aé" (61 C3 A9) with
  // max 2 gives "a".
  std::size_t cut = max;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return text.substr(0, cut);
}

std::string ReplaceForbiddenChars(std::string_view text, char replacement) {
  // The name is cut to 255 bytes first, then each forbidden byte is replaced one for one, so the
  // length stays the same.
  std::string out(TruncateUtf8(text, kMaxNameBytes));
  for (char& c : out)
    if (IsForbidden(static_cast<unsigned char>(c))) c = replacement;
  // "." and ".." would name the current or parent folder, so they become "_" and "__".
  if (out == "." || out == "..") std::fill(out.begin(), out.end(), replacement);
  return out;
}

namespace {

// A title comes from a web page: the characters that only steer how text is
// shown (C1 controls, the bidirectional embeddings, overrides and isolates,
// U+202A-U+202E and U+2066-U+2069) would disguise the name, so they go.
std::string WithoutInvisibleControls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto b = [&](std::size_t k) { return i + k < text.size() ? static_cast<unsigned char>(text[i + k]) : 0u; };
    // The bytes C2 80 to C2 9F encode U+0080 to U+009F, the C1 controls.
    if (b(0) == 0xC2 && b(1) >= 0x80 && b(1) <= 0x9F) {
      ++i;
      continue;
    }
    // E2 80 AA to AE encode U+202A to U+202E, and E2 81 A6 to A9 encode U+2066 to U+2069.
    if (b(0) == 0xE2 && ((b(1) == 0x80 && b(2) >= 0xAA && b(2) <= 0xAE) || (b(1) == 0x81 && b(2) >= 0xA6 && b(2) <= 0xA9))) {
      i += 2;
      continue;
    }
    out.push_back(text[i]);
  }
  return out;
}

std::string DownloadBaseName(const std::string& folder, std::string_view title, std::string_view ext) {
  std::string name = ReplaceForbiddenChars(WithoutInvisibleControls(title), '_');
  // A download is never a hidden file (".bashrc", ".....", and a row with no
  // title at all, which would be nothing but its extension).
  for (char& c : name) {
    // Only leading dots are replaced: "..a.mp4" becomes "__a.mp4".
    if (c != '.') break;
    c = '_';
  }
  // An empty or all-control title ends up here as "_".
  if (name.empty()) name = "_";
  // With ext ".mp4", 255 - 4 - 12 = 239 bytes remain, so even "name - 99999.mp4" fits in one
  // 255-byte component.
  const std::string_view fitted = TruncateUtf8(name, kMaxNameBytes - ext.size() - kCounterRoom);
  return IncludeTrailingDelimiter(folder) + std::string(fitted);
}
}  // namespace

std::string MakeDownloadFileName(const std::string& folder, std::string_view title, std::string_view ext) {
  return UniqueFileName(DownloadBaseName(folder, title, ext), ext);
}

// This only looks and reserves nothing, so it tells which name MakeDownloadFileName would pick at
// this moment.
std::string PredictDownloadFileName(const std::string& folder, std::string_view title, std::string_view ext) {
  const std::string base = DownloadBaseName(folder, title, ext);
  for (int counter = 0; counter < kMaxNumberedNames; ++counter) {
    std::string candidate = NumberedName(base, counter, ext);
    std::error_code ec;
    // A dangling link takes the name as much as a file does.
    if (!fs::exists(fs::symlink_status(candidate, ec))) return candidate;
  }
  return {};
}

std::string MoveToDownloadFileName(const std::string& source, const std::string& folder, std::string_view title,
                                   std::string_view ext, TError* error) {
  return MoveFileToUniqueName(source, DownloadBaseName(folder, title, ext), ext, error);
}

std::string FreeDownloadFileName(const std::string& folder, std::string_view title, std::string_view ext,
                                 const std::function<bool(const std::string&)>& promised) {
  const std::string base = DownloadBaseName(folder, title, ext);
  return FirstFreeName(
      kMaxNumberedNames, [&](int counter) { return NumberedName(base, counter, ext); },
      [&](const std::string& candidate) {
        std::error_code ec;
        const bool exists = fs::exists(fs::symlink_status(candidate, ec));
        // A not-found error means the name is free; any other error ends the search with an empty
        // result.
        if (ec && ec != std::errc::no_such_file_or_directory) return TTake::Failed;
        // promised lets the caller count as taken the names it has already given out but not yet
        // created.
        return exists || (promised && promised(candidate)) ? TTake::Taken : TTake::Done;
      });
}

void DeleteUnfinishedMoves(const std::string& target) {
  const fs::path path(target);
  // The form the platform's copy takes: the target's name, ".tmp-" and six characters.
  const std::string prefix = path.filename().string() + ".tmp-";
  constexpr std::size_t kRandom = 6;
  std::error_code ec;
  for (fs::directory_iterator it(path.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // For target "/dl/a.mp4" only entries in /dl named "a.mp4.tmp-" plus exactly six characters
    // match; of those only regular files are removed, never links or folders.
    if (name.size() != prefix.size() + kRandom || !name.starts_with(prefix)) continue;
    std::error_code typeError;
    if (fs::is_regular_file(it->symlink_status(typeError))) fs::remove(it->path(), typeError);
  }
}

std::string FileNameWithoutExt(std::string_view path) {
  const auto slash = path.find_last_of('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  // "/x/.bashrc" gives ".bashrc", and "a.tar.gz" gives "a.tar": only the last extension is
  // dropped.
  const auto dot = name.find_last_of('.');
  // A leading dot starts a hidden name, not an extension.
  if (dot == std::string_view::npos || dot == 0) return std::string(name);
  return std::string(name.substr(0, dot));
}

std::int64_t GetFileSize64(const std::string& path) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  // A missing or unreadable file reads as size 0, the same as an empty file.
  return ec ? 0 : static_cast<std::int64_t>(size);
}

std::vector<std::string> ListFiles(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code typeError;
    // directory_entry::is_regular_file follows links, so a link to a file is listed; names are
    // sorted bytewise.
    if (it->is_regular_file(typeError)) names.push_back(it->path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string ReadTextFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::string bytes;
  std::vector<char> buffer(1 << 16);
  // The loop also appends the last short read, whose length comes from gcount.
  while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0)
    bytes.append(buffer.data(), static_cast<std::size_t>(in.gcount()));
  // A read error gives the empty string, just as a missing file does.
  if (in.bad()) return {};
  constexpr std::string_view kBom = "\xEF\xBB\xBF";
  if (bytes.starts_with(kBom)) bytes.erase(0, kBom.size());
  // Once the UTF-8 byte order mark is removed, text that is not valid UTF-8 is read as
  // Windows-1252 and converted, then trimmed.
  if (!IsValidUtf8(bytes)) bytes = Cp1252ToUtf8(bytes);
  return Trim(bytes);
}

}  // namespace pelk
