#include "core/url.h"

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

}  // namespace pelk
