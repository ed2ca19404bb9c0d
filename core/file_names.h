#pragma once
// The name a download takes from its address, when nothing better names it.
#include <string>
#include <string_view>

namespace pelk {

// The last path segment of the address, percent-decoded, made a safe file name
// (ReplaceForbiddenChars; broken UTF-8 bytes become '_' too), leading and
// trailing dots and blanks removed, and cut to 200 bytes with its extension
// kept, which leaves room for ".part" and a " - N" counter. "download" when
// nothing usable is left ("http://host/", "http://host/..").
std::string FileNameFromURL(std::string_view url);

}  // namespace pelk
