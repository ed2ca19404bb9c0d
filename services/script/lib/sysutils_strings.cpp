/*
 * Byte-string helpers for script text, in two families. The plain routines fold and compare only
 * ASCII. The Ansi routines treat each byte as a Windows-1252 character: they fold case through
 * AnsiUpperChar/AnsiLowerChar and order by the Unicode code point of each byte. The ordering
 * comparisons share FirstDifference, so they decide at the first differing position and otherwise
 * put the shorter string first. Positions returned by LastDelimiter and AnsiPos are 1-based, with
 * 0 for no match. StringReplace and StringReplaceCount share one match search, so they agree on
 * what is replaced.
 */
#include "services/script/lib/sysutils_strings.h"

#include <algorithm>
#include <vector>

#include "core/ascii.h"
#include "core/codepage.h"

namespace pelk::scriptlib {
namespace {

// Bytes become 0-255, so bytes above 0x7F order after ASCII instead of below it as a signed char
// would.
int U(char c) noexcept { return static_cast<unsigned char>(c); }

int Sign(int v) noexcept { return (v > 0) - (v < 0); }

// key(a[i]) - key(b[i]) at the first position where the keys differ, else the
// difference of the lengths.
template <typename Key>
int FirstDifference(std::string_view a, std::string_view b, Key key) noexcept {
  // Example: "abc" against "abd" gives 'c' - 'd' = -1; "ab" against "abc" gives the length
  // difference, -1.
  const auto n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const int d = key(a[i]) - key(b[i]);
    if (d != 0) return d;
  }
  return static_cast<int>(static_cast<std::ptrdiff_t>(a.size()) - static_cast<std::ptrdiff_t>(b.size()));
}

}  // namespace

std::string UpperCase(std::string_view s) { return AsciiToUpper(s); }
std::string LowerCase(std::string_view s) { return AsciiToLower(s); }

// Returns the raw byte difference, not just its sign.
int CompareStr(std::string_view a, std::string_view b) noexcept { return FirstDifference(a, b, U); }

int CompareText(std::string_view a, std::string_view b) noexcept {
  return FirstDifference(a, b, [](char c) { return U(AsciiUpper(c)); });
}

bool SameText(std::string_view a, std::string_view b) noexcept { return EqualsNoCase(a, b); }

// Windows-1252 letter pairs: Latin-1 letters 0xC0-0xDE / 0xE0-0xFE (without the
// multiplication and division signs), Š/š, Œ/œ, Ž/ž and Ÿ/ÿ. ß and µ have no
// partner inside the code page and stay as they are.
char AnsiUpperChar(char c) noexcept {
  const unsigned char b = U(c);
  if (b >= 'a' && b <= 'z') return static_cast<char>(b - 32);
  if (b >= 0xE0 && b <= 0xFE && b != 0xF7) return static_cast<char>(b - 32);
  switch (b) {
    case 0x9A: return static_cast<char>(0x8A);
    case 0x9C: return static_cast<char>(0x8C);
    case 0x9E: return static_cast<char>(0x8E);
    case 0xFF: return static_cast<char>(0x9F);
    default: return c;
  }
}

char AnsiLowerChar(char c) noexcept {
  const unsigned char b = U(c);
  if (b >= 'A' && b <= 'Z') return static_cast<char>(b + 32);
  if (b >= 0xC0 && b <= 0xDE && b != 0xD7) return static_cast<char>(b + 32);
  switch (b) {
    case 0x8A: return static_cast<char>(0x9A);
    case 0x8C: return static_cast<char>(0x9C);
    case 0x8E: return static_cast<char>(0x9E);
    case 0x9F: return static_cast<char>(0xFF);
    default: return c;
  }
}

std::string AnsiUpperCase(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = AnsiUpperChar(c);
  return out;
}

std::string AnsiLowerCase(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = AnsiLowerChar(c);
  return out;
}

