#pragma once
// The resolution step of pelk-cli: a page link becomes the direct address of
// its video, a title-based file name and the video as a value (the
// definition's request options and the cookies of the pages fetched on the
// way) that a transfer (download/video_transfer.h) downloads.
// Also the two definition-author tools: "--explain" and "--update-definitions".
//
// Threads: the calling thread only (the CLI's main thread).
#include <cstdio>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "cli/progress.h"
#include "core/settings_store.h"
#include "download/video_transfer.h"
#include "services/credentials.h"

namespace pelk {
class DebugSink;
class TServiceXMLParser;
}  // namespace pelk

namespace pelk::cli {

struct TResolvedLink {
  bool Ok = false;
  std::string Error;
  std::string VideoURL;
  std::string Title;
  // The name the run would deliver the video under (the first bytes name the
  // extension, " - N" when the name is taken); set by --explain only.
  std::string FileName;
  // A listing page gives the links it lists instead of a video.
  std::vector<std::pair<std::string, std::string>> ListingLinks;
  TResolvedVideo Video;  // what a transfer downloads
};

struct TResolveOptions {
  // Login questions go to this terminal; null or no terminal: a link that
  // needs a login fails with the login text.
  std::FILE* TerminalIn = nullptr;
  std::ostream* Prompt = nullptr;
  // The explain trace: each action, the address fetched, the keyword found or missed.
  std::ostream* Trace = nullptr;
  // "--debug": the run's own trace sink.
  std::shared_ptr<DebugSink> DebugTrace;
  // Asked before the terminal: the run's credentials chain (stored
  // credentials for the page's host); null for none.
  std::shared_ptr<TCredentialsProvider> Credentials = nullptr;
  // "--explain": the folder the run would write to, for the name it predicts.
  std::string OutputFolder;
};

TResolvedLink ResolveLink(const std::string& url, const TResolveOptions& options);


// "--explain": the trace of each link to `err`, nothing downloaded. 0 when
// every link resolved, 1 otherwise.
int ExplainLinks(const std::vector<std::string>& urls, const TResolveOptions& options, std::ostream& out,
                 std::ostream& err);

// "--list-services": the definitions the run would use (the data folder's
// updated copy, else the shipped one), one line each: display name and
// example address. The file read is named first. 2 when none can be loaded.
int ListServices(const std::filesystem::path& programFolder, std::ostream& out, std::ostream& err);

// "--update-definitions": runs the updater with a progress view and prints
// its outcome. 0 when the definitions were replaced or already current; 1
// with the missing setting named when no update host or trusted key is set.
int UpdateDefinitions(TSettingsStore& store, const std::filesystem::path& programFolder, ProgressStyle style,
                      std::ostream& out, std::ostream& err);

}  // namespace pelk::cli
