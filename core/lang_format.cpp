/*
 * Fills printf-like patterns from language files with typed arguments without ever calling printf.
 * FormatLangText scans for '%', ParseDirective reads flags, width, precision and conversion into a
 * Directive, Render turns the next argument into text by its kind and the conversion, and Pad
 * widens the result counting code points, not bytes. Arguments are consumed strictly in order, one
 * per valid directive. TLangArg converts between kinds by clamping floats and treating text as
 * zero.
 */
#include "core/lang_format.h"

#include <cmath>
#include <limits>

#include <fmt/format.h>

namespace pelk {

namespace {

// Width and precision above this make the specifier invalid, so a pattern such as "%999999999d"
// cannot ask for a huge padding string.
constexpr std::size_t kMaxField = 4096;

struct Directive {
  bool left = false;
  bool zero = false;
  std::size_t width = 0;
  bool hasPrecision = false;
  std::size_t precision = 0;
  char conversion = 0;
  std::size_t length = 0;  // characters of the pattern it covers, '%' included
};

// Reads the digits at `pos` (none gives 0); false when the number is too big.
bool ReadNumber(std::string_view p, std::size_t& pos, std::size_t& value) {
  value = 0;
  while (pos < p.size() && p[pos] >= '0' && p[pos] <= '9') {
    // The check after each digit keeps value at most 4096 before the next multiply, so it never
    // exceeds 40969 and cannot overflow.
    value = value * 10 + static_cast<std::size_t>(p[pos] - '0');
    if (value > kMaxField) return false;
    ++pos;
  }
  return true;
}

// Parses the specifier that starts with the '%' at `at`; false when it is none.
bool ParseDirective(std::string_view p, std::size_t at, Directive& directive) {
  std::size_t pos = at + 1;
  // Flags may repeat in any order: "%-05d" sets both, and Pad lets left alignment win over zero
  // padding.
  for (; pos < p.size() && (p[pos] == '-' || p[pos] == '0'); ++pos) (p[pos] == '-' ? directive.left : directive.zero) = true;
  if (!ReadNumber(p, pos, directive.width)) return false;
  if (pos < p.size() && p[pos] == '.') {
    ++pos;
    directive.hasPrecision = true;
    if (!ReadNumber(p, pos, directive.precision)) return false;
  }
  // A pattern ending inside a specifier, such as "50%" or "%5", has no conversion letter and is
  // not a specifier.
  if (pos >= p.size()) return false;
  switch (p[pos]) {
    case 's': case 'd': case 'i': case 'u': case 'x': case 'X': case 'f':
      directive.conversion = p[pos];
      // Counts from the '%' through the conversion letter, so "%-8.2f" gives 6, which the caller
      // skips.
      directive.length = pos + 1 - at;
      return true;
    default:
      return false;
  }
}

std::size_t CodePoints(std::string_view s) {
  std::size_t n = 0;
  for (char c : s)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  return n;
}

// The first `count` code points of a text (whole UTF-8 sequences only).
std::string_view FirstCodePoints(std::string_view s, std::size_t count) {
  std::size_t pos = 0;
  for (std::size_t seen = 0; pos < s.size(); ++pos) {
    if ((static_cast<unsigned char>(s[pos]) & 0xC0) != 0x80) {
      // Stops at the lead byte of code point count+1, so no sequence is cut; a count of 0 gives an
      // empty view.
      if (seen == count) break;
      ++seen;
    }
  }
  return s.substr(0, pos);
}

std::string Integer(const TLangArg& a, const Directive& directive) {
  std::string digits;
  bool negative = false;
  if (directive.conversion == 'x' || directive.conversion == 'X') {
    digits = directive.conversion == 'x' ? fmt::format("{:x}", a.as_unsigned()) : fmt::format("{:X}", a.as_unsigned());
  } else if (directive.conversion == 'u') {
    digits = fmt::format("{}", a.as_unsigned());
  } else {
    const std::int64_t v = a.as_signed();
    negative = v < 0;
    // Negating in unsigned arithmetic also handles the lowest int64 value, whose magnitude does
    // not fit in int64.
    digits = negative ? fmt::format("{}", -static_cast<std::uint64_t>(v)) : fmt::format("{}", v);
  }
  // Precision is the minimum number of digits, and the sign is added after it: -5 with "%.3d"
  // gives "-005".
  if (directive.hasPrecision && digits.size() < directive.precision) digits.insert(0, directive.precision - digits.size(), '0');
  return negative ? "-" + digits : digits;
}

std::string Render(const TLangArg& a, const Directive& directive) {
  if (a.kind() == TLangArg::Kind::Text) {
    // A text where a number was asked for: shown as it is, not converted.
    return std::string(directive.conversion == 's' && directive.hasPrecision ? FirstCodePoints(a.text(), directive.precision) : a.text());
  }
  switch (directive.conversion) {
    case 's':
      // A number under %s takes fmt's default form, so 1.5 gives "1.5".
      if (a.kind() == TLangArg::Kind::Float) return fmt::format("{}", a.as_float());
      return a.kind() == TLangArg::Kind::Signed ? fmt::format("{}", a.as_signed()) : fmt::format("{}", a.as_unsigned());
    case 'f': {
      const double v = a.as_float();
      // Two decimals unless the text says otherwise, as language files assume.
      return fmt::format("{:.{}f}", v, directive.hasPrecision ? directive.precision : 2);
    }
    default:
      return Integer(a, directive);
  }
}

// Zero padding applies only to numbers and goes after a minus sign: -5 with "%05d" gives "-0005".
std::string Pad(std::string text, const Directive& directive, bool numeric) {
  const std::size_t len = CodePoints(text);
  if (len >= directive.width) return text;
  const std::size_t fill = directive.width - len;
  if (directive.left) return text + std::string(fill, ' ');
  if (directive.zero && numeric) {
    const std::size_t at = (!text.empty() && text[0] == '-') ? 1 : 0;
    text.insert(at, fill, '0');
    return text;
  }
  return std::string(fill, ' ') + text;
}

}  // namespace

std::int64_t TLangArg::as_signed() const {
  switch (kind_) {
    case Kind::Signed: return signed_;
    case Kind::Unsigned: return static_cast<std::int64_t>(unsigned_);
    case Kind::Float:
      // NaN and infinities give 0; values beyond about ±9.2e18 saturate instead of overflowing the
      // cast, and the rest truncate toward zero.
      if (!std::isfinite(float_)) return 0;
      if (float_ >= 9.2e18) return std::numeric_limits<std::int64_t>::max();
      if (float_ <= -9.2e18) return std::numeric_limits<std::int64_t>::min();
      return static_cast<std::int64_t>(float_);
    case Kind::Text: break;
  }
  return 0;
}

std::uint64_t TLangArg::as_unsigned() const {
  if (kind_ == Kind::Unsigned) return unsigned_;
  // Negative values wrap around: -1 under %u gives 18446744073709551615.
  return static_cast<std::uint64_t>(as_signed());
}

double TLangArg::as_float() const {
  switch (kind_) {
    case Kind::Float: return float_;
    case Kind::Signed: return static_cast<double>(signed_);
    case Kind::Unsigned: return static_cast<double>(unsigned_);
    case Kind::Text: break;
  }
  return 0;
}

std::string FormatLangText(std::string_view pattern, std::span<const TLangArg> args) {
  std::string out;
  out.reserve(pattern.size());
  std::size_t next = 0;
  std::size_t pos = 0;
  while (pos < pattern.size()) {
    const std::size_t pct = pattern.find('%', pos);
    if (pct == std::string_view::npos) {
      out.append(pattern.substr(pos));
      break;
    }
    out.append(pattern.substr(pos, pct - pos));
    // "%%" gives one '%' and consumes no argument.
    if (pct + 1 < pattern.size() && pattern[pct + 1] == '%') {
      out += '%';
      pos = pct + 2;
      continue;
    }
    Directive directive;
    if (!ParseDirective(pattern, pct, directive) || next >= args.size()) {
      // Only the '%' is copied and no argument is consumed, so "%n" stays "%n" and the next valid
      // specifier still gets the next argument.
      out += '%';  // not ours to fill: the rest is copied as text
      pos = pct + 1;
      continue;
    }
    const TLangArg& a = args[next++];
    // Text arguments are never zero-padded, even under "%05d".
    const bool numeric = directive.conversion != 's' && a.kind() != TLangArg::Kind::Text;
    out += Pad(Render(a, directive), directive, numeric);
    pos = pct + directive.length;
  }
  return out;
}

}  // namespace pelk