// Bytes compare by the code point they stand for, so "€" (0x80, U+20AC)
// sorts after "ÿ" as it would in any Unicode-ordered list.
int AnsiCompareStr(std::string_view a, std::string_view b) noexcept {
  return Sign(FirstDifference(a, b, [](char c) { return static_cast<int>(Cp1252ToCodePoint(U(c))); }));
}

int AnsiCompareText(std::string_view a, std::string_view b) noexcept {
  return Sign(FirstDifference(a, b, [](char c) { return static_cast<int>(Cp1252ToCodePoint(U(AnsiUpperChar(c)))); }));
}

bool AnsiSameText(std::string_view a, std::string_view b) noexcept {
  // Equal bytes skip the folding; the lengths must match, since folding never changes a length.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i] && AnsiUpperChar(a[i]) != AnsiUpperChar(b[i])) return false;
  return true;
}

int AnsiStrLComp(std::string_view a, std::string_view b, std::size_t maxLen) noexcept {
  // Only the first `maxLen` bytes of each string take part; with maxLen 0 the strings compare
  // equal.
  return AnsiCompareStr(a.substr(0, std::min(a.size(), maxLen)), b.substr(0, std::min(b.size(), maxLen)));
}

int AnsiStrLIComp(std::string_view a, std::string_view b, std::size_t maxLen) noexcept {
  return AnsiCompareText(a.substr(0, std::min(a.size(), maxLen)), b.substr(0, std::min(b.size(), maxLen)));
}

std::string TrimLeft(std::string_view s) {
  std::size_t b = 0;
  while (b < s.size() && U(s[b]) <= ' ') ++b;
  return std::string(s.substr(b));
}

std::string TrimRight(std::string_view s) {
  std::size_t e = s.size();
  while (e > 0 && U(s[e - 1]) <= ' ') --e;
  return std::string(s.substr(0, e));
}

std::string QuotedStr(std::string_view s) { return AnsiQuotedStr(s, '\''); }

std::string AnsiQuotedStr(std::string_view s, char quote) {
  std::string out;
  out.reserve(s.size() + 2);
  out += quote;
  for (char c : s) {
    // Each quote is doubled: "it's" becomes "'it''s'".
    out += c;
    if (c == quote) out += c;
  }
  out += quote;
  return out;
}

// Reverses AnsiQuotedStr and removes what it read from `src`: "'a''b' rest" returns "a'b" and
// leaves " rest". Without a leading quote, `src` is left alone and the result is empty. Without a
// closing quote, all of `src` is consumed.
std::string AnsiExtractQuotedStr(std::string& src, char quote) {
  if (src.empty() || src.front() != quote) return {};
  std::string out;
  std::size_t i = 1;
  while (i < src.size()) {
    if (src[i] == quote) {
      if (i + 1 < src.size() && src[i + 1] == quote) {
        out += quote;
        i += 2;
        continue;
      }
      ++i;
      break;
    }
    out += src[i++];
  }
  src.erase(0, i);
  return out;
}

namespace {

// Byte offsets of the matches StringReplace replaces, left to right, not overlapping.
std::vector<std::size_t> ReplaceMatches(std::string_view s, std::string_view oldPattern, ReplaceFlags flags) {
  std::vector<std::size_t> hits;
  // An empty pattern matches nowhere, so StringReplace returns `s` unchanged.
  if (oldPattern.empty()) return hits;
  std::string hay, needle;
  std::string_view searchIn = s, searchFor = oldPattern;
  // Per-byte folding keeps the lengths, so offsets found in the folded copies are valid in `s`.
  if (flags.ignoreCase) {
    hay = AnsiUpperCase(s);
    needle = AnsiUpperCase(oldPattern);
    searchIn = hay;
    searchFor = needle;
  }
  // Each search resumes after the previous match, so matches never overlap: "aa" is found once in
  // "aaa".
  for (auto hit = searchIn.find(searchFor); hit != std::string_view::npos; hit = searchIn.find(searchFor, hit + searchFor.size())) {
    hits.push_back(hit);
    if (!flags.all) break;
  }
  return hits;
}

}  // namespace

