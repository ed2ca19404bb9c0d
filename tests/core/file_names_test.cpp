#include "core/file_names.h"

#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace pelk {
namespace {

TEST(FileNameFromURL, MakesASafeNameFromTheLastSegment) {
  struct Case {
    std::string_view url, want;
  };
  const Case cases[] = {
      {"http://h/media/clip.mp4", "clip.mp4"},
      {"https://h/a/b/clip.mp4?token=1&x=/y#frag", "clip.mp4"},
      {"http://h/My%20Clip%C3%A9.mp4", "My Clipé.mp4"},
      {"http://h/a%2Fb%5Cc%3A.mp4", "a_b_c_.mp4"},  // an encoded slash must not reach a path
      {"http://h/%2E%2E", "download"},
      {"http://h/..%2F..%2Fetc%2Fpasswd", "_.._etc_passwd"},
      {"http://h/", "download"},
      {"http://h", "download"},
      {"http://h?next=/clip.mp4", "download"},  // a slash in the query is no path
      {"http://h/.hidden.mp4", "hidden.mp4"},
      {"http://h/bad%FF%0Aname.mp4", "bad__name.mp4"},  // invalid UTF-8 and a line break
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(c.want, FileNameFromURL(c.url));
  }
  const std::string longName = FileNameFromURL("http://h/" + std::string(300, 'x') + ".mp4");
  EXPECT_EQ(200u, longName.size());
  EXPECT_EQ(".mp4", longName.substr(196));
  // A cut never splits a character; an overlong "extension" is part of the name.
  const std::string accented = FileNameFromURL("http://h/" + std::string(195, 'x') + "%C3%A9%C3%A9.mp4");
  EXPECT_EQ(std::string(195, 'x') + ".mp4", accented);
  const std::string wide = FileNameFromURL("http://h/" + std::string(195, 'x') + "%C3%A9%C3%A9%C3%A9");
  EXPECT_EQ(std::string(195, 'x') + "\u00E9\u00E9", wide);
  const std::string noExt = FileNameFromURL("http://h/a." + std::string(300, 'y'));
  EXPECT_EQ("a." + std::string(198, 'y'), noExt);
  const std::string slashes =
      FileNameFromURL("http://h/" + std::string(150, 'a') + "%2F" + std::string(150, 'b') + ".mp4");
  EXPECT_EQ(std::string(150, 'a') + "_" + std::string(45, 'b') + ".mp4", slashes);
}

}  // namespace
}  // namespace pelk
