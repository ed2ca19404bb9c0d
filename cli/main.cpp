// pelk-cli: the headless front end (see cli/cli.h).
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string_view>
#include <vector>

#include "cli/batch_run.h"
#include "cli/cli.h"
#include "core/file_utils.h"
#include "core/platform/terminal.h"
#include "tools/demo_run/demo_run.h"

int main(int argc, char** argv) {
  pelk::cli::TCliContext context;
  context.Out = &std::cout;
  context.Err = &std::cerr;
  // A "dumb" terminal cannot move the cursor back, so the bar would smear.
  const char* term = std::getenv("TERM");
  const bool dumb = term && std::string_view(term) == "dumb";
  context.Terminal = pelk::platform::IsTerminal(stdout) && !dumb;
  context.ErrTerminal = pelk::platform::IsTerminal(stderr) && !dumb;
  context.Columns = [](bool standardError) { return pelk::platform::TerminalColumns(standardError ? stderr : stdout); };
  context.ProgramFolder = pelk::GetProgramFolder();
  context.Roots = pelk::FolderRootsFromEnvironment();
  context.Demo = [&context](pelk::cli::TBatchRun run, const std::filesystem::path& siteRoot, std::ostream& out,
                            std::ostream& err) {
    pelk::demo::TDemoRunOptions demo;
    demo.SiteProgram = context.ProgramFolder / "pelk-demo-site";
    demo.SiteRoot = siteRoot;
    if (siteRoot.empty()) {
      // The shipped tree may be read-only; the demo adds pages and media.
      demo.SiteSource = context.ProgramFolder / "demo-site";
      demo.SiteRoot = std::filesystem::path(run.Settings.TempFolder) / "demo-site";
    }
    return pelk::demo::RunDemo(std::move(run), demo, out, err);
  };
  return pelk::cli::RunCli(std::vector<std::string>(argv + 1, argv + argc), context);
}
