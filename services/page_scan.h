#pragma once
// What an ordinary web page says about its video and its title, read the way
// real pages are written: several JSON-LD blocks, an <svg> with its own
// <title>, meta tags written twice, attribute values cut short by a stray
// quote. The generic definitions reach these through the keyword types
// "html:media" and "html:title" of the engine (services/engine.h).
//
// Pure functions over a page's text: no network, any thread.
#include <string>
#include <string_view>
#include <vector>

namespace pelk {

// One place a page names a media address, in the order the engine tries them.
struct TPageMediaSource {
  std::string Source;   // where the page names it: "og:video", "<video src>", "JSON-LD VideoObject", ...
  std::string Written;  // as written, after entity (or JSON string) decoding
  std::string Address;  // absolute, ready for a request; empty when skipped
  std::string Skipped;  // why it is never the page's video; empty when it may be
};

// Every media source of `html` (the page at `pageURL`), usable ones and
// skipped ones, in order of trust: Open Graph video, <video src>, <source src>
// of a <video>, JSON-LD video objects, player configurations, data attributes.
std::vector<TPageMediaSource> ScanPageMedia(std::string_view html, std::string_view pageURL);

// The page's title for naming its video: the first non-empty og:title, else
// the name of a JSON-LD video object, else the first <title> outside any
// <svg>, else the first <h1>; empty when the page has none. A candidate that
// another source's value strictly extends (broken markup cut it short) gives
// way to the longer value. Entities are decoded and white space collapsed
// once, and the page's own site name joined at either end is dropped.
std::string ScanPageTitle(std::string_view html, std::string_view pageURL);

// Entities (numeric, hex and named) decoded, runs of white space made one
// space, ends trimmed.
std::string DecodeHTMLText(std::string_view text);

// Whether the address's path names a file by a media extension (".mp4",
// ".webm", ".m3u8", ...). A dot alone ("/abs/1706.03762", "/1.cms") is not one.
bool HasMediaExtension(std::string_view address);

// `rel` as written on the page at `base`, made absolute; characters a request
// line cannot hold (controls, space, non-ASCII, '"', '<', '>') percent-encoded,
// every escape already there kept as written.
std::string ResolvePageAddress(std::string_view base, std::string_view rel);

}  // namespace pelk
