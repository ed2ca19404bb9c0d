#pragma once
// String routines of the script library. Script strings hold one character per
// byte (8-bit text, Windows-1252), so positions and lengths count bytes.
// UpperCase/LowerCase/CompareText fold ASCII only; the Ansi* forms fold the
// letters of Windows-1252 too and compare by code point (no linguistic
// collation: the same text sorts the same on every machine). Pure functions,
// safe on any thread.
#include <cstdint>
#include <string>
#include <string_view>

namespace pelk::scriptlib {

std::string UpperCase(std::string_view s);
std::string LowerCase(std::string_view s);
// Difference of the first differing bytes, else of the lengths.
int CompareStr(std::string_view a, std::string_view b) noexcept;
int CompareText(std::string_view a, std::string_view b) noexcept;
bool SameText(std::string_view a, std::string_view b) noexcept;

char AnsiUpperChar(char c) noexcept;
char AnsiLowerChar(char c) noexcept;
std::string AnsiUpperCase(std::string_view s);
std::string AnsiLowerCase(std::string_view s);
// -1, 0 or 1.
int AnsiCompareStr(std::string_view a, std::string_view b) noexcept;
int AnsiCompareText(std::string_view a, std::string_view b) noexcept;
// AnsiCompareText(a, b) == 0, without ordering work.
bool AnsiSameText(std::string_view a, std::string_view b) noexcept;
// The first `maxLen` characters only.
int AnsiStrLComp(std::string_view a, std::string_view b, std::size_t maxLen) noexcept;
int AnsiStrLIComp(std::string_view a, std::string_view b, std::size_t maxLen) noexcept;

// Blanks and control characters (<= ' ') removed from one end.
std::string TrimLeft(std::string_view s);
std::string TrimRight(std::string_view s);

std::string QuotedStr(std::string_view s);
std::string AnsiQuotedStr(std::string_view s, char quote);
// Reads a quoted text from the front of `src` (doubled quotes stand for one)
// and leaves `src` after the closing quote. When `src` does not start with the
// quote the result is empty and `src` stays as it is; an unclosed text takes
// the rest.
std::string AnsiExtractQuotedStr(std::string& src, char quote);

struct ReplaceFlags {
  bool all = false;
  bool ignoreCase = false;
};
std::string StringReplace(std::string_view s, std::string_view oldPattern, std::string_view newPattern, ReplaceFlags flags);
// Number of replacements StringReplace makes, so a caller can check the size
// of the result before it is built.
std::size_t StringReplaceCount(std::string_view s, std::string_view oldPattern, ReplaceFlags flags);

// Breaks `line` into lines of at most `maxCol` characters at the characters of
// `breakChars`, inserting `breakStr`. Text in single or double quotes is not
// broken, existing `breakStr` breaks start a new line, and a word longer than
// `maxCol` stays whole.
std::string WrapText(std::string_view line, std::string_view breakStr, std::string_view breakChars, int maxCol);

// 1-based position of the last character of `s` that occurs in `delimiters`, 0 when none.
int LastDelimiter(std::string_view delimiters, std::string_view s) noexcept;
bool IsValidIdent(std::string_view ident, bool allowDots = false) noexcept;

// 1-based position of `sub` in `s`, 0 when absent or `sub` is empty.
int AnsiPos(std::string_view sub, std::string_view s) noexcept;
// Last character of `s`, empty for an empty text.
std::string AnsiLastChar(std::string_view s);

// TMbcsByteType: single-byte text has only mbSingleByte (0).
constexpr int kMbSingleByte = 0;

}  // namespace pelk::scriptlib
