/*
 * Puts the program's parser and converter behind the interfaces used by job threads.
 * TResolveAdapter forwards settings, the stop token, the URL and pause or abort to a
 * TServiceXMLParser. It turns the parser's callbacks into TResolveEvents and answers the parser's
 * login requests itself. When a link may be the file itself, errors raised during resolution are
 * held back until that is decided, then dropped or replayed. TConvertAdapter forwards to a
 * TVideoConverter and adapts its callbacks. The factory builds each engine from its current
 * settings, and ChooseCatalogueFormat turns a catalogue format into an extension and argument
 * list.
 */
#include "jobs/engine_adapters.h"

#include <utility>
#include <vector>

#include "convert/video_converter.h"
#include "download/http_downloader.h"
#include "services/engine.h"

namespace pelk {
namespace {

// The credentials base is private: only the parser reaches it, through the pointer set in
// SetEvents.
class TResolveAdapter final : public TResolveEngine, private TCredentialsProvider {
 public:
  TResolveAdapter(std::shared_ptr<DebugSink> trace, bool linkMayBeFile,
                  std::shared_ptr<TCredentialsProvider> credentials)
      : trace_(std::move(trace)), credentials_(std::move(credentials)), linkMayBeFile_(linkMayBeFile) {
    if (trace_) parser_.SetTraceSink(trace_);
  }
  void SetSettings(std::shared_ptr<const TRunningSettings> settings) override { parser_.SetSettings(std::move(settings)); }
  void SetPauseGate(std::shared_ptr<TPauseGate> gate) override { parser_.SetPauseGate(std::move(gate)); }
  void Reset(std::stop_token stop) override {
    parser_.Reset();
    parser_.SetStopToken(std::move(stop));
  }
  void SetURL(std::string_view url) override { parser_.URL = std::string(url); }
  void SetEvents(TResolveEvents events) override {
    events_ = std::move(events);
    // Status text is passed on at once; only errors go through Report and may be held back.
    parser_.OnStatus = [this](TServiceXMLParser&, const std::string& text) {
      if (events_.OnStatus) events_.OnStatus(text);
    };
    parser_.OnError = [this](TServiceXMLParser&, const std::string& text) {
      Report([this, text] {
        if (events_.OnError) events_.OnError(text);
      });
    };
    parser_.SetOnDownloaderError(
        [this](TDownloader&, TDownloaderErrorKind kind, std::int32_t code, const std::string& message) {
          Report([this, kind, code, message] {
            if (events_.OnDownloaderError) events_.OnDownloaderError(kind, code, message);
          });
        });
    // The parser asks this object for logins only after SetEvents has run.
    parser_.Credentials = this;
  }
  bool FindService() override { return parser_.FindService(); }
  // Example: a link without an extension fails to parse as a page, but TakeLinkAsFile accepts it.
  // Its held errors are then discarded, never shown, and the link's video is returned.
  std::optional<TResolvedVideo> Resolve() override {
    if (!linkMayBeFile_) return parser_.Resolve();
    // The errors wait until it is known whether the link is the file itself.
    holding_ = true;
    const bool ok = parser_.GetVideoURL();
    holding_ = false;
    // The check runs only when GetVideoURL failed; a successful resolution never tries to take the
    // link as the file.
    if (!ok && parser_.TakeLinkAsFile()) {
      held_.clear();
      return parser_.ResolvedVideo();
    }
    // exchange empties held_ before the replay, in the order the errors arrived, so the next
    // Resolve starts with no held errors.
    for (auto& report : std::exchange(held_, {})) report();
    if (!ok) return std::nullopt;
    return parser_.ResolvedVideo();
  }
  bool TestingSkip() const override { return parser_.TestingSkip; }
  std::unique_ptr<TVideoTransfer> MakeTransfer() override { return MakeVideoTransfer(trace_); }
  std::string CheckURL(const std::string& url) override { return parser_.PageDownloader().CheckURL(url); }
  void Abort() override { parser_.Abort(); }
  void Pause() override { parser_.Pause(); }
  void Resume() override { parser_.Resume(); }

