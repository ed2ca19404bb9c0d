/*
 * Turns job status words into display texts through a lookup the caller passes in, and builds the
 * names of new jobs from dialog and video titles. Status words missing from the table, and every
 * status when no lookup is given, come back as they are. Titles are trimmed first, and an empty
 * one falls back to the unknown text the caller passes.
 */
#include "core/job_record.h"

#include "core/ascii.h"

namespace pelk {
namespace {

struct TStatusKey {
  std::string_view Word;
  std::string_view Key;
};

constexpr TStatusKey kStatusKeys[] = {
    {kStatusTerminated, "cSTerminated"}, {kStatusTerminating, "cSTerminating"},
    {kStatusOK, "cSOK"},                 {kStatusDownloading, "cSDownloading"},
    {kStatusConverting, "cSConverting"}, {kStatusError, "cSError"},
    {kStatusPaused, "cSPaused"},         {kStatusQueued, "cSQueued"},
};

}  // namespace

// Status words are matched exactly, case included. With no lookup the word itself is shown, so a
// missing callback never leaves a status blank.
std::string GetStatusDisplayText(std::string_view status, const TLangLookup& lookup) {
  for (const auto& entry : kStatusKeys)
    if (status == entry.Word) return lookup ? lookup(entry.Key) : std::string(status);
  return std::string(status);
}

bool IsUntitled(std::string_view name, const TLangLookup& lookup) {
  // False when no lookup is given, since the untitled text cannot be produced then.
  return lookup && name == lookup(kUnknownKey);
}

// A new job is queued only while another job runs; otherwise its status is empty.
std::string NewJobStatus(bool anyJobRunning) { return anyJobRunning ? std::string(kStatusQueued) : std::string(); }

std::string AddDialogJobName(bool setManually, std::string_view dialogTitle, std::string_view unknownText) {
  const std::string_view title = TrimView(dialogTitle);
  return std::string(setManually && !title.empty() ? title : unknownText);
}

std::string ExpandedVideoJobName(bool setManually, std::string_view dialogTitle, std::string_view videoTitle,
                                 std::string_view unknownText) {
  const std::string_view title = TrimView(dialogTitle);
  const std::string_view video = TrimView(videoTitle);
  // The manual title and the video title are joined with a backslash: "Music" and "Song" give
  // "Music\Song", and an empty video title gives "Music\".
  if (setManually && !title.empty()) return std::string(title) + "\\" + std::string(video);
  return std::string(video.empty() ? unknownText : video);
}

}  // namespace pelk
