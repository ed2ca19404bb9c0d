#pragma once
// The enciphered container of the program's data files ("reg.enc",
// "Converter.zip.enc", "Services.zip.enc") and of stored website passwords.
//
// Layout: "BINARYSTREAM", 32-bit LE flags (bit 0 compressed, bit 1 enciphered),
// the cipher number when bit 1 is set, then the payload. A compressed payload is
// a 32-bit LE length followed by a zlib stream (level 9). The cipher covers the
// whole payload (see container_cipher.h). Input without the magic is taken as
// the data itself.
//
// Threads: every call may run on any thread. The only process-wide state is the
// data key and the size cap, both set at start-up and read atomically.
//
// Errors: readers raise EContainerError with a message for the user;
// DecryptString and InflateStream turn errors into their empty/false results.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "core/error.h"

namespace pelk {

class EContainerError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Cipher numbers as stored in the header. Every number from 1 to 4 selects
// Twofish; the program always writes tetTwoFish.
enum TEncryptionMethod : std::uint32_t {
  tetNone = 0,
  tetDES = 1,
  tetBlowfish = 2,
  tetTwoFish = 3,
  tetRijndael = 4,
};

inline constexpr std::string_view kContainerMagic = "BINARYSTREAM";

// The key every shipped data file is enciphered with unless the installation
// configures another one (ConfigureDataKey).
inline constexpr std::string_view DefaultEncryptionKey =
    "CB6C65499552B708A1137162758807E45CB36F021623C533E237A65A1E9B6CC";

// Process-wide data key (hex text). Main thread at start-up; read from any thread.
void SetDataKey(std::string hexKey);
std::string GetDataKey();

// Looks for a configured key: the environment variable "PELK_DATA_KEY", else the
// file "datakey.conf" beside the program (its trimmed content); otherwise the
// default key stays. A configured key must be hex digits only, 32 to 64 of them.
// Returns false with a message when a configured key is unusable.
bool ConfigureDataKey(const std::filesystem::path& programFolder, TError& error);

// Upper bound on any data file and on anything inflated from one, so a crafted
// file cannot exhaust memory. Default 256 MiB, far above real catalogues.
inline constexpr std::int64_t kDefaultMaxDataBytes = std::int64_t{256} << 20;
void SetMaxDataBytes(std::int64_t bytes);
std::int64_t GetMaxDataBytes();

class TEncryption {
 public:
  virtual ~TEncryption() = default;

  TEncryptionMethod EncryptionMethod = tetNone;  // cipher number written by Encrypt
  std::string EncryptionSendKey;  // hex key text for Encrypt; empty = the data key
  std::string EncryptionRecvKey;  // hex key text for Decrypt; empty = the data key
  bool UseCompression = false;

  // May replace the data before it is written, or the result after it is read.
  std::function<void(std::string& data)> OnBeforeEncryption;
  std::function<void(std::string& data)> OnAfterDecryption;

  // A container holding `source`; the empty source gives the empty result.
  virtual std::string Encrypt(std::string_view source);
  // The data of the container `source` (or `source` itself when it is none).
  // Throws EContainerError on a damaged, truncated or oversized container.
  virtual std::string Decrypt(std::string_view source);

 protected:
  virtual void DoBeforeEncryption(std::string& data);
  virtual void DoAfterDecryption(std::string& data);
};

// Twofish with compression, the form of every file and password the program writes.
std::string EncryptStream(std::string_view source);
std::string DecryptStream(std::string_view source);

// zlib stream of `source` at level 9 (the outer layer of a ".zip.enc" file).
std::string DeflateStream(std::string_view source);

// Reads a whole data file (container or plain) of at most GetMaxDataBytes();
// false with a message when it cannot be read or is larger.
bool ReadDataFileBytes(const std::filesystem::path& fileName, std::string& bytes, TError& error);

// zlib-decompresses the whole of `source` into `dest`; false on any error, on
// trailing bytes after the stream and on output above GetMaxDataBytes().
bool InflateStream(std::string_view source, std::string& dest);

// Reads a data file: the container is opened and, when tryInflate is set and the
// data is itself a zlib stream, inflated once more (the ".zip" of the names).
// Throws EContainerError when the file cannot be read or decoded.
std::string ReadEncryptedFile(const std::filesystem::path& fileName, bool tryInflate);

// Obscures a stored website password. Only obscures: the key ships with the
// program, so the store that keeps the result stays private to the user (0600)
// and neither side of it is ever logged. Throws on failure.
std::string EncryptString(std::string_view bytes);
// The empty string on any error.
std::string DecryptString(std::string_view bytes) noexcept;

}  // namespace pelk
