/*
 * Runs a deadline-bound local stream over a non-blocking AF_UNIX socket. Connect makes one attempt
 * and sorts the failure into a retry class. WriteAll and ReadExact loop over send and recv, and
 * whenever the socket would block they wait in poll through WaitFor. Each of them fixes one
 * deadline from its timeout on entry, so partial transfers and EINTR retries share a single time
 * budget. fd_ alone owns the descriptor: a move hands it over and leaves -1 behind, and Close, the
 * destructor and Connect release it.
 */
#include "core/platform/local_socket.h"

#include <cerrno>
#include <cstring>
#include <utility>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace pelk::platform {
namespace {

using TClock = std::chrono::steady_clock;

// Takes the code as an argument so a caller can save errno before a later call, such as close in
// Connect, overwrites it.
void SetSocketError(TError* error, std::string_view what, int err) {
  SetError(error, err, std::string(what) + ": " + std::strerror(err));
}

// Waits for `events` until the deadline; false on time-out or error.
bool WaitFor(int fd, short events, TClock::time_point deadline) {
  for (;;) {
    // The remaining time is recomputed on every pass, so an EINTR retry never extends the
    // deadline. Less than 1 ms left truncates to 0 and counts as expired.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - TClock::now()).count();
    if (left <= 0) return false;
    pollfd p{fd, events, 0};
    const int rc = ::poll(&p, 1, static_cast<int>(left));
    if (rc > 0) return true;
    if (rc == 0) return false;
    if (errno != EINTR) return false;
  }
}

}  // namespace

TLocalStream::TLocalStream(TLocalStream&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

TLocalStream& TLocalStream::operator=(TLocalStream&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

TLocalStream::~TLocalStream() { Close(); }

void TLocalStream::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

TLocalStream::TConnect TLocalStream::Connect(const std::string& path, TError* error) {
  Close();
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The zero-initialised addr supplies the terminating NUL, so the path must be shorter than
  // sun_path. With Linux's 108 bytes, at most 107 characters fit. An empty path is refused the
  // same way.
  if (path.empty() || path.size() >= sizeof(addr.sun_path)) {
    SetError(error, ENAMETOOLONG, "socket path too long: " + path);
    return TConnect::Failed;
  }
  std::memcpy(addr.sun_path, path.data(), path.size());
  // Non-blocking, so connect never waits and send/recv later return EAGAIN instead of hanging;
  // those become polls bounded by the deadline.
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    SetSocketError(error, "socket", errno);
    return TConnect::Failed;
  }
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) == 0) {
    fd_ = fd;
    return TConnect::Connected;
  }
  // Saved before close, which may change errno.
  const int err = errno;
  ::close(fd);
  SetSocketError(error, "connect " + path, err);
  if (err == ENOENT || err == ECONNREFUSED) return TConnect::NoListener;
  // A local listener with a full queue answers a non-blocking connect so.
  if (err == EAGAIN || err == EINPROGRESS) return TConnect::Busy;
  return TConnect::Failed;
}

bool TLocalStream::WriteAll(std::string_view bytes, std::chrono::milliseconds timeout, TError* error) {
  const auto deadline = TClock::now() + timeout;
  while (!bytes.empty()) {
    // MSG_NOSIGNAL: a peer that went away is an error here, not a SIGPIPE.
    const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (WaitFor(fd_, POLLOUT, deadline)) continue;
      SetError(error, ETIMEDOUT, "the peer does not read");
      return false;
    }
    SetSocketError(error, "send", errno);
    return false;
  }
  return true;
}

std::optional<std::string> TLocalStream::ReadExact(std::size_t count, std::chrono::milliseconds timeout,
                                                   TError* error) {
  const auto deadline = TClock::now() + timeout;
  std::string out;
  out.resize(count);
  std::size_t have = 0;
  while (have < count) {
    // A short recv only advances `have`: for count 10, a read of 4 and then one of 6 finish the
    // loop.
    const ssize_t n = ::recv(fd_, out.data() + have, count - have, 0);
    if (n > 0) {
      have += static_cast<std::size_t>(n);
      continue;
    }
    // The stream ended before `count` bytes arrived; the bytes already received are dropped.
    if (n == 0) {
      SetError(error, ECONNRESET, "the peer closed the connection");
      return std::nullopt;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      if (WaitFor(fd_, POLLIN, deadline)) continue;
      SetError(error, ETIMEDOUT, "the peer does not answer");
      return std::nullopt;
    }
    SetSocketError(error, "recv", errno);
    return std::nullopt;
  }
  return out;
}

}  // namespace pelk::platform
