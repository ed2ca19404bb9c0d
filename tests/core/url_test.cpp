/*
 * Tests the address helpers from tables of inputs and expected outputs. These cover: normalising
 * bare hosts and local paths; turning file paths into URLs and file URLs into titles; resolving
 * references against a page address; deciding which links the converter opens itself and what
 * input it is given; and splitting an address into its parts with default scheme, host and port.
 */
#include <gtest/gtest.h>

#include "core/url.h"

namespace pelk {
namespace {

TEST(Url, NormalizeAndFileAddresses) {
  struct Case {
    std::string_view in, want;
  };
  constexpr Case kNormalize[] = {
      {"www.example.com/v?id=1", "http://www.example.com/v?id=1"},
      {"HTTPS://x/y", "HTTPS://x/y"},
      {"rtmpe://x/app", "rtmpe://x/app"},
      {"pipe:0", "pipe:0"},
      {"/home/u/My Clip.mp4", "file:///home/u/My Clip.mp4"},
      {"file://C:\\v\\a.mp4", "file://C:/v/a.mp4"},
      {"", "http://"},
  };
  for (const auto& c : kNormalize) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(c.want, NormalizeURL(c.in));
  }
  constexpr Case kToURL[] = {
      {"C:\\v\\a.mp4", "file:///C:/v/a.mp4"},
      {"/srv/a.mp4", "file:///srv/a.mp4"},
      {"FILE:///srv/a\\b.mp4", "FILE:///srv/a/b.mp4"},
  };
  for (const auto& c : kToURL) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(c.want, FilePathToURL(c.in));
  }
  // The title is the last path segment without its final extension. A leading dot is not taken as
  // an extension, text after a drive colon counts, and a trailing '/' gives an empty title.
  constexpr Case kTitle[] = {
      {"file:///home/u/My.Clip.mp4", "My.Clip"},  // only the final extension goes
      {"FILE:///C:/v/a.mp4.mp4", "a.mp4"},
      {"file:///C:clip.avi", "clip"},
      {"file:///srv/noext", "noext"},
      {"file:///srv/.hidden", ".hidden"},
      {"file:///srv/dir/", ""},
  };
  for (const auto& c : kTitle) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(c.want, FileURLToTitle(c.in));
  }
}

TEST(Url, ReferencesResolveAgainstThePageAddress) {
  struct Case {
    std::string_view base, ref, want;
  };
  // RFC 3986's own examples (section 5.4) and what listing pages write.
  constexpr std::string_view kBase = "http://a/b/c/d;p?q";
  // Beyond the standard cases, the listing cases check four things. A rooted path resolves on the
  // page's host, not as a local file. Too many ".." segments stop at the host's root. "//host"
  // takes the page's scheme. An absolute reference keeps its own scheme but still loses its dot
  // segments.
  constexpr Case kCases[] = {
      {kBase, "g:h", "g:h"},
      {kBase, "g", "http://a/b/c/g"},
      {kBase, "./g", "http://a/b/c/g"},
      {kBase, "g/", "http://a/b/c/g/"},
      {kBase, "/g", "http://a/g"},
      {kBase, "//g", "http://g"},
      {kBase, "?y", "http://a/b/c/d;p?y"},
      {kBase, "g?y#s", "http://a/b/c/g?y#s"},
      {kBase, "#s", "http://a/b/c/d;p?q#s"},
      {kBase, "", "http://a/b/c/d;p?q"},
      {kBase, ".", "http://a/b/c/"},
      {kBase, "..", "http://a/b/"},
      {kBase, "../..", "http://a/"},
      {kBase, "../../../g", "http://a/g"},
      {kBase, "/./g", "http://a/g"},
      {kBase, "/../g", "http://a/g"},
      {kBase, "g.", "http://a/b/c/g."},
      {kBase, "..g", "http://a/b/c/..g"},
      {kBase, "./g/.", "http://a/b/c/g/"},
      {kBase, "g/../h", "http://a/b/c/h"},
      {kBase, "g;x=1/../y", "http://a/b/c/y"},
      {kBase, "http:g", "http:g"},
      // A listing's links: never a local path, never a host made of "..".
      {"https://s.example/list/2.html", "/home/u/long.mp4", "https://s.example/home/u/long.mp4"},
      {"https://s.example/list/2.html", "../x", "https://s.example/x"},
      {"https://s.example/list.html", "../../x", "https://s.example/x"},
      {"https://s.example/list/2.html", "//cdn.example/v/1.html", "https://cdn.example/v/1.html"},
      {"https://s.example/list/2.html", "file:///etc/passwd", "file:///etc/passwd"},
      {"https://s.example", "v.html", "https://s.example/v.html"},
      {"https://s.example/a/b.html", "HTTP://Other.example/./x/../y", "HTTP://Other.example/y"},
      {"not a url", "../x", "../x"},
  };
  // The trace joins base and reference, so a failing row shows both.
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.base) + " + " + std::string(c.ref));
    EXPECT_EQ(c.want, ResolveReference(c.base, c.ref));
  }
  // Only http and https count, matched without case; file, script, streaming and ftp addresses,
  // paths and empty input do not.
  for (const auto* web : {"http://h/x", "HTTPS://h"}) EXPECT_TRUE(IsWebAddress(web)) << web;
  for (const auto* other : {"file:///etc/passwd", "/etc/passwd", "javascript:alert(1)", "rtmp://h/a", "ftp://h/x", ""})
    EXPECT_FALSE(IsWebAddress(other)) << other;
}

