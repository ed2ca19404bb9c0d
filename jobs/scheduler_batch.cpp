// The list's side of batch files: loading appends rows, saving writes every
// row, and the errors reach the user through the view.
#include <filesystem>

#include "core/debug_log.h"
#include "core/language.h"
#include "jobs/scheduler.h"

namespace pelk {
namespace {

template <typename TRows>
std::vector<const TJobFields*> Fields(const TRows& rows) {
  std::vector<const TJobFields*> out;
  out.reserve(rows.size());
  for (const auto& row : rows) out.push_back(row.get());
  return out;
}

}  // namespace

bool TScheduler::AppendLoaded(TTreeViewArray jobs) {
  // The loaded paths go through ConfineBatchPaths with the current temporary folder before
  // AppendJobs, so the rows are created from the adjusted records.
  ConfineBatchPaths(jobs, CurrentSettings()->TempFolder);
  AppendJobs(std::move(jobs));
  // Always true once reading succeeded: the ids AppendJobs returns are dropped.
  return true;
}

bool TScheduler::LoadXMLBatch(const std::string& fileName) {
  TTreeViewArray jobs;
  TError why;
  if (!ReadBatchRecords(fileName, jobs, &why)) {
    DebugLog("LoadXMLBatch: " + why.Message);
    context_.View.ShowMessage(TMessageKind::Error, Text("cSDlgTypeError"), Text("cSErrorWrongXMLBatch"));
    return false;
  }
  // An empty catalogue in the context falls back to GetLangString, as for Text().
  MapLoadedStatuses(jobs, context_.Lang ? context_.Lang : TLangLookup(GetLangString));
  return AppendLoaded(std::move(jobs));
}

bool TScheduler::LoadTextBatch(const std::string& fileName) {
  TTreeViewArray jobs;
  TError why;
  if (!ReadTextBatch(fileName, Text(kUnknownKey), jobs, &why)) {
    // Unlike the XML loader, the reader's own message goes to the user and nothing is logged.
    context_.View.ShowMessage(TMessageKind::Error, Text("cSDlgTypeError"), why.Message);
    return false;
  }
  return AppendLoaded(std::move(jobs));
}

// An unrecognised name (TBatchFormat::None) returns false without any message to the user.
bool TScheduler::LoadBatch(const std::string& fileName) {
  switch (BatchFormatOf(fileName)) {
    case TBatchFormat::XML: return LoadXMLBatch(fileName);
    case TBatchFormat::Text: return LoadTextBatch(fileName);
    case TBatchFormat::None: return false;
  }
  return false;
}

bool TScheduler::SaveXMLBatch(const std::string& fileName) {
  TError why;
  if (WriteXMLBatch(fileName, Fields(rows_), &why)) return true;
  context_.View.ShowMessage(TMessageKind::Error, Text("cSDlgTypeError"), why.Message);
  return false;
}

bool TScheduler::SaveTextBatch(const std::string& fileName) {
  TError why;
  if (WriteTextBatch(fileName, Fields(rows_), &why)) return true;
  context_.View.ShowMessage(TMessageKind::Error, Text("cSDlgTypeError"), why.Message);
  return false;
}

bool TScheduler::SaveBatch(const std::string& fileName) {
  // An empty list writes no file and shows nothing; the caller only sees false.
  if (rows_.empty()) return false;
  switch (BatchFormatOf(fileName)) {
    case TBatchFormat::XML: return SaveXMLBatch(fileName);
    case TBatchFormat::Text: return SaveTextBatch(fileName);
    case TBatchFormat::None: return false;
  }
  return false;
}

bool TScheduler::LoadDefaultBatch(const std::string& fileName) {
  std::error_code ec;
  // A missing default batch counts as success. exists() with an error_code also returns false when
  // the check itself fails, so that case is treated as absent too.
  if (!std::filesystem::exists(fileName, ec)) return true;
  TTreeViewArray jobs;
  TError why;
  if (ReadBatchRecords(fileName, jobs, &why)) {
    MapLoadedStatuses(jobs, context_.Lang ? context_.Lang : TLangLookup(GetLangString));
    return AppendLoaded(std::move(jobs));
  }
  // Saving at close would replace the damaged file with the (empty) list:
  // keep it under another name for the user to rescue.
  const std::string aside = MoveDamagedBatchAside(fileName);
  // An empty name from MoveDamagedBatchAside means no copy was kept, and only the read error is
  // logged.
  DebugLog("LoadDefaultBatch: " + why.Message + (aside.empty() ? std::string() : "; kept as " + aside));
  context_.View.ShowMessage(TMessageKind::Error, Text("cSDlgTypeError"), Text("cSErrorWrongXMLBatch"));
  return false;
}

}  // namespace pelk
