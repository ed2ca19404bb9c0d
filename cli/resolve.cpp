/*
 * Turns a page link into a downloadable video with the service definitions, and backs the CLI's
 * --explain, --list-services and --update-definitions commands. ResolveLink runs the definitions
 * engine on the link. It asks for logins through a chain of the stored credentials and then the
 * terminal, and keeps the first error the engine or its downloader reports. A listing page yields
 * its links rather than a video, and a link that no definition can resolve may be taken as the
 * file itself. ExplainLinks resolves each link with the trace sent to the error stream, then
 * predicts the delivered file name by fetching the first bytes of the video.
 */
#include "cli/resolve.h"

#include <system_error>

#include <fmt/format.h>

#include "cli/terminal_login.h"
#include "cli/terminal_text.h"
#include "core/ascii.h"
#include "core/file_names.h"
#include "core/branding.h"
#include "core/debug_log.h"
#include "core/file_utils.h"
#include "core/language.h"
#include "core/media_sniff.h"
#include "core/text_utils.h"
#include "core/url.h"
#include "download/http_downloader.h"
#include "jobs/program_start.h"
#include "services/definitions.h"
#include "services/engine.h"
#include "services/updater.h"

namespace pelk::cli {
namespace {

namespace fs = std::filesystem;

// Looks up the translated text for `key`; when the language has no entry (empty string), the given
// English text is used instead.
std::string Lang(std::string_view key, std::string_view english) {
  std::string s = GetLangString(key);
  return s.empty() ? std::string(english) : s;
}

// The name delivery would give the video (jobs/reelcast_thread.cpp): the
// title made a download name in the output folder, the extension from the
// first bytes (else the answer's type, else ".flv"). The bytes come from a
// ranged request; a server that ignores the range is cut off at the cap.
std::string PredictedFileName(const TResolvedVideo& video, const std::string& folder, std::ostream& trace) {
  std::string head, type;
  // Only HTTP and HTTPS videos are probed; for other protocols `head` and `type` stay empty, so
  // ExtensionFor picks its fallback.
  if (video.Protocol == upHTTP || video.Protocol == upHTTPS) {
    THTTPDownloader d;
    d.SetCookies(video.Cookies);
    TRequest request = video.Request;
    // The range 0 to kSniffBytes-1 asks for exactly kSniffBytes bytes, the amount the container
    // sniffer looks at.
    request.Headers.push_back(fmt::format("Range: bytes=0-{}", kSniffBytes - 1));
    // 64 << 10 is 65536 bytes, the most kept when a server ignores the range and sends the whole
    // file.
    request.MaxBodyBytes = 64 << 10;
    d.DownloadToMemory(std::move(request), head);  // what arrived before a cut-off is enough
    // Anything past kSniffBytes is dropped, so the sniffed bytes are the same whether or not the
    // server honoured the range.
    if (head.size() > kSniffBytes) head.resize(kSniffBytes);
    // The media type costs a second request, so it is fetched only when the first bytes name no
    // container.
    if (ContainerExtension(head).empty()) d.CheckURL(video.Request.URL, &type);
  }
  const std::string ext = ExtensionFor(head, type);
  // The trace names the source that won, in the same order ExtensionFor tries them: the bytes,
  // then the type, then neither.
  trace << "  File name: extension " << ext << " from "
        << (!ContainerExtension(head).empty() ? "the first bytes"
            : !MediaTypeExtension(type).empty() ? "the type " + type
                                                : std::string("neither the first bytes nor the type"))
        << '\n';
  // An empty predicted path gives an empty name; otherwise only the file name is reported, without
  // the folder.
  const std::string path = PredictDownloadFileName(folder, video.Title, ext);
  return path.empty() ? std::string() : fs::path(path).filename().string();
}

}  // namespace

namespace {

// Builds a successful result in which the link itself is the video address; the title is the
// link's file name without its extension.
TResolvedLink TheFileItself(const std::string& url, TResolvedVideo video) {
  TResolvedLink r;
  r.Ok = true;
  r.VideoURL = url;
  r.Title = FileNameWithoutExt(FileNameFromURL(url));
  r.Video = std::move(video);
  return r;
}

}  // namespace

TResolvedLink ResolveLink(const std::string& url, const TResolveOptions& options) {
  TResolvedLink r;
  // With no definitions loaded, every link fails as an unsupported service before any request is
  // made.
  if (!RCWebsites()) {
    r.Error = Lang("cSErrorServiceNotSupported", "Service is not supported");
    return r;
  }
  auto engine = std::make_unique<TServiceXMLParser>();
  // The terminal link is kept in a local as well, so that NoTerminal can be checked after
  // resolution; stored credentials are asked first, then the terminal.
  auto terminal = std::make_shared<TTerminalLogin>(options.TerminalIn, options.Prompt);
  TCredentialsChain credentials;
  credentials.Add(options.Credentials);
  credentials.Add(terminal);
  engine->Credentials = &credentials;
  std::string error;
  // Only the first error text is kept; later ones are dropped.
  engine->OnError = [&](TServiceXMLParser&, const std::string& text) {
    if (error.empty()) error = text;
  };
  engine->SetOnDownloaderError(
      [&](TDownloader&, TDownloaderErrorKind kind, std::int32_t code, const std::string& message) {
        // Only failed requests count, and only when no error has been recorded yet.
        if (kind != dekRequestFailed || !error.empty()) return;
        const bool named = message.find(std::to_string(code)) != std::string::npos;
        // A status of 400 or more whose message does not already contain the number is prefixed:
        // 404 with "Not Found" becomes "HTTP error code: 404 Not Found", while "404 Not Found"
        // stays as it is.
        error = code >= 400 && !named ? fmt::format("HTTP error code: {} {}", code, message) : message;
      });
  if (options.Trace || options.DebugTrace) {
    // Each trace line is cleaned with TerminalText and indented two spaces for the human trace;
    // the debug sink gets its own formatted line.
    engine->OnTrace = [&](const std::string& line) {
      if (options.Trace) *options.Trace << "  " << TerminalText(line) << '\n';
      if (options.DebugTrace) options.DebugTrace->Append(FormatDebugLine(line));
    };
  }

  engine->URL = url;
  const bool found = engine->FindService();
  bool ok = found;
  // A virtual website is a listing page: each listed link and title is collected through the
  // callback, with a wait between pages.
  if (found && engine->Website->IsVirtual) {
    TListingResult listing = engine->AddVirtualLinkGUI(
        [&](const std::string& link, const std::string& title) { r.ListingLinks.emplace_back(link, title); },
        [] { return WaitBetweenListingPages({}); });
    // A listing that succeeds but lists nothing counts as a failure and falls through to the error
    // path.
    ok = listing.Ok && !r.ListingLinks.empty();
    if (ok) {
      r.Ok = true;
      r.Title = listing.Message;
      return r;
    }
  } else if (found) {
    // A video counts as found only when GetVideoURL succeeds and leaves a non-empty address.
    ok = engine->GetVideoURL() && !engine->VideoURL.empty();
  }
  // The callbacks capture this frame's locals and the chain points at a local, so the engine is
  // cut loose from them before anything else is asked of it.
  engine->Credentials = nullptr;  // the provider lives on this stack frame
  engine->OnError = nullptr;
  engine->SetOnDownloaderError(nullptr);
  engine->OnTrace = nullptr;
  // HTTP errors and missing videos stay errors.
  if (!ok && found && !engine->Website->IsVirtual && engine->TakeLinkAsFile())
    return TheFileItself(url, engine->ResolvedVideo());
  // When a login question found no terminal, the login text replaces any other error; with no
  // error at all, the generic download failure text is used.
  if (!ok) {
    if (terminal->NoTerminal()) error = Lang("cSAutorizeLabel", "To download this video need to autorize.");
    if (error.empty()) error = Lang("cSErrorDownloadFailed", "Download failed.");
    r.Error = error;
    return r;
  }
  // On success the engine's address, title and resolved video (request options and cookies) are
  // copied out.
  r.Ok = true;
  r.VideoURL = engine->VideoURL;
  r.Title = engine->GetTitle();
  r.Video = engine->ResolvedVideo();
  return r;
}

int ExplainLinks(const std::vector<std::string>& urls, const TResolveOptions& options, std::ostream& out,
                 std::ostream& err) {
  int failed = 0;
  for (const auto& url : urls) {
    err << "Resolving " << TerminalText(url) << '\n';
    // A copy carries the trace pointer, so the caller's options stay unchanged.
    TResolveOptions traced = options;
    traced.Trace = &err;
    TResolvedLink r = ResolveLink(url, traced);
    if (!r.Ok) {
      ++failed;
      err << "Failed: " << TerminalText(r.Error) << '\n';
      continue;
    }
    // A listing prints one line per link, with a tab and the title only when the title is not
    // empty.
    if (!r.ListingLinks.empty()) {
      for (const auto& [link, title] : r.ListingLinks)
        out << TerminalText(link) << (title.empty() ? "" : "\t" + TerminalText(title)) << '\n';
      continue;
    }
    // Predicting the name makes its own request, so it is done only for a resolved video, never
    // for a listing.
    r.FileName = PredictedFileName(r.Video, options.OutputFolder, err);
    out << "Video URL: " << TerminalText(r.VideoURL) << "\nTitle: " << TerminalText(r.Title)
        << "\nFile name: " << TerminalText(r.FileName) << '\n';
  }
  out << std::flush;
  // Exit code 0 only when no link failed; three links with one failure give 1.
  return failed == 0 ? 0 : 1;
}

namespace {

// Adapts the updater's progress notices to a terminal progress view labelled "Services".
class TUpdateProgress final : public TServicesUpdateView {
 public:
  TUpdateProgress(std::ostream& out, ProgressStyle style) : view_(out, style, "Services") {}
  void OnProgress(std::int64_t received, std::int64_t total, const std::string&) override {
    TDownloadProgress p;
    p.Downloaded = received;
    p.Total = total;
    // The percentage is received*100/total, so 512 of 2048 bytes gives 25; an unknown total of
    // zero or less shows 0.
    p.Percent = static_cast<std::uint8_t>(total > 0 ? received * 100 / total : 0);
    view_.Update(p);
  }
  // The view is closed whatever the outcome.
  void OnFinished(TServicesUpdateOutcome, const std::string&) override { view_.Finish(); }

