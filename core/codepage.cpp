/*
 * Converts between Windows-1252 bytes and UTF-8 using one 32-entry table for 0x80..0x9F; every
 * other byte maps to the code point of equal value. DecodeUtf8 is the strict decoder shared by
 * IsValidUtf8 and Utf8ToCp1252, and AppendUtf8 is the encoder Cp1252ToUtf8 uses.
 */
#include "core/codepage.h"

#include <array>

namespace pelk {
namespace {

// 0x80..0x9F; the unassigned bytes map to the C1 control of the same value.
constexpr std::array<char16_t, 32> kHigh = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Code points below 0x80 or in 0xA0..0xFF map to themselves; anything else is searched linearly in
// the table, giving -1 when it is absent.
int CodePointToCp1252(char32_t cp) noexcept {
  if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) return static_cast<int>(cp);
  for (std::size_t i = 0; i < kHigh.size(); ++i)
    if (kHigh[i] == cp) return static_cast<int>(0x80 + i);
  return -1;
}

}  // namespace

char32_t Cp1252ToCodePoint(unsigned char byte) noexcept {
  return (byte >= 0x80 && byte <= 0x9F) ? kHigh[byte - 0x80] : byte;
}

void AppendUtf8(std::string& out, char32_t cp) {
  // Code points beyond U+10FFFF and UTF-16 surrogates have no UTF-8 form, so they are written as
  // U+FFFD.
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

bool DecodeUtf8(std::string_view s, std::size_t& pos, char32_t& cp) noexcept {
  if (pos >= s.size()) return false;
  const auto b0 = static_cast<unsigned char>(s[pos]);
  int len;
  char32_t min;
  if (b0 < 0x80) {
    cp = b0;
    ++pos;
    return true;
  } else if ((b0 & 0xE0) == 0xC0) {
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    return false;
  }
  // A lead byte whose sequence would run past the end fails without reading beyond it; pos is left
  // unchanged on every failure.
  if (pos + static_cast<std::size_t>(len) > s.size()) return false;
  for (int i = 1; i < len; ++i) {
    const auto b = static_cast<unsigned char>(s[pos + static_cast<std::size_t>(i)]);
    if ((b & 0xC0) != 0x80) return false;
    cp = (cp << 6) | (b & 0x3F);
  }
  // min rejects overlong forms: 0xC0 0x80 decodes to 0, below the two-byte minimum 0x80. Values
  // above U+10FFFF and surrogates are refused too.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
  pos += static_cast<std::size_t>(len);
  return true;
}

bool IsValidUtf8(std::string_view s) noexcept {
  std::size_t pos = 0;
  char32_t cp;
  while (pos < s.size())
    if (!DecodeUtf8(s, pos, cp)) return false;
  return true;
}

std::string Cp1252ToUtf8(std::string_view bytes) {
  std::string out;
  // Reserves one extra byte per eight as a guess for the multi-byte characters; the string grows
  // past that if needed.
  out.reserve(bytes.size() + bytes.size() / 8);
  for (char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x80)
      out += c;
    else
      AppendUtf8(out, Cp1252ToCodePoint(b));
  }
  return out;
}

std::string Utf8ToCp1252(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  std::size_t pos = 0;
  while (pos < utf8.size()) {
    char32_t cp;
    const std::size_t start = pos;
    if (DecodeUtf8(utf8, pos, cp)) {
      const int b = CodePointToCp1252(cp);
      // Code points with no byte in this code page, such as U+4E2D, become '?'.
      out += b < 0 ? '?' : static_cast<char>(b);
    } else {
      out += utf8[start];  // not UTF-8: take the byte as it stands
      pos = start + 1;
    }
  }
  return out;
}

}  // namespace pelk
