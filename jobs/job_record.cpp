/*
 * Builds the records of new jobs by the road they enter the list, and turns a status into the text
 * the list shows. Each public builder goes through NewJob with a link, a name picked by
 * AddDialogJobName or ExpandedVideoJobName, and a status from NewJobStatus. The two add-dialog
 * roads then lay the ticked format and folder over that record. Display text comes from the
 * catalogue by a cS* key, or from the key itself when there is no catalogue.
 */
#include "jobs/job_record.h"

#include "core/ascii.h"
#include "core/file_utils.h"
#include "core/url.h"

namespace pelk {
namespace {

// The catalogue key of a state the list shows in the user's language.
std::string_view StatusKey(TJobStatus status) {
  // Only the eight list states have a key. Testing and Skip are answered by the caller before it
  // asks, and None falls through to an empty view.
  switch (status) {
    case TJobStatus::Queued: return "cSQueued";
    case TJobStatus::Downloading: return "cSDownloading";
    case TJobStatus::Converting: return "cSConverting";
    case TJobStatus::OK: return "cSOK";
    case TJobStatus::Error: return "cSError";
    case TJobStatus::Paused: return "cSPaused";
    case TJobStatus::Terminating: return "cSTerminating";
    case TJobStatus::Terminated: return "cSTerminated";
    case TJobStatus::None:
    case TJobStatus::Skip:
    case TJobStatus::Testing: break;
  }
  return {};
}

TJobFields NewJob(std::string link, std::string name, TJobStatus status) {
  TJobFields job;
  job.Link = std::move(link);
  job.Name = std::move(name);
  job.Status = status;
  return job;
}

// The dialog's format and folder apply only when ticked and not blank; a folder
// keeps its spelling, since its blanks may be part of the name.
void ApplyDialogTargets(const TAddDialogChoice& dialog, TJobFields& job) {
  // A ticked but blank format trims to empty, which already means the panel's format, so the
  // format needs no blank check of its own.
  if (dialog.UseFormat) job.Format = std::string(TrimView(dialog.Format));
  if (dialog.UseFolder && !TrimView(dialog.Folder).empty()) job.Folder = dialog.Folder;
}

}  // namespace

std::string GetStatusDisplayText(TJobStatus status, std::string_view testingText, const TLangLookup& lookup) {
  // These two are handled before the key lookup because StatusKey gives them no key.
  if (status == TJobStatus::Testing) return std::string(testingText);
  if (status == TJobStatus::Skip) return "skip";
  // With no catalogue, Queued gives "cSQueued", and substr(2) drops the prefix to show "Queued".
  const std::string_view key = StatusKey(status);
  if (key.empty()) return {};
  // Without a catalogue the stored English word is the best there is.
  return lookup ? lookup(key) : std::string(key.substr(2));
}

// With an empty lookup nothing counts as untitled; otherwise the name must equal the current
// cSUnknown text exactly, untrimmed.
bool IsUntitled(std::string_view name, const TLangLookup& lookup) { return lookup && name == lookup(kUnknownKey); }

TJobStatus NewJobStatus(bool anyJobRunning) { return anyJobRunning ? TJobStatus::Queued : TJobStatus::None; }

std::string AddDialogJobName(bool setManually, std::string_view dialogTitle, std::string_view unknownText) {
  const std::string_view title = TrimView(dialogTitle);
  // Ticked with "  My clip " gives "My clip"; ticked with "   ", or not ticked, gives unknownText.
  return std::string(setManually && !title.empty() ? title : unknownText);
}

std::string ExpandedVideoJobName(bool setManually, std::string_view dialogTitle, std::string_view videoTitle,
                                 std::string_view unknownText) {
  const std::string_view title = TrimView(dialogTitle);
  const std::string_view video = TrimView(videoTitle);
  // Title "Trip" and video " Day 1 " give "Trip\Day 1"; when the dialog does not name the job,
  // only an empty trimmed video title falls back to unknownText.
  if (setManually && !title.empty()) return std::string(title) + "\\" + std::string(video);
  return std::string(video.empty() ? unknownText : video);
}

TJobFields NewAddDialogJob(std::string_view link, const TAddDialogChoice& dialog, std::string_view unknownText,
                           bool anyJobRunning) {
  // The link is trimmed before NormalizeURL on both dialog roads.
  TJobFields job = NewJob(NormalizeURL(TrimView(link)), AddDialogJobName(dialog.SetManually, dialog.Title, unknownText),
                          NewJobStatus(anyJobRunning));
  ApplyDialogTargets(dialog, job);
  return job;
}

TJobFields NewExpandedAddDialogJob(std::string_view videoLink, std::string_view videoTitle,
                                   const TAddDialogChoice& dialog, std::string_view unknownText, bool anyJobRunning) {
  TJobFields job = NewJob(NormalizeURL(TrimView(videoLink)),
                          ExpandedVideoJobName(dialog.SetManually, dialog.Title, videoTitle, unknownText),
                          NewJobStatus(anyJobRunning));
  ApplyDialogTargets(dialog, job);
  return job;
}

TJobFields NewReceivedLinkJob(std::string_view link, std::string_view unknownText, bool anyJobRunning) {
  // This road normalises the link as it came, with no trimming.
  return NewJob(NormalizeURL(link), std::string(unknownText), NewJobStatus(anyJobRunning));
}

TJobFields NewExpandedReceivedLinkJob(std::string_view videoLink, std::string_view videoTitle,
                                      std::string_view unknownText, bool anyJobRunning) {
  return NewJob(NormalizeURL(TrimView(videoLink)), ExpandedVideoJobName(false, {}, videoTitle, unknownText),
                NewJobStatus(anyJobRunning));
}

TJobFields NewDroppedFileJob(std::string_view path, bool anyJobRunning) {
  return NewJob(FilePathToURL(path), FileNameWithoutExt(path), NewJobStatus(anyJobRunning));
}

TJobFields NewTextBatchJob(std::string_view line, std::string_view unknownText) {
  // This road skips normalisation, and its status is None whether or not a job runs.
  return NewJob(std::string(TrimView(line)), std::string(unknownText), TJobStatus::None);
}

}  // namespace pelk
