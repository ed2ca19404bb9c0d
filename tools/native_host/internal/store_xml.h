#pragma once
// Shared by the store file's reader and its one writer; not for other folders.
#include <string>

#include <pugixml.hpp>

namespace pelk::host {

// Reads and parses a whole store file of sane size; false when it is missing,
// too large or not well-formed.
bool LoadStoreFile(const std::string& file, pugi::xml_document& doc);

}  // namespace pelk::host
