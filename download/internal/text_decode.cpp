#include "download/internal/text_decode.h"

#include <iconv.h>

#include <cerrno>
#include <memory>

#include "core/ascii.h"
#include "core/codepage.h"

namespace pelk {
namespace {

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

std::string DecodeUtf16(std::string_view bytes, bool bigEndian) {
  std::string out;
  auto unit = [&](std::size_t i) -> char32_t {
    const auto a = static_cast<unsigned char>(bytes[i]);
    const auto b = static_cast<unsigned char>(bytes[i + 1]);
    return bigEndian ? static_cast<char32_t>(a << 8 | b) : static_cast<char32_t>(b << 8 | a);
  };
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    char32_t cp = unit(i);
    if (cp >= 0xD800 && cp < 0xDC00 && i + 3 < bytes.size()) {
      const char32_t low = unit(i + 2);
      if (low >= 0xDC00 && low < 0xE000) {
        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        i += 2;
      }
    }
    AppendUtf8(out, cp);  // a lone surrogate becomes U+FFFD
  }
  return out;
}

// One row per code page: the iconv name and the charset names pages use for
// it. Browsers read Latin-1 and ASCII pages as Windows-1252, and our own
// Windows-1252 table maps the five bytes glibc's CP1252 rejects, so those
// names all land on 1252, which never goes through iconv.
struct CodePageRow {
  int codePage;
  const char* iconvName;
  std::string_view charsets;  // names separated by one space
};

const CodePageRow kCodePages[] = {
    {kCodePageUtf8, "UTF-8", "utf-8 utf8 unicode-1-1-utf-8"},
    {kCodePageWindows1252, nullptr,
     "windows-1252 cp1252 x-cp1252 iso-8859-1 iso8859-1 iso_8859-1 latin1 l1 us-ascii ascii ansi_x3.4-1968"},
    {1250, "WINDOWS-1250", "windows-1250 cp1250 x-cp1250"},
    {1251, "WINDOWS-1251", "windows-1251 cp1251 x-cp1251"},
    {1253, "WINDOWS-1253", "windows-1253 cp1253"},
    {1254, "WINDOWS-1254", "windows-1254 cp1254 iso-8859-9 latin5"},
    {1255, "WINDOWS-1255", "windows-1255 cp1255"},
    {1256, "WINDOWS-1256", "windows-1256 cp1256"},
    {1257, "WINDOWS-1257", "windows-1257 cp1257"},
    {1258, "WINDOWS-1258", "windows-1258 cp1258"},
    {874, "CP874", "windows-874 cp874 tis-620 iso-8859-11"},
    {932, "CP932", "shift_jis shift-jis sjis x-sjis ms_kanji windows-31j cp932"},
    {936, "CP936", "gbk gb2312 cp936 x-gbk euc-cn csgb2312"},
    {54936, "GB18030", "gb18030"},
    {949, "CP949", "euc-kr cp949 windows-949 ks_c_5601-1987 ksc5601"},
    {950, "CP950", "big5 cp950 x-x-big5"},
    {951, "BIG5-HKSCS", "big5-hkscs"},
    {51932, "EUC-JP", "euc-jp x-euc-jp"},
    {50220, "ISO-2022-JP", "iso-2022-jp csiso2022jp"},
    {20866, "KOI8-R", "koi8-r koi8 cskoi8r"},
    {21866, "KOI8-U", "koi8-u koi8-ru"},
    {866, "CP866", "ibm866 cp866 866"},
    {437, "CP437", "ibm437 cp437"},
    {850, "CP850", "ibm850 cp850"},
    {10000, "MACINTOSH", "macintosh x-mac-roman mac"},
    {10007, "MAC-CYRILLIC", "x-mac-cyrillic"},
    {28592, "ISO-8859-2", "iso-8859-2 latin2 l2"},
    {28593, "ISO-8859-3", "iso-8859-3 latin3"},
    {28594, "ISO-8859-4", "iso-8859-4 latin4"},
    {28595, "ISO-8859-5", "iso-8859-5 cyrillic"},
    {28596, "ISO-8859-6", "iso-8859-6 arabic"},
    {28597, "ISO-8859-7", "iso-8859-7 greek"},
    {28598, "ISO-8859-8", "iso-8859-8 hebrew iso-8859-8-i"},
    {28603, "ISO-8859-13", "iso-8859-13"},
    {28605, "ISO-8859-15", "iso-8859-15 latin-9 latin9"},
    {1200, "UTF-16LE", "utf-16le utf-16"},
    {1201, "UTF-16BE", "utf-16be"},
};

const CodePageRow* RowOf(int codePage) {
  for (const auto& row : kCodePages)
    if (row.codePage == codePage) return &row;
  return nullptr;
}

struct IconvClose {
  void operator()(iconv_t* cd) const {
    iconv_close(*cd);
    delete cd;
  }
};

// Strict conversion: a byte sequence the code page does not have means the
// page is not in it, so the caller tries the next candidate.
std::string Iconv(std::string_view bytes, const char* from) {
  iconv_t raw = iconv_open("UTF-8", from);
  if (raw == reinterpret_cast<iconv_t>(-1)) return {};
  std::unique_ptr<iconv_t, IconvClose> cd(new iconv_t(raw));
  std::string out;
  out.resize(bytes.size() * 2 + 16);
  char* in = const_cast<char*>(bytes.data());  // iconv's signature; the input is not written
  std::size_t inLeft = bytes.size();
  std::size_t done = 0;
  while (inLeft > 0) {
    char* dst = out.data() + done;
    std::size_t outLeft = out.size() - done;
    const std::size_t r = iconv(*cd, &in, &inLeft, &dst, &outLeft);
    done = out.size() - outLeft;
    if (r != static_cast<std::size_t>(-1)) break;
    if (errno != E2BIG) return {};
    out.resize(out.size() * 2);
  }
  out.resize(done);
  return out;
}

// Empty when the bytes are not of that code page (invalid sequences) or we do not know it.
std::string DecodeAs(std::string_view bytes, int codePage) {
  switch (codePage) {
    case kCodePageUtf8:
      if (bytes.substr(0, kUtf8Bom.size()) == kUtf8Bom) bytes.remove_prefix(kUtf8Bom.size());
      return IsValidUtf8(bytes) ? std::string(bytes) : std::string();
    case kCodePageWindows1252:
    case 28591:  // ISO-8859-1: browsers read it as Windows-1252
    case 20127:  // US-ASCII
      return Cp1252ToUtf8(bytes);
    default: {
      const CodePageRow* row = RowOf(codePage);
      return row && row->iconvName ? Iconv(bytes, row->iconvName) : std::string();
    }
  }
}

// The charset a page names in its own head (<meta charset> or the
// http-equiv form), for servers that leave it out of the Content-Type.
std::string MetaCharset(std::string_view bytes) {
  const std::string_view head = bytes.substr(0, 2048);
  std::size_t at = 0;
  while ((at = FindNoCase(head, "<meta", at)) != std::string_view::npos) {
    const std::size_t end = head.find('>', at);
    const std::string_view tag = head.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
    at += 5;
    const std::size_t c = FindNoCase(tag, "charset=");
    if (c == std::string_view::npos) continue;
    std::string_view v = tag.substr(c + 8);
    if (!v.empty() && (v.front() == '"' || v.front() == '\'')) v.remove_prefix(1);
    std::size_t stop = 0;
    while (stop < v.size() && v[stop] != '"' && v[stop] != '\'' && v[stop] != ';' && v[stop] != ' ' && v[stop] != '/' &&
           v[stop] != '>')
      ++stop;
    return std::string(v.substr(0, stop));
  }
  return {};
}

std::string DecodeFallback(std::string_view bytes) {
  // A UTF-8 mark on bytes that are not UTF-8 (else the UTF-8 step had taken them): the page is Windows-1252.
  if (bytes.size() >= 2 && bytes[0] == '\xFF' && bytes[1] == '\xFE') return DecodeUtf16(bytes.substr(2), false);
  if (bytes.size() >= 2 && bytes[0] == '\xFE' && bytes[1] == '\xFF') return DecodeUtf16(bytes.substr(2), true);
  return Cp1252ToUtf8(bytes);
}

}  // namespace

