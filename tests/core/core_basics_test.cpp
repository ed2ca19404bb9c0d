/*
 * Checks the small core helpers: code page conversion to and from UTF-8, running-settings
 * defaults, clamping and published snapshots, URL protocol detection, and case-insensitive XML
 * lookup. Most tests drive a helper with a table of inputs and expected results, and SCOPED_TRACE
 * names the failing row. The snapshot test changes process-wide settings and republishes the saved
 * copy at the end, so later tests start from the values it found.
 */
#include <gtest/gtest.h>

#include "core/ascii.h"
#include "core/codepage.h"
#include "core/settings.h"
#include "core/url.h"
#include "core/xml.h"

namespace pelk {
namespace {

TEST(Codepage, EveryByteRoundTrips) {
  std::string all;
  // Holds all 256 byte values in order, NUL included. Appending byte by byte keeps the zero that a
  // string literal would end on.
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  const std::string utf8 = Cp1252ToUtf8(all);
  // The round trip shows that no byte is lost or merged: every byte becomes valid UTF-8 and
  // converts back to itself.
  EXPECT_TRUE(IsValidUtf8(utf8));
  EXPECT_EQ(all, Utf8ToCp1252(utf8));
}

TEST(Codepage, Conversions) {
  struct Case {
    std::string_view bytes;
    std::string_view utf8;
  };
  constexpr Case kCases[] = {
      {"\x80", "\u20AC"},      // euro sign
      {"\x81", "\u0081"},      // an unassigned byte keeps its value
      {"\xE9t\xE9", "\u00E9t\u00E9"},
      {std::string_view("a\0b", 3), std::string_view("a\0b", 3)},  // NUL survives
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.utf8);
    EXPECT_EQ(c.utf8, Cp1252ToUtf8(c.bytes));
    EXPECT_EQ(c.bytes, Utf8ToCp1252(c.utf8));
  }
  // A character with no place in the code page becomes '?', so only this direction can lose text.
  EXPECT_EQ("?", Utf8ToCp1252("\u4E2D"));  // outside the code page
  EXPECT_EQ("\xFF", Utf8ToCp1252("\xFF"));  // not UTF-8: taken as the byte it is
}

TEST(Settings, InitialValuesAndDefaults) {
  TRunningSettings s = InitialSettings();
  EXPECT_EQ(3, s.MaxDownloadersThreads);
  EXPECT_EQ(1, s.MaxConvertersThreads);
  EXPECT_EQ(0, s.ConverterPriority);
  EXPECT_EQ(0, s.InetAccess);
  EXPECT_TRUE(s.MinimizeToTray);
  EXPECT_TRUE(s.YouTubeHQ);
  EXPECT_FALSE(s.AutoRemoveDownloaded || s.AutoDownload || s.AutoShutdown || s.DebugMode || s.TestingMode);

  s.TempFolder = "/t";
  s.OutputDir = "/o";
  s.MaxDownloadersThreads = 7;
  s.ProxyHost = "proxy";
  // SetDefaultSettings resets tuning values such as the thread count and proxy host, but the
  // asserts below show it keeps both folder paths.
  SetDefaultSettings(s);
  EXPECT_EQ("/t", s.TempFolder);
  EXPECT_EQ("/o", s.OutputDir);
  EXPECT_EQ(3, s.MaxDownloadersThreads);
  EXPECT_EQ("", s.ProxyHost);
}

TEST(Settings, PublishedSnapshotIsSeenAndOldOneStaysValid) {
  // Holds the snapshot that was current at the start. It is still read after a newer one is
  // published.
  const auto before = GetRunningSettings();
  TRunningSettings s = *before;
  s.ProxyHost = "changed";
  PublishRunningSettings(s);
  EXPECT_EQ("changed", GetRunningSettings()->ProxyHost);
  EXPECT_NE("changed", before->ProxyHost);  // a job keeps the snapshot it started with
  // Republishing the saved copy puts the process-wide settings back for the tests that follow.
  PublishRunningSettings(*before);
}

TEST(Settings, ClampFixesOutOfRangeValues) {
  TRunningSettings s = InitialSettings();
  s.ConverterPriority = -7;
  s.MaxDownloadersThreads = 0;
  s.MaxConvertersThreads = 11;
  s.ProxyPort = 70000;
  s.InetAccess = 1;
  // Each out-of-range value goes back to its initial value, not to the nearest bound. For example,
  // 0 downloader threads becomes 3 rather than 1, and port 70000 becomes 0.
  ClampSettings(s);
  EXPECT_EQ(0, s.ConverterPriority);
  EXPECT_EQ(3, s.MaxDownloadersThreads);
  EXPECT_EQ(1, s.MaxConvertersThreads);
  EXPECT_EQ(0, s.ProxyPort);
  EXPECT_EQ(0, s.InetAccess);

  s.MaxDownloadersThreads = 20;  // the options dialog's top download limit stays
  s.MaxConvertersThreads = 10;
  ClampSettings(s);
  EXPECT_EQ(20, s.MaxDownloadersThreads);
  EXPECT_EQ(10, s.MaxConvertersThreads);
}

TEST(Url, ProtocolCodes) {
  struct Case {
    std::string_view address;
    TURLProtocol want;
  };
  constexpr Case kCases[] = {
      {"http://a", upHTTP},   {"HTTPS://a", upHTTPS}, {"file:///c", upFile}, {"mmsh://x", upMMS},
      {"rtsp://x", upRTSP},   {"RTMPE://x", upRTMP},  {"rtmpte://x", upRTMP}, {"pipe:0", upPipe},
      {"tcp://x", upTCP},     {"udp://x", upUDP},     {"www.x.com", upUnknown}, {"", upUnknown},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.address);
    EXPECT_EQ(c.want, GetURLProtocol(c.address));
  }
  // ProtocolFromName takes a bare scheme name with no "://" and also ignores case.
  EXPECT_EQ(upHTTPS, ProtocolFromName("HTTPS"));
  EXPECT_EQ(upUnknown, ProtocolFromName("ftp"));
}

