#pragma once
// Runs pelk-cli in-process the way the tests need it: every folder root inside
// the test's sandbox (nothing reaches the real home folder), the output caught.
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "cli/cli.h"

namespace pelk::test {

inline int RunCliSandboxed(const std::filesystem::path& sandbox, const std::filesystem::path& program,
                           const std::vector<std::string>& args, std::ostringstream& out, std::ostringstream& err,
                           std::FILE* debugOut = stderr) {
  out.str({});
  err.str({});
  cli::TCliContext context;
  context.Out = &out;
  context.Err = &err;
  context.ProgramFolder = program;
  context.Roots.DataHome = (sandbox / "xdg").string();
  context.Roots.ConfigHome = (sandbox / "config").string();
  context.Roots.CacheHome = (sandbox / "cache").string();
  context.DebugOut = debugOut;
  return cli::RunCli(args, context);
}

}  // namespace pelk::test
