/*
 * Finds a page's video and its title in the HTML text with a tolerant single-pass tag reader, not
 * a document tree. Scan walks the markup once. It collects media sources tagged with a rank: Open
 * Graph meta, <video src>, <source src>, JSON-LD contentUrl, player configurations found by a
 * pattern, and data- attributes. It also collects title candidates: og:title, names of JSON-LD
 * video objects, <title> and <h1>. ScanPageMedia orders the sources by rank, gives each unusable
 * one a Skipped reason, and resolves the rest against the page address. ScanPageTitle picks the
 * most trusted title, lengthens it where another candidate continues it, and drops the site's
 * name. Each public call scans the page anew; nothing is kept between calls.
 */
#include "services/page_scan.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/ascii.h"
#include "core/codepage.h"
#include "core/regex.h"
#include "core/text_utils.h"
#include "core/url.h"

namespace pelk {
namespace {

using json = nlohmann::json;

// Order of trust among the kinds of media source; within a kind, page order.
enum TSourceRank : int { srOpenGraph, srVideo, srSource, srJsonLd, srConfig, srData };

// Compared case-insensitively with the text after the last dot of the last path segment; m3u8 and
// mpd make playlists and manifests count as media files.
constexpr std::string_view kMediaExtensions[] = {
    "mp4",  "m4v", "m4a", "mov", "webm", "mkv", "flv",  "f4v", "ogv",  "ogg", "oga", "opus", "mp3",  "aac", "wav",
    "flac", "wma", "wmv", "asf", "avi",  "mpg", "mpeg", "ts",  "m2ts", "mts", "3gp", "3g2",  "m3u8", "mpd", "m4s"};

// Addresses a browser makes up for itself or never fetches.
constexpr std::string_view kUnfetchableSchemes[] = {"blob", "data", "javascript", "about", "mediastream"};

// @type values, after TypesOf cuts any prefix, that make a JSON-LD object a video; a "MediaObject"
// counts only with a "video/" encodingFormat.
constexpr std::string_view kVideoTypes[] = {"VideoObject", "Clip", "Movie", "Episode", "TVEpisode"};

// Nesting of JSON-LD past this is no page's data: refused, never a deep recursion.
constexpr int kMaxJsonDepth = 64;

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Characters that continue a tag name once ReadTag has seen a first letter.
bool IsNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == ':' || c == '_';
}

// False when the suffix is the longer one, so substr never starts before the text.
bool EndsWithNoCase(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && EqualsNoCase(text.substr(text.size() - suffix.size()), suffix);
}

// Entities HTML 4 leaves out that titles use all the time.
struct TNamedEntity {
  std::string_view Name;
  char32_t CodePoint;
};
// Looked up before HTMLToPlainText. "nbsp" becomes a plain space so that CollapseSpace folds it
// with the spaces around it.
constexpr TNamedEntity kExtraEntities[] = {
    {"apos", 0x27},    {"hellip", 0x2026}, {"mdash", 0x2014},  {"ndash", 0x2013},  {"lsquo", 0x2018},
    {"rsquo", 0x2019}, {"ldquo", 0x201C},  {"rdquo", 0x201D},  {"bull", 0x2022},   {"middot", 0xB7},
    {"trade", 0x2122}, {"euro", 0x20AC},   {"laquo", 0xAB},    {"raquo", 0xBB},    {"sbquo", 0x201A},
    {"bdquo", 0x201E}, {"dagger", 0x2020}, {"lsaquo", 0x2039}, {"rsaquo", 0x203A}, {"thinsp", 0x2009},
    {"ensp", 0x2002},  {"emsp", 0x2003},   {"zwj", 0x200D},    {"zwnj", 0x200C},   {"nbsp", 0x20}};

// Copies the text up to each '&', then looks for ';' within the next 33 characters. A numeric
// reference decodes by value; a name goes through kExtraEntities, then HTMLToPlainText. Anything
// not recognised keeps its '&' and the scan resumes just after it, so "a & b" and "&bogus;" pass
// through unchanged. Example: "&#x41;" gives name "#x41", hex digits "41", cp 0x41, output 'A'.
std::string DecodeEntitiesFull(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t amp = text.find('&', i);
    if (amp == std::string_view::npos) break;
    out.append(text.substr(i, amp - i));
    i = amp + 1;
    // The window caps a name at 32 characters; "&;" (semi 0) is no reference.
    const std::size_t semi = text.substr(amp + 1, 33).find(';');
    if (semi == std::string_view::npos || semi == 0) {
      out += '&';
      continue;
    }
    const std::string_view name = text.substr(amp + 1, semi);
    bool done = false;
    if (name[0] == '#') {
      const bool hex = name.size() > 1 && (name[1] == 'x' || name[1] == 'X');
      const std::string_view digits = name.substr(hex ? 2 : 1);
      std::uint32_t cp = 0;
      // At most 8 digits: 0xFFFFFFFF and 99999999 both fit in 32 bits, so cp cannot overflow
      // before the range check below.
      bool ok = !digits.empty() && digits.size() <= 8;
      for (char c : digits) {
        const int v = hex ? AsciiHexValue(c) : (c >= '0' && c <= '9' ? c - '0' : -1);
        if (v < 0) ok = false;
        if (!ok) break;
        cp = cp * (hex ? 16 : 10) + static_cast<std::uint32_t>(v);
      }
      if (ok) {
        // As browsers read them: what no character can be becomes U+FFFD.
        if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
        AppendUtf8(out, static_cast<char32_t>(cp));
        done = true;
      }
    } else {
      for (const TNamedEntity& e : kExtraEntities)
        if (name == e.Name) {
          AppendUtf8(out, e.CodePoint);
          done = true;
          break;
        }
      if (!done) {
        // HTMLToPlainText sees only the lone token; a result that differs from the token means the
        // name was known.
        const std::string token = "&" + std::string(name) + ";";
        std::string decoded = HTMLToPlainText(token);
        if (decoded != token) {
          out += decoded;
          done = true;
        }
      }
    }
    // Skips the '&', the name and the ';'. Example: "&apos;" at amp 0 has semi 4, so i becomes 6.
    if (done)
      i = amp + semi + 2;
    else
      out += '&';
  }
  // The text after the last reference, left when find found no more '&'.
  if (i < text.size()) out.append(text.substr(i));
  return out;
}

