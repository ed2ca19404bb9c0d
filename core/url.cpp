#include "core/url.h"

#include <algorithm>

#include "core/ascii.h"

namespace pelk {
namespace {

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

TURIParts ParseURI(std::string_view address) {
  TURIParts uri;
  std::string_view rest = address;
  if (const std::size_t p = address.find("://"); p != std::string_view::npos) {
    uri.Protocol = std::string(address.substr(0, p));
    rest = address.substr(p + 3);
  }
  const std::string upper = AsciiToUpper(uri.Protocol);
  if (upper == "HTTPS")
    uri.Port = "443";
  else if (upper == "FTP")
    uri.Port = "21";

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

  uri.PathWithQuery = "/" + std::string(pathPart);
  const std::size_t question = pathPart.find('?');
  uri.Path = "/" + std::string(pathPart.substr(0, question));
  if (question != std::string_view::npos) uri.Query = std::string(pathPart.substr(question + 1));
  if (uri.Host.empty()) uri.Host = "localhost";
  return uri;
}

}  // namespace pelk
