#pragma once
// The resolution engine: turns a web page address into the direct address of
// its video, a title and the request options, by running the matching service
// definition's actions. The result is a value (TResolvedVideo,
// download/video_transfer.h) that a transfer downloads; nothing of the engine
// needs to outlive the resolution.
//
// Threads: one engine serves one thread at a time (a job's worker, or a tool's
// own thread); every event is raised on that thread. Abort, Pause and Resume
// may be called from any other thread while a call runs. The engine keeps the
// definition set it was given (or the current one when it was made) for its
// whole life: a reload never changes a running resolution.
//
// Errors never escape: FindService, GetVideoURL, Resolve and AddVirtualLinkGUI
// report through OnError (or the page downloader's error handler) and return false.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/debug_log.h"
#include "core/settings.h"
#include "core/url.h"
#include "core/worker.h"
#include "download/downloader.h"
#include "download/request.h"
#include "download/video_transfer.h"
#include "services/credentials.h"
#include "services/definitions.h"

namespace pelk {

class THTTPDownloader;
class TServiceXMLParser;

struct TParsedParam {
  std::string Name;
  std::string Value;
};
using TParamTable = std::vector<TParsedParam>;

// The pause between two pages of a listing: a random 1 to 3 seconds. False
// when `stop` is requested meanwhile (the expansion is cancelled).
bool WaitBetweenListingPages(std::stop_token stop);

using TEngineTextEvent = std::function<void(TServiceXMLParser& sender, const std::string& text)>;
using TVirtualWebsiteCallback = std::function<void(const std::string& url, const std::string& title)>;

// Bounds of one resolution; the definition file comes over the network.
struct TEngineLimits {
  int MaxInheritDepth = 16;                  // "inheritwebsite" hand-overs in one resolution
  int MaxListingPasses = 500;                // pages of one listing expansion
  // A listing whose "next" never ends must not walk for a quarter of an hour
  // in silence: the walk also ends after this long.
  std::chrono::milliseconds MaxListingTime = std::chrono::minutes(5);
  std::int64_t MaxByteModePage = 8ll << 20;  // raw bytes turned into byte-text
  std::size_t MaxTemplateBytes = 16u << 20;  // a substituted template
};

struct TListingResult {
  bool Ok = false;      // false: cancelled, or the first pass failed
  int Count = 0;        // links of the last pass
  int Total = 1;        // one more than the links of the earlier passes
  int Pages = 0;        // pages read
  // The walk ended at MaxListingPasses or MaxListingTime while the listing
  // still named a next page: the links are those of the pages read.
  bool Bounded = false;
  std::string Message;  // the summary text for the user
};

// The no-video text: a page was read and the definition found no video on it.
std::string NoVideoOnPageText();

class TServiceXMLParser {
 public:
  // `set`: the definitions to resolve against; null takes RCWebsites() now.
  explicit TServiceXMLParser(std::shared_ptr<const TRCWebsites> set = nullptr);
  virtual ~TServiceXMLParser();
  TServiceXMLParser(const TServiceXMLParser&) = delete;
  TServiceXMLParser& operator=(const TServiceXMLParser&) = delete;

  // Results of the last resolution; the video's request options are in
  // ResolvedVideo().
  bool AllowTestingDownload = false;
  bool TestingSkip = false;
  std::string URL;
  std::string VideoURL;
  std::string Title;
  std::string ServiceName;
  TParamTable Params;
  std::string UserName, Password;
  bool DontDecodeURL = false;
  const TRCWebsiteObj* Website = nullptr;  // owned by the kept set

  TEngineTextEvent OnStatus;
  TEngineTextEvent OnError;
  // Set: "autorize" asks it; unset: logins are skipped and "%username%" stays.
  TCredentialsProvider* Credentials = nullptr;
  // The explain trace: every debug line of the resolution (passwords, Cookie
  // and Authorization values redacted, as in the debug log).
  std::function<void(const std::string& line)> OnTrace;
  // A trace of the engine's own: its debug lines and every request of its
  // downloaders go here too, whether or not the process-wide log is on.
  void SetTraceSink(std::shared_ptr<DebugSink> sink);
  TEngineLimits Limits;

  TErrorEvent GetOnDownloaderError() const;
  void SetOnDownloaderError(TErrorEvent handler);
  // Stop of the unit of work: a stop request aborts as Abort does.
  void SetStopToken(std::stop_token token);

  virtual void DoStatus(const std::string& text);
  virtual void DoError(const std::string& text);
  virtual bool ValidateURL();
  virtual std::string ReplaceParams(std::string_view text);
  virtual bool FindService();
  virtual bool GetVideoURL();
  virtual void Reset();

  // GetVideoURL, and on success the video as a value.
  std::optional<TResolvedVideo> Resolve();
  // The video of the last resolution (or of TakeLinkAsFile): its address and
  // request options, the page cookies, the title (GetTitle), resume and
  // protocol. Call on the engine's thread while no fetch runs.
  TResolvedVideo ResolvedVideo() const;

