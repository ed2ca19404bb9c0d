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

}  // namespace pelk
