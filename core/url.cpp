/*
 * Classifies addresses by their scheme prefix and rewrites them for different consumers:
 * NormalizeURL and FilePathToURL turn bare paths and host names into full addresses,
 * FileURLToTitle turns a file address into a display name, and ConverterInput and
 * ConverterReadsAddress decide what goes to the converter and in what form. GetURLProtocol is the
 * classifier behind most of these, matching kPrefixes without regard to ASCII case.
 * ResolveReference follows RFC 3986: SplitReference cuts both strings into views, and
 * RemoveDotSegments cleans each path it produces. ParseURI is a separate, looser splitter that
 * fills TURIParts. No state is shared; each function works only on its arguments.
 */
#include "core/url.h"

#include <algorithm>

#include "core/ascii.h"

namespace pelk {
namespace {

bool IsAsciiAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsAsciiAlnum(char c) { return IsAsciiAlpha(c) || (c >= '0' && c <= '9'); }

struct Prefix {
  std::string_view text;
  TURLProtocol code;
};

constexpr Prefix kPrefixes[] = {
    {"http://", upHTTP},    {"https://", upHTTPS},  {"file://", upFile},     {"mms://", upMMS},
    {"mmsu://", upMMS},     {"mmsh://", upMMS},     {"mmst://", upMMS},      {"rtsp://", upRTSP},
    {"rtmp://", upRTMP},    {"rtmpe://", upRTMP},   {"rtmps://", upRTMP},    {"rtmpt://", upRTMP},
    {"rtmpte://", upRTMP},  {"pipe:", upPipe},      {"tcp://", upTCP},       {"udp://", upUDP},
};

}  // namespace

TURLProtocol GetURLProtocol(std::string_view address) noexcept {
  for (const auto& p : kPrefixes)
    if (StartsWithNoCase(address, p.text)) return p.code;
  return upUnknown;
}

// Only bare names are recognised, after ASCII lower-casing ("RTSP" gives upRTSP); variants such as
// "mmsh" and names like "pipe", "tcp" or "udp" give upUnknown.
TURLProtocol ProtocolFromName(std::string_view word) noexcept {
  constexpr Prefix kWords[] = {{"http", upHTTP}, {"https", upHTTPS}, {"file", upFile},
                               {"mms", upMMS},   {"rtsp", upRTSP},   {"rtmp", upRTMP}};
  const std::string lower = AsciiToLower(word);
  for (const auto& w : kWords)
    if (lower == w.text) return w.code;
  return upUnknown;
}

std::string FilePathToURL(std::string_view path) {
  std::string out;
  if (!StartsWithNoCase(path, "file://")) {
    out = "file:///";
    if (!path.empty() && (path.front() == '/' || path.front() == '\\')) path.remove_prefix(1);
  }
  out += path;
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

std::string NormalizeURL(std::string_view text) {
  const TURLProtocol protocol = GetURLProtocol(text);
  if (protocol == upFile || (protocol == upUnknown && !text.empty() && text.front() == '/'))
    return FilePathToURL(text);
  if (protocol != upUnknown) return std::string(text);
  return "http://" + std::string(text);
}

std::string FileURLToTitle(std::string_view address) {
  constexpr std::string_view kFilePrefix = "file:///";
  std::string path;
  for (std::size_t i = 0; i < address.size();) {
    if (StartsWithNoCase(address.substr(i), kFilePrefix)) {
      i += kFilePrefix.size();
      continue;
    }
    path += address[i] == '/' ? '\\' : address[i];
    ++i;
  }
  const std::size_t sep = path.find_last_of("\\:");
  std::string name = sep == std::string::npos ? path : path.substr(sep + 1);
  const std::size_t dot = name.rfind('.');
  if (dot != std::string::npos && dot > 0) name.erase(dot);
  return name;
}

bool ConverterReadsProtocol(TURLProtocol protocol) noexcept {
  switch (protocol) {
    case upFile:
    case upMMS:
    case upRTSP:
    case upRTMP:
    case upTCP:
    case upUDP: return true;
    case upUnknown:
    case upHTTP:
    case upHTTPS:
    case upPipe: break;
  }
  return false;
}

bool ConverterReadsAddress(std::string_view link) noexcept { return ConverterReadsProtocol(GetURLProtocol(link)); }

std::string ConverterInput(std::string_view link) {
  switch (GetURLProtocol(link)) {
    case upMMS:
      for (const std::string_view scheme : {std::string_view("mms://"), std::string_view("mmsu://")})
        if (StartsWithNoCase(link, scheme)) return "mmsh://" + std::string(link.substr(scheme.size()));
      break;
    case upFile: {
      // The third slash of "file:///a/b" is the root of the path. A name
      // without it stays behind the tool's own "file:", so a colon in it
      // cannot pass for another protocol.
      const std::string_view path = link.substr(std::string_view("file://").size());
      return path.starts_with('/') ? std::string(path) : "file:" + std::string(path);
    }
    default: break;
  }
  return std::string(link);
}

namespace {

// The five parts of RFC 3986's appendix B; "defined" is kept apart from
// "empty" because "?" alone and "//" alone still mean something.
struct TReferenceParts {
  std::string_view Scheme, Authority, Path, Query, Fragment;
  bool HasScheme = false, HasAuthority = false, HasQuery = false, HasFragment = false;
};

// The scheme is taken only when the first of ":/?#" is a ':' after a leading letter and every
// character before it is a scheme character, so "a/b:c" keeps its colon in the path. Every part is
// a view into the caller's string.
TReferenceParts SplitReference(std::string_view s) {
  TReferenceParts r;
  const std::size_t colon = s.find_first_of(":/?#");
  if (colon != std::string_view::npos && colon > 0 && s[colon] == ':' && IsAsciiAlpha(s[0])) {
    const std::string_view scheme = s.substr(0, colon);
    if (std::all_of(scheme.begin(), scheme.end(),
                    [](char c) { return IsAsciiAlnum(c) || c == '+' || c == '-' || c == '.'; })) {
      r.HasScheme = true;
      r.Scheme = scheme;
      s.remove_prefix(colon + 1);
    }
  }
  if (s.starts_with("//")) {
    s.remove_prefix(2);
    const std::size_t end = std::min(s.find_first_of("/?#"), s.size());
    r.HasAuthority = true;
    r.Authority = s.substr(0, end);
    s.remove_prefix(end);
  }
  const std::size_t pathEnd = std::min(s.find_first_of("?#"), s.size());
  r.Path = s.substr(0, pathEnd);
  s.remove_prefix(pathEnd);
  if (s.starts_with('?')) {
    const std::size_t end = std::min(s.find('#'), s.size());
    r.HasQuery = true;
    r.Query = s.substr(1, end - 1);
    s.remove_prefix(end);
  }
  if (s.starts_with('#')) {
    r.HasFragment = true;
    r.Fragment = s.substr(1);
  }
  return r;
}

// RFC 3986 section 5.2.4, step by step over an input and an output buffer.
std::string RemoveDotSegments(std::string_view in) {
  std::string out;
  // Removes the last output segment together with its leading '/', or everything when there is no
  // '/'.
  const auto dropLastSegment = [&out] {
    const std::size_t slash = out.rfind('/');
    out.erase(slash == std::string::npos ? 0 : slash);
  };
  while (!in.empty()) {
    if (in.starts_with("../")) {
      in.remove_prefix(3);
    } else if (in.starts_with("./")) {
      in.remove_prefix(2);
    } else if (in.starts_with("/./")) {
      in.remove_prefix(2);
    } else if (in == "/.") {
      in = "/";
    } else if (in.starts_with("/../")) {
      in.remove_prefix(3);
      dropLastSegment();
    } else if (in == "/..") {
      in = "/";
      dropLastSegment();
    } else if (in == "." || in == "..") {
      in = {};
    } else {
      // Moves the first segment with its leading '/' to the output; the search starts at 1 so that
      // slash stays with it. For "/a/b/../c", "/a" and "/b" move over, "/../c" becomes "/c" and
      // drops "/b", then "/c" moves, giving "/a/c".
      const std::size_t next = std::min(in.find('/', 1), in.size());
      out.append(in.substr(0, next));
      in.remove_prefix(next);
    }
  }
  return out;
}

}  // namespace

std::string ResolveReference(std::string_view base, std::string_view reference) {
  const TReferenceParts b = SplitReference(base);
  const TReferenceParts r = SplitReference(reference);
  // Without a base scheme the reference is returned unchanged; a reference with its own scheme
  // replaces the base entirely, even when the schemes match.
  if (!b.HasScheme) return std::string(reference);
  std::string scheme, authority, path, query;
  bool hasAuthority = false, hasQuery = false;
  if (r.HasScheme) {
    scheme = r.Scheme;
    hasAuthority = r.HasAuthority;
    authority = r.Authority;
    path = RemoveDotSegments(r.Path);
    hasQuery = r.HasQuery;
    query = r.Query;
  } else {
    scheme = b.Scheme;
    if (r.HasAuthority) {
      hasAuthority = true;
      authority = r.Authority;
      path = RemoveDotSegments(r.Path);
      hasQuery = r.HasQuery;
      query = r.Query;
    } else {
      hasAuthority = b.HasAuthority;
      authority = b.Authority;
      if (r.Path.empty()) {
        path = b.Path;
        hasQuery = r.HasQuery || b.HasQuery;
        query = r.HasQuery ? r.Query : b.Query;
      } else {
        if (r.Path.starts_with('/')) {
          path = RemoveDotSegments(r.Path);
        } else if (b.HasAuthority && b.Path.empty()) {
          path = RemoveDotSegments("/" + std::string(r.Path));
        } else {
          // The base path up to and including its last '/' plus the reference path: "../c" against
          // "/a/b" gives "/a/../c", then "/c".
          const std::size_t slash = b.Path.rfind('/');
          const std::string_view folder =
              slash == std::string_view::npos ? std::string_view() : b.Path.substr(0, slash + 1);
          path = RemoveDotSegments(std::string(folder) + std::string(r.Path));
        }
        hasQuery = r.HasQuery;
        query = r.Query;
      }
    }
  }
  std::string out = scheme + ":";
  if (hasAuthority) out += "//" + authority;
  out += path;
  if (hasQuery) out += "?" + query;
  // The fragment comes only from the reference; the base's fragment never survives.
  if (r.HasFragment) {
    out += '#';
    out += r.Fragment;
  }
  return out;
}

bool IsWebAddress(std::string_view address) noexcept {
  const TURLProtocol protocol = GetURLProtocol(address);
  return protocol == upHTTP || protocol == upHTTPS;
}

TURIParts ParseURI(std::string_view address) {
  TURIParts uri;
  std::string_view rest = address;
  // The protocol is whatever precedes the first "://", case kept; without "://" the whole address
  // is parsed as host and path.
  if (const std::size_t p = address.find("://"); p != std::string_view::npos) {
    uri.Protocol = std::string(address.substr(0, p));
    rest = address.substr(p + 3);
  }
  const std::string upper = AsciiToUpper(uri.Protocol);
  // Default ports are set only for HTTPS and FTP, case ignored; an explicit port in the host part
  // overwrites them.
  if (upper == "HTTPS")
    uri.Port = "443";
  else if (upper == "FTP")
    uri.Port = "21";

  // The authority ends at the first '/' or '?'; '#' is not a delimiter here. Credentials before an
  // '@' split at their first ':', and Password is set only when that colon exists.
  std::size_t authorityEnd = rest.find_first_of("/?");
  if (const std::size_t at = rest.substr(0, authorityEnd).find('@'); at != std::string_view::npos) {
    const std::string_view credentials = rest.substr(0, at);
    const std::size_t colon = credentials.find(':');
    uri.User = std::string(credentials.substr(0, colon));
    if (colon != std::string_view::npos) uri.Password = std::string(credentials.substr(colon + 1));
    rest.remove_prefix(at + 1);
    authorityEnd = rest.find_first_of("/?");
  }
  const std::string_view hostPart = rest.substr(0, authorityEnd);
  std::string_view pathPart = authorityEnd == std::string_view::npos ? std::string_view() : rest.substr(authorityEnd);
  if (!pathPart.empty() && pathPart.front() == '/') pathPart.remove_prefix(1);

  if (!hostPart.empty() && hostPart.front() == '[') {
    const std::size_t close = hostPart.find(']');
    uri.Host = std::string(hostPart.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
    if (close != std::string_view::npos && close + 1 < hostPart.size() && hostPart[close + 1] == ':')
      uri.Port = std::string(hostPart.substr(close + 2));
  } else if (const std::size_t colon = hostPart.find(':'); colon != std::string_view::npos) {
    uri.Host = std::string(hostPart.substr(0, colon));
    uri.Port = std::string(hostPart.substr(colon + 1));
  } else {
    uri.Host = std::string(hostPart);
  }

  // The leading '/' removed above is put back, so "host?x" gives PathWithQuery "/?x", Path "/" and
  // Query "x".
  uri.PathWithQuery = "/" + std::string(pathPart);
  const std::size_t question = pathPart.find('?');
  uri.Path = "/" + std::string(pathPart.substr(0, question));
  if (question != std::string_view::npos) uri.Query = std::string(pathPart.substr(question + 1));
  if (uri.Host.empty()) uri.Host = "localhost";
  return uri;
}

}  // namespace pelk
