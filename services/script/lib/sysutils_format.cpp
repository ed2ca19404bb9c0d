/*
 * Converts numbers to text and back under one fixed set of rules. Each float layout first reduces
 * the value to a Decimal (significant digits and a power of ten) through ToDecimal, which also
 * does the rounding. General, Exponent, Fixed and Money then only arrange those digits. Format
 * walks the format string, splits each specifier into index, justification, width, precision and
 * type, hands the selected argument to FormatOne and pads the result. A cursor `next`, shared by
 * all specifiers, picks the arguments. The integer parsers share ParseIntegerText, whose 32/64-bit
 * switch decides overflow and hex wrapping.
 */
#include "services/script/lib/sysutils_format.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "services/script/lib/lib_error.h"

namespace pelk::scriptlib {
namespace {

// Caps every requested precision; ToDecimal has only 17 real digits, so anything beyond that adds
// zeros.
constexpr int kMaxPrecision = 18;
constexpr int kGeneralPrecision = 15;
// Widths and precisions pad with blanks or zeros; beyond this a format string
// asks for memory rather than layout, so it is refused before allocating.
constexpr int kMaxPadding = 1 << 20;

// value = 0.d1d2d3... * 10^exponent.
struct Decimal {
  // Most significant first, trailing zeros stripped, "0" for zero.
  std::string digits;
  // Exponent 2 makes digits "15" mean 15; exponent -1 makes them mean 0.015.
  int exponent = 0;
};

// The 17 significant digits that identify a double, then rounded half away
// from zero to `keep` digits, as the classic formatter rounds its decimal
// digits (so 2.25 shows as 2.3 with one decimal, where rounding the binary
// value to nearest-even would give 2.2). Trailing zeros are removed.
Decimal ToDecimal(double magnitude, int keep) {
  char buf[64];
  // Precision 16 in scientific form yields 17 significant digits: 2.25 becomes
  // "2.2500000000000000e+00", so digits "22500000000000000" and exponent 1.
  const auto res = std::to_chars(buf, buf + sizeof buf, magnitude, std::chars_format::scientific, 16);
  const std::string_view text(buf, static_cast<std::size_t>(res.ptr - buf));
  Decimal d;
  const auto e = text.find('e');
  for (char c : text.substr(0, e))
    if (c != '.') d.digits += c;
  int exp10 = 0;
  std::string_view expText = text.substr(e + 1);
  if (!expText.empty() && expText.front() == '+') expText.remove_prefix(1);
  std::from_chars(expText.data(), expText.data() + expText.size(), exp10);
  d.exponent = exp10 + 1;
  // A negative `keep` asks for a place above the first digit, so nothing survives and the result
  // is zero.
  if (keep < 0) {
    d.digits = "0";
  } else if (static_cast<std::size_t>(keep) < d.digits.size()) {
    // A carry through all nines, such as 9.96 to two digits, ends with "1" and an exponent one
    // higher, which reads as 10.
    const bool up = d.digits[static_cast<std::size_t>(keep)] >= '5';
    d.digits.resize(static_cast<std::size_t>(keep));
    if (up) {
      auto i = d.digits.size();
      while (i > 0 && d.digits[i - 1] == '9') d.digits[--i] = '0';
      if (i == 0) {
        d.digits.insert(0, 1, '1');
        ++d.exponent;
      } else {
        ++d.digits[i - 1];
      }
    }
    if (d.digits.empty()) d.digits = "0";
  }
  while (d.digits.size() > 1 && d.digits.back() == '0') d.digits.pop_back();
  if (d.digits == "0") d.exponent = 0;
  return d;
}

bool SpecialValue(double v, std::string& out) {
  if (std::isnan(v)) {
    out = "NAN";
    return true;
  }
  if (std::isinf(v)) {
    out = v < 0 ? "-INF" : "INF";
    return true;
  }
  return false;
}

// The layout depends on e = exponent - 1. Exponent form is used when e >= precision or e < -4, so
// with 15 digits 1e15 gives "1E15", 0.0001 gives "0.0001" and 0.00001 gives "1E-5".
std::string General(double v, int precision) {
  std::string out;
  if (SpecialValue(v, out)) return out;
  if (v == 0.0) return "0";
  precision = std::clamp(precision, 1, kMaxPrecision);
  const Decimal d = ToDecimal(std::fabs(v), precision);
  if (v < 0) out += '-';
  if (d.exponent > precision || d.exponent < -3) {
    out += d.digits[0];
    if (d.digits.size() > 1) out.append(".").append(d.digits, 1);
    out += 'E';
    const int e = d.exponent - 1;
    if (e < 0) out += '-';
    out += std::to_string(std::abs(e));
  } else if (d.exponent <= 0) {
    out.append("0.").append(static_cast<std::size_t>(-d.exponent), '0').append(d.digits);
  } else {
    const auto intLen = static_cast<std::size_t>(d.exponent);
    // When the digits end inside the integer part, zeros fill it: digits "12" with exponent 4 give
    // "1200".
    if (d.digits.size() <= intLen) {
      out.append(d.digits).append(intLen - d.digits.size(), '0');
    } else {
      out.append(d.digits, 0, intLen).append(".").append(d.digits, intLen);
    }
  }
  return out;
}

// Always `precision` significant digits and a signed exponent of at least three digits: 1234.5 at
// precision 4 gives "1.235E+003", and zero gives "0.000E+000".
std::string Exponent(double v, int precision) {
  std::string out;
  if (SpecialValue(v, out)) return out;
  precision = std::clamp(precision, 1, kMaxPrecision);
  Decimal d;
  if (v == 0.0) {
    d.digits = "0";
    d.exponent = 1;
  } else {
    d = ToDecimal(std::fabs(v), precision);
  }
  d.digits.resize(static_cast<std::size_t>(precision), '0');
  if (v < 0) out += '-';
  out += d.digits[0];
  if (precision > 1) out.append(".").append(d.digits, 1);
  const int e = v == 0.0 ? 0 : d.exponent - 1;
  out += e < 0 ? "E-" : "E+";
  const std::string ed = std::to_string(std::abs(e));
  out.append(ed.size() < 3 ? 3 - ed.size() : 0, '0').append(ed);
  return out;
}

// Fixed decimals; `thousands` groups the integer part with ','. Values too
// large for 18 integer digits fall back to the general form.
std::string Fixed(double v, int decimals, bool thousands) {
  std::string out;
  if (SpecialValue(v, out)) return out;
  if (std::fabs(v) >= 1e18) return General(v, kGeneralPrecision);
  decimals = std::clamp(decimals, 0, kMaxPrecision);
  std::string body;
  if (v != 0.0) {
    // `d` only supplies the exponent (18 keeps all 17 digits unrounded), so `r` is rounded
    // `decimals` places after the point. For 2.25 with one decimal, keep is 2 and `r` is "23" with
    // exponent 1, giving "2.3".
    const Decimal d = ToDecimal(std::fabs(v), kMaxPrecision);
    const Decimal r = ToDecimal(std::fabs(v), d.exponent + decimals);
    if (r.exponent > 0) {
      const auto intLen = static_cast<std::size_t>(r.exponent);
      body = r.digits.substr(0, std::min(intLen, r.digits.size()));
      body.append(intLen > r.digits.size() ? intLen - r.digits.size() : 0, '0');
    }
    if (body.empty()) body = "0";
    if (decimals > 0) {
      // Fraction digits: zeros up to the first significant one, then the rest.
      std::string frac;
      if (r.digits != "0") {
        // A rounded value below 0.1 needs leading fraction zeros: 0.005 with two decimals rounds
        // to "1" with exponent -1, giving "01" and then "0.01".
        if (r.exponent < 0) frac.append(static_cast<std::size_t>(-r.exponent), '0');
        if (r.digits.size() > static_cast<std::size_t>(std::max(r.exponent, 0)))
          frac.append(r.digits, static_cast<std::size_t>(std::max(r.exponent, 0)));
      }
      frac.resize(static_cast<std::size_t>(decimals), '0');
      body += "." + frac;
    }
  } else {
    body = decimals > 0 ? "0." + std::string(static_cast<std::size_t>(decimals), '0') : "0";
  }
  if (thousands) {
    auto intLen = body.find('.');
    if (intLen == std::string::npos) intLen = body.size();
    // Inserting from the right keeps the earlier positions valid: "1234567" becomes "1234,567" and
    // then "1,234,567".
    for (auto pos = intLen; pos > 3; pos -= 3) body.insert(pos - 3, 1, ',');
  }
  // A value that rounds to zero, such as -0.001 with two decimals, prints "0.00" without a minus
  // sign.
  const bool allZero = body.find_first_not_of("0.,") == std::string::npos;
  if (v < 0 && !allZero) out += '-';
  return out + body;
}

std::string Money(double v, int decimals) {
  // The sign is applied here the same way, so only a nonzero rendering gets parentheses: -1.5 with
  // two decimals gives "($1.50)".
  std::string body = Fixed(std::fabs(v), decimals, true);
  const bool negative = v < 0 && body.find_first_not_of("0.,") != std::string::npos;
  return negative ? "($" + body + ")" : "$" + body;
}

[[noreturn]] void InvalidFormat(std::string_view format) {
  throw LibError("Format '" + std::string(format) + "' invalid or incompatible with argument");
}

// Number of characters for width and precision: one per byte, as the
// script's strings hold one character per byte.
std::string PadTo(std::string s, int width, bool left) {
  if (width > 0 && s.size() < static_cast<std::size_t>(width)) {
    const auto fill = static_cast<std::size_t>(width) - s.size();
    if (left)
      s.append(fill, ' ');
    else
      s.insert(0, fill, ' ');
  }
  return s;
}

// On integers, precision is a minimum digit count; 'd' adds the minus afterwards, so "%.4d" of -5
// gives "-0005".
std::string ZeroExtend(std::string digits, int precision) {
  if (precision > 0 && digits.size() < static_cast<std::size_t>(precision))
    digits.insert(0, static_cast<std::size_t>(precision) - digits.size(), '0');
  return digits;
}

std::string HexDigits(std::uint64_t v) {
  char buf[32];
  const auto res = std::to_chars(buf, buf + sizeof buf, v, 16);
  std::string s(buf, res.ptr);
  for (char& c : s)
    if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 32);
  return s;
}

bool IsInteger(const FormatArg& a) { return a.kind == FormatArg::Kind::Integer || a.kind == FormatArg::Kind::Int64; }

// Two's complement of the argument's own width: a 32-bit Integer shows as
// 8 hex digits at most, an Int64 as 16.
std::uint64_t Unsigned(const FormatArg& a) {
  if (a.kind == FormatArg::Kind::Integer) return static_cast<std::uint32_t>(static_cast<std::int32_t>(a.integer));
  return static_cast<std::uint64_t>(a.integer);
}

std::string FormatOne(char type, const FormatArg& a, int precision, std::string_view format) {
  switch (type) {
    case 'd': {
      if (!IsInteger(a)) InvalidFormat(format);
      // The magnitude is taken in unsigned arithmetic, so the most negative Int64 also converts.
      const std::uint64_t mag = a.integer < 0 ? 0 - static_cast<std::uint64_t>(a.integer) : static_cast<std::uint64_t>(a.integer);
      std::string digits = ZeroExtend(std::to_string(mag), precision);
      return a.integer < 0 ? "-" + digits : digits;
    }
    case 'u':
      if (!IsInteger(a)) InvalidFormat(format);
      return ZeroExtend(std::to_string(Unsigned(a)), precision);
    case 'x':
      if (!IsInteger(a)) InvalidFormat(format);
      return ZeroExtend(HexDigits(Unsigned(a)), precision);
    case 'p':
      if (a.kind != FormatArg::Kind::Pointer && a.kind != FormatArg::Kind::Integer) InvalidFormat(format);
      // Only the low 32 bits are shown, always with at least 8 hex digits.
      return ZeroExtend(HexDigits(static_cast<std::uint32_t>(a.integer)), 8);
    case 's':
      if (a.kind != FormatArg::Kind::Text) InvalidFormat(format);
      // For strings, precision is a maximum length in bytes.
      if (precision >= 0 && a.text.size() > static_cast<std::size_t>(precision))
        return a.text.substr(0, static_cast<std::size_t>(precision));
      return a.text;
    default:
      break;
  }
  // The remaining types need a Float; an Integer given to %f is rejected, not converted.
  if (a.kind != FormatArg::Kind::Float) InvalidFormat(format);
  switch (type) {
    // Without a precision, e and g use 15 significant digits, and f, n and m use two decimals.
    case 'e':
      return Exponent(a.real, precision < 0 ? kGeneralPrecision : precision);
    case 'f':
      return Fixed(a.real, precision < 0 ? 2 : precision, false);
    case 'g':
      return General(a.real, precision < 0 ? kGeneralPrecision : precision);
    case 'n':
      return Fixed(a.real, precision < 0 ? 2 : precision, true);
    case 'm':
      return Money(a.real, precision < 0 ? 2 : precision);
    default:
      InvalidFormat(format);
  }
}

bool ParseDecimal(std::string_view s, std::size_t& pos, int& out) {
  const auto start = pos;
  std::int64_t v = 0;
  while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
    // Saturating at the 32-bit maximum keeps long digit runs from overflowing; kMaxPadding then
    // refuses them. `out` is set to 0 when no digit is read.
    v = std::min<std::int64_t>(v * 10 + (s[pos] - '0'), std::numeric_limits<std::int32_t>::max());
    ++pos;
  }
  out = static_cast<int>(v);
  return pos > start;
}

