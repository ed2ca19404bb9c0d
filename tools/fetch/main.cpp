// pelk_fetch [--resume] [--thread] URL FILE
// Downloads one address into one file with the engine's HTTP downloader,
// directly or through TDownloaderThread on a plain dispatcher. Exit 0 when the
// file is complete; errors go to stderr.
#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>

#include "core/dispatcher.h"
#include "download/downloader_thread.h"
#include "download/http_downloader.h"

namespace {

// Only request failures are printed; any other error kind passes silently, so a failed run can
// exit 1 with nothing on stderr.
void PrintError(pelk::TDownloaderErrorKind kind, std::int32_t code, const std::string& message) {
  if (kind == pelk::dekRequestFailed) std::fprintf(stderr, "error %d: %s\n", code, message.c_str());
}

int RunDirect(const std::string& url, const std::string& file, bool resume) {
  pelk::THTTPDownloader d;
  d.SetURL(url);
  d.SetFileName(file);
  d.OnError = [](pelk::TDownloader&, pelk::TDownloaderErrorKind kind, std::int32_t code, const std::string& m) {
    PrintError(kind, code, m);
  };
  // Download returns only when the transfer has ended, and its bool alone picks the exit code;
  // resume is passed through unchanged.
  return d.Download(resume) ? 0 : 1;
}

int RunThread(const std::string& url, const std::string& file, bool resume) {
  pelk::PlainDispatcher dispatcher;
  pelk::TDownloaderThread thread(std::make_unique<pelk::THTTPDownloader>(), dispatcher);
  thread.SetURL(url);
  thread.SetFileName(file);
  thread.ResumeExisting = resume;
  // The callbacks below write these locals by reference: done becomes true only through
  // OnFileDone, and ended only through OnEnd, which is what stops the wait.
  bool done = false, ended = false;
  long progressEvents = 0;
  thread.OnProgress = [&](pelk::TDownloaderThread&, const pelk::TDownloadProgress&) { ++progressEvents; };
  thread.OnFileDone = [&](pelk::TDownloaderThread&, const std::string&, std::int64_t) { done = true; };
  thread.OnError = [](pelk::TDownloaderThread&, pelk::TDownloaderErrorKind kind, std::int32_t code,
                      const std::string& m) { PrintError(kind, code, m); };
  thread.OnEnd = [&](pelk::TDownloaderThread&) { ended = true; };
  thread.Start();
  // Returns once OnEnd has set ended, or after 24 hours; if OnEnd never fires, the whole limit is
  // waited out and the exit code still follows done.
  dispatcher.RunUntil([&] { return ended; }, std::chrono::hours(24));
  std::fprintf(stderr, "progress events: %ld\n", progressEvents);
  return done ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  bool resume = false, threaded = false;
  std::string url, file;
  // Flags may come anywhere. The first other argument is the address, the second the file, and
  // further ones are ignored, e.g. "a b --resume c" gives url a, file b and resume on.
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    if (a == "--resume") {
      resume = true;
    } else if (a == "--thread") {
      threaded = true;
    } else if (url.empty()) {
      url = a;
    } else if (file.empty()) {
      file = a;
    }
  }
  if (url.empty() || file.empty()) {
    std::fprintf(stderr, "usage: pelk_fetch [--resume] [--thread] URL FILE\n");
    return 2;
  }
  return threaded ? RunThread(url, file, resume) : RunDirect(url, file, resume);
}