  bool GetVideoURLBase(const TRCWebsiteAction& list);
  std::string GetTitle() const;
  // After GetVideoURL failed: whether the link is a direct file after all.
  // The catch-all protocol definition reads a link without a file extension
  // as a page; when the answer to that read was a video (a media
  // Content-Type, the body larger than any page or not), the link is the
  // file itself. Then VideoURL is the link, the title comes from its last
  // path segment, and true is returned. Callers choose whether to ask: the
  // window reports the definition's error instead.
  bool TakeLinkAsFile();
  bool ExpandVirtualLinks(const TVirtualWebsiteCallback& callback);
  // The listing loop, run off the main thread: pass after pass until the
  // listing has no next page, a next page repeats, the pass or time limit is
  // reached or the engine is aborted. `wait` is called between passes
  // (normally WaitBetweenListingPages; tests pass none) and returns false to
  // cancel. `onPage` is told the number of each page before it is read.
  // Listed links and next pages are resolved against the page they were read
  // on; any that is not http or https is left out (a page never names a local
  // file for us to read).
  TListingResult AddVirtualLinkGUI(const TVirtualWebsiteCallback& addLink, const std::function<bool()>& wait = {},
                                   const std::function<void(int page)>& onPage = {});

  // Any thread. Pause holds the resolution before its next action; Resume
  // and Abort release it.
  void Abort();
  void Pause();
  void Resume();
  bool Aborted() const { return aborted_.load(); }

  std::vector<std::string> GetServiceNames(bool includeProtocols, bool includeWebsites, bool includeAdult) const;
  std::string GetExampleURL(std::string_view displayName) const;
  const std::shared_ptr<const TRCWebsites>& Websites() const { return set_; }

  // The page text of the last fetch or script call (tests, explain).
  const std::optional<std::vector<std::string>>& Page() const { return page_; }
  THTTPDownloader& PageDownloader() { return *pageDownloader_; }
  // The settings this engine decides by: the process-wide snapshot of the
  // moment it was made, or the job's own. Never read anew while it resolves.
  // Main thread, before the job starts: the job's one pause gate instead of
  // the engine's own; Pause and Resume then act on it as the job does.
  void SetPauseGate(std::shared_ptr<TPauseGate> gate);
  void SetSettings(std::shared_ptr<const TRunningSettings> settings) {
    if (settings) settings_ = std::move(settings);
  }

 private:
  bool RunAction(const TRCWebsiteAction& action, bool& byteMode, bool& stop);
  bool RunInherit(const TRCWebsiteActionINHERIT& a);
  bool RunAuth(const TRCWebsiteActionAuth& a, bool& stop);
  void RunScriptCall(const TRCWebsiteActionPScript& a);
  bool RunGet(const TRCWebsiteActionGET& a, bool& byteMode);
  bool RunIf(const TRCWebsiteActionIF& a);
  bool RunKeyword(const TRCWebsiteActionParseKeyword& a, bool byteMode);
  bool RunVideoURL(const TRCWebsiteActionVIDEOURL& a);
  // "html:media": the first of the page's media sources that is a file; each
  // skipped one goes to the trace with its reason.
  std::optional<std::string> PageMedia(const std::string& html);
  // A fetch's request options as the definition writes them, substituted.
  TRequestOptions RequestOptions(const TRCWebsiteActionGET& a);
  void AddParam(const std::string& name, const std::string& value, bool isTitle);
  std::string SubstituteNoCredentials(std::string_view text) const;
  // Debug lines are built only when someone reads them.
  bool Tracing() const;
  void Log(std::string_view text) const;
  template <typename... Args>
  void LogFmt(fmt::format_string<Args...> pattern, Args&&... args) const {
    if (Tracing()) Log(fmt::format(pattern, std::forward<Args>(args)...));
  }
  std::string Redact(std::string_view text) const;
  void ReleasePage();

  std::shared_ptr<const TRCWebsites> set_;
  std::shared_ptr<const TRunningSettings> settings_;
  std::unique_ptr<THTTPDownloader> pageDownloader_;
  std::shared_ptr<DebugSink> traceSink_;
  std::optional<std::vector<std::string>> page_;
  std::optional<std::string> pageBytes_;
  std::atomic<bool> aborted_{false};
  // Guards abortSource_ between the job's thread and Abort from others.
  mutable std::mutex abortMutex_;
  std::stop_source abortSource_;  // the stop a script call sees
  // The last "videourl" action's request, after substitution.
  TRequestOptions videoOptions_;
  bool disableResume_ = false;
  bool protocolForced_ = false;
  TURLProtocol forcedProtocol_ = upUnknown;
  std::stop_token stopToken_;
  std::optional<std::stop_callback<std::function<void()>>> stopCallback_;
  // Its own gate, or the job's (SetPauseGate): the resolution waits there
  // between actions, and its page fetches wait there too.
  std::shared_ptr<TPauseGate> gate_ = std::make_shared<TPauseGate>();
  bool ownGate_ = true;
  TErrorEvent onDownloaderError_;
  int inheritDepth_ = 0;
  std::set<std::pair<const TRCWebsiteObj*, std::string>> inherited_;
  // The first "URL is not valid" of a search, reported only when no definition accepts.
  std::string pendingInvalid_;
  // The link the resolution started from (URL before any hand-over): a video
  // address equal to it is the user's own link.
  std::string startURL_;
  // The title came from "html:title", already decoded: GetTitle must not decode it again.
  bool titleIsText_ = false;
  // The address of the last page fetched: the base of the links read from it.
  std::string pageURL_;
  // Patterns that gave up on this resolution's pages, for the no-video text.
  std::vector<std::string> costlyPatterns_;
};

}  // namespace pelk
