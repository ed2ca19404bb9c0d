#pragma once
// Number conversions and Format of the script library. Every routine uses one
// fixed, invariant set of format settings and never the process locale:
//   decimal separator '.', thousand separator ',', currency "$" in front with
//   two decimals, negative currency in parentheses ("($1.50)").
// Strings are byte strings, one byte per script character. Pure functions,
// safe on any thread; failures raise LibError with the classic message texts.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace pelk::scriptlib {

// One element of Format's "array of const".
struct FormatArg {
  enum class Kind { Integer, Int64, Float, Text, Pointer, Other };
  Kind kind = Kind::Other;
  std::int64_t integer = 0;  // Integer, Int64, Pointer
  double real = 0.0;         // Float
  std::string text;          // Text (strings and characters)

  static FormatArg Int(std::int32_t v) { return {Kind::Integer, v, 0.0, {}}; }
  static FormatArg Int64(std::int64_t v) { return {Kind::Int64, v, 0.0, {}}; }
  static FormatArg Float(double v) { return {Kind::Float, 0, v, {}}; }
  static FormatArg Str(std::string v) { return {Kind::Text, 0, 0.0, std::move(v)}; }
};

std::string Format(std::string_view format, std::span<const FormatArg> args);

// Pascal integer syntax: leading blanks, an optional sign, decimal digits or
// "$"/"0x" hexadecimal. Hexadecimal may use the full unsigned range and wraps
// ($FFFFFFFF is -1). Anything else, or an overflow, is an error.
bool TryStrToInt(std::string_view s, std::int32_t& out) noexcept;
bool TryStrToInt64(std::string_view s, std::int64_t& out) noexcept;
std::int32_t StrToInt(std::string_view s);  // LibError "'s' is not a valid integer value"
std::int64_t StrToInt64(std::string_view s);
std::int32_t StrToIntDef(std::string_view s, std::int32_t def) noexcept;
std::int64_t StrToInt64Def(std::string_view s, std::int64_t def) noexcept;

// Shortest text with at most 15 significant digits; exponent form ("1E20",
// "1.5E-7") when the decimal exponent is above 15 or below -4.
std::string FloatToStr(double value);
// Blanks around, optional sign, digits with one '.', optional exponent.
bool TryStrToFloat(std::string_view s, double& out) noexcept;
double StrToFloat(std::string_view s);  // LibError "'s' is not a valid floating point value"

// Currency holds four decimals; it travels as a double rounded to them.
std::string CurrToStr(double value);
double StrToCurr(std::string_view s);

}  // namespace pelk::scriptlib