 private:
  ProgressView view_;
};

}  // namespace

int ListServices(const fs::path& programFolder, std::ostream& out, std::ostream& err) {
  fs::path file;
  // When no definition file can be loaded, the message goes to `err` and the exit code is 2.
  if (const TError error = LoadServiceDefinitions(programFolder, &file); error.IsSet()) {
    err << "pelk-cli: " << error.Message << '\n';
    return 2;
  }
  const auto set = RCWebsites();
  out << "Definitions from " << file.string() << ":\n";
  // A null set lists nothing after the header line.
  for (std::size_t i = 0; set && i < set->Count(); ++i) {
    const TRCWebsiteObj* site = set->GetWebsiteObj(i);
    // Definitions without a display name are left out of the list.
    if (!site || site->DisplayName.empty()) continue;
    // The name is padded to 32 columns; a definition with no example address shows "-".
    out << fmt::format("  {:<32} {}\n", TerminalText(site->DisplayName),
                       site->ExampleURL.empty() ? "-" : TerminalText(site->ExampleURL));
  }
  return 0;
}

int UpdateDefinitions(TSettingsStore& store, const fs::path& programFolder, ProgressStyle style, std::ostream& out,
                      std::ostream& err) {
  TServicesUpdateOptions options = ServicesUpdateOptionsFromSettings(store, true);
  // Without both a host and a key an attempt can only fail, and its network
  // error would hide what is really missing.
  const bool noHost = options.HostURL.empty() || options.HostURL == "https://";
  const bool noKey = options.PublicKeyHex.empty();
  // Both settings are checked before any network use; each missing one is named, and the exit code
  // is 1.
  if (noHost || noKey) {
    err << "pelk-cli: the definitions cannot be updated: "
        << (noHost && noKey ? "no update host and no trusted key are configured (settings UpdateHost and ServicesPublicKey)"
            : noHost        ? "no update host is configured (setting UpdateHost)"
                            : "no trusted key is configured (setting ServicesPublicKey)")
        << '\n';
    return 1;
  }
  TUpdateProgress view(out, style);
  TError error;
  const TServicesUpdateOutcome outcome = RunServicesUpdate(store, options, &view, &error);
  switch (outcome) {
    case suoReplaced: {
      out << "Service definitions updated: " << options.TargetFile.string() << '\n';
      // The new file is reloaded for this run; a reload error is printed, but the update itself
      // still exits with 0.
      if (const TError loadError = LoadServiceDefinitions(programFolder); loadError.IsSet())
        err << "pelk-cli: " << loadError.Message << '\n';
      return 0;
    }
    case suoAlreadyCurrent: out << "Service definitions are up to date\n"; return 0;
    case suoCancelled: err << "pelk-cli: the update was cancelled\n"; return 1;
    // Download and copy failures fall through to the shared failure message, with the updater's
    // error appended when it set one.
    case suoDownloadFailed:
    case suoCopyFailed: break;
  }
  err << "pelk-cli: " << Lang("cSErrorFailedToUpdate", "An error occurred while attempting to update the software")
      << (error.IsSet() ? ": " + error.Message : "") << '\n';
  return 1;
}

}  // namespace pelk::cli
