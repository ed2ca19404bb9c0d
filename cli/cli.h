#pragma once
// pelk-cli as a library, so tests run it in-process:
//   pelk-cli [-o DIR (default: the current folder)] [-a BATCH] [-j N] [--convert-jobs N] [-f FORMAT] [--force]
//            [--state-dir DIR] [--progress auto|bar|plain|none] [--debug]
//            [--update-definitions] [--json | --print-path] [-q] [URL...]
//   pelk-cli --list-services
//   pelk-cli --explain URL...
//   pelk-cli --formats
//   pelk-cli --demo [--demo-root DIR] [-o DIR]
// Starts up as the program does (data key, branding from "reg.enc" beside the
// program, language, stored settings, service definitions), then runs the
// links and batch file on the program's scheduler (cli/batch_run.h): each page
// link resolves to its video through the definitions, downloads into a
// temporary file and is delivered into the output folder under its title, or
// converted with "-f FORMAT". The record of unfinished work in the data folder
// lets the same command resume every partial download (If-Range with the
// validators kept beside the partial) and skip what already ended "OK".
// "--explain" prints how each link resolves and downloads nothing;
// "--update-definitions" fetches signed definitions first. Links are shown
// with any password masked. Exit codes as RunBatch (cli/batch_run.h) gives
// them; 2 also for a usage or start-up error (an empty link included).
//
// Threads: runs on the calling thread. The run publishes the process-wide
// branding and language; "--debug" gives the run a trace sink of its own and
// leaves the process-wide settings and debug log as they were.
#include <cstdio>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "core/file_utils.h"

namespace pelk::cli {

struct TBatchRun;

struct TCliContext {
  std::ostream* Out = nullptr;  // progress and results
  std::ostream* Err = nullptr;  // errors
  bool Terminal = false;        // Out is a terminal: "auto" draws a live bar
  bool ErrTerminal = false;     // Err is a terminal: the bars there with --json or --print-path
  // The width of the terminal on standard output (false) or standard error
  // (true), read at each redraw so a resized window is followed; empty or 0:
  // unknown.
  std::function<int(bool standardError)> Columns;
  // Where "reg.enc", "datakey.conf" and "Lang/" are: the program's own folder.
  std::filesystem::path ProgramFolder;
  // The per-user roots (data folder, settings); injected so tests never see
  // the real home folder.
  TFolderRoots Roots;
  // Where "--debug" writes its trace; not owned.
  std::FILE* DebugOut = stderr;
  // "--demo": runs the demo batch (tools/demo_run) with the run's settings
  // and the demo tree; empty in a build without it.
  std::function<int(TBatchRun run, const std::filesystem::path& siteRoot, std::ostream& out, std::ostream& err)>
      Demo;
};

// args: the arguments after the program name.
int RunCli(const std::vector<std::string>& args, const TCliContext& context);

}  // namespace pelk::cli
