#pragma once
// pelk-cli as a library, so tests run it in-process:
//   pelk-cli [-o DIR] [--state-dir DIR] [--progress auto|bar|plain|none] URL...
// Downloads each http(s) link into DIR, one after another, with a progress bar
// on a terminal and plain lines otherwise. A failed or interrupted download
// leaves its partial file, and the state file in the data folder remembers it,
// so running the same command again resumes with a Range request. A file is
// moved to its final name only when complete. Exit code 0 only when every link
// succeeded, 1 when any failed, 2 for a usage error.
//
// Threads: the calling thread becomes the main thread of a plain dispatcher for
// the length of the call.
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace pelk::cli {

struct TCliContext {
  std::ostream* Out = nullptr;  // progress and results
  std::ostream* Err = nullptr;  // errors
  bool Terminal = false;        // Out is a terminal: "auto" draws a live bar
  // The process environment (XDG_DATA_HOME, HOME); injected so tests never see
  // the real home folder.
  std::function<std::optional<std::string>(std::string_view)> GetEnv;
};

// args: the arguments after the program name.
int RunCli(const std::vector<std::string>& args, const TCliContext& context);

}  // namespace pelk::cli
