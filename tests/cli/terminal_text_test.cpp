#include "cli/terminal_text.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace pelk::cli {
namespace {

// What a terminal would act on is gone; what it shows is kept.
TEST(TerminalText, RemovesWhatATerminalWouldActOn) {
  struct Case {
    std::string_view in, want;
  };
  const Case cases[] = {
      {"plain title", "plain title"},
      {"Ünïcödé ✓ 日本", "Ünïcödé ✓ 日本"},
      {"\x1b[31mred\x1b[0m", "red"},                          // colour (CSI with parameters)
      {"a\x1b[2J\x1b[Hb", "ab"},                              // clear the screen, cursor home
      {"\x1b]0;owned\x07title", "title"},                     // window title, ended by BEL
      {"\x1b]8;;http://x\x1b\\link\x1b]8;;\x1b\\", "link"},   // hyperlink, ended by ESC backslash
      {"a\x1b" "cb", "ab"},                                   // reset (two-byte escape)
      {"a\x1b(Bb", "ab"},                                     // charset with an intermediate
      {"cut\x1b[", "cut"},                                    // a sequence cut at the end
      {"a\xc2\x9b" "31mb", "ab"},                             // the C1 CSI
      {"a\xc2\x9d" "0;x\xc2\x9c" "b", "ab"},                  // the C1 OSC up to the C1 ST
      {"a\xc2\x85" "b\xc2\x9f" "c", "abc"},                   // other C1 controls
      {"a\x07" "b\x08" "c\x7f" "d", "abcd"},                  // BEL, backspace, DEL
      {"line\r\nbreak\tand tab", "line  break and tab"},      // one value stays one line
      {"evil\xe2\x80\xae" "exe.mp4", "evilexe.mp4"},             // right-to-left override
      {"\xe2\x80\xaa\xe2\x80\xab\xe2\x80\xac\xe2\x80\xad" "x", "x"},  // U+202A-U+202D
      {"\xe2\x81\xa6" "a\xe2\x81\xa7" "b\xe2\x81\xa8" "c\xe2\x81\xa9", "abc"},  // isolates U+2066-U+2069
      {"\xe2\x80\x8fkeep", "\xe2\x80\x8fkeep"},               // a mark (U+200F) overrides nothing
      {"bad\xff\xfe" "utf8", "bad\xef\xbf\xbd\xef\xbf\xbdutf8"},  // not UTF-8: U+FFFD
      {"raw\x9b" "31m", "raw\xef\xbf\xbd" "31m"},             // a raw 8-bit CSI byte is no CSI here
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.in)));
    EXPECT_EQ(c.want, TerminalText(c.in));
  }
}

// "--json" keeps every character, escaped, so the value parses back whole.
TEST(TerminalText, JsonEscapesInsteadOfDropping) {
  struct Case {
    std::string value;
    std::string_view escaped;  // how it appears in the line
  };
  const Case cases[] = {
      {"\x1b[31mred", "\\u001b[31mred"},
      {"a\xc2\x85" "b", "a\\u0085b"},
      {"a\xc2\x9b" "b", "a\\u009bb"},
      {"evil\xe2\x80\xae" "exe", "evil\\u202eexe"},
      {"\xe2\x81\xa6" "x", "\\u2066x"},
      {"del\x7f", "del\\u007f"},
      {"Ünïcödé", "Ünïcödé"},  // shown as it is
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.escaped);
    const nlohmann::json j{{"title", c.value}};
    const std::string line = JsonText(j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    EXPECT_NE(std::string::npos, line.find(c.escaped)) << line;
    EXPECT_EQ(line, TerminalText(line)) << "a terminal would act on it";
    EXPECT_EQ(c.value, nlohmann::json::parse(line).at("title").get<std::string>());
  }
}

}  // namespace
}  // namespace pelk::cli