// Turns each run of white space into one space and drops leading and trailing runs. A pending
// space is set only when text is already out, and is written only before the next visible
// character. Example: "  a \n b  " gives "a b".
std::string CollapseSpace(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool space = false;
  for (char c : text) {
    if (IsSpace(c)) {
      space = !out.empty();
      continue;
    }
    if (space) out += ' ';
    space = false;
    out += c;
  }
  return out;
}

// --- a tolerant tag reader ---------------------------------------------------

struct TTag {
  std::string Name;  // lower case
  bool Closing = false;
  bool SelfClosing = false;
  // Duplicate attribute names are kept in page order; Attr answers with the first.
  std::vector<std::pair<std::string, std::string>> Attributes;  // names lower case, values raw

  // The name must be given in lower case, as stored; null when absent.
  const std::string* Attr(std::string_view name) const {
    for (const auto& [n, v] : Attributes)
      if (n == name) return &v;
    return nullptr;
  }
};

// Reads the tag starting at html[at] == '<'; returns the position after it, or
// npos when what follows is no tag (the '<' is then text).
std::size_t ReadTag(std::string_view html, std::size_t at, TTag& tag) {
  // A name must begin with an ASCII letter, else npos, so "<3" and "< a" stay text. A tag with no
  // '>' runs to the end of the input.
  std::size_t i = at + 1;
  // Scan reuses one TTag, so the flags and attributes of the previous tag are cleared here.
  tag = {};
  if (i < html.size() && html[i] == '/') {
    tag.Closing = true;
    ++i;
  }
  const std::size_t nameStart = i;
  if (i >= html.size() || !((html[i] >= 'a' && html[i] <= 'z') || (html[i] >= 'A' && html[i] <= 'Z')))
    return std::string_view::npos;
  while (i < html.size() && IsNameChar(html[i])) ++i;
  tag.Name = AsciiToLower(html.substr(nameStart, i - nameStart));
  while (i < html.size()) {
    while (i < html.size() && (IsSpace(html[i]) || html[i] == '/')) {
      if (html[i] == '/') tag.SelfClosing = true;
      ++i;
    }
    if (i >= html.size()) break;
    if (html[i] == '>') return i + 1;
    // A '/' followed by another attribute was no self-closing mark; only a '/' just before '>'
    // counts. "<br />" stays self-closing, "<br/ x>" does not.
    tag.SelfClosing = false;
    const std::size_t attrStart = i;
    while (i < html.size() && !IsSpace(html[i]) && html[i] != '=' && html[i] != '>' && html[i] != '/') ++i;
    if (i == attrStart) {
      ++i;  // a stray character (a quote left over by broken markup)
      continue;
    }
    std::string name = AsciiToLower(html.substr(attrStart, i - attrStart));
    std::size_t j = i;
    while (j < html.size() && IsSpace(html[j])) ++j;
    std::string value;
    if (j < html.size() && html[j] == '=') {
      ++j;
      while (j < html.size() && IsSpace(html[j])) ++j;
      if (j < html.size() && (html[j] == '"' || html[j] == '\'')) {
        const char quote = html[j];
        const std::size_t end = html.find(quote, j + 1);
        // An unclosed quote swallows the rest of the page into this tag, and the caller's walk
        // ends.
        if (end == std::string_view::npos) return html.size();
        value = std::string(html.substr(j + 1, end - j - 1));
        i = end + 1;
      } else {
        // An unquoted value runs to white space or '>', so "src=a/b.mp4" keeps its slashes.
        const std::size_t start = j;
        while (j < html.size() && !IsSpace(html[j]) && html[j] != '>') ++j;
        value = std::string(html.substr(start, j - start));
        i = j;
      }
    }
    // An attribute written without '=' is stored with an empty value.
    tag.Attributes.emplace_back(std::move(name), std::move(value));
  }
  return html.size();
}

