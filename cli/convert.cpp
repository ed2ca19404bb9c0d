#include "cli/convert.h"

#include <fmt/format.h>

#include "core/ascii.h"

namespace pelk::cli {

namespace fs = std::filesystem;

bool TCliConverter::LoadCatalogue(const fs::path& programFolder, std::string& error) {
  try {
    catalogue_ = LoadConverterSettings(programFolder);
    return true;
  } catch (const std::exception& e) {
    error = fmt::format("cannot read the conversion catalogue {}: {}", (programFolder / "Converter.zip.enc").string(),
                        e.what());
    return false;
  }
}

void TCliConverter::ListFormats() const {
  for (const auto& f : catalogue_.Formats) out_ << (f.IsDefault ? "* " : "  ") << f.GetDisplayName() << '\n';
  out_ << std::flush;
}

bool TCliConverter::SelectFormat(const std::string& name, std::string& error) {
  format_ = catalogue_.FindFormat(name);
  if (!format_) {
    const std::string ext = name.starts_with('.') ? name : "." + name;
    for (const auto& f : catalogue_.Formats)
      if (EqualsNoCase(f.Extension, ext)) {
        format_ = &f;
        break;
      }
  }
  if (!format_) error = fmt::format("no conversion format \"{}\" (pelk-cli --formats lists them)", name);
  return format_ != nullptr;
}

}  // namespace pelk::cli
