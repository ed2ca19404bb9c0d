#pragma once
// Batch files: the XML batch (a `Data` element with one `row` per job, the
// persisted fields as attributes) and the plain-text batch (one link per
// line). The program keeps its own list in "Default.xml" in the save folder.
//
// Batch files come from outside (other copies, the user's own files), so a
// reader never trusts them: a malformed, truncated, oversized or deeply nested
// file is refused as a whole, and paths inside are confined by
// ConfineBatchPaths before any row may use them.
//
// Threads: stateless functions; any thread. Failures come back as false with
// a message in `error`; nothing raises.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "jobs/job_record.h"

namespace pelk {

// Carries records between the list and the batch files: the persisted part
// only, so a thread reference or a pause flag can never reach a file.
using TTreeViewArray = std::vector<TJobFields>;

// Files beyond this size are refused unread: a batch of a million jobs stays
// far below it, and a hostile file cannot make us allocate without bound.
inline constexpr std::int64_t kMaxBatchFileBytes = 512ll << 20;

// Parses an XML batch (any encoding its byte-order mark announces; bytes that
// are not UTF-8 are read as Windows-1252). Records are appended to `records`
// only when the whole file reads; on failure `records` is unchanged.
bool ParseBatchRecords(std::string_view bytes, TTreeViewArray& records, TError* error = nullptr);
bool ReadBatchRecords(const std::string& fileName, TTreeViewArray& records, TError* error = nullptr);

// The status words of the batch file, in English whatever the language.
// StatusWord gives "" for None and for Testing (whose word is the row's
// StatusText); StoredStatusWord is what a row writes. StatusFromWord takes
// the exact words; any other word is a testing-mode answer ("200 OK") and
// loads as Testing with the word kept in StatusText, so it is written back
// as it was read.
std::string_view StatusWord(TJobStatus status);
std::string_view StoredStatusWord(const TJobFields& job);
TJobStatus StatusFromWord(std::string_view word);
void SetStatusFromWord(TJobFields& job, std::string_view word);

// Maps statuses written in the current language back to their state
// ("Beendet" -> Terminated under a German catalogue); other words stay.
void MapLoadedStatuses(TTreeViewArray& records, const TLangLookup& lookup);

// Outside input may name any file. A TempFilePath is kept only when it is a
// regular file (not a symbolic link) directly inside `tempFolder`; a FilePath
// is kept as text, and is opened only through DeliveredFileToOpen.
void ConfineBatchPaths(TTreeViewArray& records, const std::string& tempFolder);
// The path when it names an existing regular file (symbolic links followed),
// else empty: what "open the delivered file" may hand to the shell.
std::string DeliveredFileToOpen(const std::string& filePath);

// The XML batch text (UTF-8 with a byte-order mark). Either every row is
// written or nothing: false, `out` empty, when any row cannot be built.
bool BatchRecordsToXML(std::span<const TJobFields* const> records, std::string& out);
// Atomic: a temporary file in the same folder, fsynced, renamed over the
// target. A failed save leaves the old file as it was and says why.
bool WriteXMLBatch(const std::string& fileName, std::span<const TJobFields* const> records,
                   TError* error = nullptr);

// One untitled record per line that is not blank, the line trimmed and not
// normalised. Encoding by byte-order mark (UTF-8, UTF-16 LE/BE); without one,
// UTF-8 when the bytes are valid UTF-8, else Windows-1252.
bool ParseTextBatch(std::string_view bytes, std::string_view unknownText, TTreeViewArray& records);
bool ReadTextBatch(const std::string& fileName, std::string_view unknownText, TTreeViewArray& records,
                   TError* error = nullptr);
// UTF-8 with a byte-order mark and CR LF line ends; atomic as WriteXMLBatch.
bool WriteTextBatch(const std::string& fileName, std::span<const TJobFields* const> records,
                    TError* error = nullptr);

enum class TBatchFormat { None, XML, Text };
// By the extension, compared in lower case: ".xml", ".txt"; anything else None.
TBatchFormat BatchFormatOf(std::string_view fileName);

// Moves a damaged default batch aside ("Default.xml" -> "Default.damaged.xml",
// "Default.damaged - 1.xml", ...) so that saving at close cannot overwrite
// what the user may still want to rescue. Returns the new path, or empty.
std::string MoveDamagedBatchAside(const std::string& fileName);

}  // namespace pelk
