// The script's tokens: identifiers folded once, numbers, strings with their
// '#' character codes, symbols; comments and blanks skipped.
#include <charconv>
#include <cmath>
#include <unordered_set>

#include <fmt/format.h>

#include "core/ascii.h"
#include "services/script/internal/compiler.h"

namespace pelk::script {
namespace {

// Only ASCII letters and '_' may start an identifier; the loop that scans identifiers also accepts
// digits after the first character.
bool IsIdentStart(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHex(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// All entries are lower case because IsKeyword is only ever given the folded text.
constexpr std::string_view kKeywords[] = {
    "and", "array", "as", "begin", "case", "class", "const", "constructor", "destructor", "div", "do", "downto",
    "else", "end", "except", "finally", "for", "forward", "function", "goto", "if", "in", "inherited",
    "interface", "is", "label", "mod", "nil", "not", "of", "or", "out", "packed", "procedure", "program",
    "property", "raise", "record", "repeat", "set", "shl", "shr", "then", "to", "try", "type", "until", "uses",
    "var", "while", "with", "xor", "unit", "implementation", "initialization", "finalization", "private",
    "protected", "public", "published",
};

// `s` is lower case.
bool IsKeyword(std::string_view s) {
  // The set is built on the first call and then reused; its views point into the constexpr array,
  // so they stay valid.
  static const std::unordered_set<std::string_view> kSet(std::begin(kKeywords), std::end(kKeywords));
  return kSet.count(s) != 0;
}

// Holds a view of the source, so the source text must outlive Run; p_ is the read cursor, and
// line_ with lineStart_ give every token its position.
class Lexer {
 public:
  explicit Lexer(std::string_view src) : s_(src) {}

  std::vector<Token> Run() {
    std::vector<Token> out;
    out.reserve(s_.size() / 4);
    for (;;) {
      SkipBlanks();
      Token t;
      // The position is taken after blanks and comments are skipped, so it marks the token's first
      // character.
      t.line = line_;
      t.column = Column();
      // At the end of input, a token with its default kind is appended at the final position as
      // the end marker.
      if (p_ >= s_.size()) {
        out.push_back(t);
        return out;
      }
      char c = s_[p_];
      if (IsIdentStart(c)) {
        std::size_t b = p_;
        while (p_ < s_.size() && (IsIdentStart(s_[p_]) || IsDigit(s_[p_]))) ++p_;
        t.kind = TokenKind::Ident;
        t.text = std::string(s_.substr(b, p_ - b));
        t.lower = AsciiToLower(t.text);
        t.keyword = IsKeyword(t.lower);
      } else if (IsDigit(c) || (c == '$' && p_ + 1 < s_.size() && IsHex(s_[p_ + 1]))) {
        Number(t);
      } else if (c == '\'' || c == '#') {
        String(t);
      } else {
        t.kind = TokenKind::Sym;
        // Two-character symbols are tried first, so ":=" stays one token rather than ':' followed
        // by '='.
        static constexpr std::string_view kTwo[] = {":=", "..", "<=", ">=", "<>"};
        for (auto two : kTwo) {
          if (s_.substr(p_, 2) == two) t.text = std::string(two);
        }
        if (t.text.empty()) {
          if (std::string_view("+-*/=<>()[],;:.^@").find(c) == std::string_view::npos)
            Fail(fmt::format("Invalid character '{}'", c < 32 || static_cast<unsigned char>(c) > 126 ? '?' : c));
          t.text = std::string(1, c);
        }
        p_ += t.text.size();
      }
      // The limit is checked before the push, and the end marker skips this check, so the result
      // can hold kMaxTokens plus one.
      if (out.size() >= kMaxTokens) Fail("Script too large: too many tokens", t);
      out.push_back(std::move(t));
    }
  }

 private:
  [[noreturn]] void Fail(std::string text) { throw CompileFailure{std::move(text), line_, Column()}; }
  [[noreturn]] void Fail(std::string text, const Token& at) { throw CompileFailure{std::move(text), at.line, at.column}; }
  int Column() const { return static_cast<int>(p_ - lineStart_) + 1; }
  void NewLine() {
    ++line_;
    // Callers invoke this while p_ still sits on the '\n', so p_ + 1 is the first byte of the next
    // line.
    lineStart_ = p_ + 1;
  }

  void SkipBlanks() {
    while (p_ < s_.size()) {
      char c = s_[p_];
      if (c == '\n') {
        NewLine();
        ++p_;
      } else if (static_cast<unsigned char>(c) <= ' ') {
        ++p_;
      } else if (c == '/' && p_ + 1 < s_.size() && s_[p_ + 1] == '/') {
        while (p_ < s_.size() && s_[p_] != '\n') ++p_;
      } else if (c == '{') {
        Until("}", 1);
      } else if (c == '(' && p_ + 1 < s_.size() && s_[p_ + 1] == '*') {
        Until("*)", 2);
      } else {
        return;
      }
    }
  }

  void Until(std::string_view close, std::size_t open) {
    // The start position is saved so that an unterminated comment is reported where it opened.
    int line = line_, col = Column();
    // The opener is stepped over first; otherwise "(*)" would be read as both opening and closing.
    // Comments do not nest, so the first closer ends one.
    p_ += open;
    while (p_ < s_.size() && s_.substr(p_, close.size()) != close) {
      if (s_[p_] == '\n') NewLine();
      ++p_;
    }
    if (p_ >= s_.size()) throw CompileFailure{"Unterminated comment", line, col};
    p_ += close.size();
  }

  void Number(Token& t) {
    std::size_t b = p_;
    if (s_[p_] == '$') {
      ++p_;
      while (p_ < s_.size() && IsHex(s_[p_])) ++p_;
      std::uint64_t u = 0;
      auto [q, ec] = std::from_chars(s_.data() + b + 1, s_.data() + p_, u, 16);
      if (ec != std::errc()) Fail("Integer constant too large", t);
      t.kind = TokenKind::Int;
      // A hex value above INT64_MAX becomes negative; for example, $FFFFFFFFFFFFFFFF gives -1.
      // More than 16 significant hex digits fails above.
      t.ival = static_cast<std::int64_t>(u);
      return;
    }
    while (p_ < s_.size() && IsDigit(s_[p_])) ++p_;
    bool real = false;
    // A '.' starts a fraction only when a digit follows, so "1..5" gives Int 1 and then the ".."
    // symbol.
    if (p_ + 1 < s_.size() && s_[p_] == '.' && IsDigit(s_[p_ + 1])) {
      real = true;
      ++p_;
      while (p_ < s_.size() && IsDigit(s_[p_])) ++p_;
    }
    if (p_ < s_.size() && (s_[p_] == 'e' || s_[p_] == 'E')) {
      std::size_t q = p_ + 1;
      if (q < s_.size() && (s_[q] == '+' || s_[q] == '-')) ++q;
      // The exponent is taken only when digits follow. "1e5" is a real, while "2e" gives Int 2 and
      // then the identifier "e".
      if (q < s_.size() && IsDigit(s_[q])) {
        real = true;
        p_ = q;
        while (p_ < s_.size() && IsDigit(s_[p_])) ++p_;
      }
    }
    std::string_view text = s_.substr(b, p_ - b);
    if (real) {
      t.kind = TokenKind::Real;
      auto [q, ec] = std::from_chars(text.data(), text.data() + text.size(), t.rval);
      // Overflow such as "1e400" makes from_chars report out of range, which fails here.
      if (ec != std::errc() || !std::isfinite(t.rval)) Fail("Real constant out of range", t);
      return;
    }
    std::uint64_t u = 0;
    auto [q, ec] = std::from_chars(text.data(), text.data() + text.size(), u);
    // Decimal integers are limited to INT64_MAX, so 9223372036854775808 fails.
    if (ec != std::errc() || u > static_cast<std::uint64_t>(INT64_MAX)) Fail("Integer constant too large", t);
    t.kind = TokenKind::Int;
    t.ival = static_cast<std::int64_t>(u);
  }

  // Adjacent quoted parts and '#' codes join into one string with no blanks between them; for
  // example, 'ab'#13#10'c' gives five characters and four parts.
  void String(Token& t) {
    t.kind = TokenKind::Str;
    int parts = 0;
    while (p_ < s_.size() && (s_[p_] == '\'' || s_[p_] == '#')) {
      ++parts;
      if (s_[p_] == '#') {
        ++p_;
        std::size_t b = p_;
        int base = 10;
        if (p_ < s_.size() && s_[p_] == '$') {
          base = 16;
          b = ++p_;
          while (p_ < s_.size() && IsHex(s_[p_])) ++p_;
        } else {
          while (p_ < s_.size() && IsDigit(s_[p_])) ++p_;
        }
        unsigned v = 0;
        auto [q, ec] = std::from_chars(s_.data() + b, s_.data() + p_, v, base);
        // b == p_ catches a '#' or "#$" with no digits. Codes above 255, such as #256, are
        // rejected.
        if (b == p_ || ec != std::errc() || v > 255) Fail("Invalid character code");
        t.text.push_back(static_cast<char>(v));
        continue;
      }
      ++p_;
      for (;;) {
        // A quoted part may not span a line break.
        if (p_ >= s_.size() || s_[p_] == '\n') Fail("Unterminated string", t);
        if (s_[p_] == '\'') {
          // A doubled quote stands for one quote, so 'it''s' yields it's.
          if (p_ + 1 < s_.size() && s_[p_ + 1] == '\'') {
            t.text.push_back('\'');
            p_ += 2;
            continue;
          }
          ++p_;
          break;
        }
        t.text.push_back(s_[p_++]);
      }
    }
    // ival stores the part count for the Str token.
    t.ival = parts;
  }

  std::string_view s_;
  std::size_t p_ = 0;
  std::size_t lineStart_ = 0;
  int line_ = 1;
};

}  // namespace

// Errors propagate as CompileFailure, carrying the line and column.
std::vector<Token> Lex(std::string_view src) { return Lexer(src).Run(); }

}  // namespace pelk::script
