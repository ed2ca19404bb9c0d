/*
 * Tests the text helpers through tables of cases, each row named by SCOPED_TRACE so a failure
 * shows its input. The helpers covered are: extraction around a %PARAM% placeholder; a
 * case-folding search, compared with a naive search on seeded random input; the ~N~ byte-text form
 * and patterns encoded to match it; HTML stripping; URL decoding with its error positions; URL
 * encoding; splitting; 32-bit number conversions; time formatting; ASCII-only character classes;
 * MD5 digests; and a few prefix and query helpers.
 */
#include <climits>
#include <random>

#include <gtest/gtest.h>

#include "core/ascii.h"
#include "core/codepage.h"
#include "core/text_utils.h"

namespace pelk {
namespace {

using namespace std::string_view_literals;
// Expected result for "not found" in the FindFolded table.
constexpr auto npos = std::string_view::npos;

// The pattern is split at %PARAM% into a Before and an After part; the value is what lies between
// their matches in the text.
TEST(ParseFromString, ExtractsBetweenBeforeAndAfter) {
  struct Case {
    std::string_view pattern, text;
    bool ok;
    std::string_view value;
  };
  constexpr Case kCases[] = {
      {"id=%PARAM%&", "x=1&ID=42&y=2", true, "42"},  // Before ignores case, the value keeps it
      {"%PARAM%", "abc", true, "abc"},
      {"%param%", "abc", true, "abc"},  // a lower-case placeholder is still one
      {"Duration: %PARAM%, start", "  Duration: 00:01:02.50, start: 0.0", true, "00:01:02.50"},
      {"<TITLE>%PARAM%</title>", "<title>\u00dcber Clip</TITLE>", true, "\u00dcber Clip"},
      {"%PARAM%</title>", "My clip</title>", true, "My clip"},  // empty Before: from the start
      {"src=\"%PARAM%", "<a src=\"x.mp4\">", true, "x.mp4\">"},  // empty After: to the end
      {"b=%PARAM%;", "x;b=1", true, "1"},  // After only before Before: the value runs to the end
      {"ab%PARAM%ba", "xaba", true, "a"},  // After overlapping the end of Before still counts
      {"id=%PARAM%;", "\xFFid=\xFE\xC3;", true, "\xFE\xC3"},  // bytes that are not UTF-8 pass through
      {"no placeholder", "no placeholder", false, ""},
      {"a=%PARAM%;", "b=1;", false, ""},  // Before missing
      {"a=%PARAM%;", "a=1", false, ""},   // After missing
      {"a=%PARAM%", "", false, ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.pattern);
    // Seeded so the check below proves a failed parse leaves the output as it was.
    std::string value = "untouched";
    EXPECT_EQ(c.ok, ParseFromString(c.pattern, c.text, value));
    // The sv literal gives both branches of ?: the same string_view type.
    EXPECT_EQ(c.ok ? c.value : "untouched"sv, value);
  }
}

// Lines are tried in order, and the first one holding both Before and After gives the value.
TEST(ParseFromStrings, FirstLineHoldingBothEndsWins) {
  const std::vector<std::string> lines = {"<html>", "a=1", "<title>Clip</title>", "a=2;", "<title>Other</title>"};
  struct Case {
    std::string_view pattern;
    bool ok;
    std::string_view value;
  };
  constexpr Case kCases[] = {
      {"<title>%PARAM%</title>", true, "Clip"},
      {"<TITLE>%PARAM%", true, "Clip</title>"},
      {"a=%PARAM%;", true, "2"},         // "a=1" has no ';' and is skipped
      {"%PARAM%</title>", false, ""},    // an empty Before never matches a line
      {"%PARAM%", false, ""},
      {"<body>%PARAM%", false, ""},
      {"title", false, ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.pattern);
    std::string value = "untouched";
    EXPECT_EQ(c.ok, ParseFromStrings(c.pattern, lines, value));
    EXPECT_EQ(c.ok ? c.value : "untouched"sv, value);
  }
  std::string value;
  // An empty line list finds nothing.
  EXPECT_FALSE(ParseFromStrings("a%PARAM%", {}, value));
}

// Examples: "xxHelLo" matches "hello" at 2 ignoring case; an empty needle is found at `from` (1 in
// "abc"), but a `from` of 4, past the end of "abc", gives npos.
TEST(FindFolded, AgreesWithPlainSearch) {
  struct Case {
    std::string_view hay, needle;
    std::size_t from, want;
  };
  constexpr Case kCases[] = {
      {"xxHelLo", "hello", 0, 2}, {"abcabc", "BC", 2, 4}, {"abc", "", 1, 1},   {"abc", "", 4, npos},
      {"", "a", 0, npos},         {"ab", "abc", 0, npos}, {"aaab", "AAB", 0, 1}, {"a~b", "~B", 0, 1},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.hay);
    EXPECT_EQ(c.want, FindFolded(c.hay, c.needle, c.from));
  }
  // The skip table must never jump over a match: compare with the naive search.
  std::mt19937 rng(7);
  // Mixes case pairs, '~' and two non-ASCII bytes, so the folding and skip logic meet bytes that
  // have no case.
  const std::string alphabet = "aAbB~\xC3\xA9";
  auto random = [&](std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += alphabet[rng() % alphabet.size()];
    return s;
  };
  for (int i = 0; i < 2000; ++i) {
    // Haystacks are 0 to 39 bytes long; needles are 1 to 4 bytes and never empty.
    const std::string hay = random(rng() % 40), needle = random(1 + rng() % 4);
    // `from` runs up to 7, so it often starts at or past the end of a short haystack.
    const std::size_t from = rng() % 8;
    // ASSERT stops at the first disagreement and prints both strings, so the run ends on one
    // reproducible case.
    ASSERT_EQ(FindNoCase(hay, needle, from), FindFolded(hay, needle, from)) << hay << " / " << needle;
  }
}

// A token is ~N~ with N a decimal byte value from 0 to 255 without leading zeros. Anything else
// stays literal, so "a~~66~~" gives "a", "~", then "B" from ~66~, then a last "~".
TEST(ByteText, DecodesTokensInOneScan) {
  struct Case {
    std::string_view in, want;
  };
  constexpr Case kCases[] = {
      {"~72~~105~", "Hi"},
      {"~126~~49~~50~~126~", "~12~"},  // decoded output is never decoded again
      {"~256~", "~256~"},
      {"~072~", "~072~"},  // leading zeros: not a token
      {"~1234~", "~1234~"},
      {"~0~", "\0"sv},
      {"~233~~128~", "\u00e9\u20ac"},  // 8-bit characters come out as UTF-8
      {"a~~66~~", "a~B~"},
      {"~12", "~12"},
      {"~~", "~~"},
      {"plain", "plain"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(c.want, SpecialCharactersReplace(c.in));
  }
}

TEST(ByteText, EveryByteRoundTrips) {
  // The sv literal keeps the zero byte, which a plain C string would end at.
  EXPECT_EQ("~65~~0~~255~", ByteStreamToByteText("A\0\xFF"sv));
  std::string all;
  // All 256 values, zero included, are encoded as tokens. The decoded UTF-8 is mapped back to
  // 8-bit bytes, and each byte must come back unchanged.
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  EXPECT_EQ(all, Utf8ToCp1252(SpecialCharactersReplace(ByteStreamToByteText(all))));
}

// EncodeByteTextPattern writes the pattern's bytes as tokens but keeps the first upper-case
// %PARAM% literal, so the pattern can be matched against a page already turned into byte text.
TEST(ByteText, PatternsMatchByteTextPages) {
  struct Case {
    std::string_view pattern, want;
  };
  constexpr Case kCases[] = {
      {"id=%PARAM%&", "~105~~100~~61~%PARAM%~38~"},
      {"\u00e9%PARAM%", "~233~%PARAM%"},  // the 8-bit byte, not the UTF-8 ones
      {"%PARAM%x%PARAM%", "%PARAM%~120~~37~~80~~65~~82~~65~~77~~37~"},
      {"%param%", "~37~~112~~97~~114~~97~~109~~37~"},  // only the upper-case placeholder stays
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.pattern);
    EXPECT_EQ(c.want, EncodeByteTextPattern(c.pattern));
  }
  std::string value;
  // Runs end to end: page bytes become byte text, the pattern is encoded, and the token value
  // found between "id=" and "&" decodes to "Z" followed by the 8-bit byte as UTF-8.
  ASSERT_TRUE(ParseFromString(EncodeByteTextPattern("id=%PARAM%&"), ByteStreamToByteText("a&id=Z\xE9&b"), value));
  EXPECT_EQ("Z\u00e9", SpecialCharactersReplace(value));
}

// Tags are removed first, then named entities are decoded in a single pass, so decoded characters
// are never read again as markup or entities.
TEST(HTMLToPlainText, StripsTagsAndDecodesEntitiesOnce) {
  struct Case {
    std::string_view in, want;
  };
  constexpr Case kCases[] = {
      {"<b>Tom &amp; Jerry</b>", "Tom & Jerry"},
      {"&Eacute;&eacute;", "\u00c9\u00e9"},
      {"&amp;lt;", "&lt;"},  // one pass: the decoded '&' is not read again
      {"a&nbsp;b&shy;c", "a b*c"},
      {"&iexcl;&times;&yuml;&quot;", "\u00a1\u00d7\u00ff\""},
      {"&EACUTE;&#233;&euro;", "&EACUTE;&#233;&euro;"},  // case-sensitive names, no numeric references
      {"&lt;b&gt;", "<b>"},  // decoded after the tags are gone, so it stays
      {"1 > 0 <i x", "1 > 0 "},  // an unclosed tag swallows the rest
      {"& ;&amp", "& ;&amp"},
      {"&&amp;", "&&"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(c.want, HTMLToPlainText(c.in));
  }
}

// '+' becomes a space and "%%" a single '%'. Each decoded byte comes out as the 8-bit character of
// that value in UTF-8, while urldecodeAnsi returns the raw byte.
TEST(UrlDecode, DecodesAndReportsBadEscapes) {
  struct Case {
    std::string_view in, want;
  };
  constexpr Case kCases[] = {
      {"a%20b+c%%", "a b c%"},
      {"%C3%A9", "\u00c3\u00a9"},  // UTF-8 escapes give one character per byte
      {"%e9", "\u00e9"},
      {"\u00e9+", "\u00e9 "},
      {"\u4e2d%41\xFF", "\u4e2dA\xFF"},  // characters outside the 8-bit code page survive
      {"a%00b", "a"},  // a decoded zero byte ends the value
      {"", ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(c.want, urldecode(c.in));
  }
  EXPECT_EQ("\xE9", urldecodeAnsi("%E9"));
  // The sv literal keeps the zero byte, so the malformed "%4" after it is never reached and
  // nothing is thrown.
  EXPECT_EQ("a", urldecodeAnsi("a\0%4"sv));  // decoding stops at a written zero byte too

  // The position counts characters from 1, not bytes. In the last row the '%' before "4" is the
  // fifth character, though its byte offset is larger because the first character takes three
  // bytes.
  struct Bad {
    std::string_view in, message;
    int position;
  };
  constexpr Bad kBad[] = {
      {"abc%4", "Error decoding URL style (%XX) encoded string at position 4", 4},
      {"%", "Error decoding URL style (%XX) encoded string at position 1", 1},
      {"x%G1", "Invalid URL encoded character (G1) at position 2", 2},
      {"\u00e9%\u00e9z", "Invalid URL encoded character (\u00e9z) at position 2", 2},
      {"\u4e2d%%+%4", "Error decoding URL style (%XX) encoded string at position 5", 5},
  };
  for (const auto& c : kBad) {
    SCOPED_TRACE(c.in);
    // Each bad input must throw EUrlDecodeError; returning normally is recorded as a failure.
    try {
      urldecode(c.in);
      ADD_FAILURE() << "no error";
    } catch (const EUrlDecodeError& e) {
      EXPECT_EQ(c.message, e.what());
      EXPECT_EQ(c.position, e.Position());
    }
  }
}

// Only A-Z, a-z, 0-9 and "-_.~" stay as they are; every other byte becomes %XX with upper-case
// digits.
TEST(UrlEncode, KeepsUnreservedAndRoundTrips) {
  EXPECT_EQ("a%20b%26c%3Dd%2F%C3%A9%2B", URLEncode("a b&c=d/\u00e9+"));
  EXPECT_EQ("AZaz09-_.~", URLEncode("AZaz09-_.~"));
  std::string all;
  // Starts at 1, because a decoded zero byte ends the value, as the urldecodeAnsi case above
  // shows.
  for (int b = 1; b < 256; ++b) all += static_cast<char>(b);
  EXPECT_EQ(all, urldecodeAnsi(URLEncode(all)));
}

// Adjacent delimiters give an empty piece, as does a trailing one. An empty string gives one empty
// piece, and an empty delimiter returns the string whole.
TEST(Split, PiecesBetweenDelimiters) {
  struct Case {
    std::string_view delimiter, s;
    TStringArray want;
  };
  const Case kCases[] = {
      {"&", "a&&b", {"a", "", "b"}},
      {"&", "", {""}},
      {"", "a&b", {"a&b"}},
      {"::", "a::b::", {"a", "b", ""}},
      {"x", "abc", {"abc"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.s);
    EXPECT_EQ(c.want, Split(c.delimiter, c.s));
  }
}

// Invalid hexadecimal gives 0. The limit is the value, not the digit count: "0000000001" gives 1,
// but "100000000" is above 32 bits and gives 0, and "FFFFFFFF" reads as -1.
TEST(Numbers, ThirtyTwoBitConversions) {
  struct Hex {
    std::string_view in;
    std::int32_t want;
  };
  constexpr Hex kHex[] = {
      {"FF", 255},        {"ff", 255}, {"", 0},        {"G", 0},          {"-1", 0},
      {"7FFFFFFF", INT_MAX}, {"FFFFFFFF", -1}, {"100000000", 0},  // wider than 32 bits is invalid
      {"0000000001", 1},
  };
  for (const auto& c : kHex) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(c.want, HexToInt(c.in));
  }

  // bit31 is a 1 followed by 31 zeros, so it sets the sign bit and gives INT_MIN. bit32 has 33
  // digits, which is too wide, so it gives 0. BinToInt also skips non-binary characters, as "1x1"
  // giving 5 shows.
  const std::string bit31 = "1" + std::string(31, '0'), bit32 = "1" + std::string(32, '0');
  struct Bin {
    std::string_view in;
    std::int32_t want;
  };
  const Bin kBin[] = {{"101", 5}, {"1x1", 5}, {"", 0}, {bit31, INT_MIN}, {bit32, 0}};
  for (const auto& c : kBin) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(c.want, BinToInt(c.in));
  }

  struct Format {
    std::int32_t value;
    int digits;
    std::string_view hex, bin;
  };
  // IntToHex pads to `digits` but never cuts, so -1 shows all eight digits; a zero or negative
  // width gives the shortest form.
  constexpr Format kFormat[] = {
      {255, 4, "00FF", "1111"},  // IntToBin keeps the lowest `digits` bits...
      {5, 4, "0005", "0101"},
      {-1, 2, "FFFFFFFF", "00"},  // ...and gives zeros for a negative value
      {0, 0, "0", ""},
      {10, -3, "A", ""},
  };
  for (const auto& c : kFormat) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(c.hex, IntToHex(c.value, c.digits));
    EXPECT_EQ(c.bin, IntToBin(c.value, c.digits));
  }
  // A width above 32 pads with zeros: INT_MAX at 40 digits is 9 zeros and 31 ones.
  EXPECT_EQ(std::string(9, '0') + std::string(31, '1'), IntToBin(INT_MAX, 40));
  // A requested width is capped at kMaxFormatDigits, so INT_MAX digits cannot allocate a huge
  // string.
  EXPECT_EQ(static_cast<std::size_t>(kMaxFormatDigits), IntToHex(1, INT_MAX).size());
  EXPECT_EQ(static_cast<std::size_t>(kMaxFormatDigits), IntToBin(1, INT_MAX).size());
}

// Minutes are not wrapped into hours: 3700 s is 61:40. INT_MIN is 2147483648 s in magnitude, which
// is 35791394 min and 8 s, so no overflow occurs when it is negated.
TEST(TimeStrings, Formats) {
  struct Seconds {
    std::int32_t in;
    std::string_view want;
  };
  constexpr Seconds kSeconds[] = {
      {5, "0:05"}, {75, "1:15"}, {3700, "61:40"}, {0, "0:00"}, {-75, "-1:15"}, {INT_MIN, "-35791394:08"},
  };
  for (const auto& c : kSeconds) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(c.want, SecondsToTimeStr(c.in));
  }
  struct Millis {
    std::int64_t in;
    std::string_view want;
  };
  // Milliseconds are cut toward zero to whole seconds, so -999 shows no sign. 3723000 ms is 3723
  // s, which is 1 h 2 min 3 s.
  constexpr Millis kMillis[] = {
      {999, "00:00:00"}, {3723000, "01:02:03"}, {360000000, "100:00:00"}, {-1000, "-00:00:01"}, {-999, "00:00:00"},
  };
  for (const auto& c : kMillis) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(c.want, MillisecondsToTimeStr(c.in));
  }
  // INT64_MIN ms is 9223372036854775 whole seconds, which is 2562047788015 h and 775 s, or 12 min
  // 55 s.
  EXPECT_EQ("-2562047788015:12:55", MillisecondsToTimeStr(INT64_MIN));
}

