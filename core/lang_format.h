#pragma once
// Fills language texts that are format strings. Texts come from language files
// that anyone can edit, so the pattern is never handed to printf: a specifier
// this formatter does not know ("%n", "%p"), or one beyond the arguments given,
// stays in the result as written, and an argument of another kind than its
// specifier asks for is shown in its natural form.
//
// Specifiers: "%%", and '%' [flags '-' '0'] [width] ['.' precision] followed by
// s, d, i, u, x, X or f. Width and precision above 4096 are not specifiers.
// Numbers never depend on the process locale. Stateless; any thread.
#include <concepts>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace pelk {

class TLangArg {
 public:
  enum class Kind { Text, Signed, Unsigned, Float };

  TLangArg(std::string_view text) : kind_(Kind::Text), text_(text) {}
  TLangArg(const std::string& text) : kind_(Kind::Text), text_(text) {}
  TLangArg(const char* text) : kind_(Kind::Text), text_(text) {}
  template <std::signed_integral T>
  TLangArg(T v) : kind_(Kind::Signed), signed_(v) {}
  template <std::unsigned_integral T>
  TLangArg(T v) : kind_(Kind::Unsigned), unsigned_(v) {}
  template <std::floating_point T>
  TLangArg(T v) : kind_(Kind::Float), float_(static_cast<double>(v)) {}

  Kind kind() const { return kind_; }
  std::string_view text() const { return text_; }
  std::int64_t as_signed() const;
  std::uint64_t as_unsigned() const;
  double as_float() const;

 private:
  Kind kind_;
  std::string_view text_;
  std::int64_t signed_ = 0;
  std::uint64_t unsigned_ = 0;
  double float_ = 0;
};

std::string FormatLangText(std::string_view pattern, std::span<const TLangArg> args);

// The arguments must outlive the call (texts are taken by reference).
template <typename... Args>
std::string LangFormat(std::string_view pattern, const Args&... args) {
  if constexpr (sizeof...(Args) == 0) {
    return FormatLangText(pattern, {});
  } else {
    const TLangArg list[] = {TLangArg(args)...};
    return FormatLangText(pattern, list);
  }
}

}  // namespace pelk
