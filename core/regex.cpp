/*
 * Wraps PCRE2 behind the functions declared in core/regex.h. Each call builds a CompiledRegex,
 * which compiles the pattern with UTF and invalid-UTF matching, tries JIT, and attaches a match
 * context with match, depth and heap limits plus a JIT stack. ForEachMatch drives repeated
 * pcre2_match calls across the input and hands each offset vector to a callback. RegexMatches
 * copies groups out of that vector. RegexReplace parses the replacement once into Pieces and
 * splices their expansion between the untouched stretches of input. Compile errors and limits hit
 * mid-search are recorded in the result, never thrown.
 */
#include "core/regex.h"

#include <charconv>
#include <cstdint>

#include <fmt/format.h>
#include <pcre2.h>

namespace pelk {
namespace {

// Generous for real pages (a few hundred KB), small enough that catastrophic
// backtracking gives up within a fraction of a second.
constexpr std::uint32_t kMatchLimit = 5'000'000;
constexpr std::uint32_t kDepthLimit = 250'000;
// The heap limit is counted in KiB, so this allows 128 MiB; the JIT stack starts at 32 KiB and may
// grow to 4 MiB.
constexpr std::uint32_t kHeapLimitKiB = 128 * 1024;
constexpr PCRE2_SIZE kJitStackStart = 32 * 1024;
constexpr PCRE2_SIZE kJitStackMax = 4 * 1024 * 1024;

// These deleters let unique_ptr release each PCRE2 object with its own free function, including on
// early returns from Compile.
struct CodeDeleter {
  void operator()(pcre2_code* p) const noexcept { pcre2_code_free(p); }
};
struct MatchDataDeleter {
  void operator()(pcre2_match_data* p) const noexcept { pcre2_match_data_free(p); }
};
struct MatchContextDeleter {
  void operator()(pcre2_match_context* p) const noexcept { pcre2_match_context_free(p); }
};
struct JitStackDeleter {
  void operator()(pcre2_jit_stack* p) const noexcept { pcre2_jit_stack_free(p); }
};

// When PCRE2 has no message for the code (a negative return), the bare number is shown instead.
std::string ErrorText(int code) {
  PCRE2_UCHAR buf[256];
  if (pcre2_get_error_message(code, buf, sizeof buf) < 0) return fmt::format("error {}", code);
  return std::string(reinterpret_cast<const char*>(buf));
}

bool IsLimitError(int rc) noexcept {
  return rc == PCRE2_ERROR_MATCHLIMIT || rc == PCRE2_ERROR_DEPTHLIMIT || rc == PCRE2_ERROR_HEAPLIMIT ||
         rc == PCRE2_ERROR_JIT_STACKLIMIT || rc == PCRE2_ERROR_NOMEMORY;
}

// One compiled pattern with everything a search needs; lives for one call.
class CompiledRegex {
 public:
  bool Compile(std::string_view pattern, TRegexOptions options, std::string& error) {
    // PCRE2_MATCH_INVALID_UTF lets input with bad UTF-8 be searched instead of rejected; the
    // pattern itself must still be valid UTF-8 or compilation fails.
    std::uint32_t flags = PCRE2_UTF | PCRE2_MATCH_INVALID_UTF;
    if (options & roSingleLine) flags |= PCRE2_DOTALL;
    if (options & roIgnoreCase) flags |= PCRE2_CASELESS;
    if (options & roMultiLine) flags |= PCRE2_MULTILINE;
    int code = 0;
    PCRE2_SIZE offset = 0;
    code_.reset(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), flags, &code, &offset,
                              nullptr));
    if (!code_) {
      error = fmt::format("Invalid regular expression at offset {}: {}", offset, ErrorText(code));
      return false;
    }
    // Without JIT the interpreter still works, only slower.
    pcre2_jit_compile(code_.get(), PCRE2_JIT_COMPLETE);
    // Match data sized from the pattern holds an offset pair for group 0 and for every capture
    // group, which the Ovector indexing elsewhere relies on.
    data_.reset(pcre2_match_data_create_from_pattern(code_.get(), nullptr));
    context_.reset(pcre2_match_context_create(nullptr));
    if (!data_ || !context_) {
      error = "Out of memory for a regular expression";
      return false;
    }
    pcre2_set_match_limit(context_.get(), kMatchLimit);
    pcre2_set_depth_limit(context_.get(), kDepthLimit);
    pcre2_set_heap_limit(context_.get(), kHeapLimitKiB);
    jitStack_.reset(pcre2_jit_stack_create(kJitStackStart, kJitStackMax, nullptr));
    // When the stack cannot be created, JIT matching falls back to PCRE2's default stack.
    if (jitStack_) pcre2_jit_stack_assign(context_.get(), nullptr, jitStack_.get());
    // The capture count excludes group 0, so a pattern with two groups stores 2 here.
    pcre2_pattern_info(code_.get(), PCRE2_INFO_CAPTURECOUNT, &captures_);
    return true;
  }

