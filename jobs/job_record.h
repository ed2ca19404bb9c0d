#pragma once
// The job record: one line of the batch list. The persisted part (the fields
// the batch file stores, under exactly these names) is kept apart from the
// runtime-only part, so a batch writer that takes a TJobFields cannot save a
// thread reference or a pause flag by mistake.
//
// Threads: records belong to the main thread. Workers never touch them; they
// report values through the dispatcher and the main window writes the fields.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace pelk {

class TReelcastDownloader;
class TReelcastConverter;

// A job's state. Batch files store it as an English word (StatusWord in
// jobs/batch_file.h) and the list shows it through GetStatusDisplayText; in
// memory it is only this.
enum class TJobStatus : std::uint8_t {
  None,  // not queued yet
  Queued,
  Downloading,
  Converting,
  OK,
  Error,
  Paused,
  Terminating,
  Terminated,
  Skip,     // testing mode: the definition skips the link
  Testing,  // testing mode's free answer ("200 OK", "404 Not Found"): the row's StatusText
};

// The language key that names a job without a title.
inline constexpr std::string_view kUnknownKey = "cSUnknown";

// Language key -> text of the current catalogue (empty when missing).
using TLangLookup = std::function<std::string(std::string_view key)>;

struct TJobFields {
  std::string Link;           // page, direct media address or "file:///" address
  std::string Name;           // title naming the output; the cSUnknown text when untitled
  std::int32_t Progress = 0;  // 0..100, of the current step
  TJobStatus Status = TJobStatus::None;
  std::string StatusText;    // only with TJobStatus::Testing: the word shown and stored
  std::string TempFilePath;  // downloaded file in the temp folder; kept for resuming
  std::string FilePath;      // the delivered file
  bool IsDownloaded = false;
  bool IsConverted = false;
  std::string Error;          // last error text, may span lines
  std::string Format;         // this job's own conversion format; empty = the panel's
  std::string Folder;         // this job's own output folder; empty = the global one
  std::int64_t FileSize = 0;  // bytes as the download engine reports them; 0 = unknown
  // The output name a delivery took before its file began to move there; kept
  // in the record (not in batch files) until the job ends, so a run killed
  // mid-delivery is finished under the same name, never beside its own leftovers.
  std::string ReservedFile;
};

// Names one row for as long as it lives; reports from job threads carry it
// instead of a pointer, so a report that arrives late finds the row or nothing.
using TJobId = std::uint64_t;

// The transfer rate of a running download, as numbers; the front end words it.
struct TJobRate {
  bool Known = false;            // false once the download ended (the cells go blank)
  double KBPerSecond = 0;        // kilobytes per second
  std::int32_t SecondsLeft = 0;  // estimated
  bool operator==(const TJobRate&) const = default;
};

struct TTreeViewRecord : TJobFields {
  // Never persisted; a loaded or new record starts with these cleared.
  TJobId Id = 0;  // given by the job list
  TJobRate Rate;
  std::string VideoURL;  // testing mode: the resolved address
  // Non-owning: the scheduler owns the threads and clears these when they end.
  TReelcastDownloader* Downloader = nullptr;
  TReelcastConverter* Converter = nullptr;
  bool Aborted = false;  // stopped by the user; not started again until queued anew
  bool Paused = false;   // its thread is paused

  bool IsActive() const { return Downloader != nullptr || Converter != nullptr; }
};

// What the list shows for a status: the known states through their cS* key,
// Skip as "skip", testing mode's free word (`testingText`) as it is, None empty.
std::string GetStatusDisplayText(TJobStatus status, std::string_view testingText, const TLangLookup& lookup);
inline std::string GetStatusDisplayText(const TJobFields& job, const TLangLookup& lookup) {
  return GetStatusDisplayText(job.Status, job.StatusText, lookup);
}

// Compared with the catalogue's text at the moment of the call: a title stored
// under another language no longer counts as untitled.
bool IsUntitled(std::string_view name, const TLangLookup& lookup);

// The status of a job entering the list: Queued while any job thread runs
// (it will be picked up by the running batch), else None.
TJobStatus NewJobStatus(bool anyJobRunning);

// The name a job starts with, by the road it enters the list. `unknownText`
// is the catalogue's current cSUnknown text. Links are normalised by the caller.
// Add dialog, one link: the dialog's title when "Set filename manually" is
// ticked and the title is not blank (trimmed), else untitled.
std::string AddDialogJobName(bool setManually, std::string_view dialogTitle, std::string_view unknownText);
// A user page expanded into many videos: "<dialog title>\<video title>" when
// the dialog names them, else the video's own title, else untitled (all trimmed).
std::string ExpandedVideoJobName(bool setManually, std::string_view dialogTitle, std::string_view videoTitle,
                                 std::string_view unknownText);

// The add dialog's choices that shape a new job, as the user left them.
struct TAddDialogChoice {
  bool SetManually = false;  // "Set filename manually"
  std::string Title;
  bool UseFormat = false;
  std::string Format;
  bool UseFolder = false;
  std::string Folder;
};

// A new job's record by the road it enters the list. `unknownText` is the
// catalogue's current cSUnknown text, `anyJobRunning` whether a job thread
// runs at this moment (see NewJobStatus). Links are normalised here
// (NormalizeURL; a dropped file's path through FilePathToURL), except on the
// text batch road, which keeps its lines as written.
//
// Add dialog, one link: the format and folder only when their box is ticked
// and the text is not blank; the format trimmed, the folder as typed.
TJobFields NewAddDialogJob(std::string_view link, const TAddDialogChoice& dialog, std::string_view unknownText,
                           bool anyJobRunning);
// Add dialog, one video of an expanded user page.
TJobFields NewExpandedAddDialogJob(std::string_view videoLink, std::string_view videoTitle,
                                   const TAddDialogChoice& dialog, std::string_view unknownText, bool anyJobRunning);
// A link sent by another copy of the program or the browser extension: the
// link is normalised as it came, untitled.
TJobFields NewReceivedLinkJob(std::string_view link, std::string_view unknownText, bool anyJobRunning);
// One video of a user page expanded after such a message.
TJobFields NewExpandedReceivedLinkJob(std::string_view videoLink, std::string_view videoTitle,
                                      std::string_view unknownText, bool anyJobRunning);
// A file dropped on the window (or found in a dropped folder): its "file:///"
// address, named after the file without its extension.
TJobFields NewDroppedFileJob(std::string_view path, bool anyJobRunning);
// One line of a text batch file: the trimmed line as it is, untitled, no status.
TJobFields NewTextBatchJob(std::string_view line, std::string_view unknownText);

}  // namespace pelk