std::string StringReplace(std::string_view s, std::string_view oldPattern, std::string_view newPattern, ReplaceFlags flags) {
  std::string out;
  std::size_t pos = 0;
  for (const std::size_t hit : ReplaceMatches(s, oldPattern, flags)) {
    out.append(s.substr(pos, hit - pos)).append(newPattern);
    pos = hit + oldPattern.size();
  }
  out.append(s.substr(pos));
  return out;
}

std::size_t StringReplaceCount(std::string_view s, std::string_view oldPattern, ReplaceFlags flags) {
  return ReplaceMatches(s, oldPattern, flags).size();
}

// Breaks after the last break character once the line grows past `maxCol` bytes, and skips the
// blanks that would start the next line. Quoted text is never broken, and an existing `breakStr`
// restarts the count. Example: "aaa bbb ccc" with "\n", " " and 5 gives "aaa \nbbb \nccc". A line
// without a break character stays longer than `maxCol`.
std::string WrapText(std::string_view line, std::string_view breakStr, std::string_view breakChars, int maxCol) {
  auto isBreakChar = [&](char c) { return breakChars.find(c) != std::string_view::npos; };
  auto isBlank = [](char c) { return c == ' ' || c == '\t'; };
  const auto limit = static_cast<std::size_t>(std::max(maxCol, 1));
  std::string out;
  std::size_t lineStart = 0;
  std::size_t lastBreak = std::string_view::npos;
  char quote = 0;
  std::size_t i = 0;
  while (i < line.size()) {
    if (quote == 0 && !breakStr.empty() && line.substr(i, breakStr.size()) == breakStr) {
      i += breakStr.size();
      out.append(line.substr(lineStart, i - lineStart));
      lineStart = i;
      lastBreak = std::string_view::npos;
      continue;
    }
    const char c = line[i];
    if (quote != 0) {
      if (c == quote) quote = 0;
    } else if (c == '\'' || c == '"') {
      quote = c;
    } else if (isBreakChar(c)) {
      lastBreak = i;
    }
    ++i;
    if (quote == 0 && i - lineStart > limit && lastBreak != std::string_view::npos) {
      out.append(line.substr(lineStart, lastBreak + 1 - lineStart));
      lineStart = lastBreak + 1;
      while (lineStart < line.size() && isBlank(line[lineStart])) ++lineStart;
      // Skipping blanks can move lineStart past i; scanning resumes from there.
      i = std::max(i, lineStart);
      lastBreak = std::string_view::npos;
      // No breakStr is added when only blanks followed the break.
      if (lineStart < line.size()) out.append(breakStr);
    }
  }
  out.append(line.substr(std::min(lineStart, line.size())));
  return out;
}

int LastDelimiter(std::string_view delimiters, std::string_view s) noexcept {
  const auto pos = s.find_last_of(delimiters);
  // 1-based position of the last delimiter, which is the index just after it; 0 when there is
  // none.
  return pos == std::string_view::npos ? 0 : static_cast<int>(pos + 1);
}

bool IsValidIdent(std::string_view ident, bool allowDots) noexcept {
  auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  // Only ASCII letters and '_' may start a part; digits may follow.
  if (ident.empty() || !alpha(ident.front())) return false;
  for (std::size_t i = 1; i < ident.size(); ++i) {
    const char c = ident[i];
    // With dots allowed, "a.b1" passes, while "a.", "a..b" and "a.1" fail.
    if (c == '.' && allowDots) {
      // A dot must be followed by the start of the next identifier.
      if (i + 1 >= ident.size() || !alpha(ident[i + 1])) return false;
      continue;
    }
    if (!alpha(c) && !digit(c)) return false;
  }
  return true;
}

int AnsiPos(std::string_view sub, std::string_view s) noexcept {
  if (sub.empty()) return 0;
  const auto pos = s.find(sub);
  // 1-based, 0 for no match; an empty `sub` also gives 0.
  return pos == std::string_view::npos ? 0 : static_cast<int>(pos + 1);
}

std::string AnsiLastChar(std::string_view s) { return s.empty() ? std::string() : std::string(1, s.back()); }

}  // namespace pelk::scriptlib
