#pragma once
// The few values the browser host reads from the program's settings store,
// read straight from the store's file (the host links nothing of the program).
// Same key path, value names, types and defaults as the store holds them:
//
//   system-wide  <config dir>/Marrowgate/Clipforge/settings.xml  "Install_Dir" (text)
//   per user     $XDG_CONFIG_HOME/Marrowgate/Clipforge/settings.xml
//                  "Install_Dir" (text, a per-user installation)
//                  sub-key "IEPlugin": "Action" (integer, default 0),
//                                      "AutoStart" (integer read as bool, default false)
//
// A missing or unreadable file reads as "not set". A value of another type
// keeps its default.
//
// Threads: stateless, any thread.
#include <cstdint>
#include <string>
#include <vector>

namespace pelk::host {

inline constexpr const char* kStoreCompany = "Marrowgate";
inline constexpr const char* kStoreProduct = "Clipforge";

struct THostRoots {
  std::string UserConfig;                 // $XDG_CONFIG_HOME, else ~/.config
  std::vector<std::string> SystemConfig;  // $XDG_CONFIG_DIRS, else /etc/xdg
};
// From the environment, as the XDG rules say (relative values are ignored).
THostRoots HostRootsFromEnvironment();

// "<root>/Marrowgate/Clipforge/settings.xml".
std::string StoreFile(const std::string& root);

struct THostSettings {
  std::string InstallDir;  // empty: not installed
  std::int32_t Action = 0;
  bool AutoStart = false;
};

// The per-user installation folder wins over the system-wide one.
THostSettings ReadHostSettings(const THostRoots& roots);

// One value of one store file; nothing when the file, the key or the value is
// missing or of another type. `subKey` empty is the root; names fold ASCII case.
bool ReadStoreText(const std::string& file, const std::string& subKey, const std::string& name, std::string& out);
bool ReadStoreInteger(const std::string& file, const std::string& subKey, const std::string& name, std::int32_t& out);

// Registration's one write: "Install_Dir" at the root of a store file, under
// the store's own lock file and by a rename over the old file, keeping every
// other value. `shared`: a system-wide file every user reads (0644, folders
// 0755); else the user's own (0600, folders 0700). False with a reason.
bool WriteInstallDir(const std::string& file, const std::string& folder, bool shared, std::string* error);
bool DeleteInstallDir(const std::string& file, std::string* error);

}  // namespace pelk::host