// Only ASCII digits and letters count. Invalid characters are compared as whole UTF-8 characters,
// so a stray lead byte matches only itself, never the start of a complete character.
TEST(Characters, ClassesAreAsciiOnly) {
  EXPECT_TRUE(IsNumeric(U'0') && IsNumeric(U'9'));
  EXPECT_FALSE(IsNumeric(U'\uFF15') || IsNumeric(U'a') || IsNumeric(U'/'));  // full-width five
  EXPECT_TRUE(IsAlphaBettic(U'A') && IsAlphaBettic(U'z'));
  EXPECT_FALSE(IsAlphaBettic(U'\u00e9') || IsAlphaBettic(U'1') || IsAlphaBettic(U'['));

  struct Case {
    std::string_view str, invalid;
    bool ok;
  };
  constexpr Case kCases[] = {
      {"abc", "xyz", true},       {"a/b", "\\/:", false}, {"\u00dcber", "\u00dc", false},
      {"Uber", "\u00dc", true},   {"abc", "", true},      {"a\xC3", "\xC3", false},  // a stray byte is itself
      {"\u00c3", "\xC3", true},  // ...and not the first byte of a character
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.str);
    EXPECT_EQ(c.ok, ValidateStringForInvalidChars(c.str, c.invalid));
  }
}

