#include "download/internal/text_decode.h"

#include "core/ascii.h"
#include "core/codepage.h"

namespace pelk {
namespace {

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

std::string DecodeUtf16(std::string_view bytes, bool bigEndian) {
  std::string out;
  auto unit = [&](std::size_t i) -> char32_t {
    const auto a = static_cast<unsigned char>(bytes[i]);
    const auto b = static_cast<unsigned char>(bytes[i + 1]);
    return bigEndian ? static_cast<char32_t>(a << 8 | b) : static_cast<char32_t>(b << 8 | a);
  };
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    char32_t cp = unit(i);
    if (cp >= 0xD800 && cp < 0xDC00 && i + 3 < bytes.size()) {
      const char32_t low = unit(i + 2);
      if (low >= 0xDC00 && low < 0xE000) {
        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        i += 2;
      }
    }
    AppendUtf8(out, cp);  // a lone surrogate becomes U+FFFD
  }
  return out;
}

// Empty when the bytes are not of that code page (invalid UTF-8) or we do not know it.
std::string DecodeAs(std::string_view bytes, int codePage) {
  switch (codePage) {
    case kCodePageUtf8:
      if (bytes.substr(0, kUtf8Bom.size()) == kUtf8Bom) bytes.remove_prefix(kUtf8Bom.size());
      return IsValidUtf8(bytes) ? std::string(bytes) : std::string();
    case kCodePageWindows1252:
    case 28591:  // ISO-8859-1: browsers read it as Windows-1252
    case 20127:  // US-ASCII
      return Cp1252ToUtf8(bytes);
    default:
      return {};
  }
}

std::string DecodeFallback(std::string_view bytes) {
  // A UTF-8 mark on bytes that are not UTF-8 (else the UTF-8 step had taken them): the page is Windows-1252.
  if (bytes.size() >= 2 && bytes[0] == '\xFF' && bytes[1] == '\xFE') return DecodeUtf16(bytes.substr(2), false);
  if (bytes.size() >= 2 && bytes[0] == '\xFE' && bytes[1] == '\xFF') return DecodeUtf16(bytes.substr(2), true);
  return Cp1252ToUtf8(bytes);
}

}  // namespace

std::string CharsetOf(std::string_view contentType) {
  std::size_t at = FindNoCase(contentType, "charset=");
  if (at == std::string_view::npos) return {};
  std::string_view v = contentType.substr(at + 8);
  v = v.substr(0, v.find(';'));
  v = TrimView(v);
  if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
  return std::string(v);
}

int CodePageOfCharset(std::string_view charset) {
  const std::string c = AsciiToLower(TrimView(charset));
  if (c == "utf-8" || c == "utf8") return kCodePageUtf8;
  // Latin-1 and ASCII pages are served as Windows-1252 by browsers as well.
  if (c == "windows-1252" || c == "cp1252" || c == "iso-8859-1" || c == "latin1" || c == "us-ascii" || c == "ascii")
    return kCodePageWindows1252;
  return 0;
}

std::string DecodePage(std::string_view bytes, int codePage, std::string_view charset) {
  if (codePage != kCodePageNone) {
    if (std::string s = DecodeAs(bytes, codePage); !s.empty()) return s;
  }
  if (!charset.empty()) {
    if (std::string s = DecodeAs(bytes, CodePageOfCharset(charset)); !s.empty()) return s;
  }
  if (std::string s = DecodeAs(bytes, kCodePageUtf8); !s.empty()) return s;
  return DecodeFallback(bytes);
}

std::vector<std::string> SplitLines(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r' && text[i] != '\n') continue;
    lines.emplace_back(text.substr(start, i - start));
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    start = i + 1;
  }
  if (start < text.size()) lines.emplace_back(text.substr(start));
  return lines;
}

}  // namespace pelk
