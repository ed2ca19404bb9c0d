// The page reader's pieces: addresses made absolute exactly as written, the
// media-extension rule and title text decoding.
#include <gtest/gtest.h>

#include <string_view>

#include "services/page_scan.h"

namespace pelk {
namespace {

// Each case pairs a base page, a link as written in the page and the expected absolute address;
// the base's query and fragment are dropped, dot segments collapse, and climbing past the root
// stops there, so "../../../v.mp4" from /a/b/ lands at /v.mp4 while escapes in the query come
// through byte for byte.
TEST(PageScan, ResolvePageAddressKeepsEscapes) {
  struct Case {
    std::string_view base, rel, want;
  };
  constexpr Case kCases[] = {
      {"https://s.example/a/b/page.html?q=1#top", "clip.mp4", "https://s.example/a/b/clip.mp4"},
      {"https://s.example/a/b/page.html", "../../../v.mp4", "https://s.example/v.mp4"},
      {"https://s.example/a/b/page.html", "./x/./y.mp4", "https://s.example/a/b/x/y.mp4"},
      {"https://s.example/a/page", "/v.mp4?t=%7B%22k%22%3A1%7D&s=a%2Bb%23c",
       "https://s.example/v.mp4?t=%7B%22k%22%3A1%7D&s=a%2Bb%23c"},
      {"https://s.example/a/page", "//cdn.example/v.mp4", "https://cdn.example/v.mp4"},
      {"http://s.example", "v.mp4", "http://s.example/v.mp4"},
      {"http://s.example/a/page?x=1", "?y=2", "http://s.example/a/page?y=2"},
      {"http://s.example/a/", "my clip\xC3\xA9.mp4", "http://s.example/a/my%20clip%C3%A9.mp4"},
      {"http://s.example/a/", "HTTPS://Other.example/v.mp4?a=1+2", "HTTPS://Other.example/v.mp4?a=1+2"},
  };
  for (const auto& c : kCases) {
    // Labels any failure with the link, so the one bad case among many can be found.
    SCOPED_TRACE(c.rel);
    EXPECT_EQ(c.want, ResolvePageAddress(c.base, c.rel));
  }
}

TEST(PageScan, MediaExtensionOnlyFromThePathsLastName) {
  struct Case {
    std::string_view address;
    bool media;
  };
  // Only the last path segment counts, after dropping query and fragment and ignoring case:
  // "clip.MP4?x=1" is media, while ".mp4" in a directory, a query value or the host is not, and
  // "archive.tar.gz" is not media either.
  constexpr Case kCases[] = {
      {"https://arxiv.example/abs/1706.03762", false},
      {"https://news.example/india/50551900.cms", false},
      {"https://s.example/clip.MP4?x=1", true},
      {"https://s.example/live/index.m3u8#t", true},
      {"https://s.example/v.mp4/page", false},
      {"https://s.example/page?file=a.mp4", false},
      {"https://s.example.mp4", false},  // a host is no file name
      {"/media/a.webm", true},
      {"https://s.example/archive.tar.gz", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.address);
    EXPECT_EQ(c.media, HasMediaExtension(c.address));
  }
}

TEST(PageScan, TitleTextDecodedOnce) {
  struct Case {
    std::string_view in, want;
  };
  // Entities are decoded in a single pass, so "&amp;amp;" yields "&amp;". Runs of whitespace,
  // including a numeric newline reference, become one space and the ends are trimmed. Unknown
  // names, a bare ampersand and a malformed hex reference stay as written, while "&#0;" is
  // replaced rather than dropped.
  constexpr Case kCases[] = {
      {"Fire &#x1f525;&#10;sale", "Fire \xF0\x9F\x94\xA5 sale"},
      {"  a\t\r\n b  ", "a b"},
      {"AT&amp;amp;T", "AT&amp;T"},  // once: a written "&amp;" stays readable
      {"&eacute;t&eacute; &ndash; &rsquo;24&hellip;",
       "\xC3\xA9t\xC3\xA9 \xE2\x80\x93 \xE2\x80\x99"
       "24\xE2\x80\xA6"},
      {"R&D &unknown; & &#0; &#xZZ;", "R&D &unknown; & \xEF\xBF\xBD &#xZZ;"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(c.want, DecodeHTMLText(c.in));
  }
}

TEST(PageScan, MalformedAndDeepJsonLdIsIgnored) {
  // Five thousand nested objects, then a block cut off after a trailing comma: the scan must still
  // return no media, and empty title and heading elements give an empty title.
  std::string deep = R"(<script type="application/ld+json">)";
  for (int i = 0; i < 5000; ++i) deep += R"({"a":)";
  deep += "1";
  for (int i = 0; i < 5000; ++i) deep += "}";
  deep += R"(</script><script type="application/ld+json">{"@type":"VideoObject","contentUrl":"/a.mp4",</script>)";
  EXPECT_TRUE(ScanPageMedia(deep, "http://s.example/").empty());
  EXPECT_EQ("", ScanPageTitle("<html><title></title><h1></h1>", "http://s.example/"));
}

}  // namespace
}  // namespace pelk
