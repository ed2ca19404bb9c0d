/*
 * Decides a download's extension, and whether its body is media, empty or a web page, from its
 * first bytes and the answer's media type. ContainerExtension tries container signatures in a
 * fixed order and leaves the bare MP3 frame check for last. MediaTypeExtension maps the media
 * type. ExtensionFor chains the two and ends with ".flv". JudgeBody runs the same signature check
 * before any HTML test, so a recognised container beats a text/html type. The functions that take
 * a path read at most kSniffBytes through ReadHead and pass them on.
 */
#include "core/media_sniff.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>

#include "core/ascii.h"
#include "core/text_utils.h"

namespace pelk {
namespace {

constexpr std::size_t kTsPacket = 188;

std::uint8_t Byte(std::string_view s, std::size_t i) { return static_cast<std::uint8_t>(s[i]); }

// An EBML header's DocType ("webm", "matroska"), read from its element list.
std::string_view EbmlDocType(std::string_view head) {
  // The DocType element's ID is searched from offset 4, past the four-byte EBML signature; its
  // size byte follows at at + 2.
  const std::size_t at = head.find("\x42\x82", 4);
  if (at == std::string_view::npos || at + 3 > head.size()) return {};
  // The size is a variable-length integer; DocTypes are short, so one or two bytes do.
  const std::uint8_t first = Byte(head, at + 2);
  // A size byte with neither marker bit leaves length 0, so the DocType is empty and
  // ContainerExtension names the file ".mkv".
  std::size_t length = 0, start = at + 3;
  // One-byte size: the high bit marks it and the low seven bits are the length, so 0x84 gives 4
  // ("webm") and 0x88 gives 8 ("matroska").
  if (first & 0x80) {
    length = first & 0x7F;
  } else if ((first & 0x40) && at + 4 <= head.size()) {
    // Two-byte size: bit 0x40 marks it, and the low six bits are the high byte of the length.
    length = (static_cast<std::size_t>(first & 0x3F) << 8) | Byte(head, at + 3);
    start = at + 4;
  }
  // A length that runs past the sniffed bytes gives no DocType rather than a cut one.
  if (start + length > head.size()) return {};
  return head.substr(start, length);
}

bool IsMp3Frame(std::string_view head) {
  if (head.size() < 4) return false;
  // Frame sync (11 bits), an MPEG version that exists, layer III, a bitrate
  // index that is neither free nor bad and a sampling rate that exists.
  const std::uint8_t b1 = Byte(head, 1), b2 = Byte(head, 2);
  // Version value 1 is the reserved one, layer value 1 encodes layer III, and sampling value 3 is
  // reserved.
  return Byte(head, 0) == 0xFF && (b1 & 0xE0) == 0xE0 && ((b1 >> 3) & 3) != 1 && ((b1 >> 1) & 3) == 1 &&
         (b2 >> 4) != 0 && (b2 >> 4) != 15 && ((b2 >> 2) & 3) != 3;
}

}  // namespace

std::string ContainerExtension(std::string_view head) {
  // An ISO base media file has a box size at offset 0, "ftyp" at offset 4 and its major brand at
  // offset 8; any brand other than the three audio ones means ".mp4".
  if (head.size() >= 12 && head.substr(4, 4) == "ftyp") {
    const std::string_view brand = head.substr(8, 4);
    if (brand == "M4A " || brand == "M4B " || brand == "M4P ") return ".m4a";
    return ".mp4";
  }
  if (head.size() >= 4 && head.substr(0, 4) == "\x1A\x45\xDF\xA3")
    return EqualsNoCase(EbmlDocType(head), "webm") ? ".webm" : ".mkv";
  if (head.size() >= 4 && head.substr(0, 3) == "FLV" && Byte(head, 3) == 1) return ".flv";
  if (head.size() >= 4 && head.substr(0, 4) == "OggS") return ".ogg";
  if (head.size() >= 12 && head.substr(0, 4) == "RIFF" && head.substr(8, 4) == "WAVE") return ".wav";
  if (head.size() >= 3 && head.substr(0, 3) == "ID3") return ".mp3";
  // A transport stream is a run of 188-byte packets, each starting 0x47: one
  // sync byte alone is too common to go by.
  if (head.size() > kTsPacket && Byte(head, 0) == 0x47 && Byte(head, kTsPacket) == 0x47 &&
      (head.size() <= 2 * kTsPacket || Byte(head, 2 * kTsPacket) == 0x47))
    return ".ts";
  // A bare frame sync is tried only after every other signature has failed to match.
  if (IsMp3Frame(head)) return ".mp3";
  return {};
}

std::string MediaTypeExtension(std::string_view contentType) {
  struct TypeExt {
    std::string_view Type, Ext;
  };
  static constexpr TypeExt kTypes[] = {
      {"video/mp4", ".mp4"},      {"audio/mp4", ".m4a"},        {"audio/x-m4a", ".m4a"}, {"video/webm", ".webm"},
      {"audio/webm", ".webm"},    {"video/x-matroska", ".mkv"}, {"video/x-flv", ".flv"}, {"video/flv", ".flv"},
      {"video/mp2t", ".ts"},      {"video/ogg", ".ogg"},        {"audio/ogg", ".ogg"},   {"application/ogg", ".ogg"},
      {"audio/mpeg", ".mp3"},     {"audio/mp3", ".mp3"},        {"audio/wav", ".wav"},   {"audio/x-wav", ".wav"},
      {"audio/wave", ".wav"},     {"video/quicktime", ".mov"},  {"video/3gpp", ".3gp"},  {"video/x-msvideo", ".avi"},
      {"video/x-ms-wmv", ".wmv"}, {"video/mpeg", ".mpg"},       {"audio/aac", ".aac"},
  };
  // Parameters after ';' are dropped, then the rest is trimmed and lowered before the exact match:
  // "Video/MP4 ; codecs=x" becomes "video/mp4" and gives ".mp4". Without a ';', find gives npos
  // and the whole type is kept.
  const std::string type = AsciiToLower(TrimView(contentType.substr(0, contentType.find(';'))));
  for (const TypeExt& t : kTypes)
    if (type == t.Type) return std::string(t.Ext);
  return {};
}

namespace {

std::string ReadHead(const std::string& path) {
  std::string head(kSniffBytes, '\0');
  std::ifstream in(path, std::ios::binary);
  in.read(head.data(), static_cast<std::streamsize>(head.size()));
  // A short read (a small file, or one that cannot be opened) fails the stream, and gcount then
  // gives the bytes actually read: a 100-byte file yields 100 bytes and an unopened one yields
  // none.
  head.resize(in ? head.size() : static_cast<std::size_t>(std::max<std::streamsize>(in.gcount(), 0)));
  return head;
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

}  // namespace

bool LooksLikeHTML(std::string_view head) {
  // A UTF-8 byte order mark is skipped first, then any leading white space.
  if (head.starts_with("\xEF\xBB\xBF")) head.remove_prefix(3);
  while (!head.empty() && IsSpace(head.front())) head.remove_prefix(1);
  if (head.starts_with("<!--")) return true;
  // The tags a web page starts with, each ended by a space or '>' so that
  // "<bodyfoo" or binary data after '<' is not taken for one.
  static constexpr std::string_view kTags[] = {"!doctype html", "html", "head",  "body",  "script", "iframe",
                                               "h1",            "div",  "font",  "table", "a",      "style",
                                               "title",         "b",    "br",    "p",     "meta",   "center"};
  if (!head.starts_with('<')) return false;
  head.remove_prefix(1);
  // head must be longer than the tag so that head[tag.size()] is in range. "<br>" fails "b"
  // because 'r' follows it, then matches "br".
  for (std::string_view tag : kTags)
    if (head.size() > tag.size() && StartsWithNoCase(head, tag) && (IsSpace(head[tag.size()]) || head[tag.size()] == '>'))
      return true;
  // An XML prologue in front of an XHTML page.
  return StartsWithNoCase(head, "?xml") && FindNoCase(head, "<html") != std::string_view::npos;
}

TBodyVerdict JudgeBody(std::string_view head, std::int64_t size, std::string_view contentType) {
  // A size of zero or less is Empty even when head holds bytes.
  if (size <= 0) return TBodyVerdict::Empty;
  if (!ContainerExtension(head).empty()) return TBodyVerdict::Media;
  const std::string type = AsciiToLower(TrimView(contentType.substr(0, contentType.find(';'))));
  if (type == "text/html" || type == "application/xhtml+xml" || LooksLikeHTML(head)) return TBodyVerdict::WebPage;
  // Bytes that are neither a container nor HTML count as media.
  return TBodyVerdict::Media;
}

TBodyVerdict JudgeDownloadedFile(const std::string& path, std::string_view contentType) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  // When file_size fails (for example, there is no file), size becomes 0 and the verdict is Empty.
  return JudgeBody(ReadHead(path), ec ? 0 : static_cast<std::int64_t>(size), contentType);
}

std::string DeliveredExtension(const std::string& path, std::string_view contentType) {
  return ExtensionFor(ReadHead(path), contentType);
}

std::string ExtensionFor(std::string_view head, std::string_view contentType) {
  if (std::string ext = ContainerExtension(head); !ext.empty()) return ext;
  if (std::string ext = MediaTypeExtension(contentType); !ext.empty()) return ext;
  // Reached only when neither the bytes nor the media type name a container.
  return ".flv";
}

}  // namespace pelk
