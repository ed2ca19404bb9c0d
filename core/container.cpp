/*
 * Builds and reads the data container: a magic prefix, a little-endian flags word, an optional
 * cipher method word, then a payload that may be enciphered with the shared data key and may hold
 * a length-prefixed zlib stream. Encrypt compresses before enciphering, and Decrypt undoes the
 * layers in reverse order; input without the magic passes through unchanged. File sizes, payloads
 * and inflated output are checked against a process-wide byte cap. The data key and the cap sit in
 * atomics, so readers on any thread see whole values.
 */
#include "core/container.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <memory>

#include <fmt/format.h>
#include <zlib.h>

#include "core/ascii.h"
#include "core/container_cipher.h"

namespace pelk {

namespace {

// Header flag bits; Decrypt rejects any flags value above 3, that is, any other bit set.
constexpr std::uint32_t kFlagCompressed = 1;
constexpr std::uint32_t kFlagEnciphered = 2;
constexpr std::size_t kZlibPiece = 4096;

// Holds the key behind a shared pointer, so a caller that loaded it keeps a whole string even if
// SetDataKey swaps it meanwhile.
std::atomic<std::shared_ptr<const std::string>>& DataKeySlot() {
  static std::atomic<std::shared_ptr<const std::string>> slot{
      std::make_shared<const std::string>(DefaultEncryptionKey)};
  return slot;
}

std::atomic<std::int64_t> g_maxDataBytes{kDefaultMaxDataBytes};

void PutU32(std::string& out, std::uint32_t v) {
  // Least significant byte first: 0x01020304 appends 04 03 02 01.
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// The inverse of PutU32; the caller must ensure that pos + 4 fits within in.
std::uint32_t GetU32(std::string_view in, std::size_t pos) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(in[pos + static_cast<std::size_t>(i)]);
  return v;
}

std::span<std::uint8_t> Bytes(std::string& s) {
  return {reinterpret_cast<std::uint8_t*>(s.data()), s.size()};
}

std::string TooLargeMessage() {
  return fmt::format("The data is larger than the allowed {} bytes", GetMaxDataBytes());
}

enum class InflateStatus { Ok, Damaged, Truncated, TooLarge, TrailingBytes };

// Inflates a zlib stream into `dest`, stopping as soon as the output would pass
// `limit`. Never allocates more than the limit allows, whatever the stream claims.
InflateStatus Inflate(std::string_view source, std::string& dest, std::uint64_t limit, std::string* zlibMessage,
                      bool limitIsExact = false) {
  dest.clear();
  // A stored length that passed the cap is the size to expect: one allocation,
  // but never more than deflate's best ratio (about 1032:1) allows, so a tiny
  // file cannot claim a huge buffer.
  if (limitIsExact) dest.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(limit, source.size() * 1032 + 64)));
  z_stream zs{};
  if (inflateInit(&zs) != Z_OK) return InflateStatus::Damaged;
  std::unique_ptr<z_stream, decltype(&inflateEnd)> guard(&zs, &inflateEnd);
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(source.data()));
  std::size_t consumed = 0;
  char piece[kZlibPiece];
  int rc = Z_OK;
  while (rc != Z_STREAM_END) {
    // Input goes to zlib in pieces of at most kZlibPiece bytes, because avail_in is a uInt and may
    // be narrower than size_t.
    if (zs.avail_in == 0) {
      const std::size_t n = std::min(kZlibPiece, source.size() - consumed);
      zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(source.data() + consumed));
      zs.avail_in = static_cast<uInt>(n);
      consumed += n;
    }
    zs.next_out = reinterpret_cast<Bytef*>(piece);
    zs.avail_out = sizeof piece;
    rc = inflate(&zs, Z_NO_FLUSH);
    const std::size_t produced = sizeof piece - zs.avail_out;
    // Each of these codes means the stream cannot be decoded; zlib's own message is passed on when
    // the caller asked for it.
    if (rc == Z_NEED_DICT || rc == Z_DATA_ERROR || rc == Z_MEM_ERROR || rc == Z_STREAM_ERROR) {
      if (zlibMessage && zs.msg) *zlibMessage = zs.msg;
      return InflateStatus::Damaged;
    }
    // Checked before appending, so dest never grows past limit: with limit 10 and 8 bytes held, a
    // piece of 4 returns TooLarge.
    if (dest.size() + produced > limit) return InflateStatus::TooLarge;
    dest.append(piece, produced);
    // Output space is fresh on every turn, so this means the input ran out
    // before the stream ended.
    if (rc == Z_BUF_ERROR) return InflateStatus::Truncated;
  }
  // Input still in zlib's buffer, or not yet handed to it, means bytes follow the end of the
  // stream.
  if (zs.avail_in != 0 || consumed != source.size()) return InflateStatus::TrailingBytes;
  return InflateStatus::Ok;
}

