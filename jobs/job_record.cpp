#include "jobs/job_record.h"

#include "core/ascii.h"
#include "core/file_utils.h"
#include "core/url.h"

namespace pelk {
namespace {

struct TStatusKey {
  std::string_view Word;
  std::string_view Key;
};

constexpr TStatusKey kStatusKeys[] = {
    {kStatusTerminated, "cSTerminated"},   {kStatusTerminating, "cSTerminating"}, {kStatusOK, "cSOK"},
    {kStatusDownloading, "cSDownloading"}, {kStatusConverting, "cSConverting"},   {kStatusError, "cSError"},
    {kStatusPaused, "cSPaused"},           {kStatusQueued, "cSQueued"},
};

TJobFields NewJob(std::string link, std::string name, std::string status) {
  TJobFields job;
  job.Link = std::move(link);
  job.Name = std::move(name);
  job.Status = std::move(status);
  return job;
}

// The dialog's format and folder apply only when ticked and not blank; a folder
// keeps its spelling, since its blanks may be part of the name.
void ApplyDialogTargets(const TAddDialogChoice& dialog, TJobFields& job) {
  if (dialog.UseFormat) job.Format = std::string(TrimView(dialog.Format));
  if (dialog.UseFolder && !TrimView(dialog.Folder).empty()) job.Folder = dialog.Folder;
}

}  // namespace

std::string GetStatusDisplayText(std::string_view status, const TLangLookup& lookup) {
  for (const auto& entry : kStatusKeys)
    if (status == entry.Word) return lookup ? lookup(entry.Key) : std::string(status);
  return std::string(status);
}

bool IsUntitled(std::string_view name, const TLangLookup& lookup) { return lookup && name == lookup(kUnknownKey); }

std::string NewJobStatus(bool anyJobRunning) { return anyJobRunning ? std::string(kStatusQueued) : std::string(); }

std::string AddDialogJobName(bool setManually, std::string_view dialogTitle, std::string_view unknownText) {
  const std::string_view title = TrimView(dialogTitle);
  return std::string(setManually && !title.empty() ? title : unknownText);
}

std::string ExpandedVideoJobName(bool setManually, std::string_view dialogTitle, std::string_view videoTitle,
                                 std::string_view unknownText) {
  const std::string_view title = TrimView(dialogTitle);
  const std::string_view video = TrimView(videoTitle);
  if (setManually && !title.empty()) return std::string(title) + "\\" + std::string(video);
  return std::string(video.empty() ? unknownText : video);
}

TJobFields NewAddDialogJob(std::string_view link, const TAddDialogChoice& dialog, std::string_view unknownText,
                           bool anyJobRunning) {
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
  return NewJob(std::string(TrimView(line)), std::string(unknownText), {});
}

}  // namespace pelk
