#pragma once
// What every transfer of the process shares per host: a pause the server
// asked for (a 429 or 503 with Retry-After holds all jobs to that host, not
// only the one that got the answer).
//
// Threads: any; one instance per process.
#include <chrono>
#include <mutex>
#include <string>
#include <unordered_map>

namespace pelk {

class THostGate {
 public:
  using TClock = std::chrono::steady_clock;
  static THostGate& Instance();

  // Holds new requests to `host` until `until`; a later hold already in force stays.
  void HoldUntil(const std::string& host, TClock::time_point until);
  // When requests to `host` may go out again; a time in the past when they may now.
  TClock::time_point HeldUntil(const std::string& host) const;

  // Connections for one transfer of several: up to `wanted`, so that all
  // transfers together keep within `cap` to the host; always at least one,
  // so no transfer waits for another to end. Give them back when done.
  int TakeConnections(const std::string& host, int wanted, int cap);
  void ReleaseConnections(const std::string& host, int count);

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::string, TClock::time_point> holds_;
  std::unordered_map<std::string, int> open_;
};

}  // namespace pelk
