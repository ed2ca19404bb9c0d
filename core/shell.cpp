/*
 * Opens targets and reveals files by running helper programs through a TCommandRunner, so tests
 * can swap in their own runner. ShellOpen hands xdg-open one argument: an address as given,
 * anything else as an absolute, normalised path. ShowFileInFolder turns the path into a file URI
 * and asks the FileManager1 service over D-Bus, using gdbus when present and dbus-send otherwise.
 * If neither tool exists or the call fails, it opens the parent folder instead.
 */
#include "core/shell.h"

#include <chrono>
#include <filesystem>

#include <fmt/format.h>

#include "core/ascii.h"
#include "core/debug_log.h"
#include "core/platform/process.h"

namespace pelk {
namespace {

constexpr std::string_view kFileManagerService = "org.freedesktop.FileManager1";
constexpr std::string_view kFileManagerPath = "/org/freedesktop/FileManager1";
constexpr std::string_view kShowItems = "org.freedesktop.FileManager1.ShowItems";
// A file manager that does not answer within this time is treated as absent.
constexpr auto kDBusTimeout = std::chrono::seconds(5);

class TSystemCommandRunner : public TCommandRunner {
 public:
  bool HasProgram(const std::string& name) override { return platform::IsProgramOnPath(name); }
  bool Spawn(const std::vector<std::string>& argv) override {
    TError error;
    const bool ok = platform::SpawnDetached(argv, &error);
    if (!ok) DebugLog(error.Message);
    return ok;
  }
  int Run(const std::vector<std::string>& argv) override {
    TError error;
    // A negative code means the program could not run or ran past kDBusTimeout; only then is the
    // reason logged.
    const int code = platform::RunAndWait(argv, kDBusTimeout, &error);
    if (code < 0) DebugLog(error.Message);
    return code;
  }
};

// "scheme://..." or "mailto:..." goes to the opener as an address.
bool IsAddress(std::string_view target) {
  // Checked first because "mailto:" has no "://" after its scheme.
  if (StartsWithNoCase(target, "mailto:")) return true;
  const auto sep = target.find("://");
  if (sep == std::string_view::npos || sep == 0) return false;
  for (std::size_t i = 0; i < sep; ++i) {
    const char c = target[i];
    const bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    const bool other = (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
    if (!(alpha || (i > 0 && other))) return false;
  }
  return true;
}

// An absolute path starts with "/", so a file named "--help" stays a file.
std::string AbsolutePath(const std::string& path) {
  std::error_code ec;
  auto abs = std::filesystem::absolute(path, ec);
  // If absolute() fails, the path is returned unchanged and may still be relative.
  return ec ? path : abs.lexically_normal().string();
}

}  // namespace

std::shared_ptr<TCommandRunner> MakeSystemCommandRunner() { return std::make_shared<TSystemCommandRunner>(); }

TDesktopShell::TDesktopShell(std::shared_ptr<TCommandRunner> runner) : runner_(std::move(runner)) {}

bool TDesktopShell::ShellOpen(const std::string& target) {
  if (target.empty()) return false;
  const std::string arg = IsAddress(target) ? target : AbsolutePath(target);
  return runner_->Spawn({"xdg-open", arg});
}

bool TDesktopShell::ShowFileInFolder(const std::string& path) {
  if (path.empty()) return false;
  const std::string abs = AbsolutePath(path);
  const std::string uri = FileUriFromPath(abs);
  if (runner_->HasProgram("gdbus")) {
    const int code = runner_->Run({"gdbus", "call", "--session", "--dest", std::string(kFileManagerService),
                                   "--object-path", std::string(kFileManagerPath), "--method",
                                   std::string(kShowItems), "['" + uri + "']", "''"});
    if (code == 0) return true;
  } else if (runner_->HasProgram("dbus-send")) {
    const int code = runner_->Run({"dbus-send", "--session", "--print-reply",
                                   fmt::format("--dest={}", kFileManagerService), std::string(kFileManagerPath),
                                   std::string(kShowItems), "array:string:" + uri, "string:"});
    if (code == 0) return true;
  }
  // A zero exit from either tool returns earlier. For "/a" the slash is at 0, so "/" is opened
  // rather than the empty string. This path returns false even when the opener starts.
  const auto slash = abs.find_last_of('/');
  ShellOpen(slash == 0 ? std::string("/") : abs.substr(0, slash));
  return false;
}

std::string FileUriFromPath(std::string_view absolutePath) {
  std::string out = "file://";
  for (const char ch : absolutePath) {
    const auto c = static_cast<unsigned char>(ch);
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '.' || c == '_' || c == '~' || c == '/';
    if (keep)
      out += ch;
    else
      out += fmt::format("%{:02X}", c);
  }
  return out;
}

}  // namespace pelk
