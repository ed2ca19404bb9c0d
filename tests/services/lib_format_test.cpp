/*
 * Checks the library's Format routine and its number parsers and printers by calling the C++
 * functions directly. Each test walks a table of cases under SCOPED_TRACE, so a failing row is
 * named by its input. Format output is compared character for character, and bad formats must
 * throw script::EScriptError with an exact message. The Try, plain and Def parser forms are
 * checked against each other on the same inputs. FloatToStr is also compared with the run-time's
 * FormatReal.
 */
#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "services/script/lib/lib_error.h"
#include "services/script/native.h"
#include "services/script/lib/sysutils_format.h"

namespace pelk::scriptlib {
namespace {

using A = FormatArg;

// Each FormatArg carries its own type, and the output depends on it. %u of Int(-1) reads the 32
// bits as unsigned (4294967295), and %x prints 16 digits for Int64(-1) but 8 for Int(-1). A
// precision on %d pads digits after the sign, so %.4d of -12 gives -0012.
TEST(LibFormat, Specifiers) {
  struct Case {
    const char* format;
    std::vector<FormatArg> args;
    const char* want;
  };
  // An index moves the argument cursor. In '%1:s %0:s %s' the final %s takes the argument after
  // index 0, which is index 1, giving 'b a b'. Each * consumes the next argument as a width or a
  // precision, so the six arguments pair up as width 4 for 1, left-justified width 3 for 2, and
  // precision 1 for 2.25. That last value rounds to 2.3.
  const Case cases[] = {
      {"%d items", {A::Int(42)}, "42 items"},
      {"%5d|%-5d|", {A::Int(-7), A::Int(7)}, "   -7|7    |"},
      {"%.4d", {A::Int(-12)}, "-0012"},
      {"%d", {A::Int64(-9223372036854775807LL - 1)}, "-9223372036854775808"},
      {"%u", {A::Int(-1)}, "4294967295"},
      {"%x %.4x %X", {A::Int(255), A::Int(10), A::Int(-1)}, "FF 000A FFFFFFFF"},
      {"%x", {A::Int64(-1)}, "FFFFFFFFFFFFFFFF"},
      {"%p", {A::Int(0x1234)}, "00001234"},
      {"%s and %s", {A::Str("tom"), A::Str("jerry")}, "tom and jerry"},
      {"[%6s][%-6s][%.2s]", {A::Str("abc"), A::Str("abc"), A::Str("abc")}, "[   abc][abc   ][ab]"},
      {"%1:s %0:s %s", {A::Str("a"), A::Str("b")}, "b a b"},
      {"%*d|%-*d|%.*f", {A::Int(4), A::Int(1), A::Int(3), A::Int(2), A::Int(1), A::Float(2.25)}, "   1|2  |2.3"},
      {"100%%", {}, "100%"},
      {"%f", {A::Float(3.14159)}, "3.14"},
      {"%.0f|%.3f", {A::Float(2.5), A::Float(-0.0004)}, "3|0.000"},
      {"%.1f", {A::Float(-0.04)}, "0.0"},
      {"%.2f|%.2f|%.1f", {A::Float(0.125), A::Float(1.005), A::Float(-0.25)}, "0.13|1.00|-0.3"},  // half away from zero
      {"%e", {A::Float(1.0)}, "1.00000000000000E+000"},
      {"%.3e", {A::Float(-12345.678)}, "-1.23E+004"},
      {"%.2e", {A::Float(1.5e-10)}, "1.5E-010"},
      {"%g|%g|%g", {A::Float(0.1), A::Float(1e20), A::Float(0.00001)}, "0.1|1E20|1E-5"},
      {"%.3g", {A::Float(1234.5)}, "1.23E3"},
      {"%n", {A::Float(1234567.891)}, "1,234,567.89"},
      {"%.0n", {A::Float(-999.5)}, "-1,000"},
      {"%m|%m", {A::Float(1234.5), A::Float(-2)}, "$1,234.50|($2.00)"},
      {"%D %S", {A::Int(1), A::Str("x")}, "1 x"},
  };
  // %f defaults to two decimals. %e defaults to 15 significant digits with a signed three-digit
  // exponent, while %g drops trailing zeros and exponent padding (1E20). %n and %m add thousands
  // separators, and %m also adds a dollar sign and puts negatives in parentheses. 1.005 is stored
  // just below the half, so it stays 1.00, and -0.04 rounded to 0.0 loses its sign. Upper-case %D
  // and %S work like the lower-case letters.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    EXPECT_EQ(c.want, Format(c.format, c.args));
  }
}

// The message quotes the whole format string, not just the bad specifier. Type mismatches, an
// unknown letter (%q), a trailing '%', '%5.' with no letter, and a '*' fed a string all give the
// 'invalid or incompatible' text. Running out of arguments, including an explicit index past the
// end (%2:d with one argument), gives 'No argument'. A precision of two billion and a width of
// minus two billion are rejected with the incompatible text.
TEST(LibFormat, MismatchedOrMissingArgumentsRaise) {
  struct Case {
    const char* format;
    std::vector<FormatArg> args;
    const char* message;
  };
  const Case cases[] = {
      {"%d", {A::Str("1")}, "Format '%d' invalid or incompatible with argument"},
      {"%s", {A::Int(1)}, "Format '%s' invalid or incompatible with argument"},
      {"%f", {A::Int(1)}, "Format '%f' invalid or incompatible with argument"},
      {"%x", {A::Float(1)}, "Format '%x' invalid or incompatible with argument"},
      {"%d %d", {A::Int(1)}, "No argument for format '%d %d'"},
      {"%2:d", {A::Int(1)}, "No argument for format '%2:d'"},
      {"%*d", {A::Str("x"), A::Int(1)}, "Format '%*d' invalid or incompatible with argument"},
      {"%q", {A::Int(1)}, "Format '%q' invalid or incompatible with argument"},
      {"abc %", {A::Int(1)}, "Format 'abc %' invalid or incompatible with argument"},
      {"%5.", {A::Int(1)}, "Format '%5.' invalid or incompatible with argument"},
      {"%.2000000000d", {A::Int(1)}, "Format '%.2000000000d' invalid or incompatible with argument"},
      {"%*s", {A::Int(-2000000000), A::Str("")}, "Format '%*s' invalid or incompatible with argument"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    // If Format returns normally the row fails; an exception of any other type ends the whole
    // test.
    try {
      Format(c.format, c.args);
      ADD_FAILURE() << "no error";
    } catch (const script::EScriptError& e) {
      EXPECT_EQ(c.message, std::string(e.what()));
    }
  }
}

// Leading blanks and one sign are accepted, but trailing blanks or text are not. '$' and '0x'
// prefixes read hex. Hex fills all 32 bits, so $FFFFFFFF is -1 and $100000000 overflows, while
// decimal text must fit the signed range.
TEST(LibFormat, StrToIntFollowsPascalSyntax) {
  struct Case {
    const char* in;
    bool ok;
    std::int32_t want;
  };
  const Case cases[] = {
      {"42", true, 42},      {"  -17", true, -17},         {"+5", true, 5},
      {"$FF", true, 255},    {"-$10", true, -16},          {"0x1f", true, 31},
      {"$FFFFFFFF", true, -1}, {"2147483647", true, 2147483647}, {"-2147483648", true, -2147483647 - 1},
      {"2147483648", false, 0}, {"$100000000", false, 0},  {"", false, 0},
      {"12 ", false, 0},     {"1.5", false, 0},            {"$", false, 0},
      {"- 1", false, 0},     {"--1", false, 0},            {"0x", false, 0},
      {"12a", false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    // v is seeded with 7, which no successful row expects, so a success that leaves v untouched
    // fails the check; v is only compared when the parse succeeds.
    std::int32_t v = 7;
    EXPECT_EQ(c.ok, TryStrToInt(c.in, v));
    if (c.ok) {
      EXPECT_EQ(c.want, v);
    }
    // StrToIntDef must agree with TryStrToInt row by row, returning the default -99 exactly where
    // the Try form fails.
    EXPECT_EQ(c.ok ? c.want : -99, StrToIntDef(c.in, -99));
  }
  // StrToInt raises instead of returning a flag, quoting the input in its message.
  try {
    StrToInt("abc");
    ADD_FAILURE() << "no error";
  } catch (const script::EScriptError& e) {
    EXPECT_STREQ("'abc' is not a valid integer value", e.what());
  }
  // The Int64 forms apply the same rules at 64 bits: sixteen hex F digits read as -1, and 2^63
  // overflows to the default.
  EXPECT_EQ(9223372036854775807LL, StrToInt64("9223372036854775807"));
  EXPECT_EQ(-1, StrToInt64("$FFFFFFFFFFFFFFFF"));
  EXPECT_EQ(5, StrToInt64Def("9223372036854775808", 5));
}

// The run-time's implicit real-to-text conversion is the same routine, so a
// value reads alike however a script turns it into text.
TEST(LibFormat, FloatToStrUsesFifteenDigitsAndInvariantDot) {
  // Output keeps 15 significant digits, so 1/3 stops after fifteen threes and 0.1 + 0.2 prints as
  // 0.3. The fifteen-digit 123456789012345 stays plain, but 1E15 already uses exponent form.
  // Likewise 0.0001 stays plain while 0.00001 becomes 1E-5. The exponent has no plus sign or
  // padding, and infinity and NaN print as INF and NAN.
  struct Case {
    double in;
    const char* want;
  };
  const Case cases[] = {
      {0.0, "0"},          {1.5, "1.5"},         {-2.0, "-2"},
      {0.1 + 0.2, "0.3"},  {1.0 / 3, "0.333333333333333"},
      {123456789012345.0, "123456789012345"},    {1e15, "1E15"},
      {0.0001, "0.0001"},  {0.00001, "1E-5"},    {-1.5e-7, "-1.5E-7"},
      {2.5e300, "2.5E300"}, {std::numeric_limits<double>::infinity(), "INF"},
      {std::nan(""), "NAN"},
      // The 17-digit text ends in ...2165: a tie at 15 digits goes away from
      // zero, although the binary value lies just below it.
      {55.11704740692165, "55.1170474069217"}, {-28.07867235646755, "-28.0786723564676"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(c.want, FloatToStr(c.in));
    EXPECT_EQ(c.want, pelk::script::FormatReal(c.in));
  }
}

// The syntax is an optional sign, digits with an optional dot (either side of the dot may be
// empty, but not both) and an optional exponent that must have digits, with blanks allowed around
// it all. Only the dot separates decimals, and hex, inf and nan are refused. An underflow such as
// 1e-400 is accepted as 0, but an overflow such as 1e999 is not.
TEST(LibFormat, StrToFloat) {
  struct Case {
    const char* in;
    bool ok;
    double want;
  };
  const Case cases[] = {
      {"1.5", true, 1.5},     {" -2.25 ", true, -2.25}, {"1e3", true, 1000}, {"1.E-2", true, 0.01},
      {".5", true, 0.5},      {"+7", true, 7},          {"1e-400", true, 0}, {"1,5", false, 0},
      {"", false, 0},         {"inf", false, 0},        {"nan", false, 0},   {"0x10", false, 0},
      {"1e", false, 0},       {"1e999", false, 0},      {".", false, 0},     {"1.5x", false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    double v = -1;
    EXPECT_EQ(c.ok, TryStrToFloat(c.in, v));
    if (c.ok) {
      EXPECT_DOUBLE_EQ(c.want, v);
    }
  }
  // StrToFloat raises LibError on bad text. CurrToStr keeps four decimals, so 1.23456 rounds to
  // 1.2346.
  EXPECT_THROW(StrToFloat("x"), LibError);
  EXPECT_EQ("1.2346", CurrToStr(1.23456));
  EXPECT_DOUBLE_EQ(2.5, StrToCurr("2.5"));
}

}  // namespace
}  // namespace pelk::scriptlib
