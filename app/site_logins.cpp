/*
 * Maps each website's display name to a settings sub-key and keeps that site's login there. KeyFor
 * makes the key, and every other method goes through it. Save writes all four values in one batch.
 * Load reads them back, decoding the stored secrets. Find is the provider side: it builds on Load
 * and answers only when a full pair and a site URL are present. Forget deletes only the four
 * values, then drops the key once it is empty.
 */
#include "app/site_logins.h"

#include <array>

#include <fmt/format.h>

#include "core/ascii.h"
#include "core/settings_io.h"
#include "core/settings_store.h"
#include "core/stored_secret.h"

namespace pelk::app {
namespace {

constexpr std::string_view kUsername = "Username";
constexpr std::string_view kPassword = "Password";
constexpr std::string_view kSavePassword = "SavePassword";
constexpr std::string_view kSiteURL = "SiteURL";

// Sub-keys the program writes for itself beside the websites.
constexpr std::array<std::string_view, 2> kReservedKeys = {"Formats", kGridSettingsKey};

// Produces "%" and two uppercase hex digits, e.g. '\' (0x5C) becomes "%5C".
std::string Escaped(unsigned char c) { return fmt::format("%{:02X}", c); }

}  // namespace

std::string TSiteLogins::KeyFor(std::string_view displayName) {
  // A non-empty name can never yield a lone "%", since each '%' in it becomes "%25".
  if (displayName.empty()) return "%";
  std::string key;
  for (unsigned char c : displayName) {
    if (c == '%' || c == '\\' || c < 0x20 || c == 0x7F) {
      key += Escaped(c);
    } else {
      key += static_cast<char>(c);
    }
  }
  for (std::string_view reserved : kReservedKeys) {
    // Only the first character is escaped, e.g. "formats" becomes "%66ormats", which no longer
    // matches "Formats" in any case.
    if (EqualsNoCase(key, reserved)) return Escaped(static_cast<unsigned char>(key[0])) + key.substr(1);
  }
  return key;
}

TSiteLoginFields TSiteLogins::Load(std::string_view displayName) const {
  const std::string key = KeyFor(displayName);
  TSiteLoginFields f;
  if (store_.RegValueExists(key, kUsername))
    f.UserName = DecodeStoredSecret(store_.RegReadString(key, kUsername, "")).value_or(std::string());
  if (store_.RegValueExists(key, kPassword))
    f.Password = DecodeStoredSecret(store_.RegReadString(key, kPassword, "")).value_or(std::string());
  // Read only when present, so an absent value keeps the default false.
  if (store_.RegValueExists(key, kSavePassword)) f.Remember = store_.RegReadBool(key, kSavePassword, false);
  f.SiteURL = store_.RegReadString(key, kSiteURL, "");
  return f;
}

bool TSiteLogins::Save(std::string_view displayName, std::string_view siteURL, const TCredentials& login) {
  const std::string key = KeyFor(displayName);
  TSettingsBatch b;
  b.SetString(key, kUsername, EncodeStoredSecret(login.UserName));
  b.SetString(key, kPassword, EncodeStoredSecret(login.Password));
  b.SetBool(key, kSavePassword, true);
  b.SetString(key, kSiteURL, siteURL);
  // All four values go in one commit; the result is whether that commit succeeded.
  return store_.Commit(b);
}

void TSiteLogins::Forget(std::string_view displayName) {
  const std::string key = KeyFor(displayName);
  // An absent key returns at once, with no batch committed.
  if (!store_.KeyExists(key)) return;
  TSettingsBatch b;
  for (std::string_view name : {kUsername, kPassword, kSavePassword, kSiteURL}) b.DeleteValue(key, name);
  store_.Commit(b);
  // The key goes only when no values or sub-keys remain, so anything else stored under it
  // survives.
  if (store_.ValueNames(key).empty() && store_.SubKeyNames(key).empty()) store_.RegDeleteKey(key);
}

std::optional<TStoredLogin> TSiteLogins::Find(std::string_view serviceName) const {
  TSiteLoginFields f = Load(serviceName);
  // Both the pair and the site URL are required; a login missing any of them answers nothing.
  if (!f.Complete() || f.SiteURL.empty()) return std::nullopt;
  return TStoredLogin{std::move(f.SiteURL), {std::move(f.UserName), std::move(f.Password)}};
}

}  // namespace pelk::app
