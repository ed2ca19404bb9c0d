#pragma once
// Expands listing links (a user page, a channel) into the videos they list,
// on a worker thread, for the add-link dialog, for links that arrive from
// another copy of the program and for pelk-cli's batches.
//
// Which links are listings is known from the address alone
// (services/recognition.h); the others are left alone and never reported.
// Each listing is read page after page by an engine of its own, with the
// pause between pages that spares the site.
//
// A listing whose "next" never ends is read up to a number of pages and a
// time (TEngineLimits), and its outcome says it was cut there.
//
// Threads: construct, Start, RequestStop and destroy on the main thread (see
// core/worker.h). OnPage runs on the main thread before each page of a
// listing is read (a front end shows "Reading listing page 37"); OnListing
// runs there once per listing read, in the order of the links; OnEnded runs
// last. A stop reaches the page being
// fetched and the wait between pages: the listing being read then reports a
// TErrorKind::Cancelled error, the ones after it are not reported.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include "core/debug_log.h"
#include "core/error.h"
#include "core/worker.h"
#include "services/definitions.h"

namespace pelk {

class TCredentialsProvider;

struct TListedVideo {
  std::string Link;
  std::string Title;  // as the listing names it; may be empty
};

struct TListingOutcome {
  std::size_t Index = 0;  // of the listing among the links given
  std::string Link;
  // Set when the listing could not be read, listed nothing or was cancelled;
  // the videos of the pages read before a failure are kept.
  TError Error;
  std::vector<TListedVideo> Videos;
  std::string Summary;  // the engine's text for the user, on success
  int Pages = 0;        // pages read
  // The listing still named a next page when the page or time bound ended
  // the walk: Videos are those of the pages read.
  bool Bounded = false;
};

// A listing page about to be read.
struct TListingPage {
  std::size_t Index = 0;  // of the listing among the links given
  std::string Link;
  int Page = 1;  // counted from 1
};

struct TListingExpanderOptions {
  // The definitions to recognise and read with; null takes the current set
  // when the expander is made.
  std::shared_ptr<const TRCWebsites> Definitions;
  // Asked on the worker thread when a listing needs a login; not owned, must
  // outlive the worker. Null: logins are skipped.
  TCredentialsProvider* Credentials = nullptr;
  // Every line of the engines' trace, redacted; null: none.
  std::shared_ptr<DebugSink> Trace;
  // The pause between two pages; empty takes WaitBetweenListingPages. False
  // cancels the listing.
  std::function<bool(std::stop_token)> WaitBetweenPages;
  // Bounds of one listing's walk; zero keeps the engine's own (TEngineLimits).
  int MaxPages = 0;
  std::chrono::milliseconds MaxTime{0};
};

class TListingExpander final : public TWorker {
 public:
  using TListingEvent = std::function<void(const TListingOutcome&)>;
  using TPageEvent = std::function<void(const TListingPage&)>;
  // `cancelled`: a stop ended the work before every listing was read.
  using TEndedEvent = std::function<void(bool cancelled)>;

  TListingExpander(Dispatcher& dispatcher, std::vector<std::string> links, TListingExpanderOptions options = {});
  ~TListingExpander() override;

  // Set before Start; main thread.
  TPageEvent OnPage;
  TListingEvent OnListing;
  TEndedEvent OnEnded;

 protected:
  void Execute(std::stop_token stop) override;
  void ReportFailure(const std::string& message) override;
  void Ended() override;

 private:
  TListingOutcome Expand(std::size_t index, std::stop_token stop);

  const std::vector<std::string> links_;
  const TListingExpanderOptions options_;
  // Written on the worker before its end report is posted, read in Ended.
  bool cancelled_ = false;
  std::size_t current_ = 0;  // the listing being read; worker thread
};

}  // namespace pelk
