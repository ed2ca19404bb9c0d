/*
 * Implements the container's Twofish feedback chaining on Botan's block cipher. A TTwofishChain
 * decodes its key text with DecodeKeyText, pads it to a Twofish key size and seeds the feedback
 * register F. Encipher and Decipher then carry F from call to call, so the pieces of one payload
 * must go through the same object in order.
 */
#include "core/container_cipher.h"

#include <algorithm>
#include <array>
#include <cstring>

#include <botan/block_cipher.h>

#include "core/ascii.h"
#include "core/container.h"

namespace pelk {

namespace {

constexpr std::size_t kBlock = 16;
// Deciphering runs in pieces: the ciphertext of a piece must survive until it
// has fed the register, so it is copied aside first.
constexpr std::size_t kPiece = 4096;

void XorInto(std::uint8_t* dst, const std::uint8_t* src, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) dst[i] ^= src[i];
}

}  // namespace

std::vector<std::uint8_t> DecodeKeyText(std::string_view keyText) {
  // Two hex digits make one byte and at most 32 bytes are read, so a 65-digit text gives 32 bytes
  // and its last digit is ignored; a one-digit text gives an empty key.
  const std::size_t length = std::min<std::size_t>(32, keyText.size() / 2);
  std::vector<std::uint8_t> key(length);
  for (std::size_t i = 0; i < length; ++i) {
    const int hi = AsciiHexValue(keyText[2 * i]);
    const int lo = AsciiHexValue(keyText[2 * i + 1]);
    if (hi < 0 || lo < 0) throw EContainerError("The encryption key is not a hexadecimal text");
    key[i] = static_cast<std::uint8_t>(hi * 16 + lo);
  }
  return key;
}

struct TTwofishChain::Impl {
  std::unique_ptr<Botan::BlockCipher> cipher;
  std::array<std::uint8_t, kBlock> feedback{};
};

TTwofishChain::TTwofishChain(std::string_view keyText) : impl_(std::make_unique<Impl>()) {
  std::vector<std::uint8_t> key = DecodeKeyText(keyText);
  // A 20-byte key becomes 24 bytes with four zero bytes appended; an empty key becomes 16 zero
  // bytes.
  const std::size_t padded = key.size() <= 16 ? 16 : key.size() <= 24 ? 24 : 32;
  key.resize(padded, 0);
  impl_->cipher = Botan::BlockCipher::create_or_throw("Twofish");
  impl_->cipher->set_key(key.data(), key.size());
  impl_->feedback.fill(0xFF);
  impl_->cipher->encrypt(impl_->feedback.data());
}

TTwofishChain::~TTwofishChain() = default;

void TTwofishChain::EncipherBlock(const std::uint8_t in[16], std::uint8_t out[16]) const {
  impl_->cipher->encrypt_n(in, out, 1);
}

void TTwofishChain::Encipher(std::span<std::uint8_t> data) {
  auto& f = impl_->feedback;
  std::size_t pos = 0;
  for (; pos + kBlock <= data.size(); pos += kBlock) {
    std::uint8_t* block = data.data() + pos;
    XorInto(block, f.data(), kBlock);
    impl_->cipher->encrypt(block);
    // F takes in the ciphertext just written, so each block depends on every block before it.
    XorInto(f.data(), block, kBlock);
  }
  // The tail also changes F, so a short piece in the middle would leave later blocks out of step;
  // this is why only the last piece may be short.
  if (pos < data.size()) {
    std::array<std::uint8_t, kBlock> pad = f;
    impl_->cipher->encrypt(pad.data());
    XorInto(data.data() + pos, pad.data(), data.size() - pos);
    XorInto(f.data(), pad.data(), kBlock);
  }
}

void TTwofishChain::Decipher(std::span<std::uint8_t> data) {
  auto& f = impl_->feedback;
  // For 37 bytes, full is 32: two blocks go through the chained loop and the 5-byte tail through
  // the keystream branch.
  const std::size_t full = data.size() - data.size() % kBlock;
  std::array<std::uint8_t, kPiece> saved;
  for (std::size_t start = 0; start < full; start += kPiece) {
    const std::size_t n = std::min(kPiece, full - start);
    std::uint8_t* piece = data.data() + start;
    std::memcpy(saved.data(), piece, n);
    // decrypt_n writes plaintext over the piece, while saved keeps the ciphertext that each
    // block's F update needs.
    impl_->cipher->decrypt_n(saved.data(), piece, n / kBlock);
    for (std::size_t off = 0; off < n; off += kBlock) {
      XorInto(piece + off, f.data(), kBlock);
      XorInto(f.data(), saved.data() + off, kBlock);
    }
  }
  if (full < data.size()) {
    std::array<std::uint8_t, kBlock> pad = f;
    // The tail uses encrypt in both directions: XOR with E(F) undoes itself, so Encipher and
    // Decipher agree.
    impl_->cipher->encrypt(pad.data());
    XorInto(data.data() + full, pad.data(), data.size() - full);
    XorInto(f.data(), pad.data(), kBlock);
  }
}

}  // namespace pelk
