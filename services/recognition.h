#pragma once
// Which definition takes a link, from the address alone: no request, no
// engine. The add-link dialog asks on every keystroke and pelk-cli for every
// link of a batch, so a call costs one lower-cased copy of the link and one
// pass over the definitions.
//
// The answer is the one the engine's FindService reaches: the first definition
// whose URL text occurs in the address (ASCII case ignored) and whose ValidURL
// pattern, when it has one, accepts the address.
//
// Threads: any thread; the set is an immutable snapshot.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "services/definitions.h"

namespace pelk {

struct TRecognizedLink {
  std::string ServiceName;  // the definition's display name
  bool IsListing = false;   // a user page or channel that expands into videos
  bool IsProtocol = false;  // a catch-all for a scheme (any web page, a local file)
  std::string ExampleURL;   // empty when the definition gives none
};

// Empty when no definition takes the link.
std::optional<TRecognizedLink> RecognizeLink(const TRCWebsites& set, std::string_view url);
// Against the current set (RCWebsites()); empty without one.
std::optional<TRecognizedLink> RecognizeLink(std::string_view url);

// Whether the definition accepts the address by its ValidURL pattern (true
// when it has none). `url` as given, not lower-cased: the pattern's text is
// matched exactly.
bool AcceptsByValidURL(const TRCWebsiteObj& website, std::string_view url);

}  // namespace pelk
