/*
 * ASCII-only case helpers built on AsciiLower and AsciiUpper, so bytes outside A-Z and a-z,
 * including every UTF-8 byte, pass through unchanged and no locale takes part.
 */
#include "core/ascii.h"

#include <algorithm>

namespace pelk {

std::string AsciiToLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = AsciiLower(c);
  return out;
}

std::string AsciiToUpper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = AsciiUpper(c);
  return out;
}

// Lengths are compared first, which is exact because folding never changes a byte count: "ABC" and
// "abc" match, while "ab" and "abc" fail at once.
bool EqualsNoCase(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  return true;
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) noexcept {
  return text.size() >= prefix.size() && EqualsNoCase(text.substr(0, prefix.size()), prefix);
}

std::size_t FindNoCase(std::string_view hay, std::string_view needle, std::size_t from) noexcept {
  if (from > hay.size()) return std::string_view::npos;
  if (needle.empty()) return from;
  auto it = std::search(hay.begin() + static_cast<std::ptrdiff_t>(from), hay.end(), needle.begin(), needle.end(),
                        [](char x, char y) { return AsciiLower(x) == AsciiLower(y); });
  return it == hay.end() ? std::string_view::npos : static_cast<std::size_t>(it - hay.begin());
}

// Folded bytes compare as unsigned, so bytes from 0x80 up sort after ASCII, and "apple" sorts
// before "Banana" because 'a' < 'b' after folding.
bool LessNoCase::operator()(std::string_view a, std::string_view b) const noexcept {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return static_cast<unsigned char>(AsciiLower(x)) < static_cast<unsigned char>(AsciiLower(y));
  });
}

// Tab, CR, LF and every other byte up to a space are dropped from both ends; an all-blank input
// ends with b == e and gives an empty view.
std::string_view TrimView(std::string_view s) noexcept {
  std::size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
  return s.substr(b, e - b);
}

}  // namespace pelk
