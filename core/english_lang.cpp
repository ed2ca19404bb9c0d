#include "core/english_lang.h"

#include "core/ascii.h"

namespace pelk {

namespace {
// Defines kEnglishLangData, the bytes of data/Lang/English.xml.
#include "english_lang_data.inc"
}  // namespace

std::string_view FindLanguageResource(std::string_view resourceName) {
  if (!EqualsNoCase(resourceName, "ENGLISHLANG")) return {};
  return {reinterpret_cast<const char*>(kEnglishLangData), sizeof kEnglishLangData};
}

}  // namespace pelk
