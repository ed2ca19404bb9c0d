#pragma once
// The running settings: process-wide values every engine and window reads.
//
// Threads: workers read a snapshot (`GetRunningSettings`) and keep it for the
// length of one operation; only the main thread publishes a new one
// (`PublishRunningSettings`). The swap is atomic, so readers never see a torn
// value and no lock is held while a job runs.
#include <cstdint>
#include <memory>
#include <string>

namespace pelk {

struct TRunningSettings {
  std::string OutputDir;   // global output folder; the loader fills in the default
  std::string TempFolder;  // temporary download files; the loader fills in the default
  std::int32_t InetAccess = 0;  // 0 direct connection, 2 manual HTTP proxy
  std::string ProxyHost;
  std::int32_t ProxyPort = 0;
  // Why the stored proxy cannot be used (a port outside 0..65535, say); while
  // set, every request fails with it rather than going direct. Cleared with
  // the defaults and by a valid proxy setting.
  std::string ProxyRefused;
  std::string ProxyUsername;
  std::string ProxyPassword;
  bool MinimizeToTray = true;
  std::int32_t ConverterPriority = 0;  // -2 low .. 3 real time
  std::string ConverterPath;  // the converter tool; empty: beside the program, else on PATH
  std::uint8_t MaxDownloadersThreads = 3;
  std::uint8_t MaxConvertersThreads = 1;
  bool YouTubeHQ = true;
  bool AutoRemoveDownloaded = false;
  bool AutoDownload = false;
  bool AutoShutdown = false;
  bool FirstTime = false;   // the loader's default for a missing value is true
  bool FirstTime2 = false;  // likewise
  bool DebugMode = false;    // "-debug"
  bool TestingMode = false;  // "-testing"
  // Downloads: connections per file (1..16), at most this many to one host
  // across all running jobs, and tries after a transient failure.
  std::int32_t Connections = 4;
  std::int32_t ConnectionsPerHost = 8;
  std::int32_t RetryCount = 5;

  // Engine limits that have no stored value of their own; generous defaults.
  std::int32_t ConnectTimeoutSeconds = 30;
  std::int32_t LowSpeedTimeoutSeconds = 60;  // below 1 byte/s for this long = stalled
  std::int64_t MaxPageBytes = 64ll << 20;    // cap of a page fetched into memory
  // The first wait before a retry; each further one doubles it. Retry-After
  // is honoured up to MaxRetryAfterSeconds.
  std::int32_t RetryDelayMilliseconds = 1000;
  std::int32_t MaxRetryAfterSeconds = 300;
  std::string CAFile;  // extra trusted certificates (tests trust the demo site's own)
  // Bounds of one call of a definition's script. Scripts arrive inside a
  // downloaded file; the defaults are far above what a real page needs.
  std::uint64_t ScriptMaxSteps = 500'000'000;  // loop turns, calls and routine work
  std::int64_t ScriptMaxMilliseconds = 30'000;  // wall time of one call
  std::int32_t ScriptMaxCallDepth = 1000;
  std::int64_t ScriptMaxStringBytes = 256ll << 20;
  std::int64_t ScriptMaxArrayItems = 16ll << 20;
};

// Resets what "Reset to defaults" resets; leaves the folders, FirstTime*, the
// flags and the engine limits alone.
void SetDefaultSettings(TRunningSettings& s);

// A fresh record as the program starts: defaults with empty folders and flags off.
TRunningSettings InitialSettings();

// Any thread. Never null: before the first publish it holds InitialSettings().
std::shared_ptr<const TRunningSettings> GetRunningSettings();

// Main thread only (or a test's own thread).
void PublishRunningSettings(TRunningSettings s);

// Clamps values a store or a hand-edited file may hold out of range: priority
// outside -2..3, thread limits outside the options dialog's ranges (downloads
// 1..20, conversions 1..10), ports above 65535, an InetAccess other than 0 or 2, connections
// outside 1..16 (per host 1..64), retries outside 0..20.
// An out-of-range value falls back to its default rather than to the nearest
// bound: a wrapped or garbled number says nothing about what the user wanted.
void ClampSettings(TRunningSettings& s);

constexpr int kMaxDownloadThreadLimit = 20;
constexpr int kMaxConvertThreadLimit = 10;
constexpr int kMaxConnectionsPerFile = 16;
constexpr int kMaxConnectionsPerHost = 64;
constexpr int kMaxRetryCount = 20;

}  // namespace pelk
