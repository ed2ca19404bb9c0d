#pragma once
// A self-signed certificate made at test time, so HTTPS tests need no key in
// the repository: the demo site serves with it, and a client trusts it through
// its CA-file setting.
#include <filesystem>
#include <string>

namespace pelk::test {

struct TestCertificate {
  std::filesystem::path CertFile;  // PEM; also the CA file a client trusts
  std::filesystem::path KeyFile;   // PEM
};

// Writes "<stem>.pem" and "<stem>.key" into `folder`. `subjectAltName` is an
// OpenSSL SAN list such as "IP:127.0.0.1" or "DNS:elsewhere.test" (the latter
// makes a certificate that the loopback address does not match). Throws
// std::runtime_error on failure.
TestCertificate MakeSelfSignedCertificate(const std::filesystem::path& folder, const std::string& stem,
                                          const std::string& subjectAltName = "IP:127.0.0.1");

}  // namespace pelk::test
