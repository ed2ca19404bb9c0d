#pragma once
// The one 8-bit code page of the program (Windows-1252 with all 256 bytes mapped,
// the five holes 0x81 0x8D 0x8F 0x90 0x9D going to U+0081 ...), so every byte
// round-trips. Byte-text, the script's AnsiString, MD5 input and the "ANSI"
// fallback of page decoding all go through here. Safe on any thread.
#include <string>
#include <string_view>

namespace pelk {

char32_t Cp1252ToCodePoint(unsigned char byte) noexcept;
// Bytes (Windows-1252) -> UTF-8. Never fails; NUL bytes are kept.
std::string Cp1252ToUtf8(std::string_view bytes);
// UTF-8 -> Windows-1252 bytes. Characters outside the code page become '?';
// invalid UTF-8 sequences are taken byte by byte as Windows-1252.
std::string Utf8ToCp1252(std::string_view utf8);

// Appends the UTF-8 form of a code point (invalid ones become U+FFFD).
void AppendUtf8(std::string& out, char32_t cp);
// Decodes one UTF-8 sequence at `pos`; on success advances pos and returns true.
bool DecodeUtf8(std::string_view s, std::size_t& pos, char32_t& cp) noexcept;
bool IsValidUtf8(std::string_view s) noexcept;

}  // namespace pelk
