#pragma once
// The main window's commands and when each may run, and which list cells may
// be edited. The rules read a snapshot of the list's facts taken at the moment
// of the call, so a command started by a key, the tray, a message from another
// copy or program code is judged alike, and a row freed during a dialog is
// simply absent from the next snapshot.
//
// Threads: main thread; plain functions.
#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "jobs/job_record.h"

namespace pelk {
class TScheduler;
}

namespace pelk::app {

enum class TActionId {
  actAddLink,
  actRemove,
  actDownloadAll,
  actAbort,
  actAbortAll,
  actAbortAllQuiet,
  actPause,
  actResume,
  actPauseAll,
  actResumeAll,
  actPauseOrResumeAll,
  actReset,
  actOpenDowloadedFile,
  actSaveBatch,
  actLoadBatch,
  actOptions,
  actMoveUp,
  actMoveDown,
  actHelp,
  actAbout,
  actClear,
  actShowError,
  actSelectAll,
  actUnselectAll,
  actOpenDestFolder,
  actCopyURL,
  actOpenURLinBrowser,
  actShowMainForm,
  actExit,
  actColumnsCustomize,
  actCount
};

// "actAddLink": the debug line and the QAction's object name.
std::string_view ActionName(TActionId id);

struct TRowFacts {
  std::size_t Index = 0;
  TJobId Id = 0;
  TJobStatus Status = TJobStatus::None;
  bool Active = false;  // a job thread works on it
  bool Paused = false;
};

struct TListFacts {
  std::size_t RowCount = 0;
  bool Running = false;    // some job thread runs
  bool AllPaused = false;  // "Pause all" holds
  std::vector<TRowFacts> Selected;  // in list order
  std::optional<TRowFacts> Focused;
  bool Editing = false;  // a cell editor is open: Delete belongs to it
};

// The facts of the scheduler's list for a selection named by job ids; ids no
// longer in the list are left out.
TListFacts FactsOf(const TScheduler& scheduler, std::span<const TJobId> selected, TJobId focused, bool editing);

bool ActionEnabled(TActionId id, const TListFacts& facts);

// The editable cells of the list, by column.
enum class TEditColumn { Link, Name, Format, Folder, Other };
// Only name, format and folder, and only while the row has no conversion
// thread; an "OK" row allows only its format, and only while its temporary
// file exists (`tempFileExists` is asked only then: it touches the disk).
bool CellEditable(const TTreeViewRecord& row, TEditColumn column, const std::function<bool()>& tempFileExists);

// A double click opens the edit dialog for rows that are not "OK", while
// nothing runs or the focused row is inactive.
bool MayEditRowInDialog(const TListFacts& facts);

}  // namespace pelk::app
