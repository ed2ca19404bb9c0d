#include "services/recognition.h"

#include "core/ascii.h"
#include "core/text_utils.h"

namespace pelk {

// The same test as the engine's ValidateURL, without the parameter it records:
// the text before "%PARAM%" must occur, and the text after it (if any) must
// follow at least one character further on. A pattern without the placeholder
// accepts nothing, as in the engine.
bool AcceptsByValidURL(const TRCWebsiteObj& website, std::string_view url) {
  const std::string_view pattern = website.ValidURL;
  if (pattern.empty()) return true;
  const std::size_t i = pattern.find(kParamPlaceholder);
  if (i == std::string_view::npos) return false;
  const std::string_view prefix = pattern.substr(0, i);
  const std::string_view suffix = pattern.substr(i + kParamPlaceholder.size());
  if (prefix.empty()) return false;
  const std::size_t p = url.find(prefix);
  if (p == std::string_view::npos) return false;
  if (suffix.empty()) return true;
  const std::size_t s = url.find(suffix);
  return s != std::string_view::npos && s >= p + prefix.size() + 1;
}

std::optional<TRecognizedLink> RecognizeLink(const TRCWebsites& set, std::string_view url) {
  const std::string address = AsciiToLower(url);
  for (std::size_t i = 0; i < set.Count(); ++i) {
    const TRCWebsiteObj* w = set.GetWebsiteObj(i);
    if (w->MatchText.empty() || address.find(w->MatchText) == std::string::npos) continue;
    if (!AcceptsByValidURL(*w, url)) continue;
    TRecognizedLink r;
    r.ServiceName = w->DisplayName;
    r.IsListing = w->IsVirtual;
    r.IsProtocol = w->IsProtocol;
    r.ExampleURL = w->ExampleURL;
    return r;
  }
  return std::nullopt;
}

std::optional<TRecognizedLink> RecognizeLink(std::string_view url) {
  const std::shared_ptr<const TRCWebsites> set = RCWebsites();
  if (!set) return std::nullopt;
  return RecognizeLink(*set, url);
}

}  // namespace pelk
