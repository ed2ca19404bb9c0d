/*
 * EnglishTexts returns a lookup over a static map whose std::less<> comparator lets string_view
 * keys be found without building a string; any key not in the map yields an empty string.
 * SandboxSettings starts from the program's initial settings, puts the output and temp folders
 * under the given sandbox path, and turns tray minimising off; it creates no folders itself, so
 * callers must create the ones they need.
 */
#pragma once
// Shared by the job tests: an English catalogue for the texts the jobs use and
// running settings rooted in a test's sandbox.
#include <map>
#include <memory>
#include <string>

#include "core/settings.h"
#include "jobs/job_record.h"

namespace pelk::test {

inline TLangLookup EnglishTexts() {
  // Built once on the first call and shared by every lookup returned afterwards.
  static const std::map<std::string, std::string, std::less<>> kTexts = {
      {"cSUnknown", "Unknown"},
      {"cSErrorMoveFailed", "Failed to move file to \"%s\""},
      {"cSEncodingFailed", "Encoding failed"},
      {"cSStatusPattern", " Status: %s"},
      {"cSInfoStatusPanelPattern", "Current download: %s / %s,  Total download: %s"},
      {"cSStatusDone", "Done"},
      {"cSPaused", "Paused"},
      {"cSTerminated", "Terminated"},
      {"cSTerminating", "Terminating..."},
      {"cSOK", "OK"},
      {"cSError", "Error"},
      {"cSQueued", "Queued"},
      {"cSDownloading", "Downloading"},
      {"cSConverting", "Converting"},
      {"cSDownloadErrors", "There was an error"},
      {"cSDownloadSuccess", "All downloads finished"},
      {"cSNothingToDownload", "Nothing to download"},
      {"cSErrorWrongXMLBatch", "Batch XML file is invalid"},
      {"cSDlgTypeError", "Error"},
      {"cSDlgTypeWarning", "Warning"},
      {"cSDlgTypeInformation", "Information"},
      {"cSDlgTypeConfirmation", "Confirmation"},
      {"cSQuestionTerminateAll", "Are you sure you would like to terminate all downloads?"},
  };
  // The lambda captures nothing: it reaches the static map directly, so it stays valid after this
  // function returns.
  return [](std::string_view key) {
    const auto it = kTexts.find(key);
    return it == kTexts.end() ? std::string() : it->second;
  };
}

// Paths are joined with "/" onto the given string, e.g. "/tmp/sb" gives "/tmp/sb/out" and
// "/tmp/sb/tmp".
inline std::shared_ptr<TRunningSettings> SandboxSettings(const std::string& sandbox) {
  auto s = std::make_shared<TRunningSettings>(InitialSettings());
  s->OutputDir = sandbox + "/out";
  s->TempFolder = sandbox + "/tmp";
  s->MinimizeToTray = false;
  return s;
}

}  // namespace pelk::test
