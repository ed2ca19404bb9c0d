#pragma once
// The extension a delivered download is named with, from what it holds: its
// first bytes name the container; failing that, the answer's media type;
// ".flv" only when neither says. File managers, thumbnails and editors go by
// the name, so an MP4 must not end in ".flv".
//
// Any thread; reads the file only.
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
// The file's first bytes, then `contentType`, then ".flv".
std::string DeliveredExtension(const std::string& path, std::string_view contentType);

}  // namespace pelk
