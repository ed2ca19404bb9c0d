// A delivered download is named after its container: first bytes, then the
// answer's media type, then ".flv".
#include <gtest/gtest.h>

#include <string>

#include "core/media_sniff.h"
#include "tests/support/sandbox.h"

namespace pelk {
namespace {

// Each int becomes one char, so values above 127 fill bytes that a string literal would need
// escapes for.
std::string Bytes(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s += static_cast<char>(b);
  return s;
}

// Builds count packets of 188 bytes each: the byte 0x47 followed by 187 bytes of 0xFF.
std::string TsPackets(int count) {
  std::string s;
  for (int i = 0; i < count; ++i) s += '\x47' + std::string(187, '\xFF');
  return s;
}

TEST(MediaSniff, ContainerFromFirstBytes) {
  struct Case {
    const char* name;
    std::string head;
    std::string want;
  };
  // An empty want means no container is recognised. A signature alone is not enough where a
  // lookalike exists: RIFF must be followed by WAVE, ftyp needs a brand after it, and a single
  // leading 0x47 without further packets is refused.
  const Case cases[] = {
      {"mp4 isom", Bytes({0, 0, 0, 0x20}) + "ftypisom" + std::string(20, '\0'), ".mp4"},
      {"mp4 dash", Bytes({0, 0, 0, 0x18}) + "ftypdash", ".mp4"},
      {"m4a", Bytes({0, 0, 0, 0x20}) + "ftypM4A " + std::string(8, '\0'), ".m4a"},
      {"webm", Bytes({0x1A, 0x45, 0xDF, 0xA3, 0x9F, 0x42, 0x86, 0x81, 0x01, 0x42, 0x82, 0x84}) + "webm", ".webm"},
      {"matroska", Bytes({0x1A, 0x45, 0xDF, 0xA3, 0xA3, 0x42, 0x82, 0x88}) + "matroska", ".mkv"},
      {"ebml without doctype", Bytes({0x1A, 0x45, 0xDF, 0xA3}), ".mkv"},
      {"flv", "FLV" + Bytes({1, 5, 0, 0, 0, 9}), ".flv"},
      {"ogg", "OggS" + Bytes({0, 2}), ".ogg"},
      {"wav", "RIFF" + Bytes({0x24, 0, 0, 0}) + "WAVEfmt ", ".wav"},
      {"avi is no wav", "RIFF" + Bytes({0x24, 0, 0, 0}) + "AVI LIST", ""},
      {"mp3 id3", "ID3" + Bytes({4, 0, 0}), ".mp3"},
      {"mp3 frame", Bytes({0xFF, 0xFB, 0x90, 0x64}), ".mp3"},
      {"adts aac is no mp3", Bytes({0xFF, 0xF1, 0x50, 0x80}), ""},
      {"ts three packets", TsPackets(3), ".ts"},
      {"one 0x47 is no ts", "G" + std::string(400, 'x'), ""},
      {"html", "<!DOCTYPE html><html>", ""},
      {"empty", "", ""},
      {"short ftyp", Bytes({0, 0, 0, 8}) + "ftyp", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.want, ContainerExtension(c.head));
  }
}

class MediaSniffFile : public test::SandboxedTest {};

TEST_F(MediaSniffFile, DeliveredNameBytesThenTypeThenFlv) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string type;
    std::string want;
  };
  // The order is bytes, then the media type, then .flv. The mp4 bytes beat a video/x-flv type.
  // When the bytes say nothing the type decides, with letter case and the parameters after the
  // semicolon ignored. When neither helps, the answer is .flv.
  const Case cases[] = {
      {"bytes beat a wrong type", Bytes({0, 0, 0, 0x18}) + "ftypmp42" + std::string(100, '\0'), "video/x-flv", ".mp4"},
      {"type when the bytes say nothing", std::string(100, '\x01'), "video/webm; codecs=vp9", ".webm"},
      {"audio type", std::string(10, '\x01'), "Audio/MPEG", ".mp3"},
      {"neither", std::string(10, '\x01'), "application/octet-stream", ".flv"},
      {"empty file, no type", "", "", ".flv"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case rewrites the same file, so nothing from an earlier case remains.
    const std::string path = (sandbox() / "part").string();
    test::WriteFile(path, c.bytes);
    EXPECT_EQ(c.want, DeliveredExtension(path, c.type));
  }
  // A file that cannot be read falls through to .flv.
  EXPECT_EQ(".flv", DeliveredExtension((sandbox() / "missing").string(), ""));
}

TEST_F(MediaSniffFile, AWebPageOrNothingIsNoVideo) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string type;
    TBodyVerdict want;
  };
  // A minimal mp4 head, reused to show that recognised media bytes outweigh a text/html type.
  const std::string mp4 = Bytes({0, 0, 0, 0x18}) + "ftypisom" + std::string(100, '\0');
  // A page is recognised after a byte order mark, blank lines, a comment or an XML prologue, in
  // any letter case. text/html alone also makes a web page when the bytes say nothing. Recognised
  // bytes or a media type give Media, and a text playlist is not a page. A '<' followed by a word
  // that is no tag name does not count.
  const Case cases[] = {
      {"an error page served as a video", "<!DOCTYPE html>\n<html><title>404</title></html>", "video/x-flv",
       TBodyVerdict::WebPage},
      {"an error page with a byte order mark and blank lines", "\xEF\xBB\xBF\r\n  <HTML lang=en><body>gone", "",
       TBodyVerdict::WebPage},
      {"a comment first", "<!-- cache miss --><p>x</p>", "application/octet-stream", TBodyVerdict::WebPage},
      {"XHTML behind an XML prologue", "<?xml version=\"1.0\"?>\n<html xmlns=\"x\"></html>", "",
       TBodyVerdict::WebPage},
      {"text/html with bytes that say nothing", std::string(64, '\x01'), "text/html; charset=utf-8",
       TBodyVerdict::WebPage},
      {"nothing at all", "", "video/mp4", TBodyVerdict::Empty},
      {"a real file with a wrong type", mp4, "text/html", TBodyVerdict::Media},
      {"unknown bytes with a media type", std::string(64, '\x01'), "video/mp4", TBodyVerdict::Media},
      {"a playlist is text but no web page", "#EXTM3U\n#EXT-X-VERSION:3\n", "application/vnd.apple.mpegurl",
       TBodyVerdict::Media},
      {"a '<' that starts no tag", "<bodyguard>" + std::string(30, 'x'), "", TBodyVerdict::Media},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = (sandbox() / "part").string();
    test::WriteFile(path, c.bytes);
    EXPECT_EQ(c.want, JudgeDownloadedFile(path, c.type));
  }
  // A missing file is judged Empty, like a file of no bytes.
  EXPECT_EQ(TBodyVerdict::Empty, JudgeDownloadedFile((sandbox() / "missing").string(), "video/mp4"));
}

}  // namespace
}  // namespace pelk
