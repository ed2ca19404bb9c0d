/*
 * Chooses a downloader for a protocol code or an address. The maker hook set at start-up is asked
 * first, and the built-in HTTP downloader answers only when the hook is unset or returns null.
 */
#include "download/downloader.h"

#include <mutex>

#include "core/url.h"
#include "download/http_downloader.h"

namespace pelk {
namespace {

std::mutex& MakerMutex() {
  static std::mutex m;
  return m;
}

TDownloaderMaker& Maker() {
  static TDownloaderMaker maker;
  return maker;
}

std::unique_ptr<TDownloader> Make(std::uint8_t protocol, std::string_view url) {
  // The hook is copied under the lock and called after releasing it, so a slow maker does not
  // block other callers.
  TDownloaderMaker maker;
  {
    std::lock_guard lock(MakerMutex());
    maker = Maker();
  }
  if (maker)
    if (auto d = maker(protocol, url)) return d;
  switch (protocol) {
    case upHTTP:
    case upHTTPS: return std::make_unique<THTTPDownloader>();
    default:
      return nullptr;
  }
}

}  // namespace

void SetDownloaderMaker(TDownloaderMaker maker) {
  std::lock_guard lock(MakerMutex());
  Maker() = std::move(maker);
}

// With only a protocol known, the maker receives an empty address.
std::unique_ptr<TDownloader> GetDownloaderInstanceForProtocol(std::uint8_t protocol) { return Make(protocol, {}); }

std::unique_ptr<TDownloader> GetDownloaderInstanceForURL(std::string_view url) {
  return Make(static_cast<std::uint8_t>(GetURLProtocol(url)), url);
}

}  // namespace pelk
