#pragma once
// A stand-in for the converter tool, for the failure paths the real one will
// not take on demand.
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "tests/support/sandbox.h"

namespace pelk::test {

// A stand-in for the tool. Every start is counted in "runs" (a conversion
// starts the tool once); it describes its input as the real one does (a
// duration of two seconds, at info level), prints one progress line, then
// does what `body` says; the output path is the last argument.
inline std::string MakeFakeTool(const std::filesystem::path& folder, std::string_view body) {
  const std::filesystem::path tool = folder / "fake-ffmpeg";
  WriteFile(tool, std::string("#!/bin/sh\n") +
                            "for a; do out=\"$a\"; done\n"
                            "echo run >> \"" + (folder / "runs").string() + "\"\n"
                            "echo '[info]   Duration: 00:00:02.00, start: 0.000000, bitrate: 1 kb/s' >&2\n"
                            "printf '[info] frame=1 fps=0 q=0 size=1kB time=00:00:01.00 bitrate=1 speed=1x    \\r' >&2\n" +
                            std::string(body) + "\n");
  ::chmod(tool.c_str(), 0755);
  return tool.string();
}

}  // namespace pelk::test