// Blanks are allowed only in front. from_chars must consume the rest, so trailing text or a second
// sign fails. Decimal input allows one more on the negative side: "-2147483648" passes at 32 bits,
// "2147483648" does not.
bool ParseIntegerText(std::string_view s, bool wide, std::int64_t& out) noexcept {
  std::size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  int base = 10;
  if (i < s.size() && s[i] == '$') {
    base = 16;
    ++i;
  } else if (i + 1 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
    base = 16;
    i += 2;
  }
  if (i >= s.size()) return false;
  std::uint64_t mag = 0;
  const char* first = s.data() + i;
  const char* last = s.data() + s.size();
  const auto res = std::from_chars(first, last, mag, base);
  if (res.ec != std::errc() || res.ptr != last) return false;
  if (base == 16) {
    // Hex spells a bit pattern of the target width.
    const std::uint64_t limit = wide ? std::numeric_limits<std::uint64_t>::max() : 0xFFFFFFFFull;
    if (mag > limit) return false;
    // A minus negates the bit pattern: "-$1" gives all ones, which reads back as -1.
    std::uint64_t bits = negative ? 0 - mag : mag;
    out = wide ? static_cast<std::int64_t>(bits) : static_cast<std::int32_t>(static_cast<std::uint32_t>(bits));
    return true;
  }
  const std::uint64_t maxPos = wide ? static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) : 0x7FFFFFFFull;
  if (mag > maxPos + (negative ? 1 : 0)) return false;
  out = negative ? static_cast<std::int64_t>(0 - mag) : static_cast<std::int64_t>(mag);
  return true;
}

