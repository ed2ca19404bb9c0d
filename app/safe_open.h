#pragma once
// What the window may hand to the desktop, and what it may delete from the
// temporary folder. Paths and links reach here from batch files and other
// copies of the program, so they are checked before anything is opened.
//
// Threads: any; plain functions over the file system.
#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_set>

namespace pelk::app {

// Only web addresses (http, https) with a host go to the browser.
bool OpenableLink(std::string_view link);
// The canonical path of an existing regular file that the desktop's handler
// may open, else empty: never a program (any execute bit) nor a ".desktop"
// launcher, which the handler would run instead of showing.
std::string OpenableFile(const std::string& path);

// Deletes the program's own temporary files directly inside `folder`, except
// those in `inUse` (full paths); other files, folders and links stay.
// Returns how many were deleted.
std::size_t EmptyTempFolder(const std::string& folder, const std::unordered_set<std::string>& inUse);

}  // namespace pelk::app
