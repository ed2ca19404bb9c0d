#include "core/file_names.h"

#include "core/ascii.h"
#include "core/codepage.h"
#include "core/file_utils.h"

namespace pelk {
namespace {

constexpr std::size_t kMaxNameBytes = 200;
constexpr std::size_t kMaxExtensionBytes = 16;

std::string PercentDecode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && AsciiHexValue(s[i + 1]) >= 0 && AsciiHexValue(s[i + 2]) >= 0) {
      out += static_cast<char>(AsciiHexValue(s[i + 1]) * 16 + AsciiHexValue(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// A broken byte sequence would make an unprintable name: each such byte becomes '_'.
std::string ReplaceBrokenUtf8(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t start = i;
    char32_t cp;
    if (DecodeUtf8(s, i, cp)) {
      out.append(s.substr(start, i - start));
    } else {
      out += '_';
      ++i;
    }
  }
  return out;
}

// Whether s[i] starts a character (is not a UTF-8 continuation byte).
bool StartsCharacter(std::string_view s, std::size_t i) {
  return i >= s.size() || (static_cast<unsigned char>(s[i]) & 0xC0) != 0x80;
}

}  // namespace

std::string FileNameFromURL(std::string_view url) {
  if (auto scheme = url.find("://"); scheme != std::string_view::npos) {
    url.remove_prefix(scheme + 3);
    const auto pathStart = url.find_first_of("/?#");  // the host ends here
    url = pathStart == std::string_view::npos || url[pathStart] != '/' ? std::string_view() : url.substr(pathStart);
  }
  url = url.substr(0, url.find_first_of("?#"));
  // Decoded after splitting, so an encoded slash stays inside the segment.
  const auto slash = url.rfind('/');
  const std::string decoded = PercentDecode(slash == std::string_view::npos ? url : url.substr(slash + 1));

  std::string name = ReplaceBrokenUtf8(decoded);
  const auto first = name.find_first_not_of(". ");
  if (first == std::string::npos) return "download";
  name = name.substr(first, name.find_last_not_of(". ") - first + 1);

  if (name.size() > kMaxNameBytes) {
    // The name may still hold a decoded '/', so the extension is simply what
    // follows the last dot; a long one is no real extension and is cut too.
    const auto dot = name.rfind('.');
    std::string ext = dot == std::string::npos ? std::string() : name.substr(dot);
    if (ext.size() > kMaxExtensionBytes) ext.clear();
    std::size_t keep = kMaxNameBytes - ext.size();
    while (keep > 0 && !StartsCharacter(name, keep)) --keep;
    name = name.substr(0, keep) + ext;
  }
  // Byte for byte, after the cut: within 200 bytes nothing more is cut here.
  return ReplaceForbiddenChars(name, '_');
}

}  // namespace pelk
