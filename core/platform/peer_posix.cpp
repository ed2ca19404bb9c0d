#include "core/platform/peer.h"

#include <sys/socket.h>
#include <unistd.h>

namespace pelk::platform {

std::optional<TPeerCredentials> PeerCredentials(int socketFd) {
  ucred cred{};
  socklen_t size = sizeof(cred);
  if (socketFd < 0 || ::getsockopt(socketFd, SOL_SOCKET, SO_PEERCRED, &cred, &size) != 0 || size != sizeof(cred))
    return std::nullopt;
  // An unconnected socket reports pid 0 and uid -1: no peer to judge.
  if (cred.pid <= 0) return std::nullopt;
  return TPeerCredentials{cred.pid, cred.uid};
}

std::uint32_t CurrentUserId() { return ::getuid(); }

}  // namespace pelk::platform
