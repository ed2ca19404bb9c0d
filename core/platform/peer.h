#pragma once
// Who is at the other end of a local (AF_UNIX) socket, as the kernel tells it,
// so a listener can refuse peers of another user.
//
// Threads: stateless, any thread.
#include <cstdint>
#include <optional>

namespace pelk::platform {

struct TPeerCredentials {
  std::int64_t ProcessId = 0;
  std::uint32_t UserId = 0;
};

// The credentials the kernel recorded when the peer connected; nullopt for a
// descriptor that is not a connected local socket.
std::optional<TPeerCredentials> PeerCredentials(int socketFd);

// The real user id of this process.
std::uint32_t CurrentUserId();

}  // namespace pelk::platform
