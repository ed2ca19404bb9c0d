// Pelk: the program as users and the browser start it. A second start only
// hands its command line to the running copy; this front does that without
// loading Qt, so the hand-over costs little more than the exchange itself.
// Otherwise (no running copy, or "-instance") it becomes the desktop program
// beside it, pelk-desktop, in the same process, which decides again under the
// lock (a copy started at the same moment may have won meanwhile).
//
// Exit status as pelk-desktop's: 0 after a hand-over; 3 when a running copy
// does not answer; 4 when it refused a command; 127 when pelk-desktop is missing.
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "app/command_line.h"
#include "app/hand_over.h"
#include "core/platform/exec.h"
#include "core/platform/file.h"

int main(int argc, char** argv) {
  using namespace pelk::app;
  const std::vector<std::string> args(argv, argv + argc);
  std::error_code ec;
  const TCommandLine line = ParseCommandLine(args, std::filesystem::current_path(ec).string());
  if (!line.Instance) {
    std::string why;
    switch (HandOverToRunningCopy(ProgramInstancePaths(), nullptr, line.Commands, {}, &why)) {
      case THandOver::Sent: return 0;
      case THandOver::TimedOut: std::fprintf(stderr, "%s\n", why.c_str()); return 3;
      case THandOver::Refused: std::fprintf(stderr, "%s\n", why.c_str()); return 4;
      case THandOver::NoOwner: break;
    }
  }
  // pelk-desktop reads the command line itself: a relative "-xml:" path still
  // resolves, since the working folder is unchanged.
  const std::filesystem::path self = pelk::platform::ExecutablePath();
  const std::string desktop = (self.parent_path() / "pelk-desktop").string();
  std::vector<std::string> desktopArgs = args;
  desktopArgs[0] = desktop;
  pelk::TError error;
  pelk::platform::ExecProgram(desktop, desktopArgs, &error);
  std::fprintf(stderr, "%s\n", error.Message.c_str());
  return 127;
}
