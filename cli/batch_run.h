#pragma once
// pelk-cli's batch road: the links and batch files of one run become rows of
// the program's own scheduler, which runs them as the window would (two
// thread limits, list order, conversion after download). The record of
// unfinished work is an XML batch in the data folder: a rerun takes every
// partial download up where it stopped and leaves links that already ended
// "OK" alone (no request at all) unless told to download them again.
//
// Threads: runs on the calling thread, which becomes the scheduler's main
// thread for the run; job threads report through a plain dispatcher.
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "core/file_utils.h"
#include "core/settings.h"

namespace pelk {
class TVideoSettings;
}

namespace pelk::cli {

struct TBatchRun {
  std::vector<std::string> Links;  // given on the command line, in order
  std::string BatchFile;           // "-a": XML or text batch; empty = none
  std::filesystem::path RecordFile;
  TRunningSettings Settings;  // the stored settings with the run's flags over them
  std::string Format;         // display name of the conversion format; empty = none
  TVideoSettings* Catalogue = nullptr;  // needed only with a format
  bool Force = false;     // download links again that already ended "OK"
  bool Terminal = false;  // draw live bars instead of plain lines
  TFolderRoots Roots;
};

// Exit code: 0 when every job of the run ended "OK", 1 when any did not
// (failed, or paused by Ctrl+C), 2 when the batch file cannot be read.
int RunBatch(const TBatchRun& run, std::ostream& out, std::ostream& err);

}  // namespace pelk::cli
