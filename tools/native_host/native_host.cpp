/*
 * Decides what the native-messaging host does with one message, and manages its registration.
 * HandleMessage parses the JSON body, checks the command, vets the address through RefuseAddress,
 * and turns the settings into an argument vector via ProgramArguments; every refusal becomes a
 * JSON answer with an empty Argv. EncodeMessage and DecodeLength handle the four-byte length
 * framing. Register writes the browser manifest through a temporary file and records the
 * installation folder in the matching store file, and Unregister removes both.
 */
#include "tools/native_host/native_host.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

#include <nlohmann/json.hpp>

namespace pelk::host {
namespace {

using nlohmann::json;

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    if (c != prefix[i]) return false;
  }
  return true;
}

// Decodes UTF-8 strictly; false on a bad sequence or a control character
// (C0, DEL, C1), which would let an address smuggle a second argument's worth
// of meaning into a log or a terminal.
bool CleanUtf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::uint32_t cp = 0;
    std::size_t len = 0;
    if (c < 0x80) {
      cp = c;
      len = 1;
    } else if ((c & 0xE0) == 0xC0) {
      cp = c & 0x1F;
      len = 2;
    } else if ((c & 0xF0) == 0xE0) {
      cp = c & 0x0F;
      len = 3;
    } else if ((c & 0xF8) == 0xF0) {
      cp = c & 0x07;
      len = 4;
    } else {
      return false;
    }
    if (i + len > s.size()) return false;
    for (std::size_t k = 1; k < len; ++k) {
      const auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // kMin rejects overlong forms by their length, e.g. bytes C0 80 decode to 0 with len 2, which
    // is below 0x80. Surrogates and values above 0x10FFFF fail as well.
    static constexpr std::uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    // Control code points fail even when they are well encoded: those below 0x20, DEL, and the C1
    // range up to 0x9F.
    if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0)) return false;
    i += len;
  }
  return true;
}

std::string Answer(bool ok, const std::string& error = {}) {
  json answer = {{"ok", ok}};
  if (!ok) answer["error"] = error;
  return answer.dump();
}

}  // namespace

bool OriginAllowed(std::string_view origin) {
  return origin == std::string("chrome-extension://") + kExtensionId + "/";
}

std::string RefuseAddress(std::string_view address) {
  if (address.empty()) return "no address";
  if (address.size() > kMaxAddress) return "address too long";
  if (!CleanUtf8(address)) return "address holds control characters or is not UTF-8";
  if (!StartsWithNoCase(address, "http://") && !StartsWithNoCase(address, "https://") &&
      !StartsWithNoCase(address, "file://"))
    return "only http, https and file addresses";
  return {};
}

std::vector<std::string> ProgramArguments(std::int32_t action, bool autoStart, const std::string& address) {
  std::vector<std::string> args;
  // Only the low byte selects the action, e.g. 0x102 acts as 2 and gives -activate; unlisted
  // values add no switch.
  const auto low = static_cast<std::uint8_t>(action & 0xFF);
  switch (low) {
    case 0: args.push_back("-url:" + address); break;
    case 1: args.push_back("-start"); break;
    case 2: args.push_back("-activate"); break;
    default: break;
  }
  // Action 1 has already added -start, so AutoStart never doubles it; e.g. action 0 with AutoStart
  // gives -url:A then -start.
  if (autoStart && low != 1) args.push_back("-start");
  return args;
}

