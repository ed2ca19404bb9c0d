#pragma once
// The extension a delivered download is named with, from what it holds: its
// first bytes name the container; failing that, the answer's media type;
// ".flv" only when neither says. File managers, thumbnails and editors go by
// the name, so an MP4 must not end in ".flv".
//
// Any thread; reads the file only.
#include <cstdint>
#include <string>
#include <string_view>

namespace pelk {

// How many first bytes the sniffing looks at.
inline constexpr std::size_t kSniffBytes = 512;

// ".mp4", ".m4a", ".webm", ".mkv", ".flv", ".ts", ".ogg", ".mp3", ".wav" from
// the container's signature in `head`; empty when none is recognised.
std::string ContainerExtension(std::string_view head);
// The extension a media type names ("video/mp4; codecs=..." -> ".mp4"); empty when unknown.
std::string MediaTypeExtension(std::string_view contentType);
// The extension of a download whose first bytes are `head`: the container
// they name, then `contentType`'s, then ".flv".
std::string ExtensionFor(std::string_view head, std::string_view contentType);
// ExtensionFor the file's first bytes.
std::string DeliveredExtension(const std::string& path, std::string_view contentType);

// What a finished download holds, before it is delivered as a video. A server
// that answers a media address with its error page (often with status 200) or
// with nothing at all must not leave an "x.flv" that is a web page.
enum class TBodyVerdict {
  Media,    // a known container, or bytes that are not a web page
  Empty,    // no bytes at all
  WebPage,  // an HTML document, by its start or by a text/html type
};
// A known container wins over the answer's type: a real file served as
// text/html is still the file.
TBodyVerdict JudgeBody(std::string_view head, std::int64_t size, std::string_view contentType);
// The same for the file at `path` (its first kSniffBytes and its size).
TBodyVerdict JudgeDownloadedFile(const std::string& path, std::string_view contentType);
// Whether `head` starts (after a byte order mark and white space) as an HTML
// document does: a doctype, a comment or one of the usual first tags.
bool LooksLikeHTML(std::string_view head);

}  // namespace pelk