[[noreturn]] void NotInteger(std::string_view s) {
  throw LibError("'" + std::string(s) + "' is not a valid integer value");
}

}  // namespace

// Examples: "%1:s %0:s" with ("a", "b") gives "b a"; "%*d" with (5, 42) gives "   42"; "%-4d|"
// with 7 gives "7   |".
std::string Format(std::string_view format, std::span<const FormatArg> args) {
  std::string out;
  std::size_t next = 0;  // argument the next specifier takes
  // All argument access goes through here, so a specifier past the last argument raises LibError.
  auto take = [&](std::size_t index) -> const FormatArg& {
    if (index >= args.size()) throw LibError("No argument for format '" + std::string(format) + "'");
    return args[index];
  };
  // A '*' value must be a 32-bit Integer argument; any other kind, Int64 included, is an invalid
  // format.
  auto takeInt = [&](std::size_t index) -> int {
    const FormatArg& a = take(index);
    if (a.kind != FormatArg::Kind::Integer) InvalidFormat(format);
    return static_cast<int>(a.integer);
  };
  std::size_t i = 0;
  while (i < format.size()) {
    const auto pct = format.find('%', i);
    if (pct == std::string_view::npos) {
      out.append(format.substr(i));
      break;
    }
    out.append(format.substr(i, pct - i));
    i = pct + 1;
    if (i < format.size() && format[i] == '%') {
      out += '%';
      ++i;
      continue;
    }
    // "%" [index ":"] ["-"] [width] ["." prec] type; index, width and
    // precision may be '*' (taken from the arguments).
    int number = -1;
    bool haveNumber = false;
    if (i < format.size() && format[i] == '*') {
      number = takeInt(next++);
      haveNumber = true;
      ++i;
    } else {
      haveNumber = ParseDecimal(format, i, number);
    }
    // A number followed by ':' is a 0-based argument index; later specifiers continue from it in
    // order.
    if (haveNumber && i < format.size() && format[i] == ':') {
      if (number < 0) InvalidFormat(format);
      next = static_cast<std::size_t>(number);
      ++i;
      haveNumber = false;
      number = -1;
    }
    bool left = false;
    // '-' is read only before a width, so "%-5d" justifies left, while "%5-d" ends with an invalid
    // type.
    if (!haveNumber && i < format.size() && format[i] == '-') {
      left = true;
      ++i;
    }
    int width = -1;
    if (haveNumber) {
      width = number;
    } else if (i < format.size() && format[i] == '*') {
      width = takeInt(next++);
      ++i;
    } else {
      ParseDecimal(format, i, width);
    }
    if (width < -1) {  // a negative '*' width justifies left
      left = true;
      // Negating INT_MIN would overflow, so it maps to INT_MAX, which the padding limit then
      // refuses.
      width = width == std::numeric_limits<int>::min() ? std::numeric_limits<int>::max() : -width;
    }
    int precision = -1;
    if (i < format.size() && format[i] == '.') {
      ++i;
      if (i < format.size() && format[i] == '*') {
        precision = takeInt(next++);
        ++i;
      } else if (!ParseDecimal(format, i, precision)) {
        // A bare '.' means precision 0, so "%.f" prints no decimals; a negative '*' precision
        // counts as none.
        precision = 0;
      }
      if (precision < 0) precision = -1;
    }
    // The limit is checked before FormatOne or PadTo allocate anything; a format that ends inside
    // a specifier is refused too.
    if (i >= format.size() || width > kMaxPadding || precision > kMaxPadding) InvalidFormat(format);
    // OR-ing 0x20 folds an upper-case type letter to lower case, so "%D" behaves as "%d".
    const char type = static_cast<char>(format[i] | 0x20);
    ++i;
    out += PadTo(FormatOne(type, take(next++), precision, format), width, left);
  }
  return out;
}

