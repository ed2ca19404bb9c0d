#pragma once
// Page decoding for DownloadToStrings. Internal to download/.
#include <string>
#include <string_view>
#include <vector>

namespace pelk {

inline constexpr int kCodePageNone = -1;
inline constexpr int kCodePageUtf8 = 65001;
inline constexpr int kCodePageWindows1252 = 1252;

// The charset parameter of a Content-Type value, empty when there is none.
std::string CharsetOf(std::string_view contentType);
// Code page number of a charset name; 0 when we do not decode it. One table
// serves both: definitions name Windows code pages ("codepage" 1251, 932 ...),
// pages name charsets ("Shift_JIS", "KOI8-R" ...); iconv converts the rest.
int CodePageOfCharset(std::string_view charset);
// Tries the given code page, then the charset (from the response, else from
// the page's own <meta>), then UTF-8; the first that yields a non-empty text
// wins. Last comes the fallback (a byte-order mark,
// else Windows-1252), whose result stands even when empty.
std::string DecodePage(std::string_view bytes, int codePage, std::string_view charset);
// Lines split at CR LF, LF or CR; a final line break adds no empty line.
std::vector<std::string> SplitLines(std::string_view text);

}  // namespace pelk
