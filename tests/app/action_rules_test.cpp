// When each command of the main window may run, and which cells may be edited.
#include "app/action_rules.h"

#include <filesystem>
#include <map>
#include <string>

#include <gtest/gtest.h>

namespace pelk::app {
namespace {

using A = TActionId;
using S = TJobStatus;

// Builds the facts for one row at position index. The second field is index + 1, and status,
// active and paused default to an idle, untouched row.
TRowFacts Row(std::size_t index, S status = S::None, bool active = false, bool paused = false) {
  return {index, index + 1, status, active, paused};
}

// The list fixtures the table runs each action against.
const std::map<std::string, TListFacts>& Fixtures() {
  // Built once, on first use, by an immediately called lambda and handed out by reference.
  static const std::map<std::string, TListFacts> fixtures = [] {
    std::map<std::string, TListFacts> f;
    // Value-initialised facts: no rows, nothing selected or focused, nothing running.
    f["empty"] = {};
    // Three idle rows, the middle one selected and focused, an OK one.
    f["idle middle"] = {3, false, false, {Row(1, S::OK)}, Row(1, S::OK), false};
    // The first row and the third selected: Move up stays off.
    f["idle first+third"] = {3, false, false, {Row(0), Row(2)}, Row(0), false};
    // The last row is selected and in error, so Move down stays off here.
    f["idle last"] = {3, false, false, {Row(2, S::Error)}, Row(2, S::Error), false};
    // A batch runs: row 0 downloads, row 1 waits; only the waiting row selected.
    f["running, idle row"] = {3, true, false, {Row(1, S::Queued)}, Row(1, S::Queued), false};
    f["running, active row"] = {3, true, false, {Row(0, S::Downloading, true), Row(1, S::Queued)},
                                Row(0, S::Downloading, true), false};
    // Every job is paused: Resume is allowed here and Pause is not.
    f["all paused"] = {3, true, true, {Row(0, S::Paused, true, true)}, Row(0, S::Paused, true, true), false};
    // The same middle row as the idle case, but with a cell editor open; Remove is off here.
    f["editing"] = {3, false, false, {Row(1)}, Row(1), true};
    return f;
  }();
  return fixtures;
}

// Each action lists the fixtures where it must be enabled, and every other fixture must disable
// it, so 23 actions over 8 fixtures make 184 checks.
TEST(ActionRules, EachActionIsEnabledExactlyWhenItsRuleHolds) {
  struct Case {
    TActionId action;
    std::vector<std::string> enabledIn;  // every other fixture: disabled
  };
  // All eight fixture names, used by actions that are enabled everywhere.
  const std::vector<std::string> all = {"empty",         "idle middle",         "idle first+third", "idle last",
                                        "running, idle row", "running, active row", "all paused",   "editing"};
  // Every fixture except "empty", used by actions that need at least one row.
  const std::vector<std::string> withRows = {"idle middle",       "idle first+third",    "idle last", "running, idle row",
                                             "running, active row", "all paused",          "editing"};
  // Rows present and no batch running.
  const std::vector<std::string> idleWithRows = {"idle middle", "idle first+third", "idle last", "editing"};
  const Case cases[] = {
      {A::actAddLink, all},
      // Delete belongs to an open editor; an active selected row keeps it off while jobs run.
      {A::actRemove, {"idle middle", "idle first+third", "idle last", "running, idle row"}},
      {A::actDownloadAll, {"idle middle", "idle first+third", "idle last", "all paused", "editing"}},
      {A::actAbort, {"running, active row", "all paused"}},
      {A::actAbortAll, {"running, idle row", "running, active row", "all paused"}},
      {A::actAbortAllQuiet, {"running, idle row", "running, active row", "all paused"}},
      {A::actPauseOrResumeAll, {"running, idle row", "running, active row", "all paused"}},
      {A::actPause, {"running, active row"}},
      {A::actResume, {"all paused"}},
      {A::actPauseAll, all},
      {A::actReset, {"idle middle", "idle first+third", "idle last", "running, idle row", "running, active row", "editing"}},
      {A::actOpenDowloadedFile, {"idle middle"}},
      {A::actSaveBatch, {"empty", "idle middle", "idle first+third", "idle last", "editing"}},
      {A::actLoadBatch, {"empty", "idle middle", "idle first+third", "idle last", "editing"}},
      // The first row selected blocks Move up even with a lower row selected too.
      {A::actMoveUp, {"idle middle", "idle last", "running, idle row", "editing"}},
      // The third (last) row selected blocks Move down.
      {A::actMoveDown, {"idle middle", "running, idle row", "running, active row", "all paused", "editing"}},
      {A::actClear, idleWithRows},
      {A::actSelectAll, withRows},
      {A::actUnselectAll, withRows},
      {A::actCopyURL, withRows},
      {A::actOpenURLinBrowser, withRows},
      {A::actExit, all},
      {A::actColumnsCustomize, all},
  };
  for (const auto& c : cases) {
    for (const auto& [name, facts] : Fixtures()) {
      const bool want = std::find(c.enabledIn.begin(), c.enabledIn.end(), name) != c.enabledIn.end();
      // A failure names both the action and the fixture, for example actMoveUp in "idle
      // first+third".
      EXPECT_EQ(want, ActionEnabled(c.action, facts)) << ActionName(c.action) << " in \"" << name << "\"";
    }
  }
}

// Spot-checks the first name, a middle one and the last, keeping the spelling actOpenDowloadedFile
// that the enum uses.
TEST(ActionRules, EveryActionHasItsName) {
  EXPECT_EQ("actAddLink", ActionName(A::actAddLink));
  EXPECT_EQ("actOpenDowloadedFile", ActionName(A::actOpenDowloadedFile));
  EXPECT_EQ("actColumnsCustomize", ActionName(A::actColumnsCustomize));
}

// Only a focused row that is neither OK nor the active running row opens in the dialog; a queued
// row still opens while a batch runs.
TEST(ActionRules, TheEditDialogOpensOnlyForRowsNotOKAndNotRunning) {
  struct Case {
    const char* name;
    TListFacts facts;
    bool want;
  };
  const Case cases[] = {
      {"nothing focused", {3, false, false, {}, std::nullopt, false}, false},
      {"OK row", {3, false, false, {}, Row(0, S::OK), false}, false},
      {"error row, idle", {3, false, false, {}, Row(0, S::Error), false}, true},
      {"inactive row while a batch runs", {3, true, false, {}, Row(1, S::Queued), false}, true},
      {"the running row", {3, true, false, {}, Row(0, S::Downloading, true), false}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(c.want, MayEditRowInDialog(c.facts)) << c.name;
}

TEST(ActionRules, CellEditingFollowsTheRowsState) {
  // A non-null pointer made from the number 8, used only to mark a row as having a converter; this
  // test never reads through it.
  TReelcastConverter* const converting = reinterpret_cast<TReelcastConverter*>(std::uintptr_t{8});
  struct Case {
    const char* name;
    TJobStatus status;
    bool converter;
    const char* temp;
    bool tempExists;
    TEditColumn column;
    bool want;
  };
  const Case cases[] = {
      {"name of a new row", S::None, false, "", false, TEditColumn::Name, true},
      {"folder of an error row", S::Error, false, "", false, TEditColumn::Folder, true},
      {"the link is never edited in place", S::None, false, "", false, TEditColumn::Link, false},
      {"other cells", S::None, false, "", false, TEditColumn::Other, false},
      {"nothing while converting", S::Converting, true, "/t/A.tmp", true, TEditColumn::Name, false},
      {"OK: the name is fixed", S::OK, false, "/t/A.tmp", true, TEditColumn::Name, false},
      {"OK: the folder is fixed", S::OK, false, "/t/A.tmp", true, TEditColumn::Folder, false},
      {"OK: the format while its file is there", S::OK, false, "/t/A.tmp", true, TEditColumn::Format, true},
      {"OK: not once the file is gone", S::OK, false, "/t/A.tmp", false, TEditColumn::Format, false},
      {"OK: not without a file", S::OK, false, "", true, TEditColumn::Format, false},
  };
  for (const auto& c : cases) {
    // Each case sets only the status, the temporary path and the converter on an otherwise default
    // row.
    TTreeViewRecord row;
    row.Status = c.status;
    row.TempFilePath = c.temp;
    row.Converter = c.converter ? converting : nullptr;
    int asked = 0;
    // The callback counts how often CellEditable asks whether the temporary file exists, and
    // answers with the case's tempExists.
    EXPECT_EQ(c.want, CellEditable(row, c.column, [&] {
                ++asked;
                return c.tempExists;
              }))
        << c.name;
    // The disk is asked only for the format of an OK row.
    if (!(c.status == S::OK && c.column == TEditColumn::Format)) {
      EXPECT_EQ(0, asked) << c.name;
    }
  }
}

}  // namespace
}  // namespace pelk::app
