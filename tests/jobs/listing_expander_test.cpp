// The listing expander against the demo website with the shipped definitions:
// listings become their videos, other links are left alone, a broken listing
// reports its reason, and a stop ends the work at once wherever it is.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/dispatcher.h"
#include "jobs/listing_expander.h"
#include "services/definitions.h"
#include "tests/support/demo_site_test.h"
#include "tools/demo_site/demo_site.h"

namespace pelk {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A pause that only a stop ends early.
bool LongWait(std::stop_token stop) {
  std::mutex m;
  std::condition_variable_any cv;
  std::unique_lock lock(m);
  return !cv.wait_for(lock, stop, 60s, [] { return false; }) && !stop.stop_requested();
}

class ListingExpanderTest : public test::DemoSiteTest {
 protected:

  std::unique_ptr<TListingExpander> Make(std::vector<std::string> links,
                                         std::function<bool(std::stop_token)> wait = [](std::stop_token) {
                                           return true;
                                         },
                                         TListingExpanderOptions options = {}) {
    options.Definitions = test::ShippedDefinitions();
    options.WaitBetweenPages = std::move(wait);
    auto e = std::make_unique<TListingExpander>(dispatcher_, std::move(links), std::move(options));
    e->OnPage = [this](const TListingPage& p) {
      EXPECT_TRUE(dispatcher_.IsMainThread());
      pages_.push_back(p);
    };
    e->OnListing = [this](const TListingOutcome& o) {
      EXPECT_TRUE(dispatcher_.IsMainThread());
      outcomes_.push_back(o);
    };
    e->OnEnded = [this](bool cancelled) {
      ended_ = true;
      cancelled_ = cancelled;
    };
    return e;
  }

  PlainDispatcher dispatcher_;
  std::vector<TListingPage> pages_;
  std::vector<TListingOutcome> outcomes_;
  bool ended_ = false;
  bool cancelled_ = false;
};

TEST_F(ListingExpanderTest, ListingsBecomeTheirVideosAndOtherLinksStayAlone) {
  auto e = Make({Url("/watch/demo1.html"), Url("/pelk-demo/list/2.html"), Url("/pelk-demo/list/missing.html"),
                 "file:///home/user/clip.mp4"});
  e->Start();
  ASSERT_TRUE(dispatcher_.RunUntil([&] { return ended_; }, 20s));
  EXPECT_FALSE(cancelled_);
  ASSERT_EQ(2u, outcomes_.size());

  const TListingOutcome& listing = outcomes_[0];
  EXPECT_EQ(1u, listing.Index);
  EXPECT_EQ(Url("/pelk-demo/list/2.html"), listing.Link);
  EXPECT_FALSE(listing.Error.IsSet()) << listing.Error.Message;
  std::vector<std::string> links, titles;
  for (const auto& v : listing.Videos) {
    links.push_back(v.Link);
    titles.push_back(v.Title);
  }
  EXPECT_EQ((std::vector<std::string>{Url("/watch/clip3.html"), Url("/watch/clip4.html"), Url("/watch/clip5.html"),
                                      Url("/watch/clip6.html")}),
            links);
  EXPECT_EQ("Clip 3 & friends", titles[0]);
  EXPECT_NE(std::string::npos, listing.Summary.find("4")) << listing.Summary;

  // A listing page that is not there: the reason, no videos.
  const TListingOutcome& broken = outcomes_[1];
  EXPECT_EQ(2u, broken.Index);
  EXPECT_TRUE(broken.Videos.empty());
  EXPECT_EQ(TErrorKind::Server, broken.Error.Kind);
  EXPECT_EQ(404, broken.Error.Code);
  EXPECT_NE(std::string::npos, broken.Error.Message.find("404")) << broken.Error.Message;

  // The video page and the file were never fetched.
  for (const auto& r : site_->Requests()) EXPECT_EQ(std::string::npos, r.Target.find("/watch/demo1")) << r.Target;
}

// Links as listing pages write them resolve against the page; none of them
// may become a local file for a job (and the converter) to read.
TEST_F(ListingExpanderTest, ListedLinksResolveAgainstTheirPageAndNeverNameALocalFile) {
  auto e = Make({Url("/pelk-demo/list/links.html")});
  e->Start();
  ASSERT_TRUE(dispatcher_.RunUntil([&] { return ended_; }, 20s));
  ASSERT_EQ(1u, outcomes_.size());
  ASSERT_FALSE(outcomes_[0].Error.IsSet()) << outcomes_[0].Error.Message;
  struct Case {
    const char* written;
    std::string want;
  };
  const Case cases[] = {
      {"relative", Url("/pelk-demo/list/clip1.html")},
      {"from the root", Url("/watch/clip2.html")},
      {"a local path is a path on the site", Url("/home/user/long.mp4")},
      {"\"../\" past the root stays at the root", Url("/watch/clip3.html")},
      {"scheme-relative", Url("/watch/clip4.html")},
  };
  ASSERT_EQ(std::size(cases), outcomes_[0].Videos.size());
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].written);
    EXPECT_EQ(cases[i].want, outcomes_[0].Videos[i].Link);
  }
  // file:///etc/passwd and FILE:///etc/shadow are left out.
  for (const auto& v : outcomes_[0].Videos) EXPECT_EQ(0u, v.Link.find("http://")) << v.Link;
}

