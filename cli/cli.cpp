#include "cli/cli.h"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <system_error>

#include <fmt/format.h>
#include <CLI/CLI.hpp>

#include "cli/batch_run.h"
#include "cli/convert.h"
#include "cli/progress.h"
#include "cli/resolve.h"
#include "cli/terminal_text.h"
#include "core/branding.h"
#include "core/container.h"
#include "core/debug_log.h"
#include "core/file_utils.h"
#include "core/language.h"
#include "core/settings.h"
#include "core/settings_io.h"
#include "core/settings_store.h"
#include "convert/capture.h"
#include "download/http_downloader.h"
#include "jobs/program_start.h"

namespace pelk::cli {
namespace {

namespace fs = std::filesystem;

// The records of unfinished work that earlier versions kept, read once into
// the job store: the batch record, and the link record before it.
constexpr std::string_view kBatchRecordName = "cli-batch.xml";
constexpr std::string_view kOldRecordName = "cli-downloads.xml";

constexpr std::string_view kExamples = R"(
Examples:
  pelk-cli https://example.org/video.mp4              one link, into the current folder
  pelk-cli -o ~/Videos URL1 URL2                      several links into ~/Videos, as many at once as -j allows
  pelk-cli -a links.txt                               a text batch (one link a line)
  pelk-cli -a saved.xml -j 4 -f mp3                   an XML batch, four downloads at once, each to MP3
  pelk-cli -a links.txt URL3                          a batch file and more links
  pelk-cli --explain URL                              how a page resolves; nothing is downloaded
Files are delivered into the current folder (or -o DIR) under the video's
title; partial downloads stay in the temp folder of the settings (by default
$XDG_CACHE_HOME/<company>/<product>) until they are complete. Every run keeps
its record in the data folder: run the same command again to resume partial
downloads; links that ended OK are skipped unless --force is given. Ctrl+C
pauses and keeps everything.

Exit codes:
  0    every job ended OK
  1    some job failed
  2    usage error, or a data file (branding, definitions, batch, record) that cannot be read
  3    another run holds a link of this run, or the record folder
  130  interrupted by Ctrl+C; the partial files and the record are kept)";

// The run's own trace ("--debug"): a sink of its own, handed to what the run
// makes. The process-wide settings and debug log are left alone.
class Trace {
 public:
  explicit Trace(std::shared_ptr<DebugSink> sink) : sink_(std::move(sink)) {}
  template <typename... Args>
  void operator()(fmt::format_string<Args...> pattern, Args&&... args) const {
    if (sink_) sink_->Append(FormatDebugLine(fmt::format(pattern, std::forward<Args>(args)...)));
  }
  const std::shared_ptr<DebugSink>& Sink() const { return sink_; }