bool TryStrToInt(std::string_view s, std::int32_t& out) noexcept {
  std::int64_t v = 0;
  if (!ParseIntegerText(s, false, v)) return false;
  out = static_cast<std::int32_t>(v);
  return true;
}

bool TryStrToInt64(std::string_view s, std::int64_t& out) noexcept { return ParseIntegerText(s, true, out); }

std::int32_t StrToInt(std::string_view s) {
  std::int32_t v = 0;
  if (!TryStrToInt(s, v)) NotInteger(s);
  return v;
}

std::int64_t StrToInt64(std::string_view s) {
  std::int64_t v = 0;
  if (!TryStrToInt64(s, v)) NotInteger(s);
  return v;
}

std::int32_t StrToIntDef(std::string_view s, std::int32_t def) noexcept {
  std::int32_t v = 0;
  return TryStrToInt(s, v) ? v : def;
}

std::int64_t StrToInt64Def(std::string_view s, std::int64_t def) noexcept {
  std::int64_t v = 0;
  return TryStrToInt64(s, v) ? v : def;
}

std::string FloatToStr(double value) { return General(value, kGeneralPrecision); }

}  // namespace pelk::scriptlib

namespace pelk::script {

// The run-time's implicit real-to-text conversion is FloatToStr itself, so a
// value reads the same whether a script concatenates it or formats it.
std::string FormatReal(double d) { return scriptlib::FloatToStr(d); }

}  // namespace pelk::script

