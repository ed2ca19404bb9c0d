#pragma once
// The resolution step of pelk-cli: a page link becomes the direct address of
// its video, a title-based file name and a downloader set up with the
// definition's request options and the cookies of the pages fetched on the way.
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

namespace pelk {
class DebugSink;
class THTTPDownloader;
class TServiceXMLParser;
}  // namespace pelk

namespace pelk::cli {

struct TResolvedLink {
  bool Ok = false;
  std::string Error;
  std::string VideoURL;
  std::string Title;
  std::string FileName;  // the title made a safe file name, with the video's extension
  // A listing page gives the links it lists instead of a video.
  std::vector<std::pair<std::string, std::string>> ListingLinks;
  std::shared_ptr<TServiceXMLParser> Engine;  // request options and page cookies for the download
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
};

TResolvedLink ResolveLink(const std::string& url, const TResolveOptions& options);

// Sets the video's downloader up with the definition's referer, headers,
// accept types, agent and body, and the cookies of the resolution.
void PrepareVideoDownloader(const TResolvedLink& link, THTTPDownloader& downloader);

// "--explain": the trace of each link to `err`, nothing downloaded. 0 when
// every link resolved, 1 otherwise.
int ExplainLinks(const std::vector<std::string>& urls, const TResolveOptions& options, std::ostream& out,
                 std::ostream& err);

// "--update-definitions": runs the updater with a progress view and prints
// its outcome. 0 when the definitions were replaced or already current.
int UpdateDefinitions(TSettingsStore& store, const std::filesystem::path& programFolder, ProgressStyle style,
                      std::ostream& out, std::ostream& err);

}  // namespace pelk::cli
