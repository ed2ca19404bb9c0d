#pragma once
// Detached Ed25519 signatures of the definition file. The file carries script
// code and arrives over the network, so an update is installed only when its
// signature verifies against the public key the installation trusts.
//
// Keys: the public key is the raw 32 bytes as 64 hexadecimal digits (a
// setting); the private key is a PEM file that never leaves the maker's
// machine. Stateless; any thread.
#include <string>
#include <string_view>

#include "core/error.h"

namespace pelk {

// True when `signature` (64 raw bytes) is a valid signature of `data` under
// the key. False with a reason for a malformed key or signature or a mismatch.
bool VerifyDetachedSignature(std::string_view data, std::string_view signature, std::string_view publicKeyHex,
                             TError& error);

// Signs `data` with the PEM private key text; the 64-byte signature in `signature`.
bool SignDetached(std::string_view data, std::string_view privateKeyPem, std::string& signature, TError& error);

// A fresh key pair (tests, the packer's key generation): PEM private key and hex public key.
bool GenerateSigningKey(std::string& privateKeyPem, std::string& publicKeyHex, TError& error);

// The hex public key of a PEM private key.
bool PublicKeyOf(std::string_view privateKeyPem, std::string& publicKeyHex, TError& error);

}  // namespace pelk