namespace pelk::scriptlib {

bool TryStrToFloat(std::string_view s, double& out) noexcept {
  auto isBlank = [](char c) { return c == ' ' || c == '\t'; };
  while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  // from_chars alone would also take "inf", "nan" and hexadecimal floats.
  std::size_t i = 0, mantissaDigits = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++mantissaDigits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++mantissaDigits;
  }
  if (mantissaDigits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    const auto expStart = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    if (i == expStart) return false;
  }
  if (i != s.size()) return false;
  double v = 0;
  const auto res = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::general);
  if (res.ec == std::errc::result_out_of_range) {
    // Underflow reads as zero; overflow is not a number we can hold.
    std::size_t e = s.find_first_of("eE");
    // Only a negative exponent makes a value too small, so that case reads as zero; every other
    // out-of-range result fails.
    if (e == std::string_view::npos || s.substr(e + 1).front() != '-') return false;
    v = 0;
  } else if (res.ec != std::errc() || res.ptr != s.data() + s.size()) {
    return false;
  }
  out = negative ? -v : v;
  return true;
}

double StrToFloat(std::string_view s) {
  double v = 0;
  if (!TryStrToFloat(s, v)) throw LibError("'" + std::string(s) + "' is not a valid floating point value");
  return v;
}

// Rounding to four places first makes 1.23456 print as "1.2346".
std::string CurrToStr(double value) { return General(std::round(value * 10000.0) / 10000.0, kGeneralPrecision); }

double StrToCurr(std::string_view s) {
  const double v = StrToFloat(s);
  // The bound is the largest signed 64-bit integer divided by 10000, the range of a value with
  // four fixed decimals.
  if (std::fabs(v) > 922337203685477.5807) throw LibError("'" + std::string(s) + "' is not a valid floating point value");
  return std::round(v * 10000.0) / 10000.0;
}

}  // namespace pelk::scriptlib