// The position of "</name" at or after `from` (letter case ignored), or npos.
std::size_t FindClosing(std::string_view html, std::string_view name, std::size_t from) {
  const std::string needle = "</" + std::string(name);
  return FindFolded(html, needle, from);
}

// --- addresses ---------------------------------------------------------------

std::string_view SchemeOf(std::string_view address) {
  // A scheme as URI syntax writes it: a letter, then letters, digits, '+', '-' or '.', ended by
  // ':'. Anything else gives empty. "blob:xyz" gives "blob"; "//cdn/x.mp4" gives empty.
  std::size_t i = 0;
  while (i < address.size() && (std::isalnum(static_cast<unsigned char>(address[i])) || address[i] == '+' ||
                                address[i] == '-' || address[i] == '.'))
    ++i;
  if (i == 0 || i >= address.size() || address[i] != ':' || !std::isalpha(static_cast<unsigned char>(address[0])))
    return {};
  return address.substr(0, i);
}

// Percent-encodes, byte by byte, control characters, space, DEL, every non-ASCII byte and '"',
// '<', '>'. '%' is left alone, so escapes already written stay as they are. Example: "a b.mp4"
// gives "a%20b.mp4", and "é" (C3 A9) gives "%C3%A9".
std::string EncodeUnsafe(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (c <= 32 || c >= 127 || c == '"' || c == '<' || c == '>') {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += ch;
    }
  }
  return out;
}

// Inner spaces stay here; EncodeUnsafe encodes them once the address is resolved.
std::string Cleaned(std::string_view written) {
  std::string s(TrimView(written));
  // Line breaks inside an attribute value are no part of the address.
  std::erase_if(s, [](char c) { return c == '\n' || c == '\r' || c == '\t'; });
  return s;
}

// --- JSON-LD -----------------------------------------------------------------

std::vector<std::string> TypesOf(const json& object) {
  // Takes one string or an array of strings, ignoring other values, and keeps only the part after
  // the last '/' or ':'.
  std::vector<std::string> types;
  const auto it = object.find("@type");
  if (it == object.end()) return types;
  if (it->is_string()) types.push_back(it->get<std::string>());
  if (it->is_array())
    for (const json& t : *it)
      if (t.is_string()) types.push_back(t.get<std::string>());
  for (std::string& t : types) {
    // "schema:VideoObject", "http://schema.org/VideoObject"
    const std::size_t cut = t.find_last_of("/:");
    if (cut != std::string::npos) t.erase(0, cut + 1);
  }
  return types;
}

