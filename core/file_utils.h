#pragma once
// Small stateless file and folder operations shared by the whole program: the
// well-known folders, unique names for temporary and delivered files, the
// human-readable size, copying and moving with a success result.
//
// Folders end in "/" where the name says "with a trailing delimiter". Every
// function that builds a well-known folder takes its roots from a TFolderRoots,
// so tests pass their own and never touch the real home folder. Any thread;
// none keeps state. Failures come back as false or an empty text; only
// ForceFolder raises.
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace pelk {

// The per-user roots the folders hang from (absolute paths, no trailing "/").
struct TFolderRoots {
  std::string ConfigHome;  // settings store
  std::string DataHome;    // service definitions, the save folder
  std::string CacheHome;   // default temporary download folder
  std::string Documents;   // default output folder
  std::string SystemTemp;  // scratch files
};

// XDG_CONFIG_HOME, XDG_DATA_HOME, XDG_CACHE_HOME (falling back to ~/.config,
// ~/.local/share, ~/.cache), XDG_DOCUMENTS_DIR (else ~/Documents) and TMPDIR
// (else /tmp). Relative values are ignored, as the XDG rules say.
TFolderRoots FolderRootsFromEnvironment();

// Company and product from the branding data; they name our folder under each root.
struct TProductName {
  std::string Company;
  std::string Product;
};

// Folder of the running executable, with a trailing delimiter.
std::string GetProgramFolder();
// The documents folder; created when missing.
std::string GetDocumentsFolder(const TFolderRoots& roots);
// The per-user data root; created when missing.
std::string GetAppDataFolder(const TFolderRoots& roots);
// With a trailing delimiter; empty when the roots name none. Not created.
std::string GetSystemTempFolder(const TFolderRoots& roots);
// DataHome/Company/Product/, created (mode 0700) with all missing parents.
std::string GetDataFolder(const TFolderRoots& roots, const TProductName& name);
// GetDataFolder + "Save/", created.
std::string GetSaveFolder(const TFolderRoots& roots, const TProductName& name);
// GetSaveFolder + "Default.xml"; only the folder is created.
std::string GetDefaultBatchFile(const TFolderRoots& roots, const TProductName& name);
// Documents + "/My Downloaded Video" (no trailing delimiter). Not created.
std::string GetDefaultOutputFolder(const TFolderRoots& roots);
// CacheHome/Company/Product/. Not created here: the settings folder check
// creates it with mode 0700, as temporary downloads are nobody else's business.
std::string GetDefaultTempFolder(const TFolderRoots& roots, const TProductName& name);
// ConfigHome/Company/Product/ where the settings store keeps its file. Not created.
std::string GetSettingsFolder(const TFolderRoots& roots, const TProductName& name);

std::string IncludeTrailingDelimiter(std::string_view folder);

// "0 bytes", "1023 bytes", "1.5 Kb", "1.0 Mb", "2.3 Gb", "1.0 Tb": one decimal,
// rounded, always with "." (never the process locale's separator).
std::string FormatFileSize(std::int64_t bytes);

// True when the file existed and was deleted.
bool DeleteFileIfExists(const std::string& path);
// Moves; fails when the destination exists (never replaces a user's file).
// Across file systems: copy, fsync, then delete the source.
bool MoveFileTo(const std::string& source, const std::string& destination);
// Copies, replacing an existing destination; true only when the destination
// holds the complete copy afterwards.
bool CopyFileTo(const std::string& source, const std::string& destination);

// Creates the last level when missing; returns the folder with a trailing delimiter.
std::string CreateFolderIfMissing(const std::string& folder);

class EFolderError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
// Creates all missing levels; returns the folder with a trailing delimiter.
// Raises EFolderError for an empty path or when a level cannot be created.
std::string ForceFolder(const std::string& folder);
// As ForceFolder, but the levels it creates get mode 0700.
std::string ForcePrivateFolder(const std::string& folder);

// base + ext, else "base - 1" + ext, "base - 2" + ext, ... The name returned is
// reserved: an empty file of that name has been created atomically, so two
// workers delivering the same title never get the same name. The caller owns
// the file (writes or renames over it, or deletes it). Empty on failure.
std::string UniqueFileName(const std::string& base, std::string_view ext);

// Moves `source` to base + ext, else "base - 1" + ext, ... (UniqueFileName's
// names), never replacing an existing file, not even one created meanwhile by
// another program. Returns the final path, or empty with `error` set; on
// failure the source stays where it was.
std::string MoveFileToUniqueName(const std::string& source, const std::string& base, std::string_view ext,
                                 TError* error = nullptr);

// Whether a path that came from outside (a batch file, a state file) may be
// used or deleted: a regular file, not a symbolic link, directly inside
// `folder` (compared as canonical paths, so "a/../b" tricks do not count).
bool IsRegularFileInFolder(const std::string& path, const std::string& folder);

// Eight random upper-case hex digits + ext in `folder` (the system temp folder
// when empty; its last level is created when missing), reserved like
// UniqueFileName. Empty on failure.
std::string UniqueGuidFileName(std::string_view ext, const std::string& folder, const TFolderRoots& roots);

// At most `max` bytes of `text`, cut on a UTF-8 character boundary.
std::string_view TruncateUtf8(std::string_view text, std::size_t max);

// Every " % * / : < > ? \ | and every control character becomes `replacement`.
// The result is never "." or ".." and stays within 255 bytes, cut on a UTF-8
// character boundary, so it is always usable as one file name.
std::string ReplaceForbiddenChars(std::string_view text, char replacement);

// UniqueFileName(folder/ + ReplaceForbiddenChars(title, '_'), ext), with
// the title shortened so the final name, counter included, fits in 255 bytes,
// its invisible controls (C1, bidirectional overrides) removed and its
// leading dots made '_', so a download is never a hidden file.
// `ext` with its dot (core/media_sniff.h says which one a download gets).
std::string MakeDownloadFileName(const std::string& folder, std::string_view title, std::string_view ext = ".flv");
// The name MakeDownloadFileName would reserve now, without reserving it: a
// prediction ("--explain"), which a file made meanwhile may prove wrong.
std::string PredictDownloadFileName(const std::string& folder, std::string_view title, std::string_view ext = ".flv");
// Moves `source` to the name MakeDownloadFileName would reserve, through
// MoveFileToUniqueName: the move itself takes the name, so no empty file is
// left behind and no existing file is replaced. Returns the final path, or
// empty with `error` set and the source where it was.
std::string MoveToDownloadFileName(const std::string& source, const std::string& folder, std::string_view title,
                                   std::string_view ext = ".flv", TError* error = nullptr);

// The first of MakeDownloadFileName's names that no file has now and that
// `promised` (when given) does not claim, without taking it: a delivery puts
// the name on record first and then moves the file there under the no-replace
// rule. Empty when none is free.
std::string FreeDownloadFileName(const std::string& folder, std::string_view title, std::string_view ext,
                                 const std::function<bool(const std::string&)>& promised = {});

// What a move across file systems that was killed half-way left beside its
// target: the copies "TARGET.tmp-XXXXXX" (regular files only, never a link).
void DeleteUnfinishedMoves(const std::string& target);

// The file-name part without its final extension: "/v/x.mp4" -> "x",
// "/v/a.tar.gz" -> "a.tar", "/v/.hidden" -> ".hidden".
std::string FileNameWithoutExt(std::string_view path);

// 0 when the file does not exist.
std::int64_t GetFileSize64(const std::string& path);
// Names of the plain files (no folders) in the folder, sorted.
std::vector<std::string> ListFiles(const std::string& folder);
// The whole file as UTF-8 text, trimmed. A byte-order mark is dropped; text
// that is not UTF-8 is read as Windows-1252. Empty when the file is missing.
std::string ReadTextFile(const std::string& path);

}  // namespace pelk