 private:
  std::shared_ptr<DebugSink> sink_;
};

// The program's own start-up: the data key, the branding from "reg.enc" (which
// names the data folder), the language the user chose, else the built-in
// English catalogue, the stored settings, and the conversion catalogue when a
// format is asked for. The definitions come later (LoadServiceDefinitions):
// "--update-definitions" may fetch them first.
TError StartUp(const TCliContext& context, bool debug, bool catalogue, const Trace& trace, TProgramStart& loaded) {
  TProgramStartOptions options;
  options.ProgramFolder = context.ProgramFolder;
  options.Roots = context.Roots;
  options.Debug = debug;
  options.ConversionCatalogue = catalogue ? TStartPart::Require : TStartPart::Skip;
  options.Trace = [&trace](const std::string& line) { trace("pelk-cli: {}", line); };
  return StartProgram(options, &loaded);
}

// CLI11 reads "-hello" as the help flag with letters after it. Only spellings
// of our own options are options here, short ones also with their value
// attached; any other word starting with one dash is named in `unknown` (a
// usage error), and everything after "--" is a link.
std::vector<std::string> SeparateLinks(const std::vector<std::string>& args, std::string& unknown) {
  static constexpr std::string_view kWithValue[] = {"-o", "--output-dir", "--state-dir", "--progress", "-f",
                                                    "--format", "-a", "--batch", "-j", "--jobs", "--convert-jobs",
                                                    "--demo-root", "--connections"};
  static constexpr std::string_view kFlags[] = {"-h", "--help", "--debug", "--explain", "--update-definitions",
                                                "--force", "--version", "--demo", "--list-services", "--json",
                                                "--print-path", "-q", "--quiet"};
  std::vector<std::string> options, links;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    const auto is = [&](auto& list) { return std::find(std::begin(list), std::end(list), a) != std::end(list); };
    if (a == "--") {
      links.insert(links.end(), args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
      break;
    }
    if (is(kWithValue)) {
      options.push_back(a);
      if (i + 1 < args.size()) options.push_back(args[++i]);
    } else if (is(kFlags) || (a.size() > 2 && a.rfind("--", 0) == 0)) {
      // "--name=value" and unknown long options go to CLI11, which judges them.
      options.push_back(a);
    } else if (a.size() > 2 && a[0] == '-' && a[1] != '-') {
      // A short option with its value attached, as getopt reads them: "-j3",
      // "-fmp3", "-o/tmp". Anything else starting with one dash is an option
      // we do not have; a link that starts with "-" goes after "--".
      const std::string flag = a.substr(0, 2);
      if (std::find(std::begin(kWithValue), std::end(kWithValue), flag) == std::end(kWithValue)) {
        if (unknown.empty()) unknown = a;
        continue;
      }
      options.push_back(flag);
      options.push_back(a.substr(2));
    } else {
      links.push_back(a);
    }
  }
  options.push_back("--");
  options.insert(options.end(), links.begin(), links.end());
  return options;
}

// "--formats" and "-f": the catalogue the start read, only when asked for; the
// capture downloaders are there for stream addresses either way.
TError StartConversion(const std::string& format, bool list, TProgramStart& loaded, TCliConverter& converter) {
  RegisterCaptureDownloaders(GetRunningSettings()->ConverterPath);
  if (format.empty() && !list) return {};
  converter.SetCatalogue(std::move(*loaded.Catalogue));
  loaded.Catalogue.reset();
  if (list) converter.ListFormats();
  return format.empty() ? TError() : converter.SelectFormat(format);
}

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
  std::string format;
  bool listFormats = false;
  app.add_option("-f,--format", format, "convert each download to this format (see --formats)");
  app.add_flag("--formats", listFormats, "list the conversion formats and exit");
  app.add_flag("--explain", explain, "print how each link resolves to standard error; download nothing");
  app.add_flag("--update-definitions", update, "fetch the current service definitions first");
  bool json = false;
  bool printPath = false;
  bool quiet = false;
  app.add_flag("--json", json, "print one JSON object per line for each job event on standard output, nothing else");
  app.add_flag("--print-path", printPath, "print only the path of each delivered file on standard output");
  app.add_flag("-q,--quiet", quiet, "print errors only");
  bool listServices = false;
  app.add_flag("--list-services", listServices, "list the service definitions (name, example address) and exit");
  app.add_option("URL", urls, "links to download");
  std::string batchFile;
  int jobs = 0;
  int convertJobs = 0;
  int connections = 0;
  bool force = false;
  bool version = false;
  app.add_option("-a,--batch", batchFile, "run the jobs of this batch file (.xml or .txt) on the scheduler");
  app.add_option("-j,--jobs", jobs, "downloads at once, 1 to 20 (default: the stored setting)")
      ->check(CLI::Range(1, kMaxDownloadThreadLimit));
  app.add_option("--convert-jobs", convertJobs, "conversions at once, 1 to 10 (default: the stored setting)")
      ->check(CLI::Range(1, 10));
  app.add_option("--connections", connections, "connections per file, 1 to 16 (default: the stored setting)")
      ->check(CLI::Range(1, kMaxConnectionsPerFile));
  app.add_flag("--force", force, "download links again that ended OK in an earlier batch run");
  app.add_flag("--version", version, "print the version and exit");
  bool demo = false;
  std::string demoRoot;
  app.add_flag("--demo", demo, "run a batch against the local demo website and show the results");
  app.add_option("--demo-root", demoRoot,
                 "the demo website's files (default: a copy of \"demo-site\" beside the program in the cache)");
  app.footer(std::string(kExamples));