// A contentUrl may be a string, a list (its first string is taken) or an object with a string
// "url". Any other shape gives empty, which the caller drops.
std::string FirstString(const json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_array())
    for (const json& v : value)
      if (v.is_string()) return v.get<std::string>();
  if (value.is_object()) {
    const auto url = value.find("url");
    if (url != value.end() && url->is_string()) return url->get<std::string>();
  }
  return {};
}

// Media pairs each source with its TSourceRank so a stable sort can order by kind; every list is
// in page order.
struct TScan {
  std::vector<std::pair<int, TPageMediaSource>> Media;
  std::vector<std::string> OgTitles, LdNames, Titles, Headings, SiteNames;
};

// Visits each object and array nested in the block, one depth step per level. A contentUrl on a
// non-video object is still recorded, with Skipped set, so the trace shows why it was passed over.
// Names are taken only from video objects.
void WalkJsonLd(const json& j, int depth, std::string_view pageURL, TScan& scan) {
  if (depth > kMaxJsonDepth) return;
  if (j.is_array()) {
    for (const json& v : j) WalkJsonLd(v, depth + 1, pageURL, scan);
    return;
  }
  if (!j.is_object()) return;
  const std::vector<std::string> types = TypesOf(j);
  std::string videoType;
  for (const std::string& t : types)
    for (std::string_view v : kVideoTypes)
      if (t == v) videoType = t;
  if (videoType.empty() && std::find(types.begin(), types.end(), "MediaObject") != types.end()) {
    const auto format = j.find("encodingFormat");
    if (format != j.end() && format->is_string() && StartsWithNoCase(format->get<std::string>(), "video/"))
      videoType = "MediaObject";
  }
  const auto content = j.find("contentUrl");
  if (content != j.end()) {
    TPageMediaSource s;
    s.Written = Cleaned(FirstString(*content));
    if (!s.Written.empty()) {
      const std::string typeName = types.empty() ? std::string("an object without @type") : types.front();
      s.Source = "JSON-LD " + (videoType.empty() ? typeName : videoType);
      if (videoType.empty()) s.Skipped = "JSON-LD " + typeName + " is not a video";
      scan.Media.emplace_back(srJsonLd, std::move(s));
    }
  }
  if (!videoType.empty()) {
    const auto name = j.find("name");
    if (name != j.end() && name->is_string()) scan.LdNames.push_back(name->get<std::string>());
  }
  // Recursion reaches nested values, so a video object inside a page object's property is found
  // too.
  for (const auto& [key, value] : j.items())
    if (value.is_object() || value.is_array()) WalkJsonLd(value, depth + 1, pageURL, scan);
}

// Parses with exceptions off: a malformed block comes back discarded and adds nothing.
void ScanJsonLd(std::string_view text, std::string_view pageURL, TScan& scan) {
  std::string_view body = TrimView(text);
  // Old pages wrap the block for browsers that would show it.
  if (body.starts_with("<!--")) body.remove_prefix(4);
  if (body.ends_with("-->")) body.remove_suffix(3);
  const json j = json::parse(body.begin(), body.end(), nullptr, false);
  if (j.is_discarded()) return;
  WalkJsonLd(j, 0, pageURL, scan);
}