// The converter opens mms-family, rtsp, rtmpe, tcp, udp and file links itself. mms and mmsu become
// mmsh, a rooted file URL becomes a plain path, and web addresses are passed on unchanged with
// `reads` false.
TEST(Url, ConverterReadsStreamsAndLocalFilesItself) {
  struct Case {
    std::string_view link;
    bool reads;
    std::string_view input;
  };
  constexpr Case kCases[] = {
      {"mms://h/clip", true, "mmsh://h/clip"},
      {"MMSU://h/clip", true, "mmsh://h/clip"},
      {"mmsh://h/clip", true, "mmsh://h/clip"},
      {"mmst://h/clip", true, "mmst://h/clip"},
      {"rtsp://h/live", true, "rtsp://h/live"},
      {"rtmpe://h/app", true, "rtmpe://h/app"},
      {"tcp://127.0.0.1:9", true, "tcp://127.0.0.1:9"},
      {"udp://127.0.0.1:9", true, "udp://127.0.0.1:9"},
      {"file:///a/b c.mp4", true, "/a/b c.mp4"},
      {"FILE:///a/b", true, "/a/b"},
      {"file://C:/v/a.mp4", true, "file:C:/v/a.mp4"},  // no root: the colon must not read as a protocol
      {"http://h/v.mp4", false, "http://h/v.mp4"},
      {"https://h/list.m3u8", false, "https://h/list.m3u8"},
      {"pipe:0", false, "pipe:0"},
      {"/a/b.mp4", false, "/a/b.mp4"},
      {"", false, ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.link);
    EXPECT_EQ(c.reads, ConverterReadsAddress(c.link));
    EXPECT_EQ(c.input, ConverterInput(c.link));
  }
}

// The user and password split at the first ':' of the part before '@'. Brackets around an IPv6
// host are removed, even without the closing one. The query starts at the first '?' and keeps any
// later ones.
TEST(Url, ParseURISplitsEveryPart) {
  struct Case {
    std::string_view in;
    TURIParts want;
  };
  // Missing parts fall back to "http", host "localhost", the scheme's port (80 or 443) and path
  // "/". An '@' after the host begins is part of the query, not a user.
  const Case kCases[] = {
      {"https://user:pa:ss@[::1]:8443/p/q.php?x=1",
       {"https", "user", "pa:ss", "::1", "8443", "/p/q.php?x=1", "/p/q.php", "x=1"}},
      {"http://example.com", {"http", "", "", "example.com", "80", "/", "/", ""}},
      {"HTTPS://h/a?b?c", {"HTTPS", "", "", "h", "443", "/a?b?c", "/a", "b?c"}},
      {"ftp://bob@h:2121/f", {"ftp", "bob", "", "h", "2121", "/f", "/f", ""}},
      {"example.com/reelcast/x.php?action=go",
       {"http", "", "", "example.com", "80", "/reelcast/x.php?action=go", "/reelcast/x.php", "action=go"}},
      {"http://h?mail=a@b", {"http", "", "", "h", "80", "/?mail=a@b", "/", "mail=a@b"}},  // '@' in the query
      {"http:///only/path", {"http", "", "", "localhost", "80", "/only/path", "/only/path", ""}},
      {"http://[::1/x", {"http", "", "", "::1", "80", "/x", "/x", ""}},
      {"", {"http", "", "", "localhost", "80", "/", "/", ""}},
  };
  // Each field is compared on its own, so a failure names the part that differs.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.in);
    const TURIParts got = ParseURI(c.in);
    EXPECT_EQ(c.want.Protocol, got.Protocol);
    EXPECT_EQ(c.want.User, got.User);
    EXPECT_EQ(c.want.Password, got.Password);
    EXPECT_EQ(c.want.Host, got.Host);
    EXPECT_EQ(c.want.Port, got.Port);
    EXPECT_EQ(c.want.PathWithQuery, got.PathWithQuery);
    EXPECT_EQ(c.want.Path, got.Path);
    EXPECT_EQ(c.want.Query, got.Query);
  }
}

}  // namespace
}  // namespace pelk
