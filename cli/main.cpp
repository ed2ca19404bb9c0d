// pelk-cli: the headless front end (see cli/cli.h).
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "cli/cli.h"

namespace {

// Whether standard output is a terminal. Linux names the descriptor's target
// under /proc; a terminal is a pts or tty device there. (The platform layer has
// no terminal query yet.)
bool StdoutIsTerminal() {
  const char* term = std::getenv("TERM");
  if (term && std::string(term) == "dumb") return false;
  std::error_code ec;
  const std::string target = std::filesystem::read_symlink("/proc/self/fd/1", ec).string();
  if (ec) return false;
  return target.rfind("/dev/pts/", 0) == 0 || target.rfind("/dev/tty", 0) == 0 || target == "/dev/console";
}

}  // namespace

int main(int argc, char** argv) {
  pelk::cli::TCliContext context;
  context.Out = &std::cout;
  context.Err = &std::cerr;
  context.Terminal = StdoutIsTerminal();
  context.GetEnv = [](std::string_view name) -> std::optional<std::string> {
    const char* v = std::getenv(std::string(name).c_str());
    if (!v) return std::nullopt;
    return std::string(v);
  };
  return pelk::cli::RunCli(std::vector<std::string>(argv + 1, argv + argc), context);
}
