#include "core/text_utils.h"

#include <algorithm>
#include <array>
#include <cstring>

#include <fmt/format.h>
#include <openssl/evp.h>

#include "core/ascii.h"
#include "core/codepage.h"

namespace pelk {
namespace {

constexpr char kHexUpper[] = "0123456789ABCDEF";

int HexDigitValue(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Splits a pattern around its placeholder (found without regard to case).
bool SplitPattern(std::string_view pattern, std::string_view& before, std::string_view& after) noexcept {
  const std::size_t p = FindFolded(pattern, kParamPlaceholder);
  if (p == std::string_view::npos) return false;
  before = pattern.substr(0, p);
  after = pattern.substr(p + kParamPlaceholder.size());
  return true;
}

// The text from `start` on, cut before the first following After when there is one.
std::string_view ValueFrom(std::string_view text, std::size_t start, std::string_view after) noexcept {
  std::string_view rest = text.substr(start);
  if (!after.empty()) {
    const std::size_t a = FindFolded(rest, after);
    if (a != std::string_view::npos) rest = rest.substr(0, a);
  }
  return rest;
}

// Invalid UTF-8 bytes get code points of their own above Unicode, so they
// compare equal only to the same stray byte.
std::vector<char32_t> CodePoints(std::string_view s) {
  std::vector<char32_t> out;
  std::size_t pos = 0;
  while (pos < s.size()) {
    char32_t cp;
    if (!DecodeUtf8(s, pos, cp)) cp = 0x110000 + static_cast<unsigned char>(s[pos++]);
    out.push_back(cp);
  }
  return out;
}

// "~n~" for every byte value, built once (thread-safe static initialisation).
struct ByteToken {
  char text[5];
  unsigned char size;
};
const std::array<ByteToken, 256>& ByteTokens() {
  static const std::array<ByteToken, 256> table = [] {
    std::array<ByteToken, 256> t{};
    for (int b = 0; b < 256; ++b) {
      const std::string s = fmt::format("~{}~", b);
      std::memcpy(t[static_cast<std::size_t>(b)].text, s.data(), s.size());
      t[static_cast<std::size_t>(b)].size = static_cast<unsigned char>(s.size());
    }
    return t;
  }();
  return table;
}

// UTF-8 form of each 8-bit character.
const std::array<std::string, 256>& Cp1252Utf8() {
  static const std::array<std::string, 256> table = [] {
    std::array<std::string, 256> t;
    for (std::size_t b = 0; b < t.size(); ++b) AppendUtf8(t[b], Cp1252ToCodePoint(static_cast<unsigned char>(b)));
    return t;
  }();
  return table;
}

void AppendByteText(std::string& out, std::string_view bytes) {
  const auto& tokens = ByteTokens();
  // Sized exactly first: pages are large, and guessing five characters per
  // byte would touch a quarter more memory than most pages need.
  std::size_t size = 0;
  for (char c : bytes) size += tokens[static_cast<unsigned char>(c)].size;
  // Every token is copied as a fixed five bytes (a constant-size copy is one
  // store) and the next one overwrites the spare tail; hence the slack.
  const std::size_t start = out.size();
  out.resize(start + size + sizeof(ByteToken::text));
  char* w = out.data() + start;
  for (char c : bytes) {
    const ByteToken& t = tokens[static_cast<unsigned char>(c)];
    std::memcpy(w, t.text, sizeof t.text);
    w += t.size;
  }
  out.resize(start + size);
}

// Reads a byte-text token at `pos` (which holds '~'); on success returns the byte
// and sets `end` past the closing '~'.
int ReadByteToken(std::string_view s, std::size_t pos, std::size_t& end) noexcept {
  std::size_t i = pos + 1;
  int value = 0, digits = 0;
  while (i < s.size() && digits < 4 && s[i] >= '0' && s[i] <= '9') {
    value = value * 10 + (s[i] - '0');
    ++digits, ++i;
  }
  if (digits == 0 || digits > 3 || i >= s.size() || s[i] != '~') return -1;
  if (digits > 1 && s[pos + 1] == '0') return -1;  // leading zeros are not a token
  if (value > 255) return -1;
  end = i + 1;
  return value;
}

// The HTML 4 entities we decode: the four markup ones, then Latin-1 from 160 to 255.
struct Entity {
  std::string_view name;
  char32_t cp;
};
constexpr std::string_view kLatin1Names[] = {
    "nbsp",   "iexcl",  "cent",   "pound",  "curren", "yen",    "brvbar", "sect",   "uml",    "copy",
    "ordf",   "laquo",  "not",    "shy",    "reg",    "macr",   "deg",    "plusmn", "sup2",   "sup3",
    "acute",  "micro",  "para",   "middot", "cedil",  "sup1",   "ordm",   "raquo",  "frac14", "frac12",
    "frac34", "iquest", "Agrave", "Aacute", "Acirc",  "Atilde", "Auml",   "Aring",  "AElig",  "Ccedil",
    "Egrave", "Eacute", "Ecirc",  "Euml",   "Igrave", "Iacute", "Icirc",  "Iuml",   "ETH",    "Ntilde",
    "Ograve", "Oacute", "Ocirc",  "Otilde", "Ouml",   "times",  "Oslash", "Ugrave", "Uacute", "Ucirc",
    "Uuml",   "Yacute", "THORN",  "szlig",  "agrave", "aacute", "acirc",  "atilde", "auml",   "aring",
    "aelig",  "ccedil", "egrave", "eacute", "ecirc",  "euml",   "igrave", "iacute", "icirc",  "iuml",
    "eth",    "ntilde", "ograve", "oacute", "ocirc",  "otilde", "ouml",   "divide", "oslash", "ugrave",
    "uacute", "ucirc",  "uuml",   "yacute", "thorn",  "yuml"};
static_assert(std::size(kLatin1Names) == 96);
constexpr std::size_t kLongestEntityName = 6;

// Code point of a named entity, or -1. nbsp and shy are replaced by visible
// stand-ins because titles are built from this text.
long EntityCodePoint(std::string_view name) noexcept {
  constexpr Entity kMarkup[] = {{"quot", '"'}, {"amp", '&'}, {"lt", '<'}, {"gt", '>'}};
  for (const auto& e : kMarkup)
    if (e.name == name) return static_cast<long>(e.cp);
  for (std::size_t i = 0; i < std::size(kLatin1Names); ++i) {
    if (kLatin1Names[i] != name) continue;
    if (name == "nbsp") return ' ';
    if (name == "shy") return '*';
    return static_cast<long>(160 + i);
  }
  return -1;
}

std::string StripTags(std::string_view html) {
  std::string out;
  out.reserve(html.size());
  bool copying = true;
  for (char c : html) {
    if (copying) {
      if (c == '<')
        copying = false;
      else
        out += c;
    } else if (c == '>') {
      copying = true;
    }
  }
  return out;
}

// Copies `text`, letting `token` decode what starts at each `marker`: it appends
// the decoded form and returns the position after the token, or 0 when there is
// none (the marker is then copied). Decoded output is never scanned again.
template <typename Token>
std::string DecodeTokens(std::string_view text, char marker, Token&& token) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t at = text.find(marker, i);
    if (at == std::string_view::npos) break;
    out.append(text, i, at - i);
    const std::size_t end = token(text, at, out);
    if (end != 0) {
      i = end;
    } else {
      out += marker;
      i = at + 1;
    }
  }
  if (i < text.size()) out.append(text.substr(i));
  return out;
}

std::string DecodeEntities(std::string_view text) {
  return DecodeTokens(text, '&', [](std::string_view t, std::size_t amp, std::string& out) -> std::size_t {
    // Look for the ';' only as far as the longest name reaches, so a page full
    // of bare '&' stays linear.
    const std::size_t semi = t.substr(amp + 1, kLongestEntityName + 1).find(';');
    if (semi == std::string_view::npos) return 0;
    const long cp = EntityCodePoint(t.substr(amp + 1, semi));
    if (cp < 0) return 0;
    AppendUtf8(out, static_cast<char32_t>(cp));
    return amp + semi + 2;
  });
}

// Length of the character at `pos`: one byte in 8-bit text; in UTF-8 text one
// sequence, or one stray byte.
std::size_t CharLength(std::string_view s, std::size_t pos, bool utf8) noexcept {
  if (!utf8) return 1;
  std::size_t end = pos;
  char32_t cp;
  return DecodeUtf8(s, end, cp) ? end - pos : 1;
}

// The one decoder behind both forms. In UTF-8 text an escape gives the 8-bit
// character of its byte and every other character is kept as it is, which is
// what a round trip through the 8-bit code page gives, except that characters
// outside the code page survive instead of turning into '?'.
std::string UrlDecodeImpl(std::string_view in, bool utf8) {
  in = in.substr(0, in.find('\0'));
  std::string out;
  out.reserve(in.size());
  std::size_t position = 0;  // 1-based position of the current character, for messages
  const auto at = [&] { return static_cast<int>(std::min<std::size_t>(position, INT32_MAX)); };
  const auto cutOff = [&] {
    return EUrlDecodeError(fmt::format("Error decoding URL style (%XX) encoded string at position {}", at()), at());
  };
  for (std::size_t i = 0; i < in.size();) {
    ++position;
    const char c = in[i];
    if (c == '+') {
      out += ' ';
      ++i;
    } else if (c != '%') {
      const std::size_t n = CharLength(in, i, utf8);
      out.append(in, i, n);
      i += n;
    } else if (i + 1 < in.size() && in[i + 1] == '%') {
      out += '%';
      i += 2;
      ++position;
    } else {
      const std::size_t first = i + 1;
      if (first >= in.size()) throw cutOff();
      const std::size_t second = first + CharLength(in, first, utf8);
      if (second >= in.size()) throw cutOff();
      const std::size_t end = second + CharLength(in, second, utf8);
      const int hi = second - first == 1 ? HexDigitValue(in[first]) : -1;
      const int lo = end - second == 1 ? HexDigitValue(in[second]) : -1;
      if (hi < 0 || lo < 0) {
        const std::string_view pair = in.substr(first, end - first);
        throw EUrlDecodeError(fmt::format("Invalid URL encoded character ({}) at position {}",
                                          utf8 ? std::string(pair) : Cp1252ToUtf8(pair), at()),
                              at());
      }
      const auto byte = static_cast<unsigned char>(hi * 16 + lo);
      if (byte == 0) break;  // the value ends here, as a written zero byte would end it
      if (utf8)
        out += Cp1252Utf8()[byte];
      else
        out += static_cast<char>(byte);
      i = end;
      position += 2;
    }
  }
  return out;
}

}  // namespace

