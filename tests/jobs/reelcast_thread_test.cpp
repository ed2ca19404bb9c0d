/*
 * Runs the download and conversion job threads with fake resolve and convert engines, or a local
 * HTTP server for real transfers, and logs every report they send back. The Recorder turns each
 * report into one text line and notes whether any arrived off the main thread. The fixture creates
 * each thread with a scripted probe, a shared per-kind counter and sandboxed settings. Resume
 * starts a thread, and the dispatcher is pumped until the end report lands. The tests compare the
 * whole log with the expected sequence, and some also check the files left behind.
 */
#include <filesystem>

#include <gtest/gtest.h>

#include "core/dispatcher.h"
#include "download/partial_download.h"
#include "jobs/batch_file.h"
#include "jobs/reelcast_thread.h"
#include "tests/support/http_test_server.h"
#include "tests/jobs/job_fakes.h"
#include "tests/jobs/job_test_support.h"

namespace pelk::test {
namespace {

using namespace std::chrono_literals;

// Gives each status kind a short word for the log; a value outside the four cases logs as "?".
std::string KindName(TStatusKind kind) {
  switch (kind) {
    case skMessage: return "message";
    case skTitle: return "title";
    case skVideoURL: return "videourl";
    case skRetry: return "retry";
  }
  return "?";
}

// Kinds not listed here, such as Cancelled, all log as "other".
std::string ErrorKindName(TErrorKind kind) {
  switch (kind) {
    case TErrorKind::Network: return "network";
    case TErrorKind::Server: return "server";
    case TErrorKind::Resolve: return "resolve";
    case TErrorKind::File: return "file";
    case TErrorKind::Convert: return "convert";
    case TErrorKind::Internal: return "internal";
    default: return "other";
  }
}

// Records every report that reaches the main thread, in order, with the
// sandbox path shown as "<sb>" so expectations stay readable. The end report
// is logged as "end:<status word>", then "error:<kind>:<text>" when it has an
// error and "file:<path>" when it names a file.
struct Recorder {
  // The sandbox path to hide: Shown replaces its first occurrence in a text with "<sb>".
  std::string sandbox;
  std::vector<std::string> log;
  bool ended = false;
  int ends = 0;
  // The live-thread counter as read inside the end report; -1 means no end report has arrived yet.
  int countAtEnd = -1;
  // Sticky across the test: Clear leaves it alone, so one off-main report anywhere fails every
  // later check of it.
  bool offMain = false;

  void Clear() {
    log.clear();
    ended = false;
    ends = 0;
    countAtEnd = -1;
  }
  // Only the first occurrence is replaced, which suffices for the single paths that reports carry.
  std::string Shown(std::string text) const {
    if (const auto at = text.find(sandbox); at != std::string::npos) text.replace(at, sandbox.size(), "<sb>");
    return text;
  }

  // Each handler first notes whether it runs on the dispatcher's main thread, then appends its
  // line; counter is sampled at the end so the test can see whether the thread was already
  // uncounted.
  void Attach(TReelcastThread& thread, PlainDispatcher& dispatcher, std::function<int()> counter) {
    auto onMain = [this, &dispatcher] { offMain |= !dispatcher.IsMainThread(); };
    thread.OnStatus = [this, onMain](TReelcastThread&, TStatusKind kind, const std::string& text) {
      onMain();
      log.push_back(KindName(kind) + ":" + Shown(text));
    };
    thread.OnState = [this, onMain](TReelcastThread&, TJobStatus status) {
      onMain();
      log.push_back("state:" + std::string(StatusWord(status)));
    };
    thread.OnProgress = [this, onMain](TReelcastThread&, const TProgressData& p) {
      onMain();
      log.push_back("progress:" + std::to_string(p.Percent));
    };
    thread.OnTerminate = [this, onMain, counter](TReelcastThread&, const TJobEnd& end) {
      onMain();
      ended = true;
      ++ends;
      countAtEnd = counter();
      // A testing end logs its free StatusText, e.g. "end:403" or "end:200 OK", in place of a
      // status word; a cancelled end logs "end:" with an empty word.
      log.push_back("end:" + std::string(end.Status == TJobStatus::Testing ? std::string_view(end.StatusText)
                                                                           : StatusWord(end.Status)));
      if (end.Error.IsSet()) log.push_back("error:" + ErrorKindName(end.Error.Kind) + ":" + Shown(end.Error.Message));
      if (!end.File.empty()) log.push_back("file:" + Shown(end.File));
    };
  }
};

class JobThreadTest : public SandboxedTest {
 protected:
  // The temp folder is created here because SandboxSettings creates none and every thread writes
  // job.tmp in it.
  void SetUp() override {
    SandboxedTest::SetUp();
    settings_ = SandboxSettings(sandbox().string());
    std::filesystem::create_directories(settings_->TempFolder);
    rec_.sandbox = sandbox().string();
  }