// The compressed layer: a stored length, then a zlib stream that must give
// exactly that many bytes.
std::string InflateWithLength(std::string_view payload) {
  if (payload.size() < 4) throw EContainerError("The data file is truncated: its length field is missing");
  const std::uint32_t length = GetU32(payload, 0);
  // A stored length of zero returns empty without looking at the zlib stream.
  if (length == 0) return {};
  if (static_cast<std::int64_t>(length) > GetMaxDataBytes()) throw EContainerError(TooLargeMessage());
  std::string out;
  std::string zmsg;
  switch (Inflate(payload.substr(4), out, length, &zmsg, true)) {
    case InflateStatus::Ok:
    case InflateStatus::TrailingBytes:  // bytes after the stream end are never read
      break;
    case InflateStatus::Damaged:
      throw EContainerError(fmt::format("The compressed data is damaged ({})", zmsg.empty() ? "zlib error" : zmsg));
    case InflateStatus::Truncated:
      throw EContainerError("The compressed data is truncated");
    case InflateStatus::TooLarge:
      throw EContainerError("The compressed data is longer than its stored length");
  }
  // Inflate already stops output past length, so only a result that is too short is left to catch
  // here.
  if (out.size() != length) throw EContainerError("The compressed data is shorter than its stored length");
  return out;
}

// An empty per-object key falls back to the published data key; holder keeps that string alive for
// as long as the returned reference is used.
const std::string& KeyOr(const std::string& property, std::shared_ptr<const std::string>& holder) {
  if (!property.empty()) return property;
  holder = DataKeySlot().load();
  return *holder;
}

bool IsHexText(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return AsciiHexValue(c) >= 0; });
}

}  // namespace

void SetDataKey(std::string hexKey) {
  DataKeySlot().store(std::make_shared<const std::string>(std::move(hexKey)));
}

std::string GetDataKey() { return *DataKeySlot().load(); }

bool ConfigureDataKey(const std::filesystem::path& programFolder, TError& error) {
  std::string key;
  std::string origin;
  // The environment variable comes before datakey.conf; a variable that is set but empty counts as
  // unset.
  if (const char* env = std::getenv("PELK_DATA_KEY"); env && *env) {
    key = env;
    origin = "the environment variable PELK_DATA_KEY";
  } else {
    const std::filesystem::path file = programFolder / "datakey.conf";
    std::error_code ec;
    // No file means the default key is installed, and that is not an error.
    if (!std::filesystem::exists(file, ec)) {
      SetDataKey(std::string(DefaultEncryptionKey));
      return true;
    }
    if (!ReadDataFileBytes(file, key, error)) return false;
    origin = "\"" + file.string() + "\"";
  }
  // Blanks and line ends around the key are trimmed first, so a file with a trailing newline is
  // accepted.
  key = Trim(key);
  if (key.size() < 32 || key.size() > 64 || !IsHexText(key)) {
    error.Set(EINVAL, fmt::format("The data key in {} must be 32 to 64 hexadecimal digits", origin));
    return false;
  }
  SetDataKey(std::move(key));
  return true;
}

