/*
 * Starts helper processes for network tests: a child process that writes its output to a log file,
 * and a local proxy with an optional basic-auth login. It also finds a free loopback port. The
 * proxy writes its config file and starts on a port picked beforehand. It counts as started only
 * once a TCP connect to that port succeeds within ten seconds.
 */
#include "tests/support/http_peers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "tests/support/http_test_server.h"

namespace pelk::test {
namespace {

// Tries one TCP connection to the given loopback port and reports whether it was accepted.
bool CanConnect(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

}  // namespace

// Any old log is removed first, so the log holds only this run's output.
ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::filesystem::path& log) {
  std::filesystem::remove(log);
  platform::TSpawnOptions options;
  options.Argv = argv;
  options.OutputMode = platform::TSpawnOptions::Output::File;
  options.OutputFile = log.string();
  TError error;
  if (!process_.Start(options, &error)) throw std::runtime_error(error.Message);
}

ChildProcess::~ChildProcess() = default;  // the owner kills and reaps

// Waits after killing, so the child is reaped.
void ChildProcess::Kill() {
  process_.Kill();
  process_.Wait();
}

// For a child that has already finished, returns the stored exit code, or -1 when there is none.
int ChildProcess::Wait() { return process_.Running() ? process_.Wait() : process_.ExitCode().value_or(-1); }

int RunProgram(const std::vector<std::string>& argv, const std::filesystem::path& log) {
  ChildProcess p(argv, log);
  return p.Wait();
}

// Binding to port 0 lets the system pick a free port, which getsockname reads back. The socket is
// then closed, so the port stays free only until something else takes it.
int FreeLoopbackPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

TinyProxy::TinyProxy(const std::filesystem::path& dir, const std::string& user, const std::string& password)
    : log_(dir / "tinyproxy.log") {
  port_ = FreeLoopbackPort();
  const auto conf = dir / "tinyproxy.conf";
  {
    std::ofstream out(conf);
    out << "Port " << port_ << "\nListen 127.0.0.1\nTimeout 30\nMaxClients 20\nAllow 127.0.0.1\nLogLevel Info\n";
    // With an empty user, the proxy needs no login.
    if (!user.empty()) out << "BasicAuth " << user << ' ' << password << '\n';
  }
  process_ = std::make_unique<ChildProcess>(std::vector<std::string>{"/usr/bin/tinyproxy", "-d", "-c", conf.string()},
                                            log_);
  if (!WaitFor([this] { return CanConnect(port_); }, std::chrono::seconds(10)))
    throw std::runtime_error("tinyproxy did not start: " + Log());
}

std::string TinyProxy::Log() const {
  std::ifstream in(log_);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TestCertificate MakeSelfSignedCertificate(const std::filesystem::path& dir, const std::string& name,
                                          const std::string& san) {
  TestCertificate c{dir / (name + ".crt"), dir / (name + ".key")};
  const int rc = RunProgram({"/usr/bin/openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                             "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", c.key.string(), "-out",
                             c.cert.string(), "-days", "1", "-subj", "/CN=" + name, "-addext",
                             "subjectAltName=" + san},
                            dir / (name + ".log"));
  if (rc != 0) throw std::runtime_error("openssl could not make a certificate");
  return c;
}

}  // namespace pelk::test
