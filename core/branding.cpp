/*
 * Reads the encrypted branding file, checks its company and product names, derives the settings
 * key and the service definition path, and publishes the result as one immutable snapshot.
 * InitializeBranding runs ReadOEMInfo, DeriveBranding, folder creation and PublishBranding in that
 * order. Any failure returns before publishing, so readers keep the snapshot they had. GetBranding
 * and the one-line getters load the shared pointer atomically, so each call sees one whole
 * TBranding.
 */
#include "core/branding.h"

#include <atomic>
#include <cerrno>

#include <fmt/format.h>

#include "core/codepage.h"
#include "core/container.h"
#include "core/platform/file.h"
#include "core/xml.h"

namespace pelk {

namespace {

// Starts with an empty TBranding so GetBranding never returns null before the first publish; the
// function-local static is built once, on the first call.
std::atomic<std::shared_ptr<const TBranding>>& Current() {
  static std::atomic<std::shared_ptr<const TBranding>> current{std::make_shared<const TBranding>()};
  return current;
}

// The root attributes are matched exactly, as the file's writers spell them.
std::string Attribute(pugi::xml_node node, const char* name) { return node.attribute(name).value(); }

}  // namespace

TOEMInfo ReadOEMInfo(const std::filesystem::path& fileName) {
  TOEMInfo info;
  // true asks ReadEncryptedFile to try an outer zlib layer after deciphering; its EContainerError
  // reaches the caller.
  const std::string text = ReadEncryptedFile(fileName, true);
  const auto doc = LoadLocalXMLFromString(text);
  // Text that is not XML returns all fields empty, which DeriveBranding then refuses because the
  // company name is empty.
  if (!doc) return info;
  const pugi::xml_node root = doc->document_element();
  info.Name = Attribute(root, "Name");
  info.Company = Attribute(root, "Company");
  info.Product = Attribute(root, "Product");
  info.HomepageLink = Attribute(root, "HomepageLink");
  info.SupportLink = Attribute(root, "SupportLink");
  return info;
}

std::string SettingsKeyPathFor(std::string_view company, std::string_view product) {
  return fmt::format("Software\\{}\\{}", company, product);
}

bool IsSafeBrandName(std::string_view name) {
  // Refuses names that would resolve to the current or parent folder, and bytes that are not valid
  // UTF-8.
  if (name.empty() || name == "." || name == ".." || !IsValidUtf8(name)) return false;
  if (name.front() == ' ' || name.back() == ' ' || name.back() == '.') return false;
  for (char c : name) {
    const auto u = static_cast<unsigned char>(c);
    // Control characters and the separators '/', '\' and ':' are refused, so "a/b" cannot add a
    // folder level.
    if (u < 0x20 || u == 0x7F || c == '/' || c == '\\' || c == ':') return false;
  }
  return true;
}

bool DeriveBranding(const TOEMInfo& info, const TBrandingRoots& roots, TBranding& out, TError& error) {
  // Company is checked before product, so when both are unusable only the company is reported.
  for (const auto& [label, value] : {std::pair{"company", &info.Company}, std::pair{"product", &info.Product}}) {
    if (!IsSafeBrandName(*value)) {
      error.Set(EINVAL, value->empty()
                            ? fmt::format("The branding data names no {}", label)
                            : fmt::format("The branding data's {} name \"{}\" cannot name a folder", label, *value));
      return false;
    }
  }
  TBranding b;
  b.Info = info;
  b.OEMCompany = info.Company;
  b.OEMProduct = info.Product;
  b.OEMHomepageLink = info.HomepageLink;
  b.OEMSupportLink = info.SupportLink;
  b.SettingsKeyPath = SettingsKeyPathFor(info.Company, info.Product);
  // In debug mode the definitions sit beside the program and no data root is needed; otherwise,
  // with Company "C" and Product "P", the path is DataRoot/C/P/Services.zip.enc.
  if (roots.DebugMode) {
    b.ServicesFilePath = roots.ProgramFolder / "Services.zip.enc";
  } else {
    if (roots.DataRoot.empty()) {
      error.Set(ENOENT, "No data folder is known for the service definitions");
      return false;
    }
    b.ServicesFilePath = roots.DataRoot / info.Company / info.Product / "Services.zip.enc";
  }
  // out is written only on success, so a failing call leaves the caller's TBranding untouched.
  out = std::move(b);
  return true;
}

bool InitializeBranding(const TBrandingRoots& roots, TError& error) {
  const std::filesystem::path file = roots.ProgramFolder / "reg.enc";
  TOEMInfo info;
  try {
    info = ReadOEMInfo(file);
  } catch (const EContainerError& e) {
    error.Set(EIO, fmt::format("The branding file \"{}\" cannot be read: {}", file.string(), e.what()));
    return false;
  }
  TBranding b;
  if (!DeriveBranding(info, roots, b, error)) {
    // Prefixes the file name onto the message DeriveBranding set, keeping its error code.
    error.Message = fmt::format("The branding file \"{}\" is not usable: {}", file.string(), error.Message);
    return false;
  }
  // The data folder is private (mode 0700), whoever creates it first.
  if (!roots.DebugMode && !platform::MakeFolders(b.ServicesFilePath.parent_path().string(), true, &error)) {
    error.Message = fmt::format("Cannot create the data folder: {}", error.Message);
    return false;
  }
  // Reached only after every check and the folder creation have succeeded.
  PublishBranding(std::move(b));
  return true;
}

void PublishBranding(TBranding branding) {
  Current().store(std::make_shared<const TBranding>(std::move(branding)));
}

std::shared_ptr<const TBranding> GetBranding() { return Current().load(); }

std::string OEMCompany() { return GetBranding()->OEMCompany; }
std::string OEMProduct() { return GetBranding()->OEMProduct; }
std::string OEMHomepageLink() { return GetBranding()->OEMHomepageLink; }
std::string OEMSupportLink() { return GetBranding()->OEMSupportLink; }
std::string SettingsKeyPath() { return GetBranding()->SettingsKeyPath; }
std::filesystem::path ServicesFilePath() { return GetBranding()->ServicesFilePath; }

}  // namespace pelk