// A "next" that never ends is cut by pages or by time, says so, and tells
// each page as it is read.
TEST_F(ListingExpanderTest, AnEndlessListingIsBoundedAndToldPageByPage) {
  struct Case {
    const char* what;
    int maxPages;
    std::chrono::milliseconds maxTime;
    int pages;
  };
  const Case cases[] = {
      {"by pages", 4, 0ms, 4},
      {"by time", 0, 1ms, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    pages_.clear();
    outcomes_.clear();
    ended_ = false;
    TListingExpanderOptions options;
    options.MaxPages = c.maxPages;
    options.MaxTime = c.maxTime;
    // The pause outlasts the time bound: the walk ends before a second page.
    auto e = Make(
        {Url("/pelk-demo/list/endless/1.html")},
        [](std::stop_token) {
          std::this_thread::sleep_for(5ms);
          return true;
        },
        options);
    e->Start();
    ASSERT_TRUE(dispatcher_.RunUntil([&] { return ended_; }, 20s));
    ASSERT_EQ(1u, outcomes_.size());
    const TListingOutcome& o = outcomes_[0];
    EXPECT_FALSE(o.Error.IsSet()) << o.Error.Message;
    EXPECT_TRUE(o.Bounded);
    EXPECT_EQ(c.pages, o.Pages);
    ASSERT_EQ(static_cast<std::size_t>(c.pages), o.Videos.size());
    EXPECT_EQ(Url("/watch/endless" + std::to_string(c.pages) + ".html"), o.Videos.back().Link);
    EXPECT_NE(std::string::npos, o.Summary.find("did not end")) << o.Summary;
    ASSERT_EQ(static_cast<std::size_t>(c.pages), pages_.size());
    for (std::size_t i = 0; i < pages_.size(); ++i) {
      EXPECT_EQ(static_cast<int>(i + 1), pages_[i].Page);
      EXPECT_EQ(Url("/pelk-demo/list/endless/1.html"), pages_[i].Link);
    }
  }
}

TEST_F(ListingExpanderTest, AStopEndsTheWorkPromptlyWhereverItWaits) {
  struct Case {
    const char* what;
    std::string link;
    std::size_t requestsBeforeStop;
  };
  // "/stall/..." answers headers and then nothing: the stop must reach the
  // page fetch. The listing's own pages: it must reach the wait between them.
  const Case cases[] = {
      {"in a page fetch", Url("/stall/bytes/1000?from=/pelk-demo/list/"), 1},
      {"between pages", Url("/pelk-demo/list/1.html"), 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    outcomes_.clear();
    ended_ = cancelled_ = false;
    site_->ClearRequests();
    auto e = Make({c.link, Url("/pelk-demo/list/3.html")}, LongWait);
    e->Start();
    ASSERT_TRUE(dispatcher_.RunUntil([&] { return site_->Requests().size() >= c.requestsBeforeStop; }, 10s));
    e->RequestStop();
    // Far below the 60-second wait and the stalled answer.
    ASSERT_TRUE(dispatcher_.RunUntil([&] { return ended_; }, 15s));
    EXPECT_TRUE(cancelled_);
    ASSERT_EQ(1u, outcomes_.size());  // the listing after it is not read
    EXPECT_EQ(0u, outcomes_[0].Index);
    EXPECT_EQ(TErrorKind::Cancelled, outcomes_[0].Error.Kind);
    EXPECT_EQ(c.requestsBeforeStop, site_->Requests().size());
  }
}

TEST_F(ListingExpanderTest, ADestroyedExpanderReportsNothing) {
  {
    auto e = Make({Url("/pelk-demo/list/3.html")});
    e->Start();
    e->Join();
  }
  dispatcher_.RunPending();
  EXPECT_TRUE(outcomes_.empty());
  EXPECT_FALSE(ended_);
}

}  // namespace
}  // namespace pelk
