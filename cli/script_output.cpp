/*
 * Turns the scheduler's row notices into script output: one JSON object per event, or only each
 * delivered file's path. Follow registers this object as an observer, and the destructor
 * unregisters it, so the scheduler must outlive it or it must never follow one. An insert arrives
 * in two steps: AboutToInsert records the row range and Inserted reports those rows as "added".
 * Changed picks among resolved, ended, status and progress events from the changed fields. Per-row
 * maps drop repeated statuses and limit progress to one a second. Every JSON line passes through
 * JsonText and is flushed at once.
 */
#include "cli/script_output.h"

#include <nlohmann/json.hpp>

#include "cli/terminal_text.h"
#include "core/language.h"
#include "download/http_downloader.h"
#include "jobs/batch_file.h"

namespace pelk::cli {
namespace {

using Json = nlohmann::json;

// The fields every event shares; any user name and password in the link are masked.
Json Base(std::string_view event, const TTreeViewRecord& row) {
  return Json{{"event", event}, {"id", row.Id}, {"link", MaskURLUserInfo(row.Link)}};
}

// One event a line. The writer escapes C0 controls; the C1 controls and the
// bidirectional overrides it would pass raw are escaped too, since a script's
// output often ends up on a terminal.
std::string Dump(const Json& j) { return JsonText(j.dump(-1, ' ', false, Json::error_handler_t::replace)); }

// A placeholder name for an untitled row is reported as an empty title.
std::string Title(const TTreeViewRecord& row) {
  return IsUntitled(row.Name, GetLangString) ? std::string() : row.Name;
}

}  // namespace

TScriptEvents::~TScriptEvents() {
  // Unregisters only when Follow was called, so an object that never followed a scheduler touches
  // none.
  if (scheduler_) scheduler_->RemoveObserver(*this);
}

void TScriptEvents::Follow(TScheduler& scheduler) {
  scheduler_ = &scheduler;
  scheduler.AddObserver(*this);
}

void TScriptEvents::AboutToInsert(std::size_t first, std::size_t last) {
  insertFirst_ = first;
  insertLast_ = last;
  inserting_ = true;
}

void TScriptEvents::Inserted() {
  // An Inserted notice without a pending range is ignored; path mode prints nothing for new rows.
  if (!inserting_ || !scheduler_ || kind_ != TScriptOutput::Json) return;
  inserting_ = false;
  // The range is inclusive and clipped to the current row count.
  for (std::size_t i = insertFirst_; i <= insertLast_ && i < scheduler_->RowCount(); ++i) {
    const auto& row = scheduler_->Row(i);
    Json j = Base("added", row);
    j["title"] = Title(row);
    j["status"] = std::string(StoredStatusWord(row));
    out_ << Dump(j) << '\n';
  }
  out_.flush();
}

void TScriptEvents::Changed(std::size_t index, TRowFields fields) {
  if (!scheduler_) return;
  const TTreeViewRecord& row = scheduler_->Row(index);
  // A row has ended when this notice changed its status and the status is OK or Error.
  const bool ended = (fields & rfStatus) && (row.Status == TJobStatus::OK || row.Status == TJobStatus::Error);
  if (kind_ == TScriptOutput::Paths) {
    // Path mode prints one line per successful delivery that has a file path, and nothing else.
    if (ended && row.Status == TJobStatus::OK && !row.FilePath.empty()) out_ << row.FilePath << '\n' << std::flush;
    return;
  }
  if (kind_ != TScriptOutput::Json) return;
  const auto emit = [this](const Json& j) {
    out_ << Dump(j) << '\n' << std::flush;
  };
  // A new name or video address on an active row is reported; until an address is known, the
  // masked link stands in.
  if ((fields & (rfName | rfVideoURL)) && row.IsActive()) {
    Json j = Base("resolved", row);
    j["title"] = Title(row);
    j["address"] = row.VideoURL.empty() ? MaskURLUserInfo(row.Link) : MaskURLUserInfo(row.VideoURL);
    emit(j);
  }
  if (ended) {
    Json j = Base("ended", row);
    j["status"] = std::string(StoredStatusWord(row));
    j["file"] = row.FilePath;
    j["error"] = row.Status == TJobStatus::Error
                     ? (row.Error.empty() ? GetLangString("cSErrorDownloadFailed") : row.Error)
                     : std::string();
    emit(j);
    // The row's status and progress memory is dropped, so a row that runs again starts afresh.
    lastProgress_.erase(row.Id);
    lastStatus_.erase(row.Id);
    return;
  }
  if (fields & rfStatus) {
    // A status is told once per change; the scheduler repeats a row's status
    // with other fields.
    const auto [it, added] = lastStatus_.try_emplace(row.Id, row.Status);
    if (added || it->second != row.Status) {
      it->second = row.Status;
      Json j = Base("status", row);
      j["status"] = std::string(StoredStatusWord(row));
      emit(j);
    }
  }
  if ((fields & (rfProgress | rfRate)) && row.IsActive()) {
    const auto now = std::chrono::steady_clock::now();
    const auto [it, first] = lastProgress_.try_emplace(row.Id, now);
    // The first progress notice of a row is sent at once; after notices at 0.0 s, 0.4 s and 1.1 s,
    // only those at 0.0 s and 1.1 s are written.
    if (!first && now - it->second < std::chrono::seconds(1)) return;
    it->second = now;
    Json j{{"event", "progress"}, {"id", row.Id}, {"percent", row.Progress}, {"size", row.FileSize}};
    // An unknown rate gives JSON null for both speed and time left, not zero.
    j["kb_per_second"] = row.Rate.Known ? Json(row.Rate.KBPerSecond) : Json(nullptr);
    j["seconds_left"] = row.Rate.Known ? Json(row.Rate.SecondsLeft) : Json(nullptr);
    emit(j);
  }
}

void TScriptEvents::Retrying(const TTreeViewRecord& row, const std::string& text) {
  if (kind_ != TScriptOutput::Json) return;
  Json j = Base("retrying", row);
  j["text"] = text;
  out_ << Dump(j) << '\n' << std::flush;
}

}  // namespace pelk::cli