THostOutcome HandleMessage(std::string_view body, const THostSettings& settings) {
  THostOutcome out;
  // With exceptions turned off, bad JSON yields a discarded value instead of throwing.
  const json message = json::parse(body.begin(), body.end(), nullptr, false);
  if (message.is_discarded() || !message.is_object()) {
    out.Answer = Answer(false, "the message is not a JSON object");
    return out;
  }
  const auto command = message.find("command");
  const auto url = message.find("url");
  // The command is checked before the URL, so a message that lacks both reports an unknown
  // command.
  if (command == message.end() || !command->is_string() || *command != "add") {
    out.Answer = Answer(false, "unknown command");
    return out;
  }
  if (url == message.end() || !url->is_string()) {
    out.Answer = Answer(false, "no address");
    return out;
  }
  const std::string address = url->get<std::string>();
  if (const std::string why = RefuseAddress(address); !why.empty()) {
    out.Answer = Answer(false, why);
    return out;
  }
  // An empty or relative installation folder starts nothing. Otherwise the program path is the
  // folder joined to kProgramName, with a slash added only when missing, e.g. "/opt/x" gives
  // "/opt/x/" plus the name.
  if (settings.InstallDir.empty() || settings.InstallDir.front() != '/') {
    out.Answer = Answer(false, "the program is not installed");
    return out;
  }
  std::string program = settings.InstallDir;
  if (program.back() != '/') program += '/';
  program += kProgramName;
  out.Argv.push_back(program);
  for (std::string& arg : ProgramArguments(settings.Action, settings.AutoStart, address))
    out.Argv.push_back(std::move(arg));
  out.Answer = Answer(true);
  return out;
}

std::string EncodeMessage(std::string_view json) {
  // The length is the byte count cast to 32 bits and copied in this machine's byte order, which
  // matches DecodeLength.
  const auto length = static_cast<std::uint32_t>(json.size());
  std::string out(sizeof(length), '\0');
  std::memcpy(out.data(), &length, sizeof(length));  // the browser's framing is native byte order
  out.append(json);
  return out;
}

std::optional<std::uint32_t> DecodeLength(std::string_view header) {
  std::uint32_t length = 0;
  if (header.size() != sizeof(length)) return std::nullopt;
  std::memcpy(&length, header.data(), sizeof(length));
  if (length > kMaxMessage) return std::nullopt;
  return length;
}

std::string DefaultManifestDir(bool system, const THostRoots& roots) {
  if (system) return "/etc/chromium/native-messaging-hosts";
  return roots.UserConfig + "/chromium/NativeMessagingHosts";
}

bool Register(const TRegistration& registration, const THostRoots& roots, std::string* error) {
  namespace fs = std::filesystem;
  const std::string dir =
      registration.ManifestDir.empty() ? DefaultManifestDir(registration.System, roots) : registration.ManifestDir;
  std::error_code ec;
  // A failure here is not reported on its own; it shows up when the temporary manifest cannot be
  // written.
  fs::create_directories(dir, ec);
  const json manifest = {
      {"name", kHostName},
      {"description", "Hands the current page to Marrowgate Clipforge"},
      {"path", registration.HostPath},
      {"type", "stdio"},
      {"allowed_origins", {std::string("chrome-extension://") + kExtensionId + "/"}},
  };
  const std::string file = dir + "/" + kHostName + ".json";
  {
    // Written under a .tmp name and then renamed, so the browser finds either the old manifest or
    // the complete new one.
    std::ofstream out(file + ".tmp", std::ios::binary | std::ios::trunc);
    out << manifest.dump(2) << "\n";
    if (!out.flush()) {
      if (error) *error = "cannot write " + file;
      return false;
    }
  }
  fs::rename(file + ".tmp", file, ec);
  if (ec) {
    if (error) *error = "cannot write " + file + ": " + ec.message();
    return false;
  }
  // The system store goes in the first system folder, or in /etc/xdg when there is none; the
  // per-user store goes in UserConfig. These are the files ReadHostSettings reads first.
  const std::string store = StoreFile(
      registration.System ? (roots.SystemConfig.empty() ? "/etc/xdg" : roots.SystemConfig.front()) : roots.UserConfig);
  return WriteInstallDir(store, registration.InstallDir, registration.System, error);
}

bool Unregister(const TRegistration& registration, const THostRoots& roots, std::string* error) {
  const std::string dir =
      registration.ManifestDir.empty() ? DefaultManifestDir(registration.System, roots) : registration.ManifestDir;
  std::error_code ec;
  // Removing a manifest that is absent is not an error, so unregistering twice succeeds.
  std::filesystem::remove(dir + "/" + kHostName + ".json", ec);
  if (ec) {
    if (error) *error = "cannot remove the manifest: " + ec.message();
    return false;
  }
  const std::string store = StoreFile(
      registration.System ? (roots.SystemConfig.empty() ? "/etc/xdg" : roots.SystemConfig.front()) : roots.UserConfig);
  return DeleteInstallDir(store, error);
}

}  // namespace pelk::host
