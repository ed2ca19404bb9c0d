#pragma once
// ASCII-only case folding. Keys, XML names and setting names are compared this
// way on purpose: the C locale (which Qt changes) must never decide equality.
#include <cstddef>
#include <string>
#include <string_view>

namespace pelk {

constexpr char AsciiLower(char c) noexcept { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }
constexpr char AsciiUpper(char c) noexcept { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }
// 0..15 for a hexadecimal digit of either case, -1 for anything else.
constexpr int AsciiHexValue(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string AsciiToLower(std::string_view s);
std::string AsciiToUpper(std::string_view s);
bool EqualsNoCase(std::string_view a, std::string_view b) noexcept;
bool StartsWithNoCase(std::string_view text, std::string_view prefix) noexcept;
// Byte offset of the first case-insensitive occurrence of needle at or after
// `from`, or npos. An empty needle is found at `from`.
std::size_t FindNoCase(std::string_view hay, std::string_view needle, std::size_t from = 0) noexcept;

// Ordering for maps keyed without regard to ASCII case (case-preserving stores).
struct LessNoCase {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const noexcept;
};

std::string_view TrimView(std::string_view s) noexcept;  // blanks and control characters <= ' '
inline std::string Trim(std::string_view s) { return std::string(TrimView(s)); }

}  // namespace pelk
