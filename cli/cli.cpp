#include "cli/cli.h"

#include <chrono>
#include <filesystem>
#include <memory>
#include <system_error>

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include "cli/file_names.h"
#include "core/file_utils.h"
#include "cli/progress.h"
#include "cli/resolve.h"
#include "cli/resume_state.h"
#include "core/branding.h"
#include "core/container.h"
#include "core/debug_log.h"
#include "core/dispatcher.h"
#include "core/language.h"
#include "core/settings.h"
#include "core/settings_io.h"
#include "core/settings_store.h"
#include "core/url.h"
#include "download/downloader_thread.h"
#include "download/http_downloader.h"

namespace pelk::cli {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kStateFileName = "cli-downloads.xml";

// "--debug": debug mode and the stderr sink for the length of one run. The
// settings snapshot from before comes back afterwards, so a caller that runs
// the CLI in-process is left as it was.
class DebugScope {
 public:
  DebugScope(bool on, std::FILE* out) : previous_(GetRunningSettings()), on_(on) {
    if (!on_) return;
    TRunningSettings s = *previous_;
    s.DebugMode = true;
    PublishRunningSettings(std::move(s));
    SetDebugSink(std::make_shared<TStderrDebugSink>(out));
  }
  ~DebugScope() {
    if (!on_) return;
    SetDebugSink(nullptr);
    PublishRunningSettings(*previous_);
  }
  DebugScope(const DebugScope&) = delete;
  DebugScope& operator=(const DebugScope&) = delete;

 private:
  std::shared_ptr<const TRunningSettings> previous_;
  bool on_;
};

// The program's own start-up: the data key, the branding from "reg.enc" (which
// names the data folder) and the language the user chose, else the built-in
// English catalogue. False with a message for the user.
bool StartUp(const TCliContext& context, bool debug, std::string& error) {
  if (!ConfigureDataKey(context.ProgramFolder, error)) return false;
  TBrandingRoots roots;
  roots.ProgramFolder = context.ProgramFolder;
  roots.DataRoot = context.Roots.DataHome;
  roots.DebugMode = debug;
  if (!InitializeBranding(roots, error)) return false;
  DebugLogFmt("pelk-cli: {} {}, program folder {}", OEMCompany(), OEMProduct(), context.ProgramFolder.string());

  SetLanguageFolder(context.ProgramFolder / "Lang/");
  const std::string language = LoadLanguageSetting(TSettingsStore(context.Roots.ConfigHome, SettingsKeyPath()));
  if (!LoadLanguage(language)) {
    DebugLogFmt("pelk-cli: language \"{}\" not found in {}; using the built-in English texts", language,
                GetLanguageFolder().string());
    LoadLanguageFromResource("ENGLISHLANG", "English");
  }
  return true;
}

struct Outcome {
  bool ok = false;
  std::string error;
};

class Runner {
 public:
  Runner(const TCliContext& context, fs::path outDir, ResumeState& state, ProgressStyle style, TResolveOptions resolve)
      : out_(*context.Out), err_(*context.Err), outDir_(std::move(outDir)), state_(state), style_(style),
        resolve_(resolve) {}

  // A listing page's links, downloaded after the links given.
  std::vector<std::string> Listed;

  Outcome Download(const std::string& url) {
    const TResolvedLink link = ResolveLink(url, resolve_);
    if (!link.Ok) return {false, link.Error};
    if (!link.ListingLinks.empty()) {
      for (const auto& item : link.ListingLinks) Listed.push_back(item.first);
      out_ << link.Title << '\n' << std::flush;
      return {true, {}};
    }
    const auto protocol = GetURLProtocol(link.VideoURL);
    if (protocol != upHTTP && protocol != upHTTPS) return {false, "only http:// and https:// links can be downloaded"};
    const std::string& name = link.FileName;

    bool resume = false;
    std::optional<fs::path> partial = state_.PartialFor(url);
    // The state file is outside input: only a partial file of ours, inside
    // the output folder, may be appended to.
    if (partial && partial->extension() == ".part" && IsRegularFileInFolder(partial->string(), outDir_.string())) {
      resume = true;
    } else {
      const std::string reserved = UniqueFileName((outDir_ / name).string(), ".part");
      if (reserved.empty()) return {false, fmt::format("cannot create a file in {}", outDir_.string())};
      partial = reserved;
      state_.Set(url, *partial);
      SaveState();
    }

    PlainDispatcher dispatcher;
    TDownloaderThread thread(MakeVideoDownloader(link), dispatcher);
    thread.SetFileName(partial->string());
    thread.Resume = resume;
    ProgressView view(out_, style_, name);
    bool fileDone = false, ended = false;
    std::string error;
    thread.OnProgress = [&](TDownloaderThread&, const TDownloadProgress& p) { view.Update(p); };
    thread.OnFileDone = [&](TDownloaderThread&, const std::string&, std::int64_t) { fileDone = true; };
    thread.OnError = [&](TDownloaderThread&, TDownloaderErrorKind kind, std::int32_t code, const std::string& m) {
      if (kind == dekRequestFailed && error.empty()) error = DescribeError(code, m);
    };
    thread.OnEnd = [&](TDownloaderThread&) { ended = true; };

    if (style_ == ProgressStyle::Plain) out_ << (resume ? "Resuming " : "Downloading ") << url << '\n' << std::flush;
    thread.Start();
    while (!dispatcher.RunUntil([&] { return ended; }, std::chrono::hours(1))) {
    }
    view.Finish();

    if (!fileDone || !error.empty()) {
      if (error.empty()) error = "the transfer ended before the file was complete";
      std::error_code ec;
      if (fs::file_size(*partial, ec) == 0 && !ec) {
        // Nothing to resume: an empty partial file would only litter the folder.
        fs::remove(*partial, ec);
        state_.Remove(url);
      } else {
        error += fmt::format(" (partial file kept: {}; run the same command again to resume)", partial->string());
      }
      SaveState();
      return {false, error};
    }

    std::string moveError;
    const std::string stem = FileNameWithoutExt(name);
    const fs::path final =
        MoveFileToUniqueName(partial->string(), (outDir_ / stem).string(), name.substr(stem.size()), &moveError);
    if (final.empty()) return {false, moveError};
    state_.Remove(url);
    SaveState();
    std::error_code ec;
    const auto size = fs::file_size(final, ec);
    out_ << "Saved " << final.string() << " (" << FormatFileSize(ec ? 0 : static_cast<std::int64_t>(size)) << ")\n"
         << std::flush;
    return {true, {}};
  }

