/*
 * Turns a snapshot of the scheduler's list into plain facts and decides from them which commands
 * are enabled and which cells may be edited. FactsOf copies the row count, run state, the selected
 * rows sorted by list position and the focused row; ActionEnabled, CellEditable and
 * MayEditRowInDialog read only those facts or one row, so they hold no state and may be called in
 * any order.
 */
#include "app/action_rules.h"

#include <algorithm>
#include <array>

#include "jobs/scheduler.h"

namespace pelk::app {
namespace {

// Indexed by TActionId's value, so the entries must stay in the enum's order.
constexpr std::array<std::string_view, static_cast<std::size_t>(TActionId::actCount)> kNames = {
    "actAddLink",     "actRemove",        "actDownloadAll",       "actAbort",
    "actAbortAll",    "actAbortAllQuiet", "actPause",             "actResume",
    "actPauseAll",    "actResumeAll",     "actPauseOrResumeAll",  "actReset",
    "actOpenDowloadedFile", "actSaveBatch", "actLoadBatch",       "actOptions",
    "actMoveUp",      "actMoveDown",      "actHelp",              "actAbout",
    "actClear",       "actShowError",     "actSelectAll",         "actUnselectAll",
    "actOpenDestFolder", "actCopyURL",    "actOpenURLinBrowser",  "actShowMainForm",
    "actExit",        "actColumnsCustomize"};

TRowFacts RowFactsOf(const TTreeViewRecord& row, std::size_t index) {
  return {index, row.Id, row.Status, row.IsActive(), row.Paused};
}

template <typename P>
bool AnySelected(const TListFacts& f, P&& p) {
  return std::any_of(f.Selected.begin(), f.Selected.end(), p);
}

}  // namespace

std::string_view ActionName(TActionId id) { return kNames[static_cast<std::size_t>(id)]; }

TListFacts FactsOf(const TScheduler& scheduler, std::span<const TJobId> selected, TJobId focused, bool editing) {
  TListFacts facts;
  facts.RowCount = scheduler.RowCount();
  facts.Running = scheduler.IsRunning();
  facts.AllPaused = scheduler.AllPaused();
  facts.Editing = editing;
  for (const TJobId id : selected)
    if (const auto index = scheduler.IndexOf(id)) facts.Selected.push_back(RowFactsOf(scheduler.Row(*index), *index));
  std::sort(facts.Selected.begin(), facts.Selected.end(),
            [](const TRowFacts& a, const TRowFacts& b) { return a.Index < b.Index; });
  // A focused id of 0 counts as no focused row.
  if (const auto index = focused ? scheduler.IndexOf(focused) : std::nullopt)
    facts.Focused = RowFactsOf(scheduler.Row(*index), *index);
  return facts;
}

bool ActionEnabled(TActionId id, const TListFacts& f) {
  const bool anySelected = !f.Selected.empty();
  const bool anyActiveSelected = AnySelected(f, [](const TRowFacts& r) { return r.Active; });
  switch (id) {
    case TActionId::actRemove:
      // Remove needs a selection and no open cell editor, and while jobs run no selected row may
      // be active.
      return anySelected && !f.Editing && (!f.Running || !anyActiveSelected);
    // Download all needs rows and either nothing running or everything paused.
    case TActionId::actDownloadAll: return f.RowCount > 0 && (!f.Running || f.AllPaused);
    case TActionId::actAbort: return anyActiveSelected;
    case TActionId::actAbortAll:
    case TActionId::actAbortAllQuiet:
    case TActionId::actPauseOrResumeAll: return f.Running;
    case TActionId::actPause: return AnySelected(f, [](const TRowFacts& r) { return r.Active && !r.Paused; });
    case TActionId::actResume: return AnySelected(f, [](const TRowFacts& r) { return r.Active && r.Paused; });
    case TActionId::actReset: return AnySelected(f, [](const TRowFacts& r) { return !r.Active; });
    case TActionId::actOpenDowloadedFile: return f.Focused && f.Focused->Status == TJobStatus::OK;
    case TActionId::actSaveBatch:
    case TActionId::actLoadBatch: return !f.Running;
    case TActionId::actMoveUp: return anySelected && f.Selected.front().Index > 0;
    // With rows at indexes 2 and 4 of 5 selected, back() is 4 and 4 + 1 < 5 fails, so Move down is
    // off.
    case TActionId::actMoveDown: return anySelected && f.Selected.back().Index + 1 < f.RowCount;
    case TActionId::actClear: return f.RowCount > 0 && !f.Running;
    case TActionId::actSelectAll:
    case TActionId::actUnselectAll: return f.RowCount > 0;
    case TActionId::actCopyURL:
    case TActionId::actOpenURLinBrowser: return f.Focused.has_value();
    case TActionId::actAddLink:
    case TActionId::actPauseAll:
    case TActionId::actResumeAll:
    case TActionId::actOptions:
    case TActionId::actHelp:
    case TActionId::actAbout:
    case TActionId::actShowError:
    case TActionId::actOpenDestFolder:
    case TActionId::actShowMainForm:
    case TActionId::actExit:
    case TActionId::actColumnsCustomize: return true;
    case TActionId::actCount: return false;
  }
  return false;
}

bool CellEditable(const TTreeViewRecord& row, TEditColumn column, const std::function<bool()>& tempFileExists) {
  // Checks run cheapest first; the disk-touching callback is reached only for an OK row's format
  // cell with a temp path, and a null callback counts as no file.
  if (row.Converter != nullptr) return false;
  if (column != TEditColumn::Name && column != TEditColumn::Format && column != TEditColumn::Folder) return false;
  if (row.Status != TJobStatus::OK) return true;
  return column == TEditColumn::Format && !row.TempFilePath.empty() && tempFileExists && tempFileExists();
}

bool MayEditRowInDialog(const TListFacts& f) {
  // No focused row, or an OK one, rules the dialog out; otherwise it is allowed while nothing runs
  // or while the focused row has no job thread.
  if (!f.Focused || f.Focused->Status == TJobStatus::OK) return false;
  return !f.Running || !f.Focused->Active;
}

}  // namespace pelk::app
