#pragma once
// The container's cipher layer: Twofish in the container's own feedback chaining.
//
//   key   hex text decoded in digit pairs (a trailing odd digit dropped), at most
//         32 bytes, zero-padded to 16, 24 or 32 bytes for the key schedule;
//   F     starts as Twofish(16 x 0xFF);
//   full block    encipher C = E(P ^ F), decipher P = D(C) ^ F; then F ^= C;
//   short tail    B = E(F); out = in ^ B[0..n); F ^= B.
// The output is exactly as long as the input. One object covers one run over a
// payload; pieces handed in one after the other must be multiples of 16 bytes
// except the last. Not shared between threads.
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

namespace pelk {

// Key bytes as the container reads a key text. Throws EContainerError on a
// character that is not a hex digit.
std::vector<std::uint8_t> DecodeKeyText(std::string_view keyText);

class TTwofishChain {
 public:
  explicit TTwofishChain(std::string_view keyText);
  ~TTwofishChain();
  TTwofishChain(const TTwofishChain&) = delete;
  TTwofishChain& operator=(const TTwofishChain&) = delete;

  void Encipher(std::span<std::uint8_t> data);
  void Decipher(std::span<std::uint8_t> data);

  // The bare block cipher under the scheduled key, for known-answer checks.
  void EncipherBlock(const std::uint8_t in[16], std::uint8_t out[16]) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace pelk
