#pragma once
// Perl-compatible regular expressions over UTF-8 text. Pages arrive with any
// bytes, so invalid UTF-8 in the input never fails a match: it simply cannot be
// matched by a character. Offsets are byte offsets into the input.
//
// Every call compiles its pattern and keeps nothing afterwards, so any thread may
// call any function at any time. Backtracking is bounded: a search that reaches
// the match or depth limit ends as "no match" (LimitHit tells it apart), it never
// hangs. A pattern that does not compile gives an error result, never a throw.
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"

namespace pelk {

enum TRegexOption : unsigned {
  roNone = 0,
  roSingleLine = 1 << 0,  // '.' also matches line breaks (the engine's mode)
  roIgnoreCase = 1 << 1,
  roMultiLine = 1 << 2,   // '^' and '$' match at every line
};
using TRegexOptions = unsigned;

struct TRegexGroup {
  bool Matched = false;  // false for a group that took no part in the match
  std::size_t Offset = 0;
  std::string Value;
};

// Group names and their numbers, shared by all matches of one search.
using TRegexGroupNames = std::vector<std::pair<std::string, std::size_t>>;

struct TRegexMatch {
  std::vector<TRegexGroup> Groups;  // [0] is the whole match, then groups 1..n
  std::shared_ptr<const TRegexGroupNames> Names;

  const std::string& Value() const { return Groups.front().Value; }
  std::size_t Offset() const { return Groups.front().Offset; }
  std::size_t Length() const { return Groups.front().Value.size(); }
  // Null when there is no such group; a group that did not take part has Matched false.
  const TRegexGroup* Group(std::size_t number) const;
  const TRegexGroup* Group(std::string_view name) const;
};

struct TRegexResult {
  bool Ok = true;         // false: the pattern did not compile; Error says why
  std::string Error;
  bool LimitHit = false;  // the search ended early (a backtracking limit; Error says which)
};

struct TRegexMatches : TRegexResult {
  std::vector<TRegexMatch> Matches;  // non-overlapping, left to right
};

struct TRegexReplaced : TRegexResult {
  std::string Text;  // the input when the pattern did not compile
};

// All non-overlapping matches, left to right. After an empty match the search
// goes on one character further, so a pattern like "x*" ends.
TRegexMatches RegexMatches(std::string_view input, std::string_view pattern, TRegexOptions options = roSingleLine);

// True when the pattern matches anywhere; false also for a bad pattern (then
// `error`, when given, receives the reason) and for a search cut off by a limit.
bool RegexIsMatch(std::string_view input, std::string_view pattern, TRegexOptions options = roSingleLine,
                  TError* error = nullptr);

// Every match replaced. In `replacement`, '\' and '$' introduce a reference:
//   1 or 2 digits  group number (0 = whole match), the longest that exists
//   {name} {n}     group by name or number
//   &              whole match
//   `  '           text before / after the match
//   +              the highest-numbered group that took part
// Anything else, including a reference to a group that does not exist, is copied.
TRegexReplaced RegexReplace(std::string_view input, std::string_view pattern, std::string_view replacement,
                            TRegexOptions options = roSingleLine);

}  // namespace pelk
