/*
 * Loopback HTTP peers for the download tests. HttpTestServer binds a cpp-httplib plain or TLS
 * server to a port the system picks and runs its listen loop on one thread. RawHttpServer owns its
 * own listening socket and reads each request head on a thread per connection. It records the head
 * and hands it, with a RawConnection, to the test's handler, which writes raw bytes. Every loop
 * watches a stop signal, either httplib's stop or the stopping_ flag polled in 20 ms slices, and
 * each destructor joins its threads.
 */
#include "tests/support/http_test_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

#include "core/ascii.h"

namespace pelk::test {

HttpTestServer::HttpTestServer() : server_(std::make_unique<httplib::Server>()) {}

HttpTestServer::HttpTestServer(const std::filesystem::path& cert, const std::filesystem::path& key)
    : server_(std::make_unique<httplib::SSLServer>(cert.c_str(), key.c_str())), scheme_("https") {
  // A certificate or key that httplib cannot load leaves the server invalid, so construction
  // throws before Start can bind it.
  if (!server_->is_valid()) throw std::runtime_error("TLS test server: certificate not usable");
}

HttpTestServer::~HttpTestServer() {
  // stop ends listen_after_bind so the join returns; a server never started has no joinable
  // thread.
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

void HttpTestServer::Start() {
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("test server: cannot bind");
  // Binding on the calling thread makes port_ valid before Url is used. The wait below returns
  // only once the listen loop reports it is running.
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  if (!WaitFor([this] { return server_->is_running(); }, std::chrono::seconds(10)))
    throw std::runtime_error("test server: did not start");
}

std::string HttpTestServer::Url(std::string_view path) const {
  return scheme_ + "://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

bool RawConnection::Send(std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL makes a write to a closed peer fail with an error instead of raising SIGPIPE.
    // The loop resends whatever a partial write left over.
    const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void RawConnection::Stall(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // Polling in 20 ms slices lets a server stop end the stall quickly; bytes the client sends
  // meanwhile are read and dropped.
  while (!stopping_ && std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 20) > 0) {
      char buf[256];
      if (::recv(fd_, buf, sizeof buf, 0) <= 0) return;  // the peer closed
    }
  }
}

RawHttpServer::RawHttpServer(Handler handler) : handler_(std::move(handler)) {
  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  // Port 0 lets the system pick a free loopback port, which getsockname reads back into addr. Any
  // failed step closes the socket and throws.
  if (listenFd_ < 0 || ::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listenFd_, 16) != 0 || ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    if (listenFd_ >= 0) ::close(listenFd_);
    throw std::runtime_error("raw test server: cannot listen");
  }
  port_ = ntohs(addr.sin_port);
  acceptor_ = std::thread([this] { AcceptLoop(); });
}

RawHttpServer::~RawHttpServer() {
  stopping_ = true;
  // The acceptor is joined first because only it appends to connections_, so the list no longer
  // grows while it is walked.
  acceptor_.join();
  for (auto& t : connections_) t.join();
  ::close(listenFd_);
}

std::string RawHttpServer::Url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

std::vector<std::string> RawHttpServer::Requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void RawHttpServer::AcceptLoop() {
  while (!stopping_) {
    pollfd p{listenFd_, POLLIN, 0};
    if (::poll(&p, 1, 20) <= 0) continue;
    const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    connections_.emplace_back([this, fd] {
      std::string head;
      char buf[4096];
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      // The head is read until the blank line, a stop or 10 seconds. Bytes after the blank line
      // that arrived in the same read stay in head.
      while (head.find("\r\n\r\n") == std::string::npos && !stopping_ && std::chrono::steady_clock::now() < deadline) {
        pollfd q{fd, POLLIN, 0};
        if (::poll(&q, 1, 20) <= 0) continue;
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        head.append(buf, static_cast<std::size_t>(n));
      }
      // A connection that closed or timed out before a complete head is closed without being
      // recorded or answered.
      if (head.find("\r\n\r\n") != std::string::npos) {
        {
          std::lock_guard lock(mutex_);
          requests_.push_back(head);
        }
        RawConnection conn(fd, stopping_);
        handler_(conn, head);
      }
      ::shutdown(fd, SHUT_RDWR);
      ::close(fd);
    });
  }
}

std::string HeaderValue(std::string_view head, std::string_view name) {
  // The request line is skipped so it is never taken for a header, and the first matching line
  // wins. Example: for "GET / HTTP/1.1\r\nRange: bytes=4-\r\n\r\n" and "range", the line "Range:
  // bytes=4-" splits at its colon, and the trimmed "bytes=4-" is returned.
  std::size_t pos = head.find("\r\n");
  while (pos != std::string_view::npos) {
    pos += 2;
    const auto end = head.find("\r\n", pos);
    // A last line without CR LF runs to the end of head, and pos then becomes npos, which ends the
    // loop.
    const std::string_view line = head.substr(pos, end == std::string_view::npos ? end : end - pos);
    const auto colon = line.find(':');
    if (colon != std::string_view::npos && EqualsNoCase(TrimView(line.substr(0, colon)), name))
      return std::string(TrimView(line.substr(colon + 1)));
    pos = end;
  }
  return {};
}

bool WaitFor(const std::function<bool()>& cond, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // The condition is checked before any sleep, so one that is already true returns at once. A
  // false one is retried every 5 ms until the deadline passes.
  while (!cond()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace pelk::test