  std::uint32_t Captures() const noexcept { return captures_; }

  int Match(std::string_view input, std::size_t start, std::uint32_t flags) {
    return pcre2_match(code_.get(), reinterpret_cast<PCRE2_SPTR>(input.data()), input.size(), start, flags,
                       data_.get(), context_.get());
  }
  const PCRE2_SIZE* Ovector() const noexcept { return pcre2_get_ovector_pointer(data_.get()); }

  // Builds a fresh list on each call; all matches of one search share it through the shared_ptr.
  std::shared_ptr<const TRegexGroupNames> Names() const {
    auto names = std::make_shared<TRegexGroupNames>();
    std::uint32_t count = 0, entrySize = 0;
    PCRE2_SPTR table = nullptr;
    pcre2_pattern_info(code_.get(), PCRE2_INFO_NAMECOUNT, &count);
    pcre2_pattern_info(code_.get(), PCRE2_INFO_NAMEENTRYSIZE, &entrySize);
    pcre2_pattern_info(code_.get(), PCRE2_INFO_NAMETABLE, &table);
    // Each entry: the group number in two bytes, high first, then the name and a NUL.
    for (std::uint32_t i = 0; i < count && table; ++i) {
      const PCRE2_SPTR entry = table + static_cast<std::size_t>(i) * entrySize;
      // Example: entry bytes 1 and 2 give group 1*256+2 = 258; entrySize is the fixed stride from
      // one entry to the next.
      const std::size_t number = (static_cast<std::size_t>(entry[0]) << 8) | entry[1];
      names->emplace_back(reinterpret_cast<const char*>(entry + 2), number);
    }
    return names;
  }

 private:
  std::unique_ptr<pcre2_code, CodeDeleter> code_;
  std::unique_ptr<pcre2_match_data, MatchDataDeleter> data_;
  std::unique_ptr<pcre2_match_context, MatchContextDeleter> context_;
  std::unique_ptr<pcre2_jit_stack, JitStackDeleter> jitStack_;
  std::uint32_t captures_ = 0;
};

// Text of group n in the current match, or an empty view when it took no part.
std::string_view GroupText(std::string_view input, const PCRE2_SIZE* ov, std::size_t n) noexcept {
  // Returns empty for an unset group, and also when \K leaves the end before the start or offsets
  // fall outside the input.
  const PCRE2_SIZE b = ov[2 * n], e = ov[2 * n + 1];
  if (b == PCRE2_UNSET || e < b || e > input.size()) return {};
  return input.substr(b, e - b);
}

// Calls `onMatch` with the offset vector of every non-overlapping match.
template <typename OnMatch>
void ForEachMatch(CompiledRegex& re, std::string_view input, TRegexResult& result, OnMatch&& onMatch) {
  std::size_t start = 0;
  std::uint32_t flags = 0;
  // The start may equal input.size(), so an empty match at the very end is still found.
  while (start <= input.size()) {
    const int rc = re.Match(input, start, flags);
    if (rc == PCRE2_ERROR_NOMATCH) return;
    if (rc < 0) {
      result.LimitHit = true;
      result.Error = IsLimitError(rc) ? "Regular expression search stopped at its limit: " + ErrorText(rc)
                                      : ErrorText(rc);
      return;
    }
    const PCRE2_SIZE* ov = re.Ovector();
    onMatch(ov);
    if (ov[1] < start) return;  // only \K tricks get here; never loop on them
    // After an empty match, the next one may not be empty at the same place;
    // PCRE2 then moves on by whole characters by itself.
    flags = ov[0] == ov[1] ? PCRE2_NOTEMPTY_ATSTART : 0;
    start = ov[1];
  }
}

