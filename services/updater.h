#pragma once
// The definitions updater, without a window: asks the update host for the
// current version, downloads the enciphered definition file on a downloader
// thread (up to three attempts), checks its signature and content, and puts it
// in place. A dialog or a terminal shows it through TServicesUpdateView.
//
// The working file is replaced only by a complete download whose detached
// signature verifies and that decodes and parses with at least one
// definition; the new file is written beside the target and renamed over it.
// Anything else leaves the working file byte for byte as it was.
//
// Threads: construct, Start, Cancel and destroy on the dispatcher's main
// thread; every view call arrives there. The version check and the signature
// fetch are short requests made on that thread.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/dispatcher.h"
#include "core/error.h"
#include "core/settings_store.h"

namespace pelk {

class TDownloaderThread;

enum TServicesUpdateOutcome : int {
  suoReplaced = 0,
  suoCancelled = 1,
  suoDownloadFailed = 2,
  suoCopyFailed = 3,
  suoAlreadyCurrent = 4,
};

inline constexpr std::string_view kServicesVersionPath = "/reelcast/Services.ver";
inline constexpr std::string_view kServicesFilePath = "/reelcast/Services.xml.zip.enc";
// The detached signature lies beside the file, under the file's name plus ".sig".
inline constexpr std::string_view kServicesSignaturePath = "/reelcast/Services.xml.zip.enc.sig";
inline constexpr std::string_view kUpdaterUserAgent = "Reelcast Win Updater";

// Setting names: the update host ("https://host[:port]", no trailing slash)
// and the trusted public key (64 hexadecimal digits).
inline constexpr std::string_view kSettingUpdateHost = "UpdateHost";
inline constexpr std::string_view kSettingServicesPublicKey = "ServicesPublicKey";

struct TServicesUpdateOptions {
  std::string HostURL;               // scheme, host and port of the update host
  std::filesystem::path TargetFile;  // the working definition file
  std::string TempFolder;            // where downloads land first
  std::string PublicKeyHex;          // empty: every update is refused
  bool CheckVersion = true;
};

// The options from the settings store, the branding and the running settings:
// the host from "UpdateHost", else https on the host of the branding's home
// page link; the key from "ServicesPublicKey", else the key built into the program.
TServicesUpdateOptions ServicesUpdateOptionsFromSettings(const TSettingsStore& store, bool checkVersion);

class TServicesUpdateView {
 public:
  virtual ~TServicesUpdateView() = default;
  // label: "Getting updates..." followed by the sizes, as the dialog shows it.
  virtual void OnProgress(std::int64_t received, std::int64_t total, const std::string& label) = 0;
  virtual void OnFinished(TServicesUpdateOutcome outcome, const std::string& error) = 0;
};

class TServicesUpdater {
 public:
  TServicesUpdater(TSettingsStore& store, Dispatcher& dispatcher, TServicesUpdateOptions options,
                   TServicesUpdateView* view);
  ~TServicesUpdater();
  TServicesUpdater(const TServicesUpdater&) = delete;
  TServicesUpdater& operator=(const TServicesUpdater&) = delete;

  // Runs the version check, then starts the first download (or finishes at once).
  void Start();
  // The user's cancel: nothing is replaced; finishes once the transfer has ended.
  void Cancel();

  bool Finished() const { return finished_; }
  TServicesUpdateOutcome Outcome() const { return outcome_; }
  // Why the update failed, for the log and the user; empty on success.
  const std::string& Error() const { return error_; }
  int Attempts() const { return attempts_; }

 private:
  struct Attempt;
  bool VersionIsNewer();
  void StartDownload();
  bool RetryAllowed() const;
  void OnAttemptEnd(int index);
  void Install(const std::string& tempFile);
  void Finish();

  TSettingsStore& store_;
  Dispatcher& dispatcher_;
  TServicesUpdateOptions options_;
  TServicesUpdateView* view_;
  bool cancelled_ = false;
  bool finished_ = false;
  std::int32_t newVersion_ = 0;
  int attempts_ = 0;
  TServicesUpdateOutcome outcome_ = suoReplaced;
  std::string error_;
  std::string lastLabel_;
  // Every attempt's thread stays alive until the updater goes: a thread must
  // not be destroyed from inside its own event.
  std::vector<std::unique_ptr<Attempt>> attemptList_;
};

// Runs a whole update on the calling thread (which becomes the dispatcher's
// main thread for the call) and returns its outcome.
TServicesUpdateOutcome RunServicesUpdate(TSettingsStore& store, const TServicesUpdateOptions& options,
                                         TServicesUpdateView* view, TError* error = nullptr);

}  // namespace pelk
