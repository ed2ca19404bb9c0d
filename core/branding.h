#pragma once
// The branding values: company and product name and the two web links, read
// from "reg.enc" beside the program at start-up, and the values derived from
// them (the settings key and the definition file's path).
//
// Threads: InitializeBranding/PublishBranding on the main thread at start-up;
// the getters from any thread (an immutable snapshot swapped atomically).
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "core/error.h"

namespace pelk {

struct TOEMInfo {
  std::string Name;
  std::string Company;
  std::string Product;
  std::string HomepageLink;
  std::string SupportLink;
};

// Reads the root element's attributes of the data file. A file that cannot be
// read or decoded throws EContainerError; data that is not XML, or an attribute
// that is missing, leaves the fields empty.
TOEMInfo ReadOEMInfo(const std::filesystem::path& fileName);

// "Software\" + Company + "\" + Product.
std::string SettingsKeyPathFor(std::string_view company, std::string_view product);

struct TBranding {
  TOEMInfo Info;
  std::string OEMCompany;
  std::string OEMProduct;
  std::string OEMHomepageLink;
  std::string OEMSupportLink;
  std::string SettingsKeyPath;
  std::filesystem::path ServicesFilePath;
};

// Where the derived paths go: the program's own folder, the user's data root
// ($XDG_DATA_HOME) and whether "-debug" moves the definitions beside the program.
struct TBrandingRoots {
  std::filesystem::path ProgramFolder;
  std::filesystem::path DataRoot;
  bool DebugMode = false;
};

// Company and product name folders, registry-like keys and temp folders: an
// empty or path-like name would put them somewhere unrelated, so it is refused.
bool IsSafeBrandName(std::string_view name);

// Builds the derived values; false with a message when a name is unusable.
bool DeriveBranding(const TOEMInfo& info, const TBrandingRoots& roots, TBranding& out, TError& error);

// Start-up, after ConfigureDataKey (container.h): reads ProgramFolder/"reg.enc",
// derives, creates the definition folder and publishes the result. False with a
// message for the user (start-up stops then): there is no fallback branding.
bool InitializeBranding(const TBrandingRoots& roots, TError& error);

void PublishBranding(TBranding branding);
// Never null; empty values until the first publish.
std::shared_ptr<const TBranding> GetBranding();

std::string OEMCompany();
std::string OEMProduct();
std::string OEMHomepageLink();
std::string OEMSupportLink();
std::string SettingsKeyPath();
std::filesystem::path ServicesFilePath();

}  // namespace pelk