// Zero or a negative value restores the default cap.
void SetMaxDataBytes(std::int64_t bytes) { g_maxDataBytes.store(bytes > 0 ? bytes : kDefaultMaxDataBytes); }
std::int64_t GetMaxDataBytes() { return g_maxDataBytes.load(); }

void TEncryption::DoBeforeEncryption(std::string& data) {
  if (OnBeforeEncryption) OnBeforeEncryption(data);
}

void TEncryption::DoAfterDecryption(std::string& data) {
  if (OnAfterDecryption) OnAfterDecryption(data);
}

std::string TEncryption::Encrypt(std::string_view source) {
  std::string data(source);
  DoBeforeEncryption(data);
  // Empty data after the hook gives empty output with no header at all.
  if (data.empty()) return {};
  // With neither a cipher nor compression the data is returned without a header; Decrypt passes
  // such input through because it lacks the magic.
  if (EncryptionMethod == tetNone && !UseCompression) return data;
  // The stored length field is 32 bits, so larger data cannot be described.
  if (data.size() > 0xFFFFFFFFu) throw EContainerError("The data is too large for a data file");
  if (EncryptionMethod > tetRijndael) throw EContainerError("OK, who forgot to create the cipher?");

  std::string out(kContainerMagic);
  // Flag 1 marks compression and 2 enciphering: compression with a cipher writes 3, followed by
  // the method word.
  const std::uint32_t flags = (UseCompression ? kFlagCompressed : 0) | (EncryptionMethod != tetNone ? kFlagEnciphered : 0);
  PutU32(out, flags);
  if (EncryptionMethod != tetNone) PutU32(out, EncryptionMethod);

  std::string payload;
  if (UseCompression) {
    // The length prefix lets Decrypt check that inflating gives exactly the original size.
    PutU32(payload, static_cast<std::uint32_t>(data.size()));
    payload += DeflateStream(data);
  } else {
    payload = std::move(data);
  }
  // Enciphering covers the length prefix and the zlib stream together, so Decrypt must decipher
  // before it can read the length.
  if (EncryptionMethod != tetNone) {
    std::shared_ptr<const std::string> holder;
    TTwofishChain chain(KeyOr(EncryptionSendKey, holder));
    chain.Encipher(Bytes(payload));
  }
  out += payload;
  return out;
}

std::string TEncryption::Decrypt(std::string_view source) {
  std::string result;
  // Input shorter than the magic, or not starting with it, is returned as it is, though it still
  // passes the after-decryption hook.
  if (source.size() < kContainerMagic.size() || source.substr(0, kContainerMagic.size()) != kContainerMagic) {
    result.assign(source);
  } else {
    std::size_t pos = kContainerMagic.size();
    if (source.size() < pos + 4) throw EContainerError("The data file is truncated: its header is incomplete");
    const std::uint32_t flags = GetU32(source, pos);
    pos += 4;
    if (flags > 3) throw EContainerError(fmt::format("Invalid data file type {}", flags));
    std::uint32_t method = 0;
    if (flags & kFlagEnciphered) {
      if (source.size() < pos + 4) throw EContainerError("The data file is truncated: its header is incomplete");
      method = GetU32(source, pos);
      pos += 4;
    }
    std::string_view rest = source.substr(pos);
    // A header with no payload after it gives empty output.
    if (!rest.empty()) {
      // The payload is checked against the cap before it is copied, so an oversized input fails
      // before memory is taken for it.
      if (static_cast<std::int64_t>(rest.size()) > GetMaxDataBytes()) throw EContainerError(TooLargeMessage());
      std::string payload(rest);
      // A method word of zero, like a missing one, leaves the payload as it is.
      if (method != 0) {
        if (method > tetRijndael) throw EContainerError("OK, who forgot to create the cipher?");
        std::shared_ptr<const std::string> holder;
        TTwofishChain chain(KeyOr(EncryptionRecvKey, holder));
        chain.Decipher(Bytes(payload));
      }
      result = (flags & kFlagCompressed) ? InflateWithLength(payload) : std::move(payload);
    }
  }
  DoAfterDecryption(result);
  return result;
}