std::size_t FindFolded(std::string_view hay, std::string_view needle, std::size_t from) noexcept {
  constexpr auto npos = std::string_view::npos;
  const std::size_t m = needle.size(), n = hay.size();
  if (from > n) return npos;
  if (m == 0) return from;
  if (m > n - from) return npos;
  const auto lower = [](char c) { return static_cast<unsigned char>(AsciiLower(c)); };
  if (m == 1) {
    const unsigned char want = lower(needle[0]);
    for (std::size_t i = from; i < n; ++i)
      if (lower(hay[i]) == want) return i;
    return npos;
  }
  // Horspool: the byte under the needle's last position says how far to jump.
  std::array<std::size_t, 256> skip;
  skip.fill(m);
  for (std::size_t i = 0; i + 1 < m; ++i) {
    skip[static_cast<unsigned char>(AsciiLower(needle[i]))] = m - 1 - i;
    skip[static_cast<unsigned char>(AsciiUpper(needle[i]))] = m - 1 - i;
  }
  for (std::size_t pos = from; pos <= n - m; pos += skip[static_cast<unsigned char>(hay[pos + m - 1])]) {
    std::size_t k = m;
    while (k > 0 && lower(hay[pos + k - 1]) == lower(needle[k - 1])) --k;
    if (k == 0) return pos;
  }
  return npos;
}

