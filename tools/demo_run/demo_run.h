#pragma once
// "pelk-cli --demo": starts the demo website program on a free loopback port,
// serving the demo tree, and runs a batch against it that shows every road: a
// direct link, the generic page kinds, a definition with a login and one with
// a script call, a listing page, a link that fails on purpose, conversions to
// MP3 and WebM. The batch runs on pelk-cli's own road (cli/batch_run.h); the
// site is a child process, so pelk-cli links nothing of it.
//
// Threads: the calling thread, as RunBatch.
#include <filesystem>
#include <ostream>
#include <string>

#include "cli/batch_run.h"

namespace pelk::demo {

struct TDemoRunOptions {
  std::filesystem::path SiteProgram;  // pelk-demo-site
  std::filesystem::path SiteRoot;     // the tree it serves
  // The demo tree shipped beside the program, copied over SiteRoot first (a
  // writable copy in the cache: the demo adds pages and media to it). Empty:
  // SiteRoot is served as it is.
  std::filesystem::path SiteSource;
  // The demo site's own account, which the demo answers every login with.
  std::string LoginUser = "demo";
  std::string LoginPassword = "demo-password";
};

// `run` brings the settings, the state folder and the catalogue. The demo
// media (a few seconds each from ffmpeg's test sources, ffmpeg as the
// settings name it) are made into SiteRoot/media when missing and kept for
// the next run. Exit code as RunBatch's; 2 when the media cannot be made or
// the site does not start.
int RunDemo(cli::TBatchRun run, const TDemoRunOptions& demo, std::ostream& out, std::ostream& err);

}  // namespace pelk::demo
