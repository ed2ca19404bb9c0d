/*
 * Checks LangFormat, which fills printf-like patterns from catalogue texts with arguments of mixed
 * kinds and returns a std::string. The first test covers the forms the catalogue uses. The second
 * shows that a pattern it cannot fill comes back as written instead of failing. The third pins how
 * argument kinds, widths and precisions are converted.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/lang_format.h"

namespace pelk {
namespace {

TEST(LangFormat, FillsTheTextsOfTheCatalogue) {
  const std::string name = "Demo site";
  EXPECT_EQ("Service: Demo site", LangFormat("Service: %s", name));
  // %% yields one percent sign, so 50 followed by %%... ends the hint as "50%...".
  EXPECT_EQ("Downloading 1/3. 50%...", LangFormat("Downloading %d/%d. %d%%...", 1, 3, 50));
  EXPECT_EQ("About Marrowgate Reelcast v1.0",
            LangFormat("About %s %s v%s", "Marrowgate", std::string_view("Reelcast"), "1.0"));
  // Precision 1 rounds 12.345 to 12.3.
  EXPECT_EQ("12.3 Kb/s", LangFormat("%.1f Kb/s", 12.345));
  // Precision on an integer pads with zeros to that many digits, so 4 becomes "04".
  EXPECT_EQ("04:07", LangFormat("%.2d:%.2d", 4, 7));
  EXPECT_EQ("Failed to move file to \"/out/a.mp4\"", LangFormat("Failed to move file to \"%s\"", "/out/a.mp4"));
  // Even with no arguments at all, %% is still collapsed to one percent sign.
  EXPECT_EQ("100%", LangFormat("100%%"));
}

// Texts come from files anyone can edit: nothing they hold may reach memory it
// should not, and what cannot be filled stays as written.
TEST(LangFormat, ToleratesAnyText) {
  struct Case {
    const char* name;
    std::string pattern;
    std::string want;
  };
  const Case cases[] = {
      {"%n is not a specifier", "%n and %s", "%n and a"},
      {"unknown conversions stay", "%p %c %e %s", "%p %c %e a"},
      {"more specifiers than arguments", "%s %s %d", "a %s %d"},
      {"a lone percent at the end", "50%", "50%"},
      {"width beyond the limit", "%99999999d|%s", "%99999999d|a"},
      {"index forms are not ours", "%0:s", "%0:s"},
      {"a flag without conversion", "%-", "%-"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every pattern gets the single argument "a". The first %s that can be filled takes it, and
    // any specifier left over or not understood is copied verbatim. So "%s %s %d" gives "a %s %d",
    // and an oversized width is kept as text without consuming the argument.
    EXPECT_EQ(c.want, LangFormat(c.pattern, "a"));
  }
}

TEST(LangFormat, ArgumentKindsAndFields) {
  struct Case {
    const char* name;
    std::string got;
    std::string want;
  };
  // Each result is formed while the table is built, and the loop below only compares. %d on 99.9
  // truncates to 99 rather than rounding. %f without precision gives two decimals. Zero padding
  // and precision count digits after the sign, so -42 at %05d is "-0042" and -5 at %.3d is "-005".
  // %.2s keeps two whole characters, here four bytes, not two bytes.
  const Case cases[] = {
      {"text where a number is asked", LangFormat("%d files", "three"), "three files"},
      {"number where a text is asked", LangFormat("%s files", 42), "42 files"},
      {"float for an integer", LangFormat("%d%%", 99.9), "99%"},
      {"integer for a float", LangFormat("%.1f", 3), "3.0"},
      {"float without precision", LangFormat("%f", 1.5), "1.50"},
      {"widths", LangFormat("[%5d|%-5s|%05d]", 42, "ab", -42), "[   42|ab   |-0042]"},
      {"precision cuts texts by characters", LangFormat("%.2s|%.3s", "\xC3\xA9\xC3\xA8\xC3\xA0", "abcdef"),
       "\xC3\xA9\xC3\xA8|abc"},
      {"hex and unsigned", LangFormat("%x %X %u %i", 255, 255, 7u, -3), "ff FF 7 -3"},
      {"64-bit sizes", LangFormat("%d", std::int64_t{5000000000}), "5000000000"},
      {"negative precision pad", LangFormat("%.3d", -5), "-005"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.want, c.got);
  }
}

}  // namespace
}  // namespace pelk