// A replacement template parsed once, applied to every match.
struct Piece {
  // kGroup with group 0 stands for the whole match ($0, $&); kBefore, kAfter and kLastGroup ignore
  // the group field.
  enum Kind { kLiteral, kGroup, kBefore, kAfter, kLastGroup } kind;
  std::string text;
  std::size_t group = 0;
};

// Adjacent literal characters merge into one piece through the literal lambda, so expansion
// appends few strings per match.
std::vector<Piece> ParseReplacement(std::string_view r, std::size_t groups, const TRegexGroupNames& names) {
  std::vector<Piece> pieces;
  const auto literal = [&](std::string_view s) {
    if (pieces.empty() || pieces.back().kind != Piece::kLiteral) pieces.push_back({Piece::kLiteral, {}, 0});
    pieces.back().text += s;
  };
  const auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
  std::size_t i = 0;
  while (i < r.size()) {
    const char c = r[i];
    // A lone trailing '\' or '$' is copied as a literal.
    if ((c != '\\' && c != '$') || i + 1 >= r.size()) {
      literal(r.substr(i, 1));
      ++i;
      continue;
    }
    const char next = r[i + 1];
    if (isDigit(next)) {
      const std::size_t one = static_cast<std::size_t>(next - '0');
      // Two digits win only when that group exists: with 12 groups "$12" is group 12, with 5
      // groups it is group 1 followed by a literal 2.
      if (i + 2 < r.size() && isDigit(r[i + 2]) && one * 10 + static_cast<std::size_t>(r[i + 2] - '0') <= groups) {
        pieces.push_back({Piece::kGroup, {}, one * 10 + static_cast<std::size_t>(r[i + 2] - '0')});
        i += 3;
        continue;
      }
      // $0 always qualifies; a digit naming no group falls through to the literal copy of the
      // introducer.
      if (one <= groups) {
        pieces.push_back({Piece::kGroup, {}, one});
        i += 2;
        continue;
      }
    } else if (next == '{') {
      const std::size_t close = r.find('}', i + 2);
      if (close != std::string_view::npos) {
        const std::string_view ref = r.substr(i + 2, close - i - 2);
        std::size_t number = 0;
        const auto [end, ec] = std::from_chars(ref.data(), ref.data() + ref.size(), number);
        // Empty text, text that is not a whole number, or a number above the capture count is then
        // tried as a group name.
        bool found = !ref.empty() && ec == std::errc() && end == ref.data() + ref.size() && number <= groups;
        if (!found) {
          for (const auto& [name, n] : names)
            if (name == ref) {
              number = n;
              found = true;
              break;
            }
        }
        if (found) {
          pieces.push_back({Piece::kGroup, {}, number});
          i = close + 1;
          continue;
        }
      }
    } else if (next == '&' || next == '`' || next == '\'' || next == '+') {
      const Piece::Kind kind = next == '&'   ? Piece::kGroup
                               : next == '`' ? Piece::kBefore
                               : next == '\'' ? Piece::kAfter
                                              : Piece::kLastGroup;
      pieces.push_back({kind, {}, 0});
      i += 2;
      continue;
    }
    // Only the introducer is copied here; the following character is handled on the next pass, so
    // "$x" stays "$x" and "${nope}" stays as written.
    literal(r.substr(i, 1));
    ++i;
  }
  return pieces;
}