  // Each call replaces probe_, so the checks that follow see only this thread's engine. The thread
  // adds itself to downloaders_ on construction, which the destruction test relies on.
  std::unique_ptr<TReelcastDownloader> MakeDownloader(const ResolveScript& script, bool moveToOutput,
                                                      std::string userTitle = "Unknown") {
    probe_ = std::make_shared<ResolveProbe>();
    probe_->script = script;
    auto thread =
        std::make_unique<TReelcastDownloader>(dispatcher_, std::make_unique<FakeResolveEngine>(probe_), downloaders_);
    thread->URL = "http://127.0.0.1/page";
    // All downloads share job.tmp unless a test sets its own, so a leftover file from one case can
    // act as a partial for the next.
    thread->TempFile = settings_->TempFolder + "/job.tmp";
    thread->MoveToOutput = moveToOutput;
    thread->UserTitle = std::move(userTitle);
    thread->Settings = settings_;
    thread->Lang = EnglishTexts();
    rec_.Attach(*thread, dispatcher_, [this] { return downloaders_.load(); });
    thread->OnDone = [this](TReelcastThread&, const std::string&, std::int64_t) { rec_.log.push_back("done"); };
    return thread;
  }

  // The input is the same job.tmp a download would have left; the output goes to the sandbox's out
  // folder.
  std::unique_ptr<TReelcastConverter> MakeConverter(const ConvertScript& script) {
    convert_ = std::make_shared<ConvertProbe>();
    convert_->script = script;
    auto thread =
        std::make_unique<TReelcastConverter>(dispatcher_, std::make_unique<FakeConvertEngine>(convert_), converters_);
    thread->InputFile = settings_->TempFolder + "/job.tmp";
    thread->OutputFolder = settings_->OutputDir;
    thread->Title = "Clip";
    thread->Extension = ".mp3";
    thread->Settings = settings_;
    thread->Lang = EnglishTexts();
    rec_.Attach(*thread, dispatcher_, [this] { return converters_.load(); });
    thread->OnDone = [this](TReelcastThread&) { rec_.log.push_back("done"); };
    return thread;
  }

  // Resume is what starts the thread, and the wait gives up after 10 s of pumping the dispatcher.
  void RunToEnd(TReelcastThread& thread) {
    thread.Resume();
    ASSERT_TRUE(dispatcher_.RunUntil([&] { return rec_.ended; }, 10s));
  }

  bool WaitFor(const std::function<bool()>& condition) { return dispatcher_.RunUntil(condition, 10s); }

