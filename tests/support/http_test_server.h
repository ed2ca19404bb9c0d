#pragma once
// Loopback HTTP peers for the download tests. Every server listens on
// 127.0.0.1 on a port the system picks, runs in threads of its own and stops
// (joining them) in its destructor.
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace pelk::test {

// A route-table server on cpp-httplib: register routes on server() before Start.
class HttpTestServer {
 public:
  HttpTestServer();
  // HTTPS with the given PEM certificate and key.
  HttpTestServer(const std::filesystem::path& cert, const std::filesystem::path& key);
  ~HttpTestServer();
  HttpTestServer(const HttpTestServer&) = delete;
  HttpTestServer& operator=(const HttpTestServer&) = delete;

  httplib::Server& server() { return *server_; }
  void Start();
  // "http://127.0.0.1:PORT" + path (https for a TLS server).
  std::string Url(std::string_view path) const;

 private:
  std::unique_ptr<httplib::Server> server_;
  std::string scheme_ = "http";
  int port_ = 0;
  std::thread thread_;
};

// One accepted connection of the raw server.
class RawConnection {
 public:
  RawConnection(int fd, const std::atomic<bool>& stopping) : fd_(fd), stopping_(stopping) {}
  // Writes all of it; false once the peer is gone.
  bool Send(std::string_view bytes);
  // Holds the connection open without sending until the server stops or the
  // peer closes; returns at the latest after `limit`.
  void Stall(std::chrono::milliseconds limit = std::chrono::seconds(30));

 private:
  int fd_;
  const std::atomic<bool>& stopping_;
};

// Byte-exact answers where a real server cannot misbehave on demand: a body
// cut off mid-way, a stall, a 206 with the wrong start. The handler gets the
// request head and writes the whole answer; the connection closes when it returns.
class RawHttpServer {
 public:
  using Handler = std::function<void(RawConnection& conn, const std::string& head)>;
  explicit RawHttpServer(Handler handler);
  ~RawHttpServer();
  RawHttpServer(const RawHttpServer&) = delete;
  RawHttpServer& operator=(const RawHttpServer&) = delete;

  std::string Url(std::string_view path) const;
  // The request heads received so far, in order.
  std::vector<std::string> Requests() const;

 private:
  void AcceptLoop();

  Handler handler_;
  int listenFd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
  std::vector<std::thread> connections_;
  std::thread acceptor_;
};

// The value of a header in a raw request head ("" when absent); name without case.
std::string HeaderValue(std::string_view head, std::string_view name);

// Waits for cond with a deadline, checking every few milliseconds.
bool WaitFor(const std::function<bool()>& cond, std::chrono::milliseconds timeout);

}  // namespace pelk::test
