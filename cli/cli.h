#pragma once
// pelk-cli as a library, so tests run it in-process:
//   pelk-cli [-o DIR] [--state-dir DIR] [--progress auto|bar|plain|none] [--debug]
//            [--explain] [--update-definitions] [-f FORMAT] URL...
//   pelk-cli --formats
//   pelk-cli [-o DIR] [-a BATCH] [-j N] [--convert-jobs N] [-f FORMAT] [--force] [URL...]
//   pelk-cli --demo [--demo-root DIR] [-o DIR]
// A batch run (any of -a, -j, --convert-jobs) and the demo go through the
// scheduler instead (cli/batch_run.h); what follows is the single-link road.
// Starts up as the program does (data key, branding from "reg.enc" beside the
// program, language, service definitions), resolves each page link to its
// video through the definitions (a listing page adds the links it lists;
// "--explain" prints the trace and downloads nothing; "--update-definitions"
// fetches signed definitions first), then downloads each video into DIR under
// its title, one after
// another, with a progress bar on a terminal and plain lines otherwise, through
// the engine's single-link call (jobs/link_download.h). A failed or interrupted
// download leaves its partial file, and the record in the data folder
// remembers it with the validators of the file it came from, so running the
// same command again resumes with one Range request (If-Range), or starts over
// when the server's file changed. A partial another run is writing is left
// alone (that link fails). A file is moved to its final name only when
// complete, never over an existing file. Stream addresses (rtsp, mms, rtmp,
// tcp, udp, file, HLS playlists) are captured through the converter tool; with
// "-f FORMAT" each finished file is converted with that catalogue entry (a
// failed conversion keeps the downloaded file). Leftovers of killed runs are removed
// at start. Links are shown with any password masked. Exit code 0 only when
// every link succeeded, 1 when any failed, 2 for a usage or start-up error
// (an empty link included).
//
// Threads: runs on the calling thread. The run publishes the process-wide
// branding and language; "--debug" gives the run a trace sink of its own and
// leaves the process-wide settings and debug log as they were.
#include <cstdio>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "core/file_utils.h"

namespace pelk::cli {

struct TCliContext {
  std::ostream* Out = nullptr;  // progress and results
  std::ostream* Err = nullptr;  // errors
  bool Terminal = false;        // Out is a terminal: "auto" draws a live bar
  // Where "reg.enc", "datakey.conf" and "Lang/" are: the program's own folder.
  std::filesystem::path ProgramFolder;
  // The per-user roots (data folder, settings); injected so tests never see
  // the real home folder.
  TFolderRoots Roots;
  // Where "--debug" writes its trace; not owned.
  std::FILE* DebugOut = stderr;
};

// args: the arguments after the program name.
int RunCli(const std::vector<std::string>& args, const TCliContext& context);

}  // namespace pelk::cli
