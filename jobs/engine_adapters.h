#pragma once
// The program's own engines behind the job threads' interfaces: the resolution
// engine and the video transfer for a download job, the converter driver for a
// conversion job, and a job's format from the conversion catalogue.
//
// Threads: the factory and the format choice on the main thread; each engine
// then belongs to its job thread (see jobs/engines.h).
#include <memory>
#include <optional>
#include <string>

#include "convert/video_settings.h"
#include "core/debug_log.h"
#include "jobs/engines.h"
#include "jobs/scheduler.h"
#include "services/credentials.h"

namespace pelk {

class TProgramEngineFactory final : public TJobEngineFactory {
 public:
  // `converterTool`: the tool's path setting; empty looks beside the program,
  // then on PATH.
  explicit TProgramEngineFactory(std::string converterTool = {}) : converterTool_(std::move(converterTool)) {}
  std::unique_ptr<TResolveEngine> MakeResolveEngine() override;
  std::unique_ptr<TConvertEngine> MakeConvertEngine() override;

  // Each resolution engine made from now on traces there too (a run's own
  // "--debug" trace); null: only the process-wide log.
  void SetTrace(std::shared_ptr<DebugSink> sink) { trace_ = std::move(sink); }
  // A direct link without a file extension, which the catch-all definition
  // reads as a page, is taken as the file itself when that read shows a
  // video (TServiceXMLParser::TakeLinkAsFile), as pelk-cli always took such
  // links. Off: the job fails with the definition's error, as the window
  // reports it.
  void SetLinkMayBeFile(bool on) { linkMayBeFile_ = on; }
  // The logins of every job made from now on: the chain (stored credentials
  // for the page's host, then the terminal prompt or another provider of the
  // front end) is asked on the job's thread first; when no provider answers,
  // the job asks its front end through TReelcastDownloader::OnAutorize (the
  // window's dialog). Null: only the latter.
  void SetCredentials(std::shared_ptr<TCredentialsProvider> chain) { credentials_ = std::move(chain); }

 private:
  std::string converterTool_;
  std::shared_ptr<DebugSink> trace_;
  std::shared_ptr<TCredentialsProvider> credentials_;
  bool linkMayBeFile_ = false;
};

// The format panel's format, or the row's own one when the catalogue has a
// format of that display name; each parameter's chosen (else default) item.
// Nullopt when the catalogue has no format at all.
std::optional<TChosenFormat> ChooseCatalogueFormat(TVideoSettings& catalogue, const std::string& rowFormat);

}  // namespace pelk
