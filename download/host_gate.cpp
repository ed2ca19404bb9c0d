/*
 * A process-wide register of per-host Retry-After holds and open connection counts. Hosts are
 * keyed lower-cased, and one mutex guards both maps.
 */
#include "download/host_gate.h"

#include <algorithm>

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
  // Only a later time replaces a hold: a hold to now+30s followed by one to now+10s keeps now+30s.
  if (until > held) held = until;
}

THostGate::TClock::time_point THostGate::HeldUntil(const std::string& host) const {
  std::lock_guard lock(mutex_);
  const auto it = holds_.find(AsciiToLower(host));
  // A host with no hold gets the clock's zero point.
  return it == holds_.end() ? TClock::time_point{} : it->second;
}

int THostGate::TakeConnections(const std::string& host, int wanted, int cap) {
  std::lock_guard lock(mutex_);
  int& open = open_[AsciiToLower(host)];
  // With cap 6, open 5 and wanted 4, one is granted. With open already 6, min gives 0 and max
  // lifts it to 1, so open reaches 7.
  const int granted = std::max(1, std::min(wanted, cap - open));
  open += granted;
  return granted;
}

void THostGate::ReleaseConnections(const std::string& host, int count) {
  std::lock_guard lock(mutex_);
  const auto it = open_.find(AsciiToLower(host));
  if (it == open_.end()) return;
  it->second -= count;
  // An entry is erased at zero or below, so the map keeps only hosts that still hold connections.
  if (it->second <= 0) open_.erase(it);
}

}  // namespace pelk
