#include "core/stored_secret.h"

#include "core/ascii.h"
#include "core/container.h"

namespace pelk {
namespace {

// The shortest container EncryptString writes (magic, flags, cipher number,
// length, one cipher block) is well over 40 bytes; a plain password of 80
// upper-case hexadecimal digits or more is not a thing people type.
constexpr std::size_t kMinStoredHexDigits = 80;

bool LooksStored(std::string_view s) {
  if (s.size() < kMinStoredHexDigits || s.size() % 2 != 0) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
  return true;
}

}  // namespace

std::string EncodeStoredSecret(std::string_view text) {
  if (text.empty()) return {};
  std::string plain(text);
  plain += kCredentialMarker;
  const std::string sealed = EncryptString(plain);
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string hex;
  hex.reserve(sealed.size() * 2);
  for (unsigned char b : sealed) {
    hex += kDigits[b >> 4];
    hex += kDigits[b & 0x0F];
  }
  return hex;
}

std::optional<std::string> DecodeStoredSecret(std::string_view stored) {
  if (stored.empty() || stored.size() % 2 != 0) return std::nullopt;
  std::string bytes;
  bytes.reserve(stored.size() / 2);
  for (std::size_t i = 0; i < stored.size(); i += 2) {
    const int hi = AsciiHexValue(stored[i]);
    const int lo = AsciiHexValue(stored[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    bytes += static_cast<char>(hi * 16 + lo);
  }
  // DecryptString hands input without the container's magic back as it is:
  // hexadecimal of a plain text ending in the marker must not pass.
  if (!std::string_view(bytes).starts_with(kContainerMagic)) return std::nullopt;
  std::string plain = DecryptString(bytes);
  if (plain.size() < kCredentialMarker.size() ||
      std::string_view(plain).substr(plain.size() - kCredentialMarker.size()) != kCredentialMarker)
    return std::nullopt;
  plain.resize(plain.size() - kCredentialMarker.size());
  return plain;
}

std::string ReadStoredSecretOrPlain(std::string_view stored) {
  if (!LooksStored(stored)) return std::string(stored);
  return DecodeStoredSecret(stored).value_or(std::string());
}

}  // namespace pelk
