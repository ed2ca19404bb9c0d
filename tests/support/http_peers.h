#pragma once
// Real programs the download tests talk to or drive: a child process, a
// tinyproxy on a loopback port, a self-signed certificate made with the
// openssl command. Each owner stops and reaps what it started.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/platform/process.h"

namespace pelk::test {

class ChildProcess {
 public:
  // argv[0] is the program path; stdin is /dev/null, stdout and stderr go to `log`.
  ChildProcess(const std::vector<std::string>& argv, const std::filesystem::path& log);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  void Kill();  // SIGKILL, then reaps
  // Waits for the exit; the exit code, or 128 + signal.
  int Wait();

 private:
  platform::TChildProcess process_;
};

// Runs a program to its end with no shell; the exit code (128 + signal).
int RunProgram(const std::vector<std::string>& argv, const std::filesystem::path& log);

// A free loopback port right now (for programs that cannot take port 0).
int FreeLoopbackPort();

// tinyproxy in the foreground on 127.0.0.1, optionally demanding Basic
// authentication. Its config and log live in `dir`.
class TinyProxy {
 public:
  TinyProxy(const std::filesystem::path& dir, const std::string& user = {}, const std::string& password = {});
  int port() const { return port_; }
  std::string Log() const;

 private:
  int port_ = 0;
  std::filesystem::path log_;
  std::unique_ptr<ChildProcess> process_;
};

struct TestCertificate {
  std::filesystem::path cert;  // also its own CA: trust it through CAFile
  std::filesystem::path key;
};
// A self-signed certificate whose subject alternative name is `san`
// (for example "IP:127.0.0.1" or "DNS:elsewhere.invalid").
TestCertificate MakeSelfSignedCertificate(const std::filesystem::path& dir, const std::string& name,
                                          const std::string& san);

}  // namespace pelk::test