  std::string unknownOption;
  const std::vector<std::string> separated = SeparateLinks(args, unknownOption);
  if (!unknownOption.empty()) {
    err << "pelk-cli: unknown option " << unknownOption << " (a link that starts with \"-\" goes after --)\n";
    return 2;
  }
  std::vector<const char*> argv{"pelk-cli"};
  for (const auto& a : separated) argv.push_back(a.c_str());
  try {
    app.parse(static_cast<int>(argv.size()), argv.data());
  } catch (const CLI::ParseError& e) {
    const int code = app.exit(e, out, err);
    return code == 0 ? 0 : 2;
  }
  if (version) {
    out << "pelk-cli " << PELK_VERSION << '\n';
    return 0;
  }
  if (std::any_of(urls.begin(), urls.end(), [](const std::string& u) { return u.empty(); })) {
    err << "pelk-cli: an empty link cannot be downloaded\n";
    return 2;
  }

  const Trace trace(debug ? std::make_shared<TStderrDebugSink>(context.DebugOut) : nullptr);
  TProgramStart loaded;
  if (const TError error = StartUp(context, debug, !format.empty() || listFormats, trace, loaded); error.IsSet()) {
    err << "pelk-cli: " << error.Message << '\n';
    return 2;
  }
  for (const auto& notice : loaded.SettingsNotices) err << "pelk-cli: " << TerminalText(notice.Text) << '\n';
  // With output for scripts on standard output, the human view moves to
  // standard error, and draws bars only when that is a terminal.
  const bool scripted = json || printPath;
  const bool viewTerminal = scripted ? context.ErrTerminal : context.Terminal;
  ProgressStyle style = ProgressStyle::Plain;
  if (progress == "bar" || (progress == "auto" && viewTerminal)) style = ProgressStyle::Bar;
  if (progress == "none" || quiet) style = ProgressStyle::None;
  TCliConverter converter(out);
  if (const TError error = StartConversion(format, listFormats, loaded, converter); error.IsSet()) {
    err << "pelk-cli: " << error.Message << '\n';
    return 2;
  }
  if (listFormats) return 0;