void AppendExpansion(std::string& out, const std::vector<Piece>& pieces, std::string_view input, const PCRE2_SIZE* ov,
                     std::size_t groups) {
  for (const Piece& p : pieces) {
    switch (p.kind) {
      case Piece::kLiteral:
        out += p.text;
        break;
      case Piece::kGroup:
        out += GroupText(input, ov, p.group);
        break;
      case Piece::kBefore:
        // The offsets are clamped to the input so substr never receives a start past its end.
        out += input.substr(0, std::min<std::size_t>(ov[0], input.size()));
        break;
      case Piece::kAfter:
        out += input.substr(std::min<std::size_t>(ov[1], input.size()));
        break;
      // Scans from the highest group down and uses the first one that took part; nothing is
      // appended when none did.
      case Piece::kLastGroup:
        for (std::size_t n = groups; n > 0; --n)
          if (ov[2 * n] != PCRE2_UNSET) {
            out += GroupText(input, ov, n);
            break;
          }
        break;
    }
  }
}

}  // namespace

const TRegexGroup* TRegexMatch::Group(std::size_t number) const {
  return number < Groups.size() ? &Groups[number] : nullptr;
}

const TRegexGroup* TRegexMatch::Group(std::string_view name) const {
  if (!Names) return nullptr;
  // When names repeat, the first entry in the table wins.
  for (const auto& [n, number] : *Names)
    if (n == name) return Group(number);
  return nullptr;
}

TRegexMatches RegexMatches(std::string_view input, std::string_view pattern, TRegexOptions options) {
  TRegexMatches result;
  CompiledRegex re;
  if (!re.Compile(pattern, options, result.Error)) {
    result.Ok = false;
    return result;
  }
  const auto names = re.Names();
  const std::size_t groups = re.Captures();
  ForEachMatch(re, input, result, [&](const PCRE2_SIZE* ov) {
    TRegexMatch m;
    m.Names = names;
    // Every match holds groups + 1 entries, so Group(n) is non-null for each n up to the capture
    // count, even when group n did not take part.
    m.Groups.resize(groups + 1);
    for (std::size_t n = 0; n <= groups; ++n) {
      TRegexGroup& g = m.Groups[n];
      g.Matched = ov[2 * n] != PCRE2_UNSET;
      if (!g.Matched) continue;
      g.Offset = ov[2 * n];
      // Value is copied out, so the matches stay valid after the input is gone.
      g.Value = std::string(GroupText(input, ov, n));
    }
    result.Matches.push_back(std::move(m));
  });
  return result;
}

bool RegexIsMatch(std::string_view input, std::string_view pattern, TRegexOptions options, TError* error) {
  CompiledRegex re;
  std::string message;
  if (!re.Compile(pattern, options, message)) {
    SetError(error, 0, std::move(message));
    return false;
  }
  // Only a positive return is a match; NOMATCH, limit errors and other failures are all negative
  // and give false.
  return re.Match(input, 0, 0) > 0;
}

TRegexReplaced RegexReplace(std::string_view input, std::string_view pattern, std::string_view replacement,
                            TRegexOptions options) {
  TRegexReplaced result;
  CompiledRegex re;
  if (!re.Compile(pattern, options, result.Error)) {
    result.Ok = false;
    // The text is left unchanged when compilation fails.
    result.Text = std::string(input);
    return result;
  }
  const std::size_t groups = re.Captures();
  const std::vector<Piece> pieces = ParseReplacement(replacement, groups, *re.Names());
  std::size_t copied = 0;
  result.Text.reserve(input.size());
  ForEachMatch(re, input, result, [&](const PCRE2_SIZE* ov) {
    // Skips a match starting before text already copied or beyond the input (possible with \K), so
    // no input byte is emitted twice.
    if (ov[0] < copied || ov[0] > input.size()) return;
    result.Text.append(input, copied, ov[0] - copied);
    AppendExpansion(result.Text, pieces, input, ov, groups);
    // max keeps copied from moving backwards when a match ends before it starts.
    copied = std::max<std::size_t>(ov[1], ov[0]);
  });
  // When a limit stopped the search, everything after the last handled match is kept unchanged.
  result.Text.append(input.substr(std::min(copied, input.size())));
  return result;
}

}  // namespace pelk