std::string UnescapeJsonText(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 1 < s.size()) {
      const char n = s[i + 1];
      if (n == 'u' && i + 5 < s.size()) {
        int cp = 0;
        bool ok = true;
        for (std::size_t k = i + 2; k < i + 6; ++k) {
          const int v = AsciiHexValue(s[k]);
          if (v < 0) ok = false;
          cp = cp * 16 + v;
        }
        if (ok) {
          AppendUtf8(out, static_cast<char32_t>(cp));
          i += 5;
          continue;
        }
      }
      if (n == '/' || n == '\\' || n == '"') {
        out += n;
        ++i;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

// --- the page walk -----------------------------------------------------------

bool HasMediaExtensionPath(std::string_view path) {
  // Only the last segment is read: "Video.MP4" matches, while "v.mp4/" (empty name) and
  // "dir.mp4/x" do not.
  const std::size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return false;
  const std::string_view ext = name.substr(dot + 1);
  return std::any_of(std::begin(kMediaExtensions), std::end(kMediaExtensions),
                     [&](std::string_view m) { return EqualsNoCase(ext, m); });
}

bool IsOgVideo(std::string_view key) {
  return EqualsNoCase(key, "og:video") || EqualsNoCase(key, "og:video:url") || EqualsNoCase(key, "og:video:secure_url");
}

// One pass, left to right. Comments, doctypes and processing instructions are skipped whole. The
// raw elements script, style, title and textarea are taken up to their closing tag without reading
// tags inside them. svgDepth, mediaParents and h1Depth follow the nesting, and heading gathers the
// raw text between tags inside an <h1>; ScanPageTitle decodes it later.
TScan Scan(std::string_view html, std::string_view pageURL) {
  TScan scan;
  int svgDepth = 0;
  std::vector<std::string> mediaParents;  // "video" / "audio" around a <source>
  int h1Depth = 0;
  std::string heading;
  std::size_t i = 0;
  TTag tag;
  while (i < html.size()) {
    const std::size_t lt = html.find('<', i);
    if (lt == std::string_view::npos) {
      // Text after the last '<' still belongs to an <h1> left open.
      if (h1Depth > 0) heading.append(html.substr(i));
      break;
    }
    if (h1Depth > 0) heading.append(html.substr(i, lt - i));
    if (html.substr(lt, 4) == "<!--") {
      const std::size_t end = html.find("-->", lt + 4);
      i = end == std::string_view::npos ? html.size() : end + 3;
      continue;
    }
    if (lt + 1 < html.size() && (html[lt + 1] == '!' || html[lt + 1] == '?')) {
      const std::size_t end = html.find('>', lt);
      i = end == std::string_view::npos ? html.size() : end + 1;
      continue;
    }
    const std::size_t after = ReadTag(html, lt, tag);
    if (after == std::string_view::npos) {
      // A '<' that begins no tag is heading text.
      if (h1Depth > 0) heading += '<';
      i = lt + 1;
      continue;
    }
    i = after;
    const std::string& name = tag.Name;
    if (tag.Closing) {
      if (name == "svg" && svgDepth > 0) --svgDepth;
      if ((name == "video" || name == "audio") && !mediaParents.empty()) mediaParents.pop_back();
      // Only when the outermost <h1> closes is its text stored, so a nested one adds to the same
      // heading.
      if (name == "h1" && h1Depth > 0 && --h1Depth == 0) {
        scan.Headings.push_back(std::move(heading));
        heading.clear();
      }
      continue;
    }
    // A self-closing <svg/> or <h1/> opens nothing to close.
    if (name == "svg" && !tag.SelfClosing) ++svgDepth;
    if (name == "h1" && !tag.SelfClosing) ++h1Depth;
    if (name == "script" || name == "style" || name == "title" || name == "textarea") {
      const std::size_t end = FindClosing(html, name, i);
      const std::string_view content = html.substr(i, (end == std::string_view::npos ? html.size() : end) - i);
      if (name == "script") {
        const std::string* type = tag.Attr("type");
        if (type && FindNoCase(*type, "ld+json") != std::string_view::npos) ScanJsonLd(content, pageURL, scan);
      }
      // An <svg>'s own <title> names the drawing, never the page.
      if (name == "title" && svgDepth == 0) scan.Titles.emplace_back(content);
      // An unclosed raw element holds the rest of the page, so the walk ends.
      if (end == std::string_view::npos) break;
      // Continues after the '>' of "</name", which may carry spaces before it.
      const std::size_t close = html.find('>', end);
      i = close == std::string_view::npos ? html.size() : close + 1;
      continue;
    }
    // "property" wins over "name"; both a key and content are needed. og:title is kept raw, while
    // og:site_name is decoded here.
    if (name == "meta") {
      const std::string* key = tag.Attr("property");
      if (!key) key = tag.Attr("name");
      const std::string* content = tag.Attr("content");
      if (!key || !content) continue;
      if (IsOgVideo(*key)) {
        TPageMediaSource s;
        s.Source = AsciiToLower(*key);
        s.Written = Cleaned(DecodeEntitiesFull(*content));
        scan.Media.emplace_back(srOpenGraph, std::move(s));
      } else if (EqualsNoCase(*key, "og:title")) {
        scan.OgTitles.push_back(*content);
      } else if (EqualsNoCase(*key, "og:site_name")) {
        scan.SiteNames.push_back(DecodeHTMLText(*content));
      }
      continue;
    }
    // An <audio> only marks its nested <source> tags; its own src is not taken.
    if (name == "video" || name == "audio") {
      if (!tag.SelfClosing) mediaParents.push_back(name);
      if (const std::string* src = tag.Attr("src"); src && name == "video") {
        TPageMediaSource s;
        s.Source = "<video src>";
        s.Written = Cleaned(DecodeEntitiesFull(*src));
        scan.Media.emplace_back(srVideo, std::move(s));
      }
    } else if (name == "source") {
      if (const std::string* src = tag.Attr("src")) {
        TPageMediaSource s;
        s.Source = "<source src>";
        s.Written = Cleaned(DecodeEntitiesFull(*src));
        // A <source> outside any media element is taken as a video source.
        if (!mediaParents.empty() && mediaParents.back() == "audio") s.Skipped = "a source of an <audio> element";
        scan.Media.emplace_back(srSource, std::move(s));
      }
    }
    // Checked on every opening tag, <video> and <source> included. A value is taken only when its
    // path ends in a media extension, so a data-src ending in ".jpg" is passed over.
    for (std::string_view attr : {"data-video", "data-video-src", "data-src"}) {
      const std::string* v = tag.Attr(attr);
      if (!v) continue;
      const std::string written = Cleaned(DecodeEntitiesFull(*v));
      if (!HasMediaExtension(written)) continue;
      TPageMediaSource s;
      s.Source = std::string(attr) + " attribute";
      s.Written = written;
      scan.Media.emplace_back(srData, std::move(s));
    }
  }
  // An <h1> still open at the end of the page keeps what it gathered.
  if (h1Depth > 0) scan.Headings.push_back(std::move(heading));

  // Player configurations, as many sites write them inside their scripts.
  const TRegexMatches configs = RegexMatches(
      html,
      R"re("(?:file|videoUrl|video_url)"\s*:\s*"((?:[^"\\]|\\.)+\.(?:mp4|m4v|webm|mov|flv|ogv|mp3|m4a)(?:\?(?:[^"\\]|\\.)*)?)")re");
  // When the regex fails (Ok false), no configuration source is added.
  if (configs.Ok)
    for (const TRegexMatch& m : configs.Matches)
      if (const TRegexGroup* g = m.Group(1); g && g->Matched) {
        TPageMediaSource s;
        s.Source = "player configuration";
        s.Written = Cleaned(UnescapeJsonText(g->Value));
        scan.Media.emplace_back(srConfig, std::move(s));
      }
  return scan;
}

// The names a page's site goes by: its og:site_name, its host with and
// without "www.", and the host's main label ("nature" of "www.nature.com").
std::vector<std::string> SiteNames(const TScan& scan, std::string_view pageURL) {
  std::vector<std::string> names;
  for (const std::string& n : scan.SiteNames)
    if (!n.empty()) names.push_back(n);
  std::string host = AsciiToLower(ParseURI(pageURL).Host);
  if (!host.empty()) {
    names.push_back(host);
    if (host.starts_with("www.")) host.erase(0, 4);
    names.push_back(host);
    const std::size_t dot = host.find('.');
    if (dot != std::string::npos && dot > 0) names.push_back(host.substr(0, dot));
  }
  return names;
}

// How titles join the site's name to the page's own.
constexpr std::string_view kJoins[] = {" - ", " | ", " : ", " \xC2\xB7 "};

bool StartsWithJoin(std::string_view text) {
  return std::any_of(std::begin(kJoins), std::end(kJoins), [&](std::string_view j) { return text.starts_with(j); });
}

// The first name, in SiteNames order, that stands with a join at the end or at the start is
// removed once, and the rest is trimmed. The title must be longer than the tail or head, so a
// title equal to the site name stays. Example: "Cells - Nature" with name "nature" gives "Cells".
std::string DropSiteName(const std::string& title, const std::vector<std::string>& names) {
  for (const std::string& name : names)
    for (std::string_view join : kJoins) {
      const std::string tail = std::string(join) + name;
      if (title.size() > tail.size() && EndsWithNoCase(title, tail))
        return std::string(TrimView(std::string_view(title).substr(0, title.size() - tail.size())));
      const std::string head = name + std::string(join);
      if (title.size() > head.size() && StartsWithNoCase(title, head))
        return std::string(TrimView(std::string_view(title).substr(head.size())));
    }
  return title;
}

}  // namespace