// The digest is upper-case hexadecimal over the bytes as given; the accented letter is converted
// to one 8-bit byte before hashing.
TEST(MD5, DigestsEightBitBytes) {
  EXPECT_EQ("D41D8CD98F00B204E9800998ECF8427E", MD5(""));
  EXPECT_EQ("900150983CD24FB0D6963F7D28E17F72", MD5("abc"));
  EXPECT_EQ("3406877694691DDD1DFB0ACA54681407", MD5(Utf8ToCp1252("\u00e9")));
}

// Both split at the first occurrence of `sub`. A missing or empty `sub` returns the whole string
// from both, and a `sub` equal to the string gives two empty parts.
TEST(SmallHelpers, BeforeAfterQueryPrefixes) {
  struct Case {
    std::string_view s, sub, before, after;
  };
  constexpr Case kCases[] = {
      {"key=value=x", "=", "key", "value=x"},
      {"abc", "z", "abc", "abc"},
      {"abc", "", "abc", "abc"},
      {"abc", "abc", "", ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.s);
    EXPECT_EQ(c.before, TextBefore(c.s, c.sub));
    EXPECT_EQ(c.after, TextAfter(c.s, c.sub));
  }

  // ParseQueryString replaces whatever the vector held and keeps empty pieces between '&'
  // characters.
  std::vector<std::string> lines = {"stale"};
  EXPECT_TRUE(ParseQueryString("a=1&b&&c=", lines));
  EXPECT_EQ((std::vector<std::string>{"a=1", "b", "", "c="}), lines);
  EXPECT_TRUE(ParseQueryString("", lines));
  EXPECT_TRUE(lines.empty());

  // Prefixes compare without case, an empty prefix matches anything, and an empty list matches
  // nothing.
  EXPECT_TRUE(StartsWithAny("HTTP://x", {"ftp://", "http://"}));
  EXPECT_TRUE(StartsWithAny("x", {""}));
  EXPECT_FALSE(StartsWithAny("http", {"http://"}));
  EXPECT_FALSE(StartsWithAny("http://x", {}));
}

}  // namespace
}  // namespace pelk
