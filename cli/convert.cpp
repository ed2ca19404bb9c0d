/*
 * Holds the conversion catalogue, lists it for "--formats" and turns a "-f" name into a pointer
 * into the catalogue's formats, trying the catalogue's own lookup first and an extension match
 * second.
 */
#include "cli/convert.h"

#include <fmt/format.h>

#include "core/ascii.h"

namespace pelk::cli {

void TCliConverter::SetCatalogue(TVideoSettings catalogue) {
  // The old pointer points into the replaced catalogue.
  format_ = nullptr;
  catalogue_ = std::move(catalogue);
}

void TCliConverter::ListFormats() const {
  for (const auto& f : catalogue_.Formats) out_ << (f.IsDefault ? "* " : "  ") << f.GetDisplayName() << '\n';
  out_ << std::flush;
}

TError TCliConverter::SelectFormat(const std::string& name) {
  format_ = catalogue_.FindFormat(name);
  if (!format_) {
    // "mp3" and ".mp3" both become ".mp3".
    const std::string ext = name.starts_with('.') ? name : "." + name;
    for (const auto& f : catalogue_.Formats)
      if (EqualsNoCase(f.Extension, ext)) {
        format_ = &f;
        break;
      }
  }
  if (format_) return {};
  return TError(0, TErrorKind::Input, fmt::format("no conversion format \"{}\" (pelk-cli --formats lists them)", name));
}

}  // namespace pelk::cli
