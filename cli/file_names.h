#pragma once
// Names and places of pelk-cli's files. A download is written to a partial
// file beside its final place and moved there only when complete; neither step
// ever replaces a file that is already there.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace pelk::cli {

// The last path segment of the address, percent-decoded, with characters that
// are unsafe or forbidden in file names replaced by '_', leading and trailing
// dots and blanks removed, and cut to a sane length. "download" when nothing
// usable is left ("http://host/", "http://host/..").
std::string FileNameFromURL(std::string_view url);

// Creates a new, empty partial file for `name` in `folder`: "NAME.part", else
// "NAME.1.part", ... Creation is exclusive, so an existing file is never reused.
std::optional<std::filesystem::path> ReservePartialFile(const std::filesystem::path& folder, std::string_view name);

// Whether a recorded partial file may be resumed: a regular file (not a
// symbolic link) directly inside `folder`, named "*.part".
bool IsUsablePartialFile(const std::filesystem::path& partial, const std::filesystem::path& folder);

// Moves a finished partial file to "NAME", or "NAME (1)", "NAME (2)", ... when
// taken (the number goes before the extension). Returns the final path, or
// nothing with `error` set; the partial file stays when the move fails.
std::optional<std::filesystem::path> MoveIntoPlace(const std::filesystem::path& partial,
                                                   const std::filesystem::path& folder, std::string_view name,
                                                   std::string& error);

}  // namespace pelk::cli
