#pragma once
// pelk-cli's one road: the links and batch files of a run become rows of the
// program's own scheduler, which runs them as the window would (two thread
// limits, list order, conversion after download). A listing page given as a
// link becomes the videos it lists, as the add dialog expands it. The record of
// unfinished work is an XML batch in the data folder: a rerun takes every
// partial download up where it stopped and leaves links that already ended
// "OK" alone (no request at all) unless told to download them again.
//
// Threads: runs on the calling thread, which becomes the scheduler's main
// thread for the run; job threads report through a plain dispatcher.
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "cli/resolve.h"
#include "cli/script_output.h"
#include "core/error.h"
#include "core/file_utils.h"
#include "core/settings.h"
#include "jobs/engines.h"
#include "jobs/job_record.h"

namespace pelk {
class TVideoSettings;
}

namespace pelk::cli {

struct TBatchRun {
  std::vector<std::string> Links;  // given on the command line, in order
  std::string BatchFile;           // "-a": XML or text batch; empty = none
  // The folder of the job store that keeps the record of every run.
  std::filesystem::path StateFolder;
  // pelk-cli's records of earlier versions (the XML batch record, and the
  // link record before it), read once into the store. Empty: none.
  std::filesystem::path ImportBatch;
  std::filesystem::path OldRecordFile;
  // Listing pages given as links are expanded with these (login questions).
  TResolveOptions Resolve;
  TRunningSettings Settings;  // the stored settings with the run's flags over them
  std::string Format;         // display name of the conversion format; empty = none
  TVideoSettings* Catalogue = nullptr;  // needed only with a format
  // Fills an empty Catalogue when rows carry a format of their own though
  // the run names none (a rerun of an earlier "-f" run); empty: no way to.
  std::function<TError(TVideoSettings& catalogue)> LoadCatalogue;
  // "-o" was given: Settings.OutputDir wins over every row's own folder.
  bool OutputDirGiven = false;
  bool Force = false;     // download links again that already ended "OK"
  bool Terminal = false;  // draw live bars instead of plain lines
  std::function<int()> Columns;  // the terminal's width for the bars; empty or 0: unknown
  // "--json" or "--print-path": written to ScriptOut (standard output) while
  // the human view goes to the `out` of RunBatch.
  TScriptOutput Script = TScriptOutput::None;
  std::ostream* ScriptOut = nullptr;
  TFolderRoots Roots;
  // Rows built by the caller (their own format, say), after the links.
  std::vector<TJobFields> Jobs;
  // Answers every site login without asking (the demo's own account).
  bool AnswerLogins = false;
  TLoginAnswer Login;
  // A link that is to fail: the run succeeds when it ends "Error" and every
  // other job "OK".
  std::string ExpectedFailure;
};

// Every job ends the run "OK", or "Error" with its reason, or (Ctrl+C)
// paused; a job the scheduler left waiting is a fault, turned into "Error"
// with a reason rather than left "Queued". A row that ended "OK" before is
// skipped, said once, and never requested. Every line printed from outside
// text (titles, links, messages of pages and servers) is cleaned for the
// terminal (cli/terminal_text.h).
//
// Exit code: 130 when Ctrl+C paused the run (the record saved), else 3 when
// another run holds one of its links or another program the state folder,
// else 1 when any job did not end "OK", 2 when the batch file or the record
// cannot be read, 0 when every job ended "OK".
int RunBatch(const TBatchRun& run, std::ostream& out, std::ostream& err);

}  // namespace pelk::cli