TEST(Xml, NamesIgnoreCaseAndPathsSelect) {
  // Element and attribute names use mixed case, and Sub's text is split around a CDATA section.
  auto doc = LoadXMLFromString(R"(<Root><Item Name="x" flag="TRUE"><Sub c="7">a<![CDATA[b]]>c</Sub></Item></Root>)");
  ASSERT_TRUE(doc);
  pugi::xml_node root = doc->document_element();
  // Asking the root element for its own name, in another case, returns the root itself.
  EXPECT_EQ(root, GetChildNode(root, "ROOT"));
  pugi::xml_node item = GetChildNode(root, "item");
  ASSERT_TRUE(item);
  EXPECT_EQ("x", GetAttributeValue(item, "NAME"));
  EXPECT_EQ("dflt", GetAttributeValue(item, "missing", "dflt"));
  // "TRUE" counts as true whatever its case, and a missing attribute returns the default that was
  // passed in.
  EXPECT_TRUE(GetAttributeBool(item, "Flag", false));
  EXPECT_TRUE(GetAttributeBool(item, "missing", true));
  // Every step of a SelectNode path is matched without regard to case, including the final
  // attribute step.
  EXPECT_EQ("7", std::string(SelectNode(root, "item/sub/@C").attribute().value()));
  // NodeText joins the plain text and the CDATA pieces in order: "a" + "b" + "c".
  EXPECT_EQ("abc", NodeText(SelectNode(root, "Item/SUB").node()));
  EXPECT_FALSE(SelectNode(root, "item/nothing"));
  // Malformed input yields an empty result instead of a partial document.
  EXPECT_FALSE(LoadXMLFromString("<a><b></a>"));
  EXPECT_FALSE(LoadXMLFromString(""));
}

}  // namespace
}  // namespace pelk