std::string EncryptStream(std::string_view source) {
  TEncryption e;
  // Always writes a compressed, Twofish-enciphered container.
  e.EncryptionMethod = tetTwoFish;
  e.UseCompression = true;
  return e.Encrypt(source);
}

std::string DecryptStream(std::string_view source) {
  TEncryption e;
  e.EncryptionMethod = tetTwoFish;
  return e.Decrypt(source);
}

std::string DeflateStream(std::string_view source) {
  // compressBound gives the worst-case output size, so one buffer is enough; it is then shrunk to
  // the bytes written.
  uLongf bound = compressBound(static_cast<uLong>(source.size()));
  std::string out(bound, '\0');
  if (compress2(reinterpret_cast<Bytef*>(out.data()), &bound, reinterpret_cast<const Bytef*>(source.data()),
                static_cast<uLong>(source.size()), Z_BEST_COMPRESSION) != Z_OK)
    throw EContainerError("Compressing the data failed");
  out.resize(bound);
  return out;
}

bool InflateStream(std::string_view source, std::string& dest) {
  std::string out;
  // Any status but Ok, trailing bytes included, returns false and leaves dest unchanged.
  if (Inflate(source, out, static_cast<std::uint64_t>(GetMaxDataBytes()), nullptr) != InflateStatus::Ok) return false;
  dest = std::move(out);
  return true;
}

bool ReadDataFileBytes(const std::filesystem::path& fileName, std::string& bytes, TError& error) {
  std::error_code ec;
  // The size is checked against the cap before reading, so an oversized file is refused before any
  // buffer is allocated.
  const auto size = std::filesystem::file_size(fileName, ec);
  if (ec) {
    error.Set(ec.value(), fmt::format("Cannot read \"{}\": {}", fileName.string(), ec.message()));
    return false;
  }
  if (size > static_cast<std::uintmax_t>(GetMaxDataBytes())) {
    error.Set(EFBIG, fmt::format("\"{}\": {}", fileName.string(), TooLargeMessage()));
    return false;
  }
  std::ifstream in(fileName, std::ios::binary);
  std::string raw(static_cast<std::size_t>(size), '\0');
  if (!in || !in.read(raw.data(), static_cast<std::streamsize>(raw.size()))) {
    error.Set(EIO, fmt::format("Cannot read \"{}\"", fileName.string()));
    return false;
  }
  bytes = std::move(raw);
  return true;
}

std::string ReadEncryptedFile(const std::filesystem::path& fileName, bool tryInflate) {
  std::string raw;
  TError error;
  if (!ReadDataFileBytes(fileName, raw, error)) throw EContainerError(error.Message);
  // DecryptStream returns input without the container magic unchanged, so plain files are read
  // too.
  std::string data = DecryptStream(raw);
  if (!tryInflate) return data;
  std::string inflated;
  // Tries an outer zlib layer: a damaged, truncated or trailing-byte result means the data was no
  // such layer.
  switch (Inflate(data, inflated, static_cast<std::uint64_t>(GetMaxDataBytes()), nullptr)) {
    case InflateStatus::Ok:
      return inflated;
    case InflateStatus::TooLarge:
      // Passing the compressed bytes on would only hide the cause.
      throw EContainerError(TooLargeMessage());
    default:
      return data;  // not an outer zlib layer: the data is used as it is
  }
}

std::string EncryptString(std::string_view bytes) { return EncryptStream(bytes); }

// Any exception from decoding gives an empty string, so a caller cannot tell damaged input from
// empty data.
std::string DecryptString(std::string_view bytes) noexcept {
  try {
    return DecryptStream(bytes);
  } catch (...) {
    return {};
  }
}

}  // namespace pelk