bool ParseFromString(std::string_view pattern, std::string_view text, std::string& value) {
  if (pattern == kParamPlaceholder) {
    value.assign(text);
    return true;
  }
  std::string_view before, after;
  if (!SplitPattern(pattern, before, after)) return false;
  std::size_t start = 0;
  if (!before.empty()) {
    const std::size_t b = FindFolded(text, before);
    if (b == std::string_view::npos) return false;
    start = b + before.size();
  }
  if (!after.empty() && FindFolded(text.substr(start), after) == std::string_view::npos) {
    // After only has to occur somewhere in the text; an occurrence that starts
    // before the value lets the value run to the end.
    const std::size_t limit = std::min(text.size(), start + after.size() - 1);
    if (FindFolded(text.substr(0, limit), after) == std::string_view::npos) return false;
  }
  value.assign(ValueFrom(text, start, after));
  return true;
}

bool ParseFromStrings(std::string_view pattern, const std::vector<std::string>& lines, std::string& value) {
  std::string_view before, after;
  if (!SplitPattern(pattern, before, after) || before.empty()) return false;
  for (const std::string& line : lines) {
    const std::size_t b = FindFolded(line, before);
    if (b == std::string_view::npos) continue;
    if (!after.empty() && FindFolded(line, after) == std::string_view::npos) continue;
    value.assign(ValueFrom(line, b + before.size(), after));
    return true;
  }
  return false;
}

