/*
 * Exercises the regex wrapper through its three calls: RegexMatches returns Ok, Error, LimitHit
 * and the matches with their groups, RegexIsMatch gives a yes or no with an optional TError, and
 * RegexReplace returns Ok, LimitHit and the rewritten Text. Table cases run each pattern through
 * both matching calls, so the two must agree. Spans flattens matches into strings so a whole
 * result compares in one expectation.
 */
#include <gtest/gtest.h>

#include "core/regex.h"

namespace pelk {
namespace {

using namespace std::string_view_literals;

// "offset:value" of every match, for compact expectations.
std::vector<std::string> Spans(const TRegexMatches& r) {
  std::vector<std::string> out;
  // Offsets count bytes of the UTF-8 input, so the two-byte é case below gives 0 and 2.
  for (const auto& m : r.Matches) out.push_back(std::to_string(m.Offset()) + ":" + m.Value());
  return out;
}

TEST(Regex, MatchesExposeGroupsByNumberAndName) {
  const auto r = RegexMatches("a=1 b= c=3", R"((?<key>\w+)=(\d+)?)");
  ASSERT_TRUE(r.Ok) << r.Error;
  ASSERT_EQ(3u, r.Matches.size());
  const TRegexMatch& b = r.Matches[1];
  EXPECT_EQ("b=", b.Value());
  EXPECT_EQ(4u, b.Offset());
  // Group 0, the whole match, is counted with the two capture groups, which is why Group(3) below
  // is past the end and gives nullptr.
  ASSERT_EQ(3u, b.Groups.size());
  ASSERT_TRUE(b.Group("key"));
  EXPECT_EQ("b", b.Group("key")->Value);
  // Group offsets are from the start of the input, not from the start of the match.
  EXPECT_EQ(4u, b.Group("key")->Offset);
  EXPECT_FALSE(b.Group(2)->Matched);  // took no part
  EXPECT_EQ("3", r.Matches[2].Group(2)->Value);
  EXPECT_EQ(nullptr, b.Group("nope"));
  EXPECT_EQ(nullptr, b.Group(3));
}

TEST(Regex, OptionsAndStepping) {
  struct Case {
    std::string_view input, pattern;
    TRegexOptions options;
    std::vector<std::string> want;
  };
  // In the x* case the empty matches fall at 0, 3 and 4, with xx at 1 between them. The invalid
  // UTF-8 literal is split in two because a hex escape directly followed by the letter b would
  // take it as another hex digit.
  const Case kCases[] = {
      {"a\nb", "a.b", roSingleLine, {"0:a\nb"}},
      {"a\nb", "a.b", roNone, {}},
      {"Ab ab", "ab", roNone, {"3:ab"}},
      {"Ab ab", "ab", roIgnoreCase, {"0:Ab", "3:ab"}},
      {"x\ny", "^.$", roMultiLine, {"0:x", "2:y"}},
      {"axxb", "x*", roNone, {"0:", "1:xx", "3:", "4:"}},  // empty matches step on, never loop
      {"\u00e9", "", roNone, {"0:", "2:"}},  // ...by whole characters
      {"a\xFF" "b\xC3", ".", roSingleLine, {"0:a", "2:b"}},  // invalid UTF-8 is skipped, not an error
      {"\xFE<title>T</title>\xFF", "<title>(.*?)</title>", roSingleLine, {"1:<title>T</title>"}},
      {"aaa", "a", roNone, {"0:a", "1:a", "2:a"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.pattern);
    const auto r = RegexMatches(c.input, c.pattern, c.options);
    ASSERT_TRUE(r.Ok) << r.Error;
    EXPECT_FALSE(r.LimitHit);
    EXPECT_EQ(c.want, Spans(r));
    EXPECT_EQ(!c.want.empty(), RegexIsMatch(c.input, c.pattern, c.options));
  }
}

TEST(Regex, BadPatternIsAnErrorResult) {
  const auto r = RegexMatches("abc", "a(b");
  EXPECT_FALSE(r.Ok);
  // The pattern is three bytes long, so offset 3 is its end, where the open group is still
  // unclosed.
  EXPECT_NE(std::string::npos, r.Error.find("offset 3")) << r.Error;
  EXPECT_TRUE(r.Matches.empty());

  TError error;
  EXPECT_FALSE(RegexIsMatch("abc", "[", roSingleLine, &error));
  EXPECT_TRUE(error.IsSet());

  // A bad pattern leaves the text as given, and only Ok reports the failure.
  const auto replaced = RegexReplace("abc", "*", "x");
  EXPECT_FALSE(replaced.Ok);
  EXPECT_EQ("abc", replaced.Text);
}

TEST(Regex, CatastrophicBacktrackingEndsAsNoMatch) {
  const std::string input = std::string(40, 'a') + "!";
  const char* pattern = "^(a+)+$";
  EXPECT_FALSE(RegexIsMatch(input, pattern));
  const auto r = RegexMatches(input, pattern);
  EXPECT_TRUE(r.Ok);
  // Hitting the limit is not an error: Ok stays true and the search counts as finding nothing.
  EXPECT_TRUE(r.LimitHit);
  EXPECT_TRUE(r.Matches.empty());
  // Matches found before the limit are kept; the text after it stays as it was.
  const auto replaced = RegexReplace("b " + input, "b|(a+)+$", "B");
  EXPECT_TRUE(replaced.LimitHit);
  EXPECT_EQ("B " + input, replaced.Text);
}

TEST(Regex, ReplacementReferences) {
  struct Case {
    std::string_view input, pattern, replacement, want;
  };
  // In $12 there is no group 12, so it reads as $1 followed by a literal 2; $3 names no group, and
  // a lone trailing $ stays literal. For x* on abc, the empty matches at 0, 1, 2 and 3 each get a
  // dash.
  constexpr Case kCases[] = {
      {"John Smith", R"((?<first>\w+) (\w+))", "$2, $1", "Smith, John"},
      {"John Smith", R"((?<first>\w+) (\w+))", R"(\2 \1)", "Smith John"},
      {"John Smith", R"((?<first>\w+) (\w+))", "${first}|${2}|\\{first}", "John|Smith|John"},
      {"John Smith", R"((?<first>\w+) (\w+))", "[$&][$0]", "[John Smith][John Smith]"},
      {"John Smith", R"((?<first>\w+) (\w+))", "$12$3$", "John2$3$"},  // two digits only up to the group count
      {"John Smith", R"((?<first>\w+) (\w+))", "${nope}${9}\\q", "${nope}${9}\\q"},
      {"abc", "b", "[$`|$']", "a[a|c]c"},
      {"ab", "(a)|(b)", "<$+>", "<a><b>"},  // the highest group that took part
      {"abc", "x*", "-", "-a-b-c-"},
      {"a.b.c", "\\.", "", "abc"},
      {"n/a", "zzz", "$1", "n/a"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.replacement);
    const auto r = RegexReplace(c.input, c.pattern, c.replacement);
    ASSERT_TRUE(r.Ok) << r.Error;
    EXPECT_EQ(c.want, r.Text);
  }
}

}  // namespace
}  // namespace pelk