// Decodes before collapsing, so "A&nbsp;&nbsp;B" becomes "A  B" and then "A B".
std::string DecodeHTMLText(std::string_view text) { return CollapseSpace(DecodeEntitiesFull(text)); }

bool HasMediaExtension(std::string_view address) {
  std::string_view a = address;
  a = a.substr(0, a.find_first_of("?#"));
  const std::size_t scheme = a.find("://");
  if (scheme != std::string_view::npos) {
    const std::size_t path = a.find('/', scheme + 3);
    a = path == std::string_view::npos ? std::string_view() : a.substr(path);
  }
  return HasMediaExtensionPath(a);
}

std::string ResolvePageAddress(std::string_view base, std::string_view rel) {
  return EncodeUnsafe(ResolveReference(base, rel));
}

// The stable sort keeps page order within each rank. A source written empty is left out entirely.
// The scheme check runs before resolving, so its reason names the written scheme. Only a source
// that keeps no Skipped reason and resolves to an http or https address gets an Address.
std::vector<TPageMediaSource> ScanPageMedia(std::string_view html, std::string_view pageURL) {
  TScan scan = Scan(html, pageURL);
  std::stable_sort(scan.Media.begin(), scan.Media.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<TPageMediaSource> out;
  out.reserve(scan.Media.size());
  for (auto& [rank, s] : scan.Media) {
    if (s.Written.empty()) continue;
    if (s.Skipped.empty()) {
      const std::string scheme = AsciiToLower(SchemeOf(s.Written));
      if (std::any_of(std::begin(kUnfetchableSchemes), std::end(kUnfetchableSchemes),
                      [&](std::string_view u) { return scheme == u; }))
        s.Skipped = "a " + scheme + ": address cannot be fetched";
    }
    if (s.Skipped.empty()) {
      std::string address = ResolvePageAddress(pageURL, s.Written);
      // A page names addresses on the web; a file: or stream address written
      // there would make us read the user's own disk or a place the page chose.
      if (IsWebAddress(address))
        s.Address = std::move(address);
      else
        s.Skipped = "only http and https addresses are taken from a page";
    }
    out.push_back(std::move(s));
  }
  return out;
}

// Candidates come in order of trust: og:title, JSON-LD video names, <title> outside any svg, then
// <h1>; the first non-empty decoded one is chosen. Example: og:title "Tom" with <title> "Tom Ace -
// Nature" gives "Tom Ace - Nature", since " Ace" begins with no join. Then "Tom Ace" remains once
// the site name is dropped. og:title "Cells" with "Cells - Nature" keeps "Cells".
std::string ScanPageTitle(std::string_view html, std::string_view pageURL) {
  const TScan scan = Scan(html, pageURL);
  std::vector<std::string> candidates;  // every source's values, decoded, in order of trust
  std::string chosen;
  for (const std::vector<std::string>* source : {&scan.OgTitles, &scan.LdNames, &scan.Titles, &scan.Headings})
    for (const std::string& raw : *source) {
      std::string value = DecodeHTMLText(raw);
      if (value.empty()) continue;
      if (chosen.empty()) chosen = value;
      candidates.push_back(std::move(value));
    }
  if (chosen.empty()) return {};
  // Broken markup (a bare quote inside content="...") cuts a value short; the
  // same text whole in another source is the title.
  // A value that goes on past a join (" - Site") is the same title with the
  // site's name added, not the whole of a cut one.
  for (const std::string& c : candidates)
    if (c.size() > chosen.size() && c.starts_with(chosen) && !StartsWithJoin(std::string_view(c).substr(chosen.size())))
      chosen = c;
  return DropSiteName(chosen, SiteNames(scan, pageURL));
}

}  // namespace pelk
