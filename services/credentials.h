#pragma once
// Site logins: what the engine's "autorize" action asks, and the one chain of
// providers every front end hands it. The chain asks stored credentials for
// the page's host first, then the person at the window's dialog or at the
// terminal; the first provider that answers wins.
//
// Threads: providers are asked on the engine's thread (a job's worker); one
// chain serves every job of a run, so providers must allow several jobs asking
// at once. Add belongs to the start of a run, before the first job.
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pelk {

// What a login question carries. Host is the host of the page address being
// resolved, so a provider answers stored credentials only for the site they
// were stored for (CredentialsMatchHost).
struct TCredentialsRequest {
  std::string ServiceName;
  std::string SiteURL;  // the definition's "URL" text
  std::string Host;
  bool Retry = false;  // the previous answer did not log in
};

struct TCredentials {
  std::string UserName;
  std::string Password;
};

// The host side of "autorize": a dialog, a terminal prompt, a store. False
// means no answer (declined, nothing stored, nobody to ask).
class TCredentialsProvider {
 public:
  virtual ~TCredentialsProvider() = default;
  virtual bool Ask(const TCredentialsRequest& request, TCredentials& answer) = 0;
};

// True when `host` is the definition's own site: the host named by the
// definition's URL text or a sub-domain of it (ASCII case ignored).
bool CredentialsMatchHost(std::string_view siteURL, std::string_view host);

class TCredentialsChain final : public TCredentialsProvider {
 public:
  void Add(std::shared_ptr<TCredentialsProvider> provider);
  bool Empty() const { return providers_.empty(); }
  // Each provider in the order added, until one answers.
  bool Ask(const TCredentialsRequest& request, TCredentials& answer) override;

 private:
  std::vector<std::shared_ptr<TCredentialsProvider>> providers_;
};

// What a store keeps for one service: the site the user gave the login for
// (a definition's URL text) and the login.
struct TStoredLogin {
  std::string SiteURL;
  TCredentials Login;
};

// Stored credentials as a provider. It answers only the first question of a
// login (an answer that was refused is not given again: the next provider asks
// the person) and only when the page's host is the site the login was stored
// for, whatever the definition now claims: a changed definition must not carry
// a password to another host.
class TStoredCredentials : public TCredentialsProvider {
 public:
  bool Ask(const TCredentialsRequest& request, TCredentials& answer) final;

 protected:
  // The login kept under the service's display name. Any thread.
  virtual std::optional<TStoredLogin> Find(std::string_view serviceName) const = 0;
};

// A store held in memory for the run (a test, the demo, logins given on the
// command line).
class TMemoryCredentials final : public TStoredCredentials {
 public:
  void Put(const std::string& serviceName, TStoredLogin login);

 protected:
  std::optional<TStoredLogin> Find(std::string_view serviceName) const override;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, TStoredLogin, std::less<>> logins_;
};

}  // namespace pelk