  TResolveOptions resolve{stdin, &err, nullptr, trace.Sink(), nullptr, {}};
  if (update) {
    TSettingsStore store(context.Roots.ConfigHome, SettingsKeyPath());
    const int code = UpdateDefinitions(store, context.ProgramFolder,
                                       context.Terminal ? ProgressStyle::Bar : ProgressStyle::Plain, out, err);
    if (code != 0 || urls.empty()) return code;
  }
  if (listServices) return ListServices(context.ProgramFolder, out, err);
  if (urls.empty() && batchFile.empty() && !demo) {
    err << "pelk-cli: no links given\n";
    return 2;
  }
  if (const TError error = LoadServiceDefinitions(context.ProgramFolder); error.IsSet()) {
    err << "pelk-cli: " << error.Message << '\n';
    return 2;
  }
  if (explain) {
    std::error_code here;
    resolve.OutputFolder = app.count("--output-dir") > 0 ? outDir : fs::current_path(here).string();
    return ExplainLinks(urls, resolve, out, err);
  }
  const fs::path stateFolder =
      stateDir.empty() ? fs::path(GetDataFolder(context.Roots, {OEMCompany(), OEMProduct()})) : fs::path(stateDir);
  std::error_code ec;
  TBatchRun run;
  run.Links = urls;
  run.BatchFile = batchFile;
  run.StateFolder = stateFolder;
  run.ImportBatch = stateFolder / kBatchRecordName;
  run.OldRecordFile = stateFolder / kOldRecordName;
  run.Resolve = resolve;
  run.Settings = loaded.Settings;
  // As every command-line downloader does: files land where the user stands
  // unless "-o" says otherwise. The window keeps its own output folder setting.
  if (app.count("--output-dir") > 0)
    run.Settings.OutputDir = outDir;
  else
    run.Settings.OutputDir = fs::current_path(ec).string();
  if (demo) {
    // Every demo starts afresh: its own folder and record.
    run.StateFolder = stateFolder / "demo";
    run.ImportBatch.clear();
    run.OldRecordFile.clear();
    fs::remove_all(run.StateFolder, ec);
    if (app.count("--output-dir") == 0) {
      run.Settings.OutputDir = (stateFolder / "Demo").string();
      fs::remove_all(run.Settings.OutputDir, ec);
      fs::create_directories(run.Settings.OutputDir, ec);
    }
    if (!converter.HasFormat()) {
      TVideoSettings catalogue;
      if (const TError error = LoadConversionCatalogue(context.ProgramFolder, catalogue); error.IsSet())
        err << "pelk-cli: " << error.Message << "; the conversions will fail\n";
      else
        converter.SetCatalogue(std::move(catalogue));
    }
  }
  if (jobs > 0) run.Settings.MaxDownloadersThreads = static_cast<std::uint8_t>(jobs);
  if (convertJobs > 0) run.Settings.MaxConvertersThreads = static_cast<std::uint8_t>(convertJobs);
  if (connections > 0) run.Settings.Connections = connections;
  run.Settings.DebugMode = debug;
  if (!fs::is_directory(run.Settings.OutputDir, ec)) {
    err << "pelk-cli: the output folder " << run.Settings.OutputDir << " does not exist\n";
    return 2;
  }
  // The record outlives this run, which may have started in another folder;
  // "." and ".." must not show up in the saved paths.
  run.Settings.OutputDir = fs::weakly_canonical(fs::absolute(run.Settings.OutputDir, ec), ec).string();
  fs::create_directories(run.Settings.TempFolder, ec);
  run.Format = converter.FormatName();
  run.Catalogue = &converter.Catalogue();
  run.LoadCatalogue = [folder = context.ProgramFolder](TVideoSettings& catalogue) {
    return LoadConversionCatalogue(folder, catalogue);
  };
  // "-o" is the run's word on where files go; rows' own folders yield to it.
  run.OutputDirGiven = app.count("--output-dir") > 0;
  run.Force = force;
  run.Terminal = style == ProgressStyle::Bar;
  run.Roots = context.Roots;
  // The engines read the process-wide settings; an in-process host gets its
  // own back after the run.
  const auto previous = GetRunningSettings();
  PublishRunningSettings(run.Settings);
  // Empty: the demo serves a copy of its shipped tree in the cache.
  const fs::path siteRoot = demoRoot;
  if (context.Columns) run.Columns = [columns = context.Columns, scripted] { return columns(scripted); };
  run.Script = json ? TScriptOutput::Json : printPath ? TScriptOutput::Paths : TScriptOutput::None;
  run.ScriptOut = &out;
  // "-q" keeps only what RunBatch writes to `err`.
  std::ostream discard(nullptr);
  std::ostream& view = quiet ? discard : scripted ? err : out;
  int code = 2;
  if (!demo)
    code = RunBatch(run, view, err);
  else if (context.Demo)
    code = context.Demo(std::move(run), siteRoot, view, err);
  else
    err << "pelk-cli: this build has no demo\n";
  PublishRunningSettings(*previous);
  return code;
}

}  // namespace pelk::cli
