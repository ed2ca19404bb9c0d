#pragma once
// The list's side of batch files: loading appends the file's rows to a
// scheduler, saving writes every row of its list. The scheduler holds the
// rows; the files are the exchange format (the job store keeps the live
// record). Failures come back as a TError whose message is for the user; the
// front end decides how to show it.
//
// Threads: the main thread, while CanLoadOrSaveBatch allows it.
#include <string>

#include "core/error.h"
#include "jobs/job_record.h"
#include "jobs/scheduler.h"

namespace pelk {

// Where loaded rows may keep their temporary files, and the catalogue that
// names untitled rows and maps statuses written in another language.
struct TBatchListContext {
  std::string TempFolder;
  TLangLookup Lang;  // GetLangString when empty
};

// By extension (".xml", ".txt"); anything else is an Input error. The rows
// are appended only when the whole file reads; the list stays otherwise.
TError LoadBatch(TScheduler& scheduler, const std::string& fileName, const TBatchListContext& context);
// By extension; an empty list saves nothing (an Input error). A failed save
// keeps the old file.
TError SaveBatch(const TScheduler& scheduler, const std::string& fileName);
// The program's own list ("Default.xml"): a missing file is no error; a
// damaged one is moved aside, so the save at close cannot destroy it, and
// reported.
TError LoadDefaultBatch(TScheduler& scheduler, const std::string& fileName, const TBatchListContext& context);
TError SaveDefaultBatch(const TScheduler& scheduler, const std::string& fileName);

}  // namespace pelk
