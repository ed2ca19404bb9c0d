#pragma once
// The browser's native-messaging host: one message from the extension in,
// one answer out, and at most one start of the program.
//
// Framing (the browser's): a 32-bit length in native byte order, then that
// many bytes of UTF-8 JSON. The extension sends {"command":"add","url":A}
// with A the address of the tab the command was invoked on; the answer is
// {"ok":true} or {"ok":false,"error":text}.
//
// What is started, by the per-user "Action" (low 8 bits) and "AutoStart":
//   0: "-url:A" (+ "-start")      1: "-start"
//   2: "-activate" (+ "-start")   else: nothing (+ "-start")
// each switch one argument of the program "<Install_Dir>/Pelk"; never a shell.
//
// Threads: stateless, any thread.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/native_host/host_settings.h"

namespace pelk::host {

// The name the browser knows the host by, and the only extension it serves.
inline constexpr const char* kHostName = "com.marrowgate.clipforge";
inline constexpr const char* kExtensionId = "njjpbgkbfkblikknboigdmadhnjficha";
inline constexpr const char* kProgramName = "Pelk";
// A page address never needs more; a longer message is refused unread.
inline constexpr std::uint32_t kMaxMessage = 64 * 1024;
inline constexpr std::size_t kMaxAddress = 8 * 1024;

// Whether the browser started us for our own extension ("chrome-extension://<id>/").
bool OriginAllowed(std::string_view origin);

// Why an address is refused; empty when it may be passed on. Only http, https
// and file addresses of sane length, valid UTF-8, no control characters.
std::string RefuseAddress(std::string_view address);

// The program's arguments after its path, by the table above.
std::vector<std::string> ProgramArguments(std::int32_t action, bool autoStart, const std::string& address);

struct THostOutcome {
  std::string Answer;             // the JSON answer
  std::vector<std::string> Argv;  // empty: start nothing
};

// Judges one message body against the settings; never throws.
THostOutcome HandleMessage(std::string_view body, const THostSettings& settings);

// The frame around an answer.
std::string EncodeMessage(std::string_view json);
// The length of a frame header; nullopt when it exceeds kMaxMessage.
std::optional<std::uint32_t> DecodeLength(std::string_view header);

// Starts argv[0] detached from us (its own session, stdin and stdout on
// /dev/null, so the browser's pipe is never held) and returns at once.
bool StartDetached(const std::vector<std::string>& argv, std::string* error);

// Registration: the host manifest for the browser, per user or system-wide,
// and the installation folder in the matching store file.
struct TRegistration {
  bool System = false;
  std::string HostPath;     // this program, absolute
  std::string InstallDir;   // where Pelk is
  std::string ManifestDir;  // empty: the browser's folder for per-user or system-wide hosts
};
bool Register(const TRegistration& registration, const THostRoots& roots, std::string* error);
bool Unregister(const TRegistration& registration, const THostRoots& roots, std::string* error);
std::string DefaultManifestDir(bool system, const THostRoots& roots);

}  // namespace pelk::host
