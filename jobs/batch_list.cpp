/*
 * Loads and saves a scheduler's rows through the batch-file readers and writers. A load reads the
 * whole file into a local array; for XML it maps statuses written in the current language; it
 * confines paths and appends to the scheduler only after the read succeeds, so a failed read
 * leaves the list as it was. A save collects the scheduler's rows by address and hands them to the
 * XML or text writer chosen by extension. XML read failures are logged in detail and shown to the
 * user as the catalogue's generic message.
 */
#include "jobs/batch_list.h"

#include <cerrno>
#include <filesystem>
#include <vector>

#include "core/debug_log.h"
#include "core/language.h"
#include "jobs/batch_file.h"

namespace pelk {
namespace {

// Borrows each row by address, in list order, to form the writers' span; nothing is copied.
std::vector<const TJobFields*> Fields(const TScheduler& scheduler) {
  std::vector<const TJobFields*> out;
  out.reserve(scheduler.RowCount());
  for (std::size_t i = 0; i < scheduler.RowCount(); ++i) out.push_back(&scheduler.Row(i));
  return out;
}

TLangLookup LookupOf(const TBatchListContext& context) {
  return context.Lang ? context.Lang : TLangLookup(GetLangString);
}

void Append(TScheduler& scheduler, TTreeViewArray jobs, const TBatchListContext& context) {
  // Paths are confined before the rows reach the scheduler, so no row there keeps an unchecked
  // temporary file.
  ConfineBatchPaths(jobs, context.TempFolder);
  scheduler.AppendJobs(std::move(jobs));
}

// The detailed message goes only to the debug log; the user sees the catalogue text, with the
// original error code and the Input kind.
TError WrongXML(const TError& why, const TBatchListContext& context) {
  DebugLog("LoadXMLBatch: " + why.Message);
  return {why.Code, TErrorKind::Input, LookupOf(context)("cSErrorWrongXMLBatch")};
}

TError Write(const TScheduler& scheduler, const std::string& fileName, TBatchFormat format) {
  TError why;
  const auto rows = Fields(scheduler);
  const bool ok = format == TBatchFormat::XML ? WriteXMLBatch(fileName, rows, &why) : WriteTextBatch(fileName, rows, &why);
  if (ok) return {};
  // A writer may fail without setting a kind; File is given so the caller still sees a failure
  // kind.
  if (why.Kind == TErrorKind::None) why.Kind = TErrorKind::File;
  return why;
}

}  // namespace

TError LoadBatch(TScheduler& scheduler, const std::string& fileName, const TBatchListContext& context) {
  TTreeViewArray jobs;
  TError why;
  switch (BatchFormatOf(fileName)) {
    case TBatchFormat::XML:
      if (!ReadBatchRecords(fileName, jobs, &why)) return WrongXML(why, context);
      MapLoadedStatuses(jobs, LookupOf(context));
      break;
    case TBatchFormat::Text:
      // Untitled lines get the catalogue's text for kUnknownKey as their title.
      if (!ReadTextBatch(fileName, LookupOf(context)(kUnknownKey), jobs, &why)) {
        if (why.Kind == TErrorKind::None) why.Kind = TErrorKind::File;
        return why;
      }
      break;
    case TBatchFormat::None: return {EINVAL, TErrorKind::Input, "not a batch file: " + fileName};
  }
  Append(scheduler, std::move(jobs), context);
  return {};
}

TError SaveBatch(const TScheduler& scheduler, const std::string& fileName) {
  if (scheduler.RowCount() == 0) return {0, TErrorKind::Input, "the list is empty"};
  const TBatchFormat format = BatchFormatOf(fileName);
  if (format == TBatchFormat::None) return {EINVAL, TErrorKind::Input, "not a batch file: " + fileName};
  return Write(scheduler, fileName, format);
}

TError LoadDefaultBatch(TScheduler& scheduler, const std::string& fileName, const TBatchListContext& context) {
  std::error_code ec;
  // exists() with an error code returns false when the check itself fails, so an unreadable folder
  // is also treated as no file.
  if (!std::filesystem::exists(fileName, ec)) return {};
  TTreeViewArray jobs;
  TError why;
  if (ReadBatchRecords(fileName, jobs, &why)) {
    MapLoadedStatuses(jobs, LookupOf(context));
    Append(scheduler, std::move(jobs), context);
    return {};
  }
  // Saving at close would replace the damaged file with the (empty) list:
  // keep it under another name for the user to rescue.
  const std::string aside = MoveDamagedBatchAside(fileName);
  // This note reaches only the debug log, because WrongXML gives the user the catalogue text.
  if (!aside.empty()) why.Message += "; kept as " + aside;
  return WrongXML(why, context);
}

TError SaveDefaultBatch(const TScheduler& scheduler, const std::string& fileName) {
  // Always XML, whatever the extension. There is no empty-list check as in SaveBatch, so an
  // emptied list is written too.
  return Write(scheduler, fileName, TBatchFormat::XML);
}

}  // namespace pelk
