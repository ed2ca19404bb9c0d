#pragma once
// The built-in language catalogues compiled into the engine: the bytes of the
// shipped English language file, generated at build time from data/Lang/English.xml.
#include <string_view>

namespace pelk {

// The bytes of the built-in catalogue of that resource name ("ENGLISHLANG",
// ASCII case ignored); an empty view for an unknown name.
std::string_view FindLanguageResource(std::string_view resourceName);

}  // namespace pelk
