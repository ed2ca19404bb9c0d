#pragma once
// File-name routines of the script library: pure text work on Windows-style
// names ('\' separates folders, ':' ends a drive), as the scripts were written
// for. Nothing here touches the file system. Safe on any thread.
#include <string>
#include <string_view>

namespace pelk::scriptlib {

std::string ChangeFileExt(std::string_view name, std::string_view ext);
std::string ExtractFilePath(std::string_view name);  // with the trailing '\'
std::string ExtractFileDir(std::string_view name);   // without it (unless a root)
std::string ExtractFileDrive(std::string_view name);  // "C:" or "\\server\share"
std::string ExtractFileName(std::string_view name);
std::string ExtractFileExt(std::string_view name);  // with the dot
std::string IncludeTrailingBackslash(std::string_view path);
std::string ExcludeTrailingBackslash(std::string_view path);
// `destName` relative to the folder `baseName` (a name ending in '\' is a
// folder itself); a different drive gives `destName` unchanged.
std::string ExtractRelativePath(std::string_view baseName, std::string_view destName);
int AnsiCompareFileName(std::string_view a, std::string_view b) noexcept;

}  // namespace pelk::scriptlib
