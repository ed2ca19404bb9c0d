/*
 * Keeps the process-wide running settings as an immutable snapshot behind an atomic shared_ptr.
 * Readers load a snapshot and keep it alive as long as they hold it. Writers build a whole new
 * TRunningSettings and publish it in one store, so a reader never sees half an update. Current is
 * a function-local static, so the first call, from any thread, creates the initial settings.
 */
#include "core/settings.h"

#include <atomic>

namespace pelk {
namespace {

std::atomic<std::shared_ptr<const TRunningSettings>>& Current() {
  static std::atomic<std::shared_ptr<const TRunningSettings>> current{
      std::make_shared<const TRunningSettings>(InitialSettings())};
  return current;
}

}  // namespace

void SetDefaultSettings(TRunningSettings& s) {
  s.MinimizeToTray = true;
  s.ProxyHost.clear();
  s.ProxyUsername.clear();
  s.ProxyPassword.clear();
  s.ProxyPort = 0;
  s.ProxyRefused.clear();
  s.InetAccess = 0;
  s.ConverterPriority = 0;
  s.MaxDownloadersThreads = 3;
  s.MaxConvertersThreads = 1;
  s.YouTubeHQ = true;
  s.AutoRemoveDownloaded = false;
  s.AutoDownload = false;
  s.AutoShutdown = false;
  s.Connections = 4;
  s.ConnectionsPerHost = 8;
  s.RetryCount = 5;
}

// Unlike SetDefaultSettings alone, this also resets the fields that restoring defaults leaves
// untouched: temp folder, first-run flags, and testing and debug modes.
TRunningSettings InitialSettings() {
  TRunningSettings s;
  SetDefaultSettings(s);
  s.TempFolder.clear();
  s.FirstTime = false;
  s.FirstTime2 = false;
  s.TestingMode = false;
  s.DebugMode = false;
  return s;
}

std::shared_ptr<const TRunningSettings> GetRunningSettings() { return Current().load(); }

void PublishRunningSettings(TRunningSettings s) {
  Current().store(std::make_shared<const TRunningSettings>(std::move(s)));
}

void ClampSettings(TRunningSettings& s) {
  if (s.ConverterPriority < -2 || s.ConverterPriority > 3) s.ConverterPriority = 0;
  // Out-of-range values go back to the default instead of the nearest bound, so 0 download threads
  // becomes 3, not 1.
  if (s.MaxDownloadersThreads < 1 || s.MaxDownloadersThreads > kMaxDownloadThreadLimit) s.MaxDownloadersThreads = 3;
  if (s.MaxConvertersThreads < 1 || s.MaxConvertersThreads > kMaxConvertThreadLimit) s.MaxConvertersThreads = 1;
  if (s.ProxyPort < 0 || s.ProxyPort > 65535) s.ProxyPort = 0;
  // Only 0 and 2 are accepted here; 1 or any other value becomes 0.
  if (s.InetAccess != 0 && s.InetAccess != 2) s.InetAccess = 0;
  if (s.Connections < 1 || s.Connections > kMaxConnectionsPerFile) s.Connections = 4;
  if (s.ConnectionsPerHost < 1 || s.ConnectionsPerHost > kMaxConnectionsPerHost) s.ConnectionsPerHost = 8;
  if (s.RetryCount < 0 || s.RetryCount > kMaxRetryCount) s.RetryCount = 5;
}

}  // namespace pelk
