/*
 * Tests the data container and its Twofish chaining cipher. The layout is a 12-byte magic, then a
 * 32-bit little-endian flags field, then a method field when the enciphered bit is set. Next comes
 * the payload, which, when compressed, starts with the 32-bit plain length followed by a zlib
 * stream. The helpers build expected bytes on their own, using zlib directly and hex conversion,
 * so expectations do not come from the code under test. Fixture TearDown restores the process-wide
 * size cap and data key that some tests change.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <string>
#include <vector>

#include <zlib.h>

#include "core/container.h"
#include "core/container_cipher.h"
#include "tests/support/sandbox.h"

namespace pelk {
namespace {

using test::WriteFile;

// Writes two upper-case digits per byte, high nibble first, so byte 0x3C becomes "3C". Upper case
// matches the case used in the test vectors.
std::string Hex(std::string_view bytes) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// Reads digit pairs and ignores a trailing odd digit because of the i + 1 bound. std::stoi throws
// on a pair that is not hex.
std::string Unhex(std::string_view hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  return out;
}

// Little-endian, as the container header stores it: U32(5) gives the bytes 05 00 00 00.
std::string U32(std::uint32_t v) {
  std::string s;
  for (int i = 0; i < 4; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
  return s;
}

// Level 9 gives the same bytes the container writer produces, so the output can be compared with a
// payload byte for byte. compressBound sizes the buffer for the worst case, and the buffer is then
// cut to the real length.
std::string Zlib(std::string_view data) {
  uLongf size = compressBound(static_cast<uLong>(data.size()));
  std::string out(size, '\0');
  EXPECT_EQ(Z_OK, compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(data.data()),
                            static_cast<uLong>(data.size()), 9));
  out.resize(size);
  return out;
}

std::string ReadFile(const std::filesystem::path& p) {
  std::string bytes;
  TError error;
  EXPECT_TRUE(ReadDataFileBytes(p, bytes, error)) << error.Message;
  return bytes;
}

// Deterministic bytes. The i / 13 term shifts the (i * 7) sequence so it is not a plain 256-byte
// cycle; for example, i = 13 gives 91 + 1 = 92.
std::string Pattern(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + i / 13) & 0xFF);
  return s;
}

const std::string kMagic(kContainerMagic);

// Published Twofish vectors, reached through the container's key handling:
// key texts of other lengths must pad to the same schedule.
TEST(ContainerCipher, TwofishKnownAnswers) {
  struct Case {
    std::string key;
    std::string_view plain;
    std::string_view cipher;
  };
  const std::string k192 = "0123456789ABCDEFFEDCBA98765432100011223344556677";
  const std::string k256 = "0123456789ABCDEFFEDCBA987654321000112233445566778899AABBCCDDEEFF";
  // Cases two and three chain from the first: each feeds the previous ciphertext back in, as the
  // plain block and then as the key. The remaining cases show that key texts of other lengths,
  // cases or odd digit counts reach the same schedules as the standard 16-, 24- and 32-byte keys.
  const Case cases[] = {
      {std::string(32, '0'), "00000000000000000000000000000000", "9F589F5CF6122C32B6BFEC2F2AE8C35A"},
      {std::string(32, '0'), "9F589F5CF6122C32B6BFEC2F2AE8C35A", "D491DB16E7B1C39E86CB086B789F5419"},
      {"9F589F5CF6122C32B6BFEC2F2AE8C35A", "D491DB16E7B1C39E86CB086B789F5419", "019F9809DE1711858FAAC3A3BA20FBC3"},
      {k192, "00000000000000000000000000000000", "CFD1D2E5A9BE9CDF501F13B892BD2248"},
      {k192 + "F", "00000000000000000000000000000000", "CFD1D2E5A9BE9CDF501F13B892BD2248"},  // odd digit dropped
      {k256, "00000000000000000000000000000000", "37527BE0052334B89F0CFCCAE87CFA20"},
      {"0123456789abcdeffedcba987654321000112233445566778899aabbccddeeff", "00000000000000000000000000000000",
       "37527BE0052334B89F0CFCCAE87CFA20"},                                                // lower case
      {k256 + "1234", "00000000000000000000000000000000", "37527BE0052334B89F0CFCCAE87CFA20"},  // 32 bytes at most
      {std::string(48, '0'), "00000000000000000000000000000000", "EFA71F788965BD4453F860178FC19101"},
      {std::string(40, '0'), "00000000000000000000000000000000", "EFA71F788965BD4453F860178FC19101"},  // 20 -> 24
      {std::string(63, '0'), "00000000000000000000000000000000", "57FF739D4DC92C1BD7FC01700CC8216F"},  // 31 -> 32
      {"", "00000000000000000000000000000000", "9F589F5CF6122C32B6BFEC2F2AE8C35A"},  // nothing -> 16 zeros
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    TTwofishChain chain(c.key);
    const std::string in = Unhex(c.plain);
    std::array<std::uint8_t, 16> out{};
    chain.EncipherBlock(reinterpret_cast<const std::uint8_t*>(in.data()), out.data());
    EXPECT_EQ(c.cipher, Hex({reinterpret_cast<const char*>(out.data()), 16}));
  }
  // A non-hex character in the key text is rejected with EContainerError, not skipped.
  EXPECT_THROW(TTwofishChain("00112233445566778899AABBCCDDEEGG"), EContainerError);
}

// The chaining rebuilt block by block from the bare cipher: full blocks
// C = E(P ^ F), F ^= C; the short tail is P ^ E(F).
TEST(ContainerCipher, ChainingMatchesTheBlockRule) {
  const std::string key(DefaultEncryptionKey);
  const std::string plain = Pattern(16 * 3 + 5);

  TTwofishChain reference(key);
  auto E = [&](std::array<std::uint8_t, 16> b) {
    std::array<std::uint8_t, 16> out{};
    reference.EncipherBlock(b.data(), out.data());
    return out;
  };
  // The feedback register starts as the encipherment of an all-0xFF block. Sixteen times three
  // plus five gives three full blocks and a 5-byte tail.
  std::array<std::uint8_t, 16> f{};
  f.fill(0xFF);
  f = E(f);
  std::string want;
  std::size_t pos = 0;
  for (; pos + 16 <= plain.size(); pos += 16) {
    std::array<std::uint8_t, 16> b{};
    for (int i = 0; i < 16; ++i) b[i] = static_cast<std::uint8_t>(plain[pos + i]) ^ f[i];
    const auto c = E(b);
    for (int i = 0; i < 16; ++i) f[i] ^= c[i];
    want.append(reinterpret_cast<const char*>(c.data()), 16);
  }
  // The tail is XORed with E(F) using the final feedback, so the output is exactly as long as the
  // input and no padding is added.
  const auto pad = E(f);
  for (std::size_t i = 0; pos + i < plain.size(); ++i) want += static_cast<char>(static_cast<std::uint8_t>(plain[pos + i]) ^ pad[i]);

  std::string got = plain;
  TTwofishChain(key).Encipher({reinterpret_cast<std::uint8_t*>(got.data()), got.size()});
  EXPECT_EQ(Hex(want), Hex(got));

  // A fresh chain is required because Encipher advanced the feedback state of the first one.
  TTwofishChain(key).Decipher({reinterpret_cast<std::uint8_t*>(got.data()), got.size()});
  EXPECT_EQ(plain, got);
}

// Deciphering in pieces (as a stream reader hands them over) equals one run.
TEST(ContainerCipher, PiecesGiveTheSameRun) {
  const std::string key(DefaultEncryptionKey);
  std::string whole = Pattern(10000);
  TTwofishChain(key).Encipher({reinterpret_cast<std::uint8_t*>(whole.data()), whole.size()});
  std::string pieces = whole;
  TTwofishChain chain(key);
  auto* p = reinterpret_cast<std::uint8_t*>(pieces.data());
  chain.Decipher({p, 4096});
  chain.Decipher({p + 4096, 16});
  chain.Decipher({p + 4112, pieces.size() - 4112});
  EXPECT_EQ(Pattern(10000), pieces);
}

// The 76 bytes are 20 header bytes followed by the enciphered payload. Deciphering from offset 20
// reveals the 4-byte plain length and then a zlib stream that must equal an independent level-9
// compression.
TEST(Container, GoldenFileMatchesTheLayout) {
  const std::filesystem::path dir = PELK_FIXTURES_DIR "/data";
  const std::string golden = ReadFile(dir / "golden.enc");
  const std::string plain = ReadFile(dir / "golden.txt");
  ASSERT_EQ(76u, golden.size());

  EXPECT_EQ(kMagic, golden.substr(0, 12));
  EXPECT_EQ(U32(3), golden.substr(12, 4));  // compressed + enciphered
  EXPECT_EQ(U32(tetTwoFish), golden.substr(16, 4));
  std::string payload = golden.substr(20);
  TTwofishChain(DefaultEncryptionKey).Decipher({reinterpret_cast<std::uint8_t*>(payload.data()), payload.size()});
  EXPECT_EQ(U32(static_cast<std::uint32_t>(plain.size())), payload.substr(0, 4));
  EXPECT_EQ("\x78\xDA", payload.substr(4, 2));  // zlib at level 9
  EXPECT_EQ(Zlib(plain), payload.substr(4));

  EXPECT_EQ(plain, ReadEncryptedFile(dir / "golden.enc", true));
  // Encrypting the same text must reproduce the golden file exactly, so any change to the writer's
  // bytes is caught here.
  EXPECT_EQ(golden, EncryptStream(plain));  // the writer is bit-exact too
}

TEST(Container, RoundTripsAtBlockEdges) {
  struct Mode {
    const char* name;
    TEncryptionMethod method;
    bool compress;
  };
  const Mode modes[] = {{"cipher+zlib", tetTwoFish, true}, {"cipher", tetTwoFish, false}, {"zlib", tetNone, true}};
  // The sizes sit around the 16-byte block and around 4096. Each size is tried in all three modes.
  for (std::size_t n : {0u, 1u, 15u, 16u, 17u, 4095u, 4096u, 4097u}) {
    for (const Mode& m : modes) {
      SCOPED_TRACE(std::to_string(n) + " " + m.name);
      TEncryption e;
      e.EncryptionMethod = m.method;
      e.UseCompression = m.compress;
      const std::string plain = Pattern(n);
      const std::string box = e.Encrypt(plain);
      if (n == 0) {
        EXPECT_EQ("", box);  // nothing in, no header out
        continue;
      }
      EXPECT_EQ(kMagic, box.substr(0, 12));
      if (!m.compress) {
        EXPECT_EQ(20 + n, box.size());  // nothing added to fill a block
      }
      // A default-constructed TEncryption decrypts every mode, so the reader must take the mode
      // from the header rather than from its own settings.
      EXPECT_EQ(plain, TEncryption().Decrypt(box));
      EXPECT_EQ(plain, DecryptString(box));
    }
  }
}

// Empty text in either direction gives empty text. For one byte, EncryptString writes flags 3 plus
// the method field, then a 4-byte length and the zlib stream; the cipher adds no bytes.
TEST(Container, EncryptStringOfOneByte) {
  EXPECT_EQ("", EncryptString(""));
  EXPECT_EQ("", DecryptString(""));
  const std::string box = EncryptString("x");
  EXPECT_EQ(kMagic + U32(3) + U32(3), box.substr(0, 20));
  EXPECT_EQ(20 + 4 + Zlib("x").size(), box.size());
  EXPECT_EQ("x", DecryptString(box));
}

// Input too short to hold the magic, or not starting with it, comes back unchanged. A header with
// no payload gives an empty result. A zero stored length reads nothing, even with junk after it.
// Every error case must also make DecryptString return "" rather than throw.
TEST(Container, HeaderCases) {
  const std::string hello = "hello";
  const std::string z = Zlib(hello);
  struct Case {
    const char* name;
    std::string in;
    std::string want;        // when no error is expected
    const char* error;       // part of the message, or null
  };
  const Case cases[] = {
      {"empty", "", "", nullptr},
      {"shorter than the magic", "BINARYSTREA", "BINARYSTREA", nullptr},
      {"not a container", "<xml>plain</xml>", "<xml>plain</xml>", nullptr},
      {"magic only", kMagic, "", "truncated"},
      {"half a flags field", kMagic + "\x01\x00", "", "truncated"},
      {"plain after the header", kMagic + U32(0) + "abc", "abc", nullptr},
      {"ends after the header", kMagic + U32(0), "", nullptr},
      {"enciphered, ends after the method", kMagic + U32(3) + U32(3), "", nullptr},
      {"flags 2 with method 0 is not enciphered", kMagic + U32(2) + U32(0) + "abc", "abc", nullptr},
      {"flags 4", kMagic + U32(4) + "abc", "", "Invalid data file type 4"},
      {"method 5", kMagic + U32(2) + U32(5) + "abc", "", "OK, who forgot to create the cipher?"},
      {"method 5 with nothing after it", kMagic + U32(2) + U32(5), "", nullptr},
      {"method field cut", kMagic + U32(2) + "\x03", "", "truncated"},
      {"length field cut", kMagic + U32(1) + "ab", "", "length field"},
      {"compressed", kMagic + U32(1) + U32(5) + z, "hello", nullptr},
      {"stored length too big", kMagic + U32(1) + U32(6) + z, "", "shorter than its stored length"},
      {"stored length too small", kMagic + U32(1) + U32(4) + z, "", "longer than its stored length"},
      {"stream cut", kMagic + U32(1) + U32(5) + z.substr(0, z.size() - 3), "", "truncated"},
      {"stream damaged", kMagic + U32(1) + U32(5) + "\x78\xDA garbage!", "", "damaged"},
      {"length above the cap", kMagic + U32(1) + U32(0xFFFFFFFF) + z, "", "larger than the allowed"},
      {"zero length reads nothing", kMagic + U32(1) + U32(0) + "junk", "", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.error) {
      try {
        TEncryption().Decrypt(c.in);
        ADD_FAILURE() << "no error";
      } catch (const EContainerError& e) {
        // Only a fragment of the message is checked, so wording around it can change without
        // breaking the test.
        EXPECT_NE(std::string::npos, std::string(e.what()).find(c.error)) << e.what();
      }
      EXPECT_EQ("", DecryptString(c.in));
    } else {
      EXPECT_EQ(c.want, TEncryption().Decrypt(c.in));
    }
  }
}

// Every truncation and many single-bit flips of a real container end in the
// data, another result or a clear error: never a crash or a hang.
TEST(Container, DamagedContainersFailCleanly) {
  const std::string plain = Pattern(3000) + std::string(3000, 'a');
  const std::string box = EncryptString(plain);
  // Every prefix of a real container is decrypted. Any exception other than EContainerError
  // escapes and fails the test.
  for (std::size_t n = 0; n < box.size(); ++n) {
    try {
      TEncryption().Decrypt(box.substr(0, n));
    } catch (const EContainerError&) {
    }
  }
  int errors = 0;
  // Flips start after the magic at bit 96 and step by 37, an odd stride that visits varied bit
  // positions across the bytes. At least one flip must be reported as an error.
  for (std::size_t bit = 12 * 8; bit < box.size() * 8; bit += 37) {
    std::string bad = box;
    bad[bit / 8] = static_cast<char>(bad[bit / 8] ^ (1 << (bit % 8)));
    try {
      TEncryption().Decrypt(bad);
    } catch (const EContainerError&) {
      ++errors;
    }
  }
  EXPECT_GT(errors, 0);
}

// EncryptionSendKey enciphers and EncryptionRecvKey deciphers, so a reader on the default key gets
// different text back. The before-encryption hook changes the text before it is written, and the
// after-decryption hook changes the result, so "abc" comes back as "[abc!]".
TEST(Container, KeysAndHooks) {
  const std::string otherKey(64, 'A');
  TEncryption writer;
  writer.EncryptionMethod = tetTwoFish;
  writer.EncryptionSendKey = otherKey;
  const std::string box = writer.Encrypt("secret text");

  EXPECT_NE("secret text", TEncryption().Decrypt(box));  // the default key reads garbage
  TEncryption reader;
  reader.EncryptionRecvKey = otherKey;
  EXPECT_EQ("secret text", reader.Decrypt(box));

  TEncryption hooked;
  hooked.UseCompression = true;
  hooked.OnBeforeEncryption = [](std::string& d) { d += "!"; };
  hooked.OnAfterDecryption = [](std::string& d) { d = "[" + d + "]"; };
  EXPECT_EQ("[abc!]", hooked.Decrypt(hooked.Encrypt("abc")));
}

class ContainerFiles : public test::SandboxedTest {
 protected:
  // SetMaxDataBytes and SetDataKey change process-wide state, so both are reset here, or later
  // tests would run with a changed cap or key.
  void TearDown() override {
    SetMaxDataBytes(kDefaultMaxDataBytes);
    SetDataKey(std::string(DefaultEncryptionKey));
    SandboxedTest::TearDown();
  }
};

// With the flag set, ReadEncryptedFile unwraps a container and an outer zlib stream in any order
// shown here, including a zlib stream inside a cipher-only container.
TEST_F(ContainerFiles, ReadEncryptedFileLayers) {
  const std::string xml = "<?xml version=\"1.0\"?><root a=\"1\"/>";
  struct Case {
    const char* name;
    std::string bytes;
  };
  const Case cases[] = {
      {"plain XML", xml},
      {"plain zlib stream", Zlib(xml)},
      {"container", EncryptStream(xml)},
      {"container around a zlib stream", EncryptStream(Zlib(xml))},
      {"zlib stream in a cipher-only container", [&] {
         TEncryption e;
         e.EncryptionMethod = tetTwoFish;
         return e.Encrypt(Zlib(xml));
       }()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(sandbox() / "f.enc", c.bytes);
    EXPECT_EQ(xml, ReadEncryptedFile(sandbox() / "f.enc", true));
  }
  // Without the flag the outer layer stays.
  WriteFile(sandbox() / "f.enc", EncryptStream(Zlib(xml)));
  EXPECT_EQ(Zlib(xml), ReadEncryptedFile(sandbox() / "f.enc", false));
  // A zlib stream with bytes after its end is not an outer layer.
  WriteFile(sandbox() / "f.enc", Zlib(xml) + "tail");
  EXPECT_EQ(Zlib(xml) + "tail", ReadEncryptedFile(sandbox() / "f.enc", true));

  EXPECT_THROW(ReadEncryptedFile(sandbox() / "missing.enc", true), EContainerError);
}

// The 10000-byte cap applies to InflateStream output, a container payload, an outer zlib layer,
// and the size of the file itself. The 20000-byte pattern file trips the file-size check.
TEST_F(ContainerFiles, SizeCapStopsOversizedData) {
  SetMaxDataBytes(10000);
  const std::string big(50000, 'z');  // compresses to a few hundred bytes
  std::string out;
  EXPECT_FALSE(InflateStream(Zlib(big), out));
  EXPECT_TRUE(InflateStream(Zlib("small"), out));
  EXPECT_EQ("small", out);

  WriteFile(sandbox() / "bomb.enc", EncryptStream(big));
  EXPECT_THROW(ReadEncryptedFile(sandbox() / "bomb.enc", true), EContainerError);
  WriteFile(sandbox() / "outer.enc", Zlib(big));  // the outer layer is capped as well
  EXPECT_THROW(ReadEncryptedFile(sandbox() / "outer.enc", true), EContainerError);
  WriteFile(sandbox() / "large.enc", Pattern(20000));  // the file itself
  EXPECT_THROW(ReadEncryptedFile(sandbox() / "large.enc", true), EContainerError);
}

TEST_F(ContainerFiles, ConfiguredDataKey) {
  // The test expects the default key when no datakey.conf exists, so it is skipped when the
  // environment sets a key.
  if (std::getenv("PELK_DATA_KEY")) GTEST_SKIP() << "PELK_DATA_KEY is set in this environment";
  TError error;
  ASSERT_TRUE(ConfigureDataKey(sandbox(), error)) << error.Message;
  EXPECT_EQ(DefaultEncryptionKey, GetDataKey());

  const std::string key = "00112233445566778899AABBCCDDEEFF00112233445566778899AABBCCDDEEFF";
  // 64 hex digits followed by a newline are accepted, and EncryptString then uses the configured
  // key. A reader holding the default key must either fail or return empty text.
  WriteFile(sandbox() / "datakey.conf", key + "\n");
  ASSERT_TRUE(ConfigureDataKey(sandbox(), error)) << error.Message;
  EXPECT_EQ(key, GetDataKey());
  const std::string box = EncryptString("password");
  EXPECT_EQ("password", DecryptString(box));
  TEncryption withDefault;
  withDefault.EncryptionRecvKey = std::string(DefaultEncryptionKey);
  EXPECT_EQ("", [&] {
    try {
      return withDefault.Decrypt(box);
    } catch (const EContainerError&) {
      return std::string();
    }
  }());

  // A key that is too short, non-hex or empty is refused, and the error message names
  // datakey.conf.
  for (const char* bad : {"short", "XYZ0112233445566778899AABBCCDDEEFF0011", ""}) {
    SCOPED_TRACE(bad);
    WriteFile(sandbox() / "datakey.conf", bad);
    EXPECT_FALSE(ConfigureDataKey(sandbox(), error));
    EXPECT_NE(std::string::npos, error.Message.find("datakey.conf"));
  }
}

}  // namespace
}  // namespace pelk
