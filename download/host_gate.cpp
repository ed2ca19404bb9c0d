#include "download/host_gate.h"

#include "core/ascii.h"

namespace pelk {

THostGate& THostGate::Instance() {
  static THostGate gate;
  return gate;
}

void THostGate::HoldUntil(const std::string& host, TClock::time_point until) {
  if (host.empty()) return;
  std::lock_guard lock(mutex_);
  const auto now = TClock::now();
  // Holds that ran out are dropped here, so the map never grows past the hosts held right now.
  for (auto it = holds_.begin(); it != holds_.end();) it = it->second <= now ? holds_.erase(it) : std::next(it);
  auto& held = holds_[AsciiToLower(host)];
  if (until > held) held = until;
}

THostGate::TClock::time_point THostGate::HeldUntil(const std::string& host) const {
  std::lock_guard lock(mutex_);
  const auto it = holds_.find(AsciiToLower(host));
  return it == holds_.end() ? TClock::time_point{} : it->second;
}

}  // namespace pelk