std::string CharsetOf(std::string_view contentType) {
  std::size_t at = FindNoCase(contentType, "charset=");
  if (at == std::string_view::npos) return {};
  std::string_view v = contentType.substr(at + 8);
  v = v.substr(0, v.find(';'));
  v = TrimView(v);
  if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
  return std::string(v);
}

int CodePageOfCharset(std::string_view charset) {
  const std::string c = AsciiToLower(TrimView(charset));
  for (const auto& row : kCodePages)
    for (std::string_view names = row.charsets; !names.empty();) {
      const std::size_t sp = names.find(' ');
      if (c == names.substr(0, sp)) return row.codePage;
      names = sp == std::string_view::npos ? std::string_view() : names.substr(sp + 1);
    }
  return 0;
}

std::string DecodePage(std::string_view bytes, int codePage, std::string_view charset) {
  if (codePage != kCodePageNone) {
    if (std::string s = DecodeAs(bytes, codePage); !s.empty()) return s;
  }
  const std::string named = charset.empty() ? MetaCharset(bytes) : std::string(charset);
  if (!named.empty()) {
    if (std::string s = DecodeAs(bytes, CodePageOfCharset(named)); !s.empty()) return s;
  }
  if (std::string s = DecodeAs(bytes, kCodePageUtf8); !s.empty()) return s;
  return DecodeFallback(bytes);
}

std::vector<std::string> SplitLines(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r' && text[i] != '\n') continue;
    lines.emplace_back(text.substr(start, i - start));
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    start = i + 1;
  }
  if (start < text.size()) lines.emplace_back(text.substr(start));
  return lines;
}

}  // namespace pelk