 private:
  static std::string DescribeError(std::int32_t code, const std::string& message) {
    if (code >= 400 && code <= 599 && message.find(std::to_string(code)) == std::string::npos)
      return fmt::format("HTTP error {}: {}", code, message);
    return message.empty() ? fmt::format("request failed (code {})", code) : message;
  }

  void SaveState() {
    std::string error;
    if (!state_.Save(&error)) err_ << "pelk-cli: warning: " << error << '\n';
  }

  std::ostream& out_;
  std::ostream& err_;
  fs::path outDir_;
  ResumeState& state_;
  ProgressStyle style_;
  TResolveOptions resolve_;
};

}  // namespace

int RunCli(const std::vector<std::string>& args, const TCliContext& context) {
  std::ostream& out = *context.Out;
  std::ostream& err = *context.Err;

  CLI::App app{"Downloads http(s) links, resuming where an earlier run stopped.", "pelk-cli"};
  std::string outDir = ".";
  std::string stateDir;
  std::string progress = "auto";
  bool debug = false;
  bool explain = false;
  bool update = false;
  std::vector<std::string> urls;
  app.add_option("-o,--output-dir", outDir, "folder for the downloaded files (default: the current folder)");
  app.add_option("--state-dir", stateDir, "folder of the resume state (default: the data folder)");
  app.add_option("--progress", progress, "auto, bar, plain or none")
      ->check(CLI::IsMember({"auto", "bar", "plain", "none"}));
  app.add_flag("--debug", debug, "write a diagnostic trace to standard error");
  app.add_flag("--explain", explain, "print how each link resolves to standard error; download nothing");
  app.add_flag("--update-definitions", update, "fetch the current service definitions first");
  app.add_option("URL", urls, "links to download");

  std::vector<const char*> argv{"pelk-cli"};
  for (const auto& a : args) argv.push_back(a.c_str());
  try {
    app.parse(static_cast<int>(argv.size()), argv.data());
  } catch (const CLI::ParseError& e) {
    const int code = app.exit(e, out, err);
    return code == 0 ? 0 : 2;
  }

  DebugScope debugScope(debug, context.DebugOut);
  if (std::string error; !StartUp(context, debug, error)) {
    err << "pelk-cli: " << error << '\n';
    return 2;
  }
  TResolveOptions resolve{stdin, &err, nullptr};
  if (update) {
    TSettingsStore store(context.Roots.ConfigHome, SettingsKeyPath());
    const int code = UpdateDefinitions(store, context.ProgramFolder,
                                       context.Terminal ? ProgressStyle::Bar : ProgressStyle::Plain, out, err);
    if (code != 0 || urls.empty()) return code;
  }
  if (urls.empty()) {
    err << "pelk-cli: no links given\n";
    return 2;
  }
  if (std::string error; !LoadDefinitions(context.ProgramFolder, error)) {
    err << "pelk-cli: " << error << '\n';
    return 2;
  }
  if (explain) return ExplainLinks(urls, resolve, out, err);
  const fs::path stateFolder =
      stateDir.empty() ? fs::path(GetDataFolder(context.Roots, {OEMCompany(), OEMProduct()})) : fs::path(stateDir);
  std::error_code ec;
  if (!fs::is_directory(outDir, ec)) {
    err << "pelk-cli: the output folder " << outDir << " does not exist\n";
    return 2;
  }
  // The state file outlives this run, which may have started in another folder.
  const fs::path outFolder = fs::absolute(outDir, ec);

  ResumeState state(stateFolder / kStateFileName);
  if (std::string error; !state.Load(&error)) err << "pelk-cli: warning: " << error << '\n';

  ProgressStyle style = ProgressStyle::Plain;
  if (progress == "bar" || (progress == "auto" && context.Terminal)) style = ProgressStyle::Bar;
  if (progress == "none") style = ProgressStyle::None;

  Runner runner(context, outFolder, state, style, resolve);
  int failed = 0;
  for (std::size_t i = 0; i < urls.size(); ++i) {
    const std::string url = urls[i];
    Outcome outcome;
    try {
      outcome = runner.Download(url);
    } catch (const std::exception& e) {
      outcome = {false, e.what()};
    }
    urls.insert(urls.end(), runner.Listed.begin(), runner.Listed.end());
    runner.Listed.clear();
    if (!outcome.ok) {
      ++failed;
      err << "pelk-cli: " << url << ": " << outcome.error << '\n' << std::flush;
    }
  }
  if (urls.size() > 1 && failed > 0) err << "pelk-cli: " << failed << " of " << urls.size() << " downloads failed\n";
  return failed == 0 ? 0 : 1;
}

}  // namespace pelk::cli
