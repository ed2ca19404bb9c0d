// pelk-native-host: the browser side's helper program.
//
//   pelk-native-host chrome-extension://<id>/ [...]   started by the browser:
//       reads one framed message on stdin, answers on stdout, and may start
//       the program; exit 0 after an answer, 2 for a caller that is not our
//       extension, 3 for a frame that cannot be read.
//   pelk-native-host --register|--unregister [--system]
//                    [--install-dir DIR] [--manifest-dir DIR]
//       installs or removes the host manifest (per user, or system-wide) and
//       records where the program is (default: beside this host).
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include "tools/native_host/native_host.h"

namespace {

using namespace pelk::host;

bool ReadExact(std::FILE* in, std::string& out, std::size_t count) {
  out.resize(count);
  return count == 0 || std::fread(out.data(), 1, count, in) == count;
}

void WriteAnswer(const std::string& json) {
  const std::string frame = EncodeMessage(json);
  std::fwrite(frame.data(), 1, frame.size(), stdout);
  std::fflush(stdout);
}

std::string SelfPath() {
  std::error_code ec;
  return std::filesystem::read_symlink("/proc/self/exe", ec).string();
}

int RunRegistration(const std::vector<std::string>& args) {
  TRegistration reg;
  bool unregister = false;
  reg.HostPath = SelfPath();
  reg.InstallDir = std::filesystem::path(reg.HostPath).parent_path().string();
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--register") {
      unregister = false;
    } else if (a == "--unregister") {
      unregister = true;
    } else if (a == "--system") {
      reg.System = true;
    } else if ((a == "--install-dir" || a == "--manifest-dir") && i + 1 < args.size()) {
      (a == "--install-dir" ? reg.InstallDir : reg.ManifestDir) = args[++i];
    } else {
      std::fprintf(stderr, "unknown option %s\n", a.c_str());
      return 2;
    }
  }
  std::string error;
  const THostRoots roots = HostRootsFromEnvironment();
  if (!(unregister ? Unregister(reg, roots, &error) : Register(reg, roots, &error))) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (!args.empty() && (args[0] == "--register" || args[0] == "--unregister")) return RunRegistration(args);

  // The browser names the calling extension's origin first.
  if (args.empty() || !OriginAllowed(args[0])) {
    std::fprintf(stderr, "pelk-native-host: refused caller %s\n", args.empty() ? "(none)" : args[0].c_str());
    return 2;
  }
  std::string header;
  if (!ReadExact(stdin, header, 4)) return 3;
  const auto length = DecodeLength(header);
  if (!length) {
    WriteAnswer(R"({"ok":false,"error":"message too long"})");
    return 3;
  }
  std::string body;
  if (!ReadExact(stdin, body, *length)) return 3;

  const THostOutcome outcome = HandleMessage(body, ReadHostSettings(HostRootsFromEnvironment()));
  if (!outcome.Argv.empty()) {
    std::string error;
    if (!StartDetached(outcome.Argv, &error)) {
      WriteAnswer(std::string(R"({"ok":false,"error":)") + "\"the program cannot be started\"}");
      std::fprintf(stderr, "pelk-native-host: %s\n", error.c_str());
      return 0;
    }
  }
  WriteAnswer(outcome.Answer);
  return 0;
}
