/*
 * Walks the given links in order and expands each one the definitions recognise as a listing.
 * Execute skips any other link, and for a listing calls Expand, then posts the outcome to the main
 * thread through OnListing. Expand builds a fresh engine per listing and points its error,
 * downloader and trace callbacks at locals of its own frame. It runs the paged walk, then detaches
 * those callbacks and turns what they recorded into the outcome's error. current_ lets
 * ReportFailure name the listing in progress, and cancelled_ carries a seen stop to OnEnded.
 */
#include "jobs/listing_expander.h"

#include <fmt/format.h>

#include "core/language.h"
#include "services/engine.h"
#include "services/recognition.h"

namespace pelk {
namespace {

// Falls back to the given English text when the language lookup returns nothing.
std::string Lang(std::string_view key, std::string_view english) {
  std::string s = GetLangString(key);
  return s.empty() ? std::string(english) : s;
}

}  // namespace

TListingExpander::TListingExpander(Dispatcher& dispatcher, std::vector<std::string> links,
                                   TListingExpanderOptions options)
    : TWorker(dispatcher), links_(std::move(links)), options_([&] {
        // A null set is filled from the current definitions here, so options_ can stay const
        // afterwards.
        if (!options.Definitions) options.Definitions = RCWebsites();
        return std::move(options);
      }()) {}

// Execute reads links_ and options_: the thread must be gone before they are.
TListingExpander::~TListingExpander() { StopAndJoin(); }

void TListingExpander::Execute(std::stop_token stop) {
  // With no definitions at all, nothing is reported and cancelled_ stays false.
  if (!options_.Definitions) return;
  for (std::size_t i = 0; i < links_.size(); ++i) {
    if (stop.stop_requested()) {
      cancelled_ = true;
      return;
    }
    const auto recognized = RecognizeLink(*options_.Definitions, links_[i]);
    // Unrecognised links and non-listings are skipped silently, and current_ keeps its previous
    // value.
    if (!recognized || !recognized->IsListing) continue;
    current_ = i;
    TListingOutcome outcome = Expand(i, stop);
    // Read before the outcome is moved into the posted lambda.
    const bool stopped = outcome.Error.Kind == TErrorKind::Cancelled;
    Post([this, outcome = std::move(outcome)] {
      if (OnListing) OnListing(outcome);
    });
    // The cancelled listing is still reported; the loop then ends, so the later links are never
    // reported.
    if (stopped) {
      cancelled_ = true;
      return;
    }
  }
}

TListingOutcome TListingExpander::Expand(std::size_t index, std::stop_token stop) {
  TListingOutcome r;
  r.Index = index;
  r.Link = links_[index];
  TServiceXMLParser engine(options_.Definitions);
  engine.Credentials = options_.Credentials;
  std::string error;
  int code = 0;
  engine.OnError = [&](TServiceXMLParser&, const std::string& text) {
    // Only the first engine error is kept.
    if (error.empty()) error = text;
  };
  engine.SetOnDownloaderError(
      [&](TDownloader&, TDownloaderErrorKind kind, std::int32_t status, const std::string& message) {
        if (kind != dekRequestFailed || !error.empty()) return;
        // Example: status 404 with "Not Found" gives "HTTP error code: 404 Not Found", while "404
        // Not Found" already names the code and is kept as is. Other downloader error kinds are
        // ignored.
        const bool named = message.find(std::to_string(status)) != std::string::npos;
        error = status >= 400 && !named ? fmt::format("HTTP error code: {} {}", status, message) : message;
        code = status;
      });
  if (options_.Trace) {
    engine.OnTrace = [sink = options_.Trace](const std::string& line) { sink->Append(FormatDebugLine(line)); };
  }
  engine.SetStopToken(stop);
  // Zero or negative values leave the engine's own bounds in place.
  if (options_.MaxPages > 0) engine.Limits.MaxListingPasses = options_.MaxPages;
  if (options_.MaxTime.count() > 0) engine.Limits.MaxListingTime = options_.MaxTime;
  engine.URL = r.Link;
  // The link must resolve to a virtual website; anything else falls through to the failure branch
  // below.
  bool ok = engine.FindService() && engine.Website && engine.Website->IsVirtual;
  if (ok) {
    const auto wait = [&] {
      return options_.WaitBetweenPages ? options_.WaitBetweenPages(stop) : WaitBetweenListingPages(stop);
    };
    const auto page = [&](int number) {
      Post([this, p = TListingPage{index, r.Link, number}] {
        if (OnPage) OnPage(p);
      });
    };
    const TListingResult listing = engine.AddVirtualLinkGUI(
        [&](const std::string& link, const std::string& title) { r.Videos.push_back({link, title}); }, wait, page);
    // A walk that returns no videos counts as a failure, but Pages and Bounded are still recorded.
    ok = listing.Ok && !r.Videos.empty();
    r.Pages = listing.Pages;
    r.Bounded = listing.Bounded;
    if (ok) r.Summary = listing.Message;
  }
  // The engine's events point into this frame.
  engine.OnError = nullptr;
  engine.SetOnDownloaderError(nullptr);
  engine.OnTrace = nullptr;
  engine.SetStopToken({});
  // A stop takes precedence over any recorded error: the summary is dropped and the error code is
  // 0.
  if (stop.stop_requested()) {
    r.Summary.clear();
    r.Error.Set(0, TErrorKind::Cancelled, "The listing was cancelled.");
  } else if (!ok) {
    if (error.empty()) error = Lang("cSErrorDownloadFailed", "Download failed.");
    // Example: a failed FindService with no text becomes "Download failed." with code 0, which is
    // classed as Resolve.
    r.Error.Set(code, code >= 400 ? TErrorKind::Server : TErrorKind::Resolve, error);
  }
  return r;
}

void TListingExpander::ReportFailure(const std::string& message) {
  TListingOutcome outcome;
  outcome.Index = current_;
  // Before any listing starts, current_ is 0, so the first link is named, or an empty link if
  // there are none.
  outcome.Link = current_ < links_.size() ? links_[current_] : std::string();
  outcome.Error.Set(0, TErrorKind::Internal, message);
  Post([this, outcome = std::move(outcome)] {
    if (OnListing) OnListing(outcome);
  });
}

void TListingExpander::Ended() {
  // cancelled_ is true only when Execute saw a stop.
  if (OnEnded) OnEnded(cancelled_);
}

}  // namespace pelk
