#pragma once
// Logins kept per website in the settings store, one sub-key per website
// display name under the product's key:
//
//   "Username", "Password"  the stored form of core/stored_secret.h
//   "SavePassword"          written true whenever a pair is stored
//   "SiteURL"               the site the user gave the login for (the
//                           definition's URL text, else the page's host)
//
// As a credentials provider it answers silently only for that site's host
// (services/credentials.h); a definition that later names another site gets
// nothing from here.
//
// Display names come from downloaded definitions: a name is escaped before it
// becomes a key (see KeyFor), so it can neither open a path of sub-keys nor
// land on a key the program keeps for itself, and forgetting a login removes
// only the values written here.
//
// Threads: Find (the provider side) on any thread, the store serialises;
// Load, Save and Forget on the main thread.
#include <optional>
#include <string>
#include <string_view>

#include "services/credentials.h"

namespace pelk {
class TSettingsStore;
}

namespace pelk::app {

// What the login dialog fills in: each field that is stored and decodes.
struct TSiteLoginFields {
  std::string UserName;
  std::string Password;
  bool Remember = false;
  std::string SiteURL;
  // Both fields are non-empty.
  bool Complete() const { return !UserName.empty() && !Password.empty(); }
};

class TSiteLogins final : public TStoredCredentials {
 public:
  explicit TSiteLogins(TSettingsStore& store) : store_(store) {}

  // The sub-key of a website: '%', '\' and control characters become %XX;
  // the empty name is "%"; a name equal (ASCII case ignored) to one of the
  // program's own sub-keys has its first character escaped as well.
  static std::string KeyFor(std::string_view displayName);

  TSiteLoginFields Load(std::string_view displayName) const;
  // Stores the pair for the website; false when it did not reach the disk.
  bool Save(std::string_view displayName, std::string_view siteURL, const TCredentials& login);
  // Removes the website's values, and its key when nothing else is left in it.
  void Forget(std::string_view displayName);

 protected:
  std::optional<TStoredLogin> Find(std::string_view serviceName) const override;

 private:
  TSettingsStore& store_;
};

}  // namespace pelk::app
