#pragma once
// pelk-cli's output for scripts: "--json" writes one JSON object per line for
// each job event, "--print-path" only the path of each delivered file. The
// human view goes elsewhere (standard error, or nowhere with "-q"), so
// standard output carries nothing a script has to skip.
//
// Events ("event" names each; "id" is the row's id for the run, "link" the
// link with any password masked):
//   added     link, title, status (a row that ended OK earlier comes as "OK")
//   resolved  link, title, address (the resolved media address when known)
//   status    link, status (Downloading, Converting, Paused, ...)
//   progress  percent, size, kb_per_second, seconds_left; at most once a
//             second per job
//   retrying  link, text ("Retrying in 4 s (2 of 5)")
//   ended     link, status ("OK" or "Error"), file, error
//
// Threads: the scheduler's main thread, as every observer notice.
#include <chrono>
#include <map>
#include <ostream>

#include "jobs/scheduler.h"

namespace pelk::cli {

enum class TScriptOutput { None, Json, Paths };

class TScriptEvents final : public TJobListObserver {
 public:
  TScriptEvents(std::ostream& out, TScriptOutput kind) : out_(out), kind_(kind) {}
  TScriptEvents(const TScriptEvents&) = delete;
  TScriptEvents& operator=(const TScriptEvents&) = delete;
  ~TScriptEvents() override;

  void Follow(TScheduler& scheduler);

  void AboutToInsert(std::size_t first, std::size_t last) override;
  void Inserted() override;
  void Changed(std::size_t index, TRowFields fields) override;
  // A transfer waits to try again (the view hears it; it hands it on).
  void Retrying(const TTreeViewRecord& row, const std::string& text);

 private:
  std::ostream& out_;
  TScriptOutput kind_;
  TScheduler* scheduler_ = nullptr;
  std::size_t insertFirst_ = 0, insertLast_ = 0;
  bool inserting_ = false;
  std::map<TJobId, std::chrono::steady_clock::time_point> lastProgress_;
  std::map<TJobId, TJobStatus> lastStatus_;
};

}  // namespace pelk::cli