bool ValidateStringForInvalidChars(std::string_view str, std::string_view invalidChars) {
  const std::vector<char32_t> invalid = CodePoints(invalidChars);
  if (invalid.empty()) return true;
  for (char32_t cp : CodePoints(str))
    if (std::find(invalid.begin(), invalid.end(), cp) != invalid.end()) return false;
  return true;
}

std::string SecondsToTimeStr(std::int32_t seconds) {
  const std::int64_t s = seconds;
  const std::int64_t mag = s < 0 ? -s : s;
  return fmt::format("{}{}:{:02}", s < 0 ? "-" : "", mag / 60, mag % 60);
}

std::string MillisecondsToTimeStr(std::int64_t milliseconds) {
  // Magnitude in unsigned arithmetic so that INT64_MIN has one.
  const std::uint64_t mag = milliseconds < 0 ? 0 - static_cast<std::uint64_t>(milliseconds)
                                              : static_cast<std::uint64_t>(milliseconds);
  const std::uint64_t total = mag / 1000;
  return fmt::format("{}{:02}:{:02}:{:02}", milliseconds <= -1000 ? "-" : "", total / 3600, total / 60 % 60,
                     total % 60);
}

TStringArray Split(std::string_view delimiter, std::string_view s) {
  TStringArray out;
  if (!delimiter.empty()) {
    for (std::size_t p = s.find(delimiter); p != std::string_view::npos; p = s.find(delimiter)) {
      out.emplace_back(s.substr(0, p));
      s.remove_prefix(p + delimiter.size());
    }
  }
  out.emplace_back(s);
  return out;
}

bool IsNumeric(char32_t c) noexcept { return c >= U'0' && c <= U'9'; }

bool IsAlphaBettic(char32_t c) noexcept { return (c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z'); }

std::string MD5(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_md5(), nullptr) != 1) return {};
  std::string out;
  out.reserve(size * 2);
  for (unsigned int i = 0; i < size; ++i) {
    out += kHexUpper[digest[i] >> 4];
    out += kHexUpper[digest[i] & 0x0F];
  }
  return out;
}

std::string urldecodeAnsi(std::string_view bytes) { return UrlDecodeImpl(bytes, false); }

std::string urldecode(std::string_view text) { return UrlDecodeImpl(text, true); }

std::string URLEncode(std::string_view text) {
  std::string out;
  out.reserve(text.size() * 3);
  for (char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '-' || b == '_' ||
        b == '.' || b == '~') {
      out += c;
    } else {
      out += '%';
      out += kHexUpper[b >> 4];
      out += kHexUpper[b & 0x0F];
    }
  }
  return out;
}

