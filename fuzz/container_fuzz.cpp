// Feeds arbitrary bytes to the data-file reader: the container layer, then the
// outer zlib layer and the language-file parser.
// Any input must end in data or an EContainerError, within the size cap.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/container.h"
#include "core/language.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool init = [] {
    pelk::SetMaxDataBytes(std::int64_t{4} << 20);  // keeps the fuzzer's memory use bounded
    return true;
  }();
  (void)init;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  // The input also goes in as the deciphered payload of a compressed container,
  // so mutations reach the length and zlib checks behind the cipher.
  pelk::TEncryption cipherOnly;
  cipherOnly.EncryptionMethod = pelk::tetTwoFish;
  std::string wrapped = cipherOnly.Encrypt(bytes);
  if (!wrapped.empty()) wrapped[12] = 3;  // flags: compressed + enciphered
  try {
    (void)pelk::DecryptStream(wrapped);
  } catch (const pelk::EContainerError&) {
  }

  std::string plain;
  try {
    plain = pelk::DecryptStream(bytes);
  } catch (const pelk::EContainerError&) {
    return 0;
  }
  std::string inflated;
  if (pelk::InflateStream(plain, inflated)) plain = std::move(inflated);
  pelk::TLanguageCatalogue catalogue;
  pelk::TError error;
  if (pelk::ParseLanguageXml(plain, {}, catalogue, error)) (void)pelk::ReplaceLangPlaceholders(catalogue, plain);
  // Round trip: what the writer makes, the reader gives back.
  if (pelk::DecryptString(pelk::EncryptString(bytes.substr(0, 4096))) != bytes.substr(0, 4096)) __builtin_trap();
  return 0;
}
