#include "download/downloader.h"

#include "core/url.h"
#include "download/http_downloader.h"

namespace pelk {

std::unique_ptr<TDownloader> GetDownloaderInstanceForProtocol(std::uint8_t protocol) {
  switch (protocol) {
    case upHTTP:
    case upHTTPS: return std::make_unique<THTTPDownloader>();
    default:
      // Stream protocols and local files need the converter-driven capture.
      return nullptr;
  }
}

std::unique_ptr<TDownloader> GetDownloaderInstanceForURL(std::string_view url) {
  return GetDownloaderInstanceForProtocol(static_cast<std::uint8_t>(GetURLProtocol(url)));
}

}  // namespace pelk
