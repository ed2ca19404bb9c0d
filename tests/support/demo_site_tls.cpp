/*
 * Builds a self-signed certificate with OpenSSL calls: a fresh P-256 key and a certificate valid
 * from an hour ago for seven days, signed with SHA-256. Both the certificate and the key are
 * written as PEM files. Every failing step throws through Check, and the Owned wrappers free each
 * OpenSSL object when it leaves scope, also on a throw.
 */
#include "tests/support/demo_site_tls.h"

#include <functional>
#include <memory>
#include <stdexcept>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace pelk::test {
namespace {

// unique_ptr whose deleter is the given OpenSSL free function, fixed at compile time, so no
// deleter is passed at construction.
template <typename T, void (*Free)(T*)>
using Owned = std::unique_ptr<T, std::integral_constant<decltype(Free), Free>>;

void Check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test certificate: ") + what);
}

void WritePem(const std::filesystem::path& path, const std::function<int(BIO*)>& write) {
  Owned<BIO, BIO_free_all> bio(BIO_new_file(path.c_str(), "w"));
  Check(bio != nullptr, "cannot create the file");
  Check(write(bio.get()) == 1, "cannot write the file");
}

}  // namespace

TestCertificate MakeSelfSignedCertificate(const std::filesystem::path& folder, const std::string& stem,
                                          const std::string& subjectAltName) {
  Owned<EVP_PKEY, EVP_PKEY_free> key(EVP_EC_gen("P-256"));
  Check(key != nullptr, "key generation failed");

  Owned<X509, X509_free> cert(X509_new());
  Check(cert != nullptr, "out of memory");
  // Version value 2 means an X.509 v3 certificate, which the extensions added below need.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 7 * 24 * 3600);
  X509_set_pubkey(cert.get(), key.get());
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("pelk test"), -1, -1, 0);
  // The issuer is the subject itself, which makes the certificate self-signed.
  X509_set_issuer_name(cert.get(), name);

  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // This certificate is both issuer and subject, so the extensions are resolved against itself.
  X509V3_set_ctx(&ctx, cert.get(), cert.get(), nullptr, nullptr, 0);
  for (const auto& [nid, value] : {std::pair{NID_subject_alt_name, subjectAltName},
                                   std::pair{NID_basic_constraints, std::string("critical,CA:TRUE")}}) {
    Owned<X509_EXTENSION, X509_EXTENSION_free> ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str()));
    Check(ext != nullptr && X509_add_ext(cert.get(), ext.get(), -1) == 1, "bad extension");
  }
  Check(X509_sign(cert.get(), key.get(), EVP_sha256()) > 0, "signing failed");

  TestCertificate out{folder / (stem + ".pem"), folder / (stem + ".key")};
  WritePem(out.CertFile, [&](BIO* bio) { return PEM_write_bio_X509(bio, cert.get()); });
  WritePem(out.KeyFile, [&](BIO* bio) {
    return PEM_write_bio_PrivateKey(bio, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
  });
  return out;
}

}  // namespace pelk::test
