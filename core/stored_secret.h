#pragma once
// The stored form of a password or a website user name: the UTF-8 text with a
// fixed 17-character marker appended, put in the enciphered container
// (EncryptString) and written as upper-case hexadecimal. The marker is what
// tells a value we wrote from a damaged or foreign one.
//
// This only obscures: the key ships with the program. The store that keeps
// these values is private to the user (0600), and neither the text nor its
// stored form is ever logged or shown.
//
// Threads: any thread.
#include <optional>
#include <string>
#include <string_view>

namespace pelk {

inline constexpr std::string_view kCredentialMarker = "#pelk-credential#";
static_assert(kCredentialMarker.size() == 17);

// The empty text is stored as the empty value (nothing worth enciphering).
std::string EncodeStoredSecret(std::string_view text);

// The text of a value EncodeStoredSecret wrote. Nothing for anything else:
// bad hexadecimal, a container that does not open, a wrong or missing marker,
// the empty value.
std::optional<std::string> DecodeStoredSecret(std::string_view stored);

// For a value older versions kept as plain text ("ProxyPassword"): a value in
// the stored form gives its text, or the empty text when it is damaged; any
// other value is an unmarked old one and is taken as it is, so it is read as
// plain text until the next save writes it enciphered.
std::string ReadStoredSecretOrPlain(std::string_view stored);

}  // namespace pelk