  PlainDispatcher dispatcher_;  // first: outlives the threads
  // The live threads of each kind, as a scheduler counts its own.
  std::atomic<int> downloaders_{0};
  std::atomic<int> converters_{0};
  std::shared_ptr<TRunningSettings> settings_;
  std::shared_ptr<ResolveProbe> probe_;
  std::shared_ptr<ConvertProbe> convert_;
  Recorder rec_;
};

using Log = std::vector<std::string>;

// Each case runs a fresh downloader from a script and compares the whole report sequence,
// including the ordering of done and the end report.
TEST_F(JobThreadTest, DownloadReportSequences) {
  struct Case {
    const char* name;
    std::function<void(ResolveScript&)> script;
    bool moveToOutput;
    bool testing;
    const char* userTitle;
    Log want;
  };
  // Builds a script step that makes the page fetch fail with the given downloader error kind, code
  // and message.
  const auto fetchError = [](TDownloaderErrorKind kind, int code, std::string message) {
    return [=](ResolveScript& s) { s.fetchError = std::make_tuple(kind, code, message); };
  };
  const Case kCases[] = {
      {"delivered under the resolved title",
       {},
       true,
       false,
       "Unknown",
       {"state:Downloading", "title:Clip", "state:Downloading", "done", "end:OK", "file:<sb>/out/Clip.mp4"}},
      {"a user title wins",
       {},
       true,
       false,
       "My clip",
       {"state:Downloading", "title:Clip", "state:Downloading", "done", "end:OK", "file:<sb>/out/My clip.mp4"}},
      {"a title with separators",
       [](ResolveScript& s) { s.title = "a/b:c"; },
       true,
       false,
       "Unknown",
       {"state:Downloading", "title:a/b:c", "state:Downloading", "done", "end:OK", "file:<sb>/out/a_b_c.mp4"}},
      {"left for the converter",
       {},
       false,
       false,
       "Unknown",
       {"state:Downloading", "title:Clip", "state:Downloading", "done", "end:Queued"}},
      {"progress once per percent",
       [](ResolveScript& s) { s.percents = {0, 5, 5, 50, 120, 100}; },
       false,
       false,
       "Unknown",
       {"state:Downloading", "title:Clip", "state:Downloading", "progress:5", "progress:50", "progress:100", "done",
        "end:Queued"}},
      {"no definition fits",
       [](ResolveScript& s) {
         // No service fits the link, so the job ends before any title is reported.
         s.findService = false;
         s.findError = "This website is not supported";
       },
       true,
       false,
       "Unknown",
       {"state:Downloading", "end:Error", "error:resolve:This website is not supported"}},
      {"page fetch refused",
       fetchError(dekRequestFailed, 404, "Not Found"),
       true,
       false,
       "Unknown",
       {"state:Downloading", "end:Error", "error:server:HTTP error code: 404\r\nNot Found"}},
      {"capture failed",
       fetchError(dekCaptureFailed, 0, "rtsp refused"),
       true,
       false,
       "Unknown",
       {"state:Downloading", "end:Error", "error:network:rtsp refused"}},
      {"a cancelled fetch says nothing",
       fetchError(dekCancelled, 0, ""),
       true,
       false,
       "Unknown",
       {"state:Downloading", "end:"}},
      {"download fails",
       [](ResolveScript& s) { s.download = false; },
       true,
       false,
       "Unknown",
       {"state:Downloading", "title:Clip", "state:Downloading", "end:Error", "error:network:"}},
      {"testing: skipped site",
       [](ResolveScript& s) { s.testingSkip = true; },
       true,
       true,
       "Unknown",
       {"state:Downloading", "done", "end:skip"}},
      // Only probed: nothing is downloaded, the probe's answer is the report.
      {"testing: HEAD answer",
       [](ResolveScript& s) { s.headStatus = 403; },
       true,
       true,
       "Unknown",
       {"state:Downloading", "title:Clip", "state:Downloading", "videourl:http://127.0.0.1/video", "done",
        "end:403"}},
      {"testing: real download",
       [](ResolveScript& s) { s.allowTestingDownload = true; },
       true,
       true,
       "Unknown",
       {"state:Downloading", "title:Clip", "state:Downloading", "done", "videourl:http://127.0.0.1/video", "done",
        "end:200 OK"}},
  };
  // Cases share the fixture, so the output folder and the log are reset before each one runs.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    rec_.Clear();
    // Without this, a title delivered in an earlier case would push later ones to numbered names.
    std::filesystem::remove_all(settings_->OutputDir);
    settings_->TestingMode = c.testing;
    ResolveScript script;
    // An empty script function leaves the default script, which resolves a title of "Clip".
    if (c.script) c.script(script);
    auto thread = MakeDownloader(script, c.moveToOutput, c.userTitle);
    const int before = downloaders_;
    RunToEnd(*thread);
    // Drains anything queued after the end, so the single "end" check also catches late reports.
    dispatcher_.RunPending();
    EXPECT_EQ(c.want, rec_.log);
    EXPECT_EQ(1, rec_.ends);
    EXPECT_EQ(before - 1, rec_.countAtEnd);  // the end report sees the counter without this thread
    EXPECT_FALSE(rec_.offMain);
  }
}

// The output folder is not cleared between rounds, so the second and third deliveries of "Clip"
// get " - 1" and " - 2".
TEST_F(JobThreadTest, SameTitleDeliversUnderNumberedNames) {
  for (const char* want : {"Clip.mp4", "Clip - 1.mp4", "Clip - 2.mp4"}) {
    rec_.Clear();
    auto thread = MakeDownloader({}, true);
    RunToEnd(*thread);
    EXPECT_EQ("file:<sb>/out/" + std::string(want), rec_.log.back());
    EXPECT_EQ("video-bytes", ReadFile(settings_->OutputDir + "/" + want));
  }
}

TEST_F(JobThreadTest, DeliveryIntoAnUnusableFolderFails) {
  // A plain file sits at the output folder's path, so the delivery cannot move into it.
  WriteFile(settings_->OutputDir, "a file where the folder should be");
  auto thread = MakeDownloader({}, true);
  RunToEnd(*thread);
  EXPECT_EQ((Log{"state:Downloading", "title:Clip", "state:Downloading", "done", "end:Error",
                 "error:file:Failed to move file to \"<sb>/out/Clip.flv\""}),
            rec_.log);
}

// A zero-byte job.tmp counts as no partial: the engine is asked to resume only when the file has
// bytes.
TEST_F(JobThreadTest, ResumesOnlyIntoAFileWithBytes) {
  for (const bool partial : {false, true}) {
    rec_.Clear();
    WriteFile(settings_->TempFolder + "/job.tmp", partial ? "part" : "");
    auto thread = MakeDownloader({}, false);
    RunToEnd(*thread);
    EXPECT_EQ(partial, probe_->resumeAsked);
  }
}

// The job downloads the resolved value itself: the value's request options
// and page cookies reach the server, and the partial's validators are read
// for the resume and written for the next run where the partial is.
TEST_F(JobThreadTest, DownloadsFromTheResolvedValueAndKeepsTheValidatorsBesideThePartial) {
  // The handler records each request's token, cookie, Range and If-Range headers and refuses with
  // 403 unless the token and the cookie both match.
  const std::string whole = "0123456789";
  HttpTestServer server;
  std::vector<std::string> seen;
  server.server().Get("/video", [&](const httplib::Request& req, httplib::Response& res) {
    seen.push_back(req.get_header_value("X-Token") + "|" + req.get_header_value("Cookie") + "|" +
                   req.get_header_value("Range") + "|" + req.get_header_value("If-Range"));
    res.set_header("ETag", "\"v2\"");
    if (req.get_header_value("Cookie") != "session=abc" || req.get_header_value("X-Token") != "7") {
      res.status = 403;
      return;
    }
    res.set_content(whole, "video/mp4");  // the server library answers a range with 206
  });
  server.Start();

  ResolveScript script;
  script.realTransfer = true;
  TResolvedVideo video;
  video.Request.URL = server.Url("/video");
  video.Request.Headers = {"X-Token: 7"};
  video.Request.UserAgent = "Agent/1";
  // The cookie is given as one tab-separated cookie-file line; the server must receive it as
  // session=abc.
  video.Cookies = {"127.0.0.1\tFALSE\t/\tFALSE\t0\tsession\tabc"};
  video.Protocol = upHTTP;
  video.Title = "Clip";
  script.video = video;

  const std::string partial = settings_->TempFolder + "/job.tmp";
  // Four bytes already on disk, so the resume asks for bytes=4- and names the stored ETag in
  // If-Range.
  WriteFile(partial, whole.substr(0, 4));
  ASSERT_TRUE(WritePartialValidators(partial, {"\"v2\"", "", 10}));
  auto thread = MakeDownloader(script, false);
  RunToEnd(*thread);
  EXPECT_EQ((std::vector<std::string>{"7|session=abc|bytes=4-|\"v2\""}), seen);
  EXPECT_EQ(whole, ReadFile(partial));
  EXPECT_EQ((Log{"state:Downloading", "title:Clip", "state:Downloading", "message:Downloading video...",
                 "progress:100", "done", "end:Queued"}),
            rec_.log);
  // After the transfer, the validators beside the partial carry the response's ETag and the full
  // length of 10.
  EXPECT_EQ((TValidators{"\"v2\"", "", 10}), ReadPartialValidators(partial));

  // A value that forbids the resume starts over and drops the old validators
  // before the answer brings new ones.
  video.ResumeAllowed = false;
  script.video = video;
  seen.clear();
  rec_.Clear();
  ASSERT_TRUE(WritePartialValidators(partial, {"\"old\"", "", 99}));
  auto again = MakeDownloader(script, false);
  RunToEnd(*again);
  EXPECT_EQ((std::vector<std::string>{"7|session=abc||"}), seen);
  EXPECT_EQ(whole, ReadFile(partial));
  EXPECT_EQ((TValidators{"\"v2\"", "", 10}), ReadPartialValidators(partial));
}

// What a media address answers is judged by its bytes: a server's error page
// or an empty body is no video, whatever the link's extension; a real file
// with a wrong type is delivered.
TEST_F(JobThreadTest, AWebPageOrAnEmptyBodyAtAMediaAddressIsAnError) {
  HttpTestServer server;
  // A 9-byte header followed by 64 zero bytes, served under a text/html type to show that the
  // bytes decide, not the type.
  const std::string flv = std::string("FLV\x01\x05\0\0\0\x09", 9) + std::string(64, '\0');
  server.server().Get("/x.flv", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("<!DOCTYPE html><html><head><title>Not here</title></head></html>", "video/x-flv");
  });
  server.server().Get("/typed.flv", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("no tags here, only the type says it", "text/html; charset=utf-8");
  });
  server.server().Get("/empty.flv", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("", "video/x-flv");
  });
  server.server().Get("/real.flv", [flv](const httplib::Request&, httplib::Response& res) {
    res.set_content(flv, "text/html");
  });
  server.Start();
  struct Case {
    const char* path;
    std::vector<std::string> end;  // the last lines of the log
  };
  // Only the tail of each log is compared, since the earlier lines are the same for all four.
  const Case cases[] = {
      {"/x.flv", {"end:Error", "error:server:The server sent a web page instead of the video (video/x-flv)."}},
      {"/typed.flv",
       {"end:Error", "error:server:The server sent a web page instead of the video (text/html; charset=utf-8)."}},
      {"/empty.flv", {"end:Error", "error:server:The server sent an empty file instead of the video."}},
      {"/real.flv", {"end:OK", "file:<sb>/out/real.flv"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    rec_.Clear();
    ResolveScript script;
    script.realTransfer = true;
    TResolvedVideo video;
    video.Request.URL = server.Url(c.path);
    video.Protocol = upHTTP;
    video.Title = std::filesystem::path(c.path).stem().string();
    script.video = video;
    auto thread = MakeDownloader(script, true);
    // A separate temp file per path, so no case resumes from bytes left by another.
    thread->TempFile = settings_->TempFolder + "/" + video.Title + ".tmp";  // a fresh download each
    RunToEnd(*thread);
    ASSERT_GE(rec_.log.size(), c.end.size());
    EXPECT_EQ(c.end, Log(rec_.log.end() - static_cast<std::ptrdiff_t>(c.end.size()), rec_.log.end()));
  }
  // Only the real file is delivered; the rejected answers leave nothing in the output folder.
  EXPECT_EQ(flv, ReadFile(settings_->OutputDir + "/real.flv"));
  EXPECT_FALSE(std::filesystem::exists(settings_->OutputDir + "/x.flv"));
  EXPECT_FALSE(std::filesystem::exists(settings_->OutputDir + "/empty.flv"));
}

// The converter reads a stream or a local file from its address: the job
// only leaves an empty file to hand on, without any transfer.
TEST_F(JobThreadTest, AStreamLinkToConvertGivesAnEmptyFileWithoutATransfer) {
  WriteFile(settings_->TempFolder + "/job.tmp", "old");
  auto thread = MakeDownloader({}, false);
  thread->URL = "mms://127.0.0.1:1/stream";
  RunToEnd(*thread);
  EXPECT_FALSE(probe_->inDownload);
  EXPECT_EQ("", ReadFile(settings_->TempFolder + "/job.tmp"));
  EXPECT_EQ((Log{"state:Downloading", "title:Clip", "state:Downloading", "done", "end:Queued"}), rec_.log);
}

// The login question reaches OnAutorize on the main thread with the website name, host and a retry
// flag, and the answer goes back to the engine.
TEST_F(JobThreadTest, LoginIsAskedOnTheMainThread) {
  ResolveScript script;
  script.askLogin = true;
  auto thread = MakeDownloader(script, false);
  TLoginRequest asked;
  thread->OnAutorize = [&](TReelcastThread&, const TLoginRequest& request) {
    EXPECT_TRUE(dispatcher_.IsMainThread());
    asked = request;
    return TLoginAnswer{true, "ann", "secret"};
  };
  RunToEnd(*thread);
  EXPECT_EQ("Demo site", asked.Website);
  EXPECT_TRUE(asked.PreviousFailed);
  EXPECT_EQ("127.0.0.1", asked.Host);  // the host reaches the front end's question
  EXPECT_TRUE(probe_->login.Accepted);
  EXPECT_EQ("secret", probe_->login.Password);
}

// Each case scripts the fake tool's progress pairs, result, raised text and last output line. The
// pairs {5, 10} and {10, 10} give 50 then 100, while a zero duration gives no progress until the
// final 100. A failure's text joins "Encoding failed", the tool's last line and the raised message
// with CR LF.
TEST_F(JobThreadTest, ConversionReportSequences) {
  struct Case {
    const char* name;
    ConvertScript script;
    Log want;
  };
  const Case kCases[] = {
      {"converted, 100 reported once",
       {{{5, 10}, {10, 10}}, true, "", false, "x"},
       {"state:Downloading", "state:Converting", "state:Converting", "progress:50", "progress:100", "done", "end:OK",
        "file:<sb>/out/Clip.mp3"}},
      {"no duration, no progress",
       {{{5, 0}}, true, "", false, "x"},
       {"state:Downloading", "state:Converting", "state:Converting", "progress:100", "done", "end:OK",
        "file:<sb>/out/Clip.mp3"}},
      {"the tool raises",
       {{}, false, "Tool failed to start", false, "last line"},
       {"state:Downloading", "state:Converting", "state:Converting", "end:Error",
        "error:convert:Encoding failed\r\nlast line\r\nTool failed to start"}},
      {"the tool fails",
       {{}, false, "", false, "Invalid data"},
       {"state:Downloading", "state:Converting", "state:Converting", "end:Error",
        "error:convert:Encoding failed\r\nInvalid data\r\n"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    rec_.Clear();
    // The converter priority must be passed through from the settings to the engine unchanged.
    settings_->ConverterPriority = 2;
    auto thread = MakeConverter(c.script);
    RunToEnd(*thread);
    dispatcher_.RunPending();
    EXPECT_EQ(c.want, rec_.log);
    EXPECT_EQ(1, rec_.ends);
    EXPECT_EQ(2, convert_->priority);
    EXPECT_EQ("Clip", convert_->title);
    EXPECT_EQ(".mp3", convert_->extension);
  }
}

// Pausing and resuming a download held inside the transfer goes through one shared gate, and an
// abort ends the job as Terminated.
TEST_F(JobThreadTest, PauseResumeAndAbortOfARunningDownload) {
  ResolveScript script;
  script.holdInDownload = true;
  auto thread = MakeDownloader(script, false);
  thread->Resume();
  ASSERT_TRUE(WaitFor([&] { return probe_->inDownload.load(); }));

  // One gate for the job: the engine and the transfer wait at the thread's own.
  ASSERT_TRUE(probe_->gate);
  // The engine and the transfer wait on the same gate object, so one Pause holds both.
  EXPECT_EQ(probe_->gate, probe_->transferGate);
  thread->Pause();
  EXPECT_TRUE(probe_->gate->IsPaused());
  EXPECT_TRUE(thread->IsPaused());
  thread->Resume();
  EXPECT_FALSE(probe_->gate->IsPaused());
  EXPECT_FALSE(thread->IsPaused());

  thread->Pause();
  thread->Resume();  // an abort resumes a paused job first, as the scheduler does
  thread->Abort();
  ASSERT_TRUE(WaitFor([&] { return rec_.ended; }));
  EXPECT_EQ((Log{"state:Downloading", "title:Clip", "state:Downloading", "state:Paused", "state:Downloading",
                 "state:Paused", "state:Downloading", "state:Terminating", "end:Terminated"}),
            rec_.log);
  EXPECT_TRUE(thread->IsAborted());

  const auto ended = rec_.log;
  // After the end report, Pause, Abort and Resume add nothing to the log.
  thread->Pause();  // after the end, changes nothing
  thread->Abort();
  thread->Resume();
  EXPECT_EQ(ended, rec_.log);
}

// A conversion held inside the tool and then aborted ends Terminated although its script result is
// failure, and the tool is stopped.
TEST_F(JobThreadTest, AbortedConversionEndsTerminatedNeverError) {
  ConvertScript script;
  script.holdInEncode = true;
  script.result = false;
  auto thread = MakeConverter(script);
  thread->Resume();
  ASSERT_TRUE(WaitFor([&] { return convert_->inEncode.load(); }));
  thread->Pause();
  // Pause reaches the tool itself, not only the worker thread that runs it.
  EXPECT_TRUE(convert_->paused);  // the tool is held after its worker
  thread->Resume();
  EXPECT_FALSE(convert_->paused);
  thread->Abort();
  ASSERT_TRUE(WaitFor([&] { return rec_.ended; }));
  EXPECT_TRUE(convert_->stopped);
  EXPECT_EQ((Log{"state:Downloading", "state:Converting", "state:Converting", "state:Paused", "state:Downloading",
                 "state:Converting", "state:Terminating", "end:Terminated"}),
            rec_.log);
}

// Destroying a running download stops it, takes it off the counter, and drops the reports it had
// not delivered yet.
TEST_F(JobThreadTest, DestroyingARunningJobStopsItAndDropsItsReports) {
  ResolveScript script;
  script.holdInDownload = true;
  const int before = downloaders_;
  {
    auto thread = MakeDownloader(script, false);
    // The constructor already counts the thread, before it is resumed.
    EXPECT_EQ(before + 1, downloaders_);
    thread->Resume();
    ASSERT_TRUE(WaitFor([&] { return probe_->inDownload.load(); }));
  }
  EXPECT_EQ(before, downloaders_);
  // Pending reports are drained after the destruction, and no end report is among them.
  dispatcher_.RunPending();
  EXPECT_FALSE(rec_.ended);
}

}  // namespace
}  // namespace pelk::test
