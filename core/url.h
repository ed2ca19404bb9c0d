#pragma once
// Address helpers: protocol recognition, normalisation and splitting.
// Stateless; any thread.
#include <string>
#include <string_view>

namespace pelk {

enum TURLProtocol : int {
  upUnknown = 0,
  upHTTP = 1,
  upHTTPS = 2,
  upFile = 3,
  upMMS = 4,
  upRTSP = 5,
  upRTMP = 6,
  upPipe = 7,
  upTCP = 8,
  upUDP = 9,
};

// Case-insensitive prefix test; the first matching row of the table wins.
TURLProtocol GetURLProtocol(std::string_view address) noexcept;
// A definition's "ForceProtocol" word: http, https, file, mms, rtsp, rtmp; else upUnknown.
TURLProtocol ProtocolFromName(std::string_view word) noexcept;

// A file address or an absolute local path becomes a "file:///" address; an
// address with a known protocol stays; anything else gets "http://" in front.
std::string NormalizeURL(std::string_view text);
// "file:///" in front unless already a file address; every '\' becomes '/'.
// A POSIX path's own leading '/' is the third slash ("/a/b" -> "file:///a/b").
std::string FilePathToURL(std::string_view path);
// The file name of a local address without its final extension
// ("file:///v/My.Clip.mp4" -> "My.Clip"). A name whose only dot is its first
// character (".clip") has no extension.
std::string FileURLToTitle(std::string_view address);

// Whether the converter tool reads this address itself instead of a file the
// job downloaded: stream links (mms, rtsp, rtmp, tcp, udp) and local files.
bool ConverterReadsProtocol(TURLProtocol protocol) noexcept;
bool ConverterReadsAddress(std::string_view link) noexcept;
// What the converter tool is given for such a link: mms:// and mmsu://
// become mmsh:// (the tool speaks MMS only over HTTP), "file:///a/b" becomes
// "/a/b". Any other address comes back unchanged.
std::string ConverterInput(std::string_view link);

// `reference` as written on the page at `base`, made absolute the way RFC 3986
// (section 5.2) resolves it: a relative path merges with the base's folder,
// "." and ".." segments go (a ".." above the root stays at the root), a
// scheme-relative "//host/x" takes the base's scheme. A reference with a
// scheme of its own comes back with its dot segments removed; a base without
// a scheme leaves the reference as written. No characters are encoded.
std::string ResolveReference(std::string_view base, std::string_view reference);
// Whether the address is http:// or https:// (any case): the only addresses a
// page may hand on, so nothing a site writes can name a local file.
bool IsWebAddress(std::string_view address) noexcept;

// An address split into its parts. Missing parts take defaults: protocol "http",
// port "80" ("443" for https, "21" for ftp), host "localhost".
struct TURIParts {
  std::string Protocol = "http";
  std::string User;
  std::string Password;
  std::string Host;
  std::string Port = "80";
  std::string PathWithQuery;  // always starts with "/"
  std::string Path;           // always starts with "/"
  std::string Query;          // after the first '?', without it
};
// The authority ends at the first '/' or '?', so "http://h?a=b@c" has host "h"
// and no user name. IPv6 hosts come in brackets: "[::1]:8443".
TURIParts ParseURI(std::string_view address);

}  // namespace pelk
