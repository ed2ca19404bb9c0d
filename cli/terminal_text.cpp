#include "cli/terminal_text.h"

#include <fmt/format.h>

#include "core/codepage.h"

namespace pelk::cli {
namespace {

constexpr char32_t kEsc = 0x1B;
constexpr char32_t kBell = 0x07;
constexpr char32_t kCsi = 0x9B;  // the C1 forms of ESC [ and ESC ]
constexpr char32_t kOsc = 0x9D;
constexpr char32_t kSt = 0x9C;

bool IsBidiControl(char32_t c) { return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069); }

bool IsC1(char32_t c) { return c >= 0x80 && c <= 0x9F; }

// The code point at `pos` (advancing past it); a byte that starts no valid
// UTF-8 sequence is U+FFFD and one byte long.
char32_t Next(std::string_view s, std::size_t& pos) {
  char32_t c = 0;
  if (DecodeUtf8(s, pos, c)) return c;
  ++pos;
  return 0xFFFD;
}

// Skips a control sequence's parameters and final byte (ESC [ ... or the C1
// CSI): parameter and intermediate bytes 0x20-0x3F, then one final byte.
void SkipControlSequence(std::string_view s, std::size_t& pos) {
  while (pos < s.size()) {
    const auto b = static_cast<unsigned char>(s[pos]);
    if (b >= 0x20 && b <= 0x3F) {
      ++pos;
      continue;
    }
    if (b >= 0x40 && b <= 0x7E) ++pos;
    return;
  }
}

// Skips an operating system command's text (ESC ] ... or the C1 OSC, which
// can set the window's title) up to its end: BEL, ESC \ or the C1 ST.
void SkipCommandString(std::string_view s, std::size_t& pos) {
  while (pos < s.size()) {
    std::size_t at = pos;
    const char32_t c = Next(s, at);
    if (c == kBell || c == kSt) {
      pos = at;
      return;
    }
    if (c == kEsc) {
      // ESC \ ends it; any other ESC starts something new, read as such.
      if (at < s.size() && s[at] == '\\') pos = at + 1;
      return;
    }
    pos = at;
  }
}

// After ESC: the rest of the sequence it starts.
void SkipEscape(std::string_view s, std::size_t& pos) {
  if (pos >= s.size()) return;
  const char next = s[pos];
  if (next == '[') {
    ++pos;
    SkipControlSequence(s, pos);
  } else if (next == ']') {
    ++pos;
    SkipCommandString(s, pos);
  } else {
    // Intermediate bytes, then the one final byte ("ESC ( B", "ESC c").
    while (pos < s.size() && s[pos] >= 0x20 && s[pos] <= 0x2F) ++pos;
    if (pos < s.size() && s[pos] >= 0x30 && s[pos] <= 0x7E) ++pos;
  }
}

}  // namespace

std::string TerminalText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const char32_t c = Next(text, pos);
    if (c == kEsc) {
      SkipEscape(text, pos);
    } else if (c == kCsi) {
      SkipControlSequence(text, pos);
    } else if (c == kOsc) {
      SkipCommandString(text, pos);
    } else if (c == '\n' || c == '\r' || c == '\t') {
      out.push_back(' ');
    } else if (c < 0x20 || c == 0x7F || IsC1(c) || IsBidiControl(c)) {
      continue;
    } else {
      AppendUtf8(out, c);
    }
  }
  return out;
}

std::string JsonText(std::string_view json) {
  std::string out;
  out.reserve(json.size());
  for (std::size_t pos = 0; pos < json.size();) {
    const std::size_t start = pos;
    const char32_t c = Next(json, pos);
    if (c == 0x7F || IsC1(c) || IsBidiControl(c))
      out += fmt::format("\\u{:04x}", static_cast<std::uint32_t>(c));
    else if (c == 0xFFFD && pos - start == 1)
      out += "\\ufffd";  // a stray byte; the writer replaces these itself, this is only a safety net
    else
      out.append(json.substr(start, pos - start));
  }
  return out;
}

}  // namespace pelk::cli
