#pragma once
// Small stateless text helpers shared by the engine and offered to definition
// scripts under the same names, so their exact behaviour is part of the
// definition file's contract. Text is UTF-8; "8-bit" means Windows-1252 bytes
// (core/codepage.h). Letter case is folded for ASCII only. Any thread.
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace pelk {

using TStringArray = std::vector<std::string>;
using TIntArray = std::vector<std::int32_t>;

// The placeholder of the keyword pattern language: Before + "%PARAM%" + After.
inline constexpr std::string_view kParamPlaceholder = "%PARAM%";

// The value between the first Before and the first After that follows it in
// `text`. Before/After and the placeholder are found without regard to case; the
// value keeps the case of `text`. On false `value` is left as it was.
bool ParseFromString(std::string_view pattern, std::string_view text, std::string& value);
// The first line holding Before (which must be non-empty) and, when given, After
// yields the value as ParseFromString does on that line.
bool ParseFromStrings(std::string_view pattern, const std::vector<std::string>& lines, std::string& value);

// True when no character of `invalidChars` occurs in `str`.
bool ValidateStringForInvalidChars(std::string_view str, std::string_view invalidChars);
// "M:SS": 75 -> "1:15", 3700 -> "61:40". Negative values carry a leading "-".
std::string SecondsToTimeStr(std::int32_t seconds);
// "HH:MM:SS" of whole seconds; hours are not capped (100 hours -> "100:00:00").
std::string MillisecondsToTimeStr(std::int64_t milliseconds);
// Pieces of `s` between occurrences of `delimiter`; never empty. An empty
// delimiter gives `s` as the only piece.
TStringArray Split(std::string_view delimiter, std::string_view s);
bool IsNumeric(char32_t c) noexcept;      // '0'..'9' only
bool IsAlphaBettic(char32_t c) noexcept;  // 'A'..'Z', 'a'..'z' only
// MD5 of 8-bit bytes as 32 upper-case hexadecimal digits. Text is turned into
// its 8-bit form by the caller (Utf8ToCp1252).
std::string MD5(std::string_view bytes);

// Raised by urldecode; what() is the full user-facing text.
class EUrlDecodeError : public std::runtime_error {
 public:
  EUrlDecodeError(const std::string& message, int position) : std::runtime_error(message), position_(position) {}
  int Position() const noexcept { return position_; }  // 1-based position of the '%'

 private:
  int position_;
};

// "+" -> space, "%%" -> "%", "%XX" -> byte XX; decoding stops at a zero byte,
// whether written or decoded. Throws EUrlDecodeError on a cut-off or non-hex escape.
std::string urldecodeAnsi(std::string_view bytes);
// The text form: an escape gives the 8-bit character of its byte, so an escaped
// UTF-8 sequence comes out as one character per byte; other characters are kept,
// also those the 8-bit code page lacks. Positions count characters.
std::string urldecode(std::string_view text);
// Percent-encodes every byte of `text` except the unreserved A-Z a-z 0-9 - _ . ~,
// for a query component or form value.
std::string URLEncode(std::string_view text);

// 32-bit two's complement throughout: values wrap, they never overflow.
std::int32_t HexToInt(std::string_view hex) noexcept;    // 0 when empty, not hex, or wider than 32 bits
std::int32_t BinToInt(std::string_view bits) noexcept;   // each '1' counts its power of two from the right
std::string IntToHex(std::int32_t value, int digits);    // upper case, at least `digits` digits
std::string IntToBin(std::int32_t value, int digits);    // exactly `digits` characters, lowest bits kept
// Both formatters pad to at most this many digits, so a script cannot ask for gigabytes.
inline constexpr int kMaxFormatDigits = 1024;

// Byte-text: every byte b written as "~b~" (decimal, no leading zeros).
std::string ByteStreamToByteText(std::string_view bytes);
// Decodes byte-text tokens "~n~" (0 <= n <= 255) into the UTF-8 form of the
// 8-bit character n, in one left-to-right scan: decoded output is never read again.
std::string SpecialCharactersReplace(std::string_view text);
// A pattern for byte-text pages: every 8-bit byte outside the first "%PARAM%"
// (letter case significant) becomes "~n~".
std::string EncodeByteTextPattern(std::string_view pattern);

// Tags removed, then the HTML 4 named entities (&quot; &amp; &lt; &gt; and the
// Latin-1 set, names case-sensitive) decoded in one pass; &nbsp; gives a space,
// &shy; gives "*". Numeric references stay as written.
std::string HTMLToPlainText(std::string_view html);

// Text before / after the first occurrence of `sub`; `s` itself when it does not occur.
std::string TextBefore(std::string_view s, std::string_view sub);
std::string TextAfter(std::string_view s, std::string_view sub);
// `lines` becomes the pieces of `query` split at "&" (none for an empty query). Always true.
bool ParseQueryString(std::string_view query, std::vector<std::string>& lines);
// True when `text` starts with one of `prefixes`, letter case ignored.
bool StartsWithAny(std::string_view text, const std::vector<std::string>& prefixes);

// Byte offset of the first occurrence of `needle` at or after `from`, ASCII case
// ignored, or npos. Skips ahead like Horspool, so it stays fast on large pages.
std::size_t FindFolded(std::string_view hay, std::string_view needle, std::size_t from = 0) noexcept;

}  // namespace pelk