std::int32_t HexToInt(std::string_view hex) noexcept {
  if (hex.empty()) return 0;
  std::uint64_t acc = 0;
  for (char c : hex) {
    const int d = HexDigitValue(c);
    if (d < 0) return 0;
    acc = acc * 16 + static_cast<std::uint64_t>(d);
    if (acc > 0xFFFFFFFFu) return 0;
  }
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(acc));
}

std::int32_t BinToInt(std::string_view bits) noexcept {
  std::uint32_t acc = 0;
  const std::size_t n = bits.size();
  // Powers of two from 2^32 up wrap to zero in 32 bits.
  for (std::size_t k = 0; k < n && k < 32; ++k)
    if (bits[n - 1 - k] == '1') acc |= std::uint32_t{1} << k;
  return static_cast<std::int32_t>(acc);
}

std::string IntToHex(std::int32_t value, int digits) {
  std::uint32_t u = static_cast<std::uint32_t>(value);
  char buf[8];
  int len = 0;
  do {
    buf[7 - len++] = kHexUpper[u & 0x0F];
    u >>= 4;
  } while (u != 0);
  const int width = std::clamp(digits, 0, kMaxFormatDigits);
  std::string out(static_cast<std::size_t>(std::max(0, width - len)), '0');
  out.append(buf + 8 - len, static_cast<std::size_t>(len));
  return out;
}

std::string IntToBin(std::int32_t value, int digits) {
  const int width = std::clamp(digits, 0, kMaxFormatDigits);
  std::string out(static_cast<std::size_t>(width), '0');
  if (value < 0) return out;
  const auto u = static_cast<std::uint32_t>(value);
  for (int i = 0; i < width && i < 32; ++i)
    if ((u >> i) & 1u) out[static_cast<std::size_t>(width - 1 - i)] = '1';
  return out;
}

std::string ByteStreamToByteText(std::string_view bytes) {
  std::string out;
  AppendByteText(out, bytes);
  return out;
}

std::string SpecialCharactersReplace(std::string_view text) {
  const auto& chars = Cp1252Utf8();
  return DecodeTokens(text, '~', [&](std::string_view t, std::size_t tilde, std::string& out) -> std::size_t {
    std::size_t end = 0;
    const int byte = ReadByteToken(t, tilde, end);
    if (byte < 0) return 0;
    out += chars[static_cast<std::size_t>(byte)];
    return end;
  });
}

std::string EncodeByteTextPattern(std::string_view pattern) {
  const std::string bytes = Utf8ToCp1252(pattern);
  const std::size_t p = bytes.find(kParamPlaceholder);
  std::string out;
  if (p == std::string::npos) {
    AppendByteText(out, bytes);
    return out;
  }
  AppendByteText(out, std::string_view(bytes).substr(0, p));
  out += kParamPlaceholder;
  AppendByteText(out, std::string_view(bytes).substr(p + kParamPlaceholder.size()));
  return out;
}

std::string HTMLToPlainText(std::string_view html) { return DecodeEntities(StripTags(html)); }

std::string TextBefore(std::string_view s, std::string_view sub) {
  const std::size_t p = sub.empty() ? std::string_view::npos : s.find(sub);
  return std::string(p == std::string_view::npos ? s : s.substr(0, p));
}

std::string TextAfter(std::string_view s, std::string_view sub) {
  const std::size_t p = sub.empty() ? std::string_view::npos : s.find(sub);
  return std::string(p == std::string_view::npos ? s : s.substr(p + sub.size()));
}

bool ParseQueryString(std::string_view query, std::vector<std::string>& lines) {
  if (query.empty())
    lines.clear();
  else
    lines = Split("&", query);
  return true;
}

bool StartsWithAny(std::string_view text, const std::vector<std::string>& prefixes) {
  return std::any_of(prefixes.begin(), prefixes.end(), [&](const std::string& p) { return StartsWithNoCase(text, p); });
}

}  // namespace pelk