 private:
  // The injected chain is asked first; the front end's OnAutorize prompt runs only when the chain
  // does not answer or there is none.
  bool Ask(const TCredentialsRequest& request, TCredentials& answer) override {
    if (credentials_ && credentials_->Ask(request, answer)) return true;
    if (!events_.OnAutorize) return false;
    const TLoginAnswer login = events_.OnAutorize({request.ServiceName, request.Retry, request.SiteURL, request.Host});
    if (!login.Accepted) return false;
    answer.UserName = login.UserName;
    answer.Password = login.Password;
    return true;
  }

  // While holding_ is set, reports are queued as closures with their arguments copied, so they can
  // run after the parser's call returns.
  void Report(std::function<void()> report) {
    if (holding_)
      held_.push_back(std::move(report));
    else
      report();
  }
  TServiceXMLParser parser_;
  TResolveEvents events_;
  const std::shared_ptr<DebugSink> trace_;
  const std::shared_ptr<TCredentialsProvider> credentials_;
  const bool linkMayBeFile_;
  bool holding_ = false;
  std::vector<std::function<void()>> held_;
};

class TConvertAdapter final : public TConvertEngine {
 public:
  explicit TConvertAdapter(const std::string& tool) : converter_(nullptr, FindConverterTool(tool)) {}
  void SetPriority(std::int32_t priority) override { converter_.SetPriority(priority); }
  void SetOnProgress(std::function<void(double, double)> handler) override {
    // The converter's integer position and duration are widened to doubles for the handler.
    converter_.OnProgress = [handler = std::move(handler)](TVideoConverter&, std::int32_t position,
                                                           std::int32_t duration) { handler(position, duration); };
  }
  void SetOnFinished(std::function<void()> handler) override {
    converter_.OnFinished = [handler = std::move(handler)](TVideoConverter&) { handler(); };
  }
  void SetSourceFile(const std::string& path) override { converter_.SourceFile = path; }
  void SetOutputFolder(const std::string& folder) override { converter_.SetOutputFolder(folder); }
  void SetExtension(const std::string& extension) override { converter_.Extension = extension; }
  void SetTitle(const std::string& title) override { converter_.Title = title; }
  void AddArg(const std::string& name, const std::string& value) override { converter_.AddArg({name, value}); }
  bool Encode(std::stop_token stop) override { return converter_.Encode(std::move(stop)); }
  std::string LastOutputLine() const override { return converter_.LastOutputLine(); }
  std::string OutputFile() const override { return converter_.OutputFile; }
  void Pause() override { converter_.Pause(); }
  void Resume() override { converter_.Resume(); }
  void Stop() override { converter_.Stop(); }

 private:
  TVideoConverter converter_;
};

}  // namespace

// Each engine takes the factory's current trace, flag and credentials, so the setters affect only
// engines made afterwards.
std::unique_ptr<TResolveEngine> TProgramEngineFactory::MakeResolveEngine() {
  return std::make_unique<TResolveAdapter>(trace_, linkMayBeFile_, credentials_);
}

std::unique_ptr<TConvertEngine> TProgramEngineFactory::MakeConvertEngine() {
  return std::make_unique<TConvertAdapter>(converterTool_);
}

std::optional<TChosenFormat> ChooseCatalogueFormat(TVideoSettings& catalogue, const std::string& rowFormat) {
  const TVideoFormat* format = rowFormat.empty() ? nullptr : catalogue.FindFormat(rowFormat);
  if (!format) format = catalogue.GetCurrentFormat();
  if (!format) return std::nullopt;
  TChosenFormat chosen;
  chosen.Extension = format->Extension;
  // The arguments keep the order ChosenItems gives, as name and value pairs.
  for (const auto& item : ChosenItems(*format)) chosen.Args.emplace_back(item.Name, item.Value);
  return chosen;
}

}  // namespace pelk
