#include "services/credentials.h"

#include <utility>

#include "core/ascii.h"
#include "core/text_utils.h"

namespace pelk {

// The definition's own host is its URL text read as a host name (a scheme or
// a path around it dropped); the page's host must be it or one of its
// sub-domains. "Contains" would hand a site's password to any host that
// merely spells the name inside its own, such as video.example.attacker.test.
bool CredentialsMatchHost(std::string_view siteURL, std::string_view host) {
  std::string_view site = TrimView(siteURL);
  if (const std::size_t scheme = site.find("://"); scheme != std::string_view::npos) site.remove_prefix(scheme + 3);
  site = site.substr(0, site.find_first_of("/?#:"));
  while (!site.empty() && site.front() == '.') site.remove_prefix(1);
  if (site.empty() || host.size() < site.size()) return false;
  const std::string_view tail = host.substr(host.size() - site.size());
  if (!EqualsNoCase(tail, site)) return false;
  return host.size() == site.size() || host[host.size() - site.size() - 1] == '.';
}

void TCredentialsChain::Add(std::shared_ptr<TCredentialsProvider> provider) {
  if (provider) providers_.push_back(std::move(provider));
}

bool TCredentialsChain::Ask(const TCredentialsRequest& request, TCredentials& answer) {
  for (const auto& provider : providers_)
    if (provider->Ask(request, answer)) return true;
  return false;
}

bool TStoredCredentials::Ask(const TCredentialsRequest& request, TCredentials& answer) {
  if (request.Retry) return false;
  const std::optional<TStoredLogin> stored = Find(request.ServiceName);
  if (!stored || !CredentialsMatchHost(stored->SiteURL, request.Host)) return false;
  answer = stored->Login;
  return true;
}

void TMemoryCredentials::Put(const std::string& serviceName, TStoredLogin login) {
  std::lock_guard lock(mutex_);
  logins_.insert_or_assign(serviceName, std::move(login));
}

std::optional<TStoredLogin> TMemoryCredentials::Find(std::string_view serviceName) const {
  std::lock_guard lock(mutex_);
  const auto it = logins_.find(serviceName);
  if (it == logins_.end()) return std::nullopt;
  return it->second;
}

}  // namespace pelk
