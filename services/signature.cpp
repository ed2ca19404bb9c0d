/*
 * Creates, signs with and checks Ed25519 detached signatures using OpenSSL's EVP interface. The
 * public key travels as hex text, and VerifyDetachedSignature rebuilds an OpenSSL key from its raw
 * bytes; the private key travels as PEM text, which ReadPrivateKey parses for signing and
 * public-key extraction. OpenSSL objects are held by unique_ptr with matching free functions, so
 * each early return releases them. Failures fill TError, with OpenSSL's queued reason when there
 * is one.
 */
#include "services/signature.h"

#include <memory>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include "core/ascii.h"

namespace pelk {
namespace {

// These are the raw public key and signature lengths fixed by Ed25519.
constexpr std::size_t kKeyBytes = 32;
constexpr std::size_t kSignatureBytes = 64;

struct PKeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
struct BioFree {
  void operator()(BIO* b) const { BIO_free(b); }
};
struct PKeyCtxFree {
  void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};
using PKey = std::unique_ptr<EVP_PKEY, PKeyFree>;

// Takes the oldest queued OpenSSL error and then clears the queue, so stale entries never appear
// in a later message.
std::string OpenSSLError(std::string_view what) {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  std::string s(what);
  if (code != 0) {
    char buf[256];
    ERR_error_string_n(code, buf, sizeof buf);
    s += ": ";
    s += buf;
  }
  return s;
}

bool HexToBytes(std::string_view hex, std::string& out) {
  hex = TrimView(hex);
  // An odd count cannot form whole bytes, so "0a1" fails before any output is written.
  if (hex.size() % 2 != 0) return false;
  out.clear();
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int hi = AsciiHexValue(hex[i]);
    const int lo = AsciiHexValue(hex[i + 1]);
    if (hi < 0 || lo < 0) return false;
    out.push_back(static_cast<char>(hi << 4 | lo));
  }
  return true;
}

std::string BytesToHex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    // Digits are written in lower case: byte 0xAB becomes "ab".
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 15]);
  }
  return out;
}

PKey ReadPrivateKey(std::string_view pem, TError& error) {
  std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  PKey key(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr);
  // A well-formed PEM key of any other algorithm is rejected as well.
  if (!key || EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519) {
    error.Set(0, OpenSSLError("not an Ed25519 private key in PEM form"));
    return nullptr;
  }
  return key;
}

bool RawPublicHex(EVP_PKEY* key, std::string& publicKeyHex, TError& error) {
  unsigned char raw[kKeyBytes];
  std::size_t len = sizeof raw;
  if (EVP_PKEY_get_raw_public_key(key, raw, &len) != 1 || len != kKeyBytes) {
    error.Set(0, OpenSSLError("cannot read the public key"));
    return false;
  }
  publicKeyHex = BytesToHex(std::string_view(reinterpret_cast<const char*>(raw), len));
  return true;
}

}  // namespace

bool VerifyDetachedSignature(std::string_view data, std::string_view signature, std::string_view publicKeyHex,
                             TError& error) {
  std::string raw;
  // An empty, odd-length or non-hex setting, or a key that is not 32 bytes, is reported as missing
  // configuration rather than as a bad signature.
  if (!HexToBytes(publicKeyHex, raw) || raw.size() != kKeyBytes) {
    error.Set(0, "no usable public key for the service definitions is configured");
    return false;
  }
  if (signature.size() != kSignatureBytes) {
    error.Set(0, "the signature of the service definitions is malformed");
    return false;
  }
  PKey key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(raw.data()),
                                       raw.size()));
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  // Ed25519 is used with a null digest and the one-shot EVP_DigestVerify, since it hashes the
  // message internally.
  if (!key || !ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) {
    error.Set(0, OpenSSLError("cannot set up the signature check"));
    return false;
  }
  const int r = EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                                 reinterpret_cast<const unsigned char*>(data.data()), data.size());
  // A mismatch can leave entries in OpenSSL's error queue; they are cleared here so they cannot
  // leak into a later OpenSSLError.
  ERR_clear_error();
  if (r != 1) {
    error.Set(0, "the signature of the service definitions does not match");
    return false;
  }
  return true;
}

bool SignDetached(std::string_view data, std::string_view privateKeyPem, std::string& signature, TError& error) {
  PKey key = ReadPrivateKey(privateKeyPem, error);
  if (!key) return false;
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  unsigned char sig[kSignatureBytes];
  std::size_t len = sizeof sig;
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
      EVP_DigestSign(ctx.get(), sig, &len, reinterpret_cast<const unsigned char*>(data.data()), data.size()) != 1) {
    error.Set(0, OpenSSLError("signing failed"));
    return false;
  }
  // The signature is exactly len bytes, as set by EVP_DigestSign.
  signature.assign(reinterpret_cast<const char*>(sig), len);
  return true;
}

bool GenerateSigningKey(std::string& privateKeyPem, std::string& publicKeyHex, TError& error) {
  std::unique_ptr<EVP_PKEY_CTX, PKeyCtxFree> ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr));
  EVP_PKEY* made = nullptr;
  if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 || EVP_PKEY_keygen(ctx.get(), &made) != 1) {
    error.Set(0, OpenSSLError("key generation failed"));
    return false;
  }
  // key takes ownership of the generated key, so every return after this point frees it.
  PKey key(made);
  std::unique_ptr<BIO, BioFree> bio(BIO_new(BIO_s_mem()));
  // The key is written without a cipher, so the PEM text is not password-protected.
  if (!bio || PEM_write_bio_PrivateKey(bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    error.Set(0, OpenSSLError("cannot write the private key"));
    return false;
  }
  char* p = nullptr;
  const long n = BIO_get_mem_data(bio.get(), &p);
  // BIO_get_mem_data points into the BIO's buffer, so the text is copied out before bio is freed.
  privateKeyPem.assign(p, static_cast<std::size_t>(n));
  return RawPublicHex(key.get(), publicKeyHex, error);
}

bool PublicKeyOf(std::string_view privateKeyPem, std::string& publicKeyHex, TError& error) {
  PKey key = ReadPrivateKey(privateKeyPem, error);
  return key && RawPublicHex(key.get(), publicKeyHex, error);
}

}  // namespace pelk
