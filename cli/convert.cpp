#include "cli/convert.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "cli/file_names.h"
#include "convert/capture.h"
#include "convert/conversion_worker.h"
#include "convert/video_converter.h"
#include "core/ascii.h"
#include "core/dispatcher.h"
#include "core/file_utils.h"
#include "core/settings.h"
#include "core/url.h"

namespace pelk::cli {
namespace {

namespace fs = std::filesystem;

// A bar over time rather than bytes: "name  [####------]  40%  0:04 / 0:10".
class TimeProgress {
 public:
  TimeProgress(std::ostream& out, ProgressStyle style, std::string name)
      : out_(out), style_(style), name_(std::move(name)) {}

  void Update(std::int64_t positionMs, std::int64_t durationMs) {
    if (style_ == ProgressStyle::None) return;
    const int percent = durationMs > 0 ? static_cast<int>(std::clamp<std::int64_t>(positionMs * 100 / durationMs, 0, 100)) : -1;
    std::string line;
    if (percent < 0) {
      line = fmt::format("{}  {}", name_, FormatDuration(positionMs / 1000));
    } else {
      constexpr int kWidth = 24;
      const int filled = percent * kWidth / 100;
      line = fmt::format("{}  [{}{}] {:3}%  {} / {}", name_, std::string(static_cast<std::size_t>(filled), '#'),
                         std::string(static_cast<std::size_t>(kWidth - filled), '-'), percent,
                         FormatDuration(positionMs / 1000), FormatDuration(durationMs / 1000));
    }
    if (style_ == ProgressStyle::Bar) {
      out_ << '\r' << line << "\x1b[K" << std::flush;
      drawn_ = true;
    } else if (percent >= 0 && percent / 10 > lastStep_) {
      lastStep_ = percent / 10;
      out_ << line << '\n' << std::flush;
    }
  }

  void Finish() {
    if (drawn_) out_ << '\n' << std::flush;
    drawn_ = false;
  }

 private:
  std::ostream& out_;
  ProgressStyle style_;
  std::string name_;
  int lastStep_ = 0;
  bool drawn_ = false;
};

// Runs `work` on a worker thread while this thread serves the dispatcher, and
// passes on what it raised.
template <typename Work>
void RunBesideTheLoop(PlainDispatcher& dispatcher, Work work) {
  std::atomic<bool> done{false};
  std::exception_ptr failure;
  std::jthread worker([&] {
    try {
      work();
    } catch (...) {
      failure = std::current_exception();
    }
    dispatcher.Post([&done] { done = true; });
  });
  while (!dispatcher.RunUntil([&] { return done.load(); }, std::chrono::hours(1))) {
  }
  worker.join();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace

bool TCliConverter::LoadCatalogue(const fs::path& programFolder, std::string& error) {
  try {
    catalogue_ = LoadConverterSettings(programFolder);
    return true;
  } catch (const std::exception& e) {
    error = fmt::format("cannot read the conversion catalogue {}: {}", (programFolder / "Converter.zip.enc").string(),
                        e.what());
    return false;
  }
}

void TCliConverter::ListFormats() const {
  for (const auto& f : catalogue_.Formats) out_ << (f.IsDefault ? "* " : "  ") << f.GetDisplayName() << '\n';
  out_ << std::flush;
}

bool TCliConverter::SelectFormat(const std::string& name, std::string& error) {
  format_ = catalogue_.FindFormat(name);
  if (!format_) {
    const std::string ext = name.starts_with('.') ? name : "." + name;
    for (const auto& f : catalogue_.Formats)
      if (EqualsNoCase(f.Extension, ext)) {
        format_ = &f;
        break;
      }
  }
  if (!format_) error = fmt::format("no conversion format \"{}\" (pelk-cli --formats lists them)", name);
  return format_ != nullptr;
}

TConvertOutcome TCliConverter::Convert(const fs::path& file, const fs::path& outDir) {
  PlainDispatcher dispatcher;
  auto made = std::make_unique<TVideoConverter>(nullptr, FindConverterTool(GetRunningSettings()->ConverterPath));
  TVideoConverter& converter = *made;
  converter.SetPriority(GetRunningSettings()->ConverterPriority);
  converter.SourceFile = file.string();
  converter.SetOutputFolder(outDir.string());
  converter.Title = FileNameWithoutExt(file.string());
  converter.Extension = format_->Extension;
  for (const auto& item : ChosenItems(*format_)) converter.AddArg(item);

  TimeProgress view(out_, style_, converter.Title + format_->Extension);
  TConversionWorker worker(dispatcher, std::move(made));
  worker.OnProgress = [&view](std::int32_t position, std::int32_t duration) { view.Update(position, duration); };
  std::optional<TConversionResult> result;
  worker.OnDone = [&result](const TConversionResult& r) { result = r; };
  if (style_ == ProgressStyle::Plain) out_ << "Converting " << file.string() << " to " << format_->Name << '\n';
  worker.Start();
  while (!dispatcher.RunUntil([&] { return result.has_value(); }, std::chrono::hours(1))) {
  }
  view.Finish();
  if (!result->Ok) {
    const std::string& last = result->Error;
    return {false, fmt::format("conversion failed ({}); the downloaded file is kept: {}",
                               last.empty() ? "no message from the converter" : last, file.string()),
            {}};
  }
  std::error_code ec;
  fs::remove(file, ec);
  out_ << "Converted " << result->OutputFile << '\n' << std::flush;
  return {true, {}, result->OutputFile};
}

TConvertOutcome TCliConverter::Capture(const std::string& url, const fs::path& outDir) {
  const std::string ext = [&] {
    std::string e = GetCaptureExtension(url);
    return e.empty() || e == ".m3u8" ? std::string(".mkv") : e;
  }();
  const std::string name = FileNameWithoutExt(FileNameFromURL(url));
  // Reserved now; the capture replaces this empty file only when it completes.
  const std::string target = UniqueFileName((outDir / name).string(), ext);
  if (target.empty()) return {false, fmt::format("cannot create a file in {}", outDir.string()), {}};

  auto made = GetDownloaderInstanceForURL(url);
  auto* capture = dynamic_cast<TFFMPEGDownload*>(made.get());
  if (!capture) {
    DeleteFileIfExists(target);
    return {false, "this address cannot be captured", {}};
  }
  capture->SetAllowLocalFiles(true);  // the user typed this link
  capture->SetPriority(GetRunningSettings()->ConverterPriority);
  capture->SetURL(url);
  capture->SetFileName(target);

  PlainDispatcher dispatcher;
  TimeProgress view(out_, style_, fs::path(target).filename().string());
  // The capture raises its events on its own thread: hand them over.
  capture->Driver().OnProgress = [&](TVideoConverter&, std::int32_t position, std::int32_t duration) {
    dispatcher.Post([&view, position, duration] { view.Update(position, duration); });
  };
  std::string error;
  capture->OnError = [&](TDownloader&, TDownloaderErrorKind, std::int32_t, const std::string& message) {
    error = message;
  };
  if (style_ == ProgressStyle::Plain) out_ << "Capturing " << url << '\n';
  bool ok = false;
  RunBesideTheLoop(dispatcher, [&] { ok = capture->Download(false); });
  view.Finish();
  if (!ok) {
    DeleteFileIfExists(target);
    return {false, error.empty() ? std::string("the capture failed") : error, {}};
  }
  out_ << "Saved " << target << '\n' << std::flush;
  return {true, {}, target};
}

}  // namespace pelk::cli
