#pragma once
// The job store: the live record of a state folder's jobs, so a rerun (or a
// run after a kill) resumes every partial download and leaves what already
// ended "OK" alone. It is an SQLite database in WAL mode ("jobs.db"): every
// change is one small transaction that costs in proportion to the change, not
// to the list, and a process killed at any moment loses nothing it committed.
// The batch XML files stay the exchange format; a record kept as XML by
// earlier versions ("cli-batch.xml") and the older link record
// ("cli-downloads.xml") are read into the store once.
//
// One owner per state folder: the folder's lock file ("jobs.lock") is held
// for as long as a store is open. A window opens it exclusively; command-line
// runs share it with each other and split the work by claims: a claimed link
// is one that a live run works on, and no other run touches it. Claims are
// rows naming their owner (pid and heartbeat), not descriptors, so a batch of
// any size runs under the usual limit of open files; the claims of a killed
// run lapse at once (its pid is gone) or after a minute without heartbeat.
//
// Rows are keyed by their link: the record holds the latest row of each link.
//
// Threads: a store belongs to the thread that opened it (the front end's main
// thread). Calls do not raise; failures come back as a TError.
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/error.h"
#include "core/file_utils.h"
#include "jobs/batch_file.h"
#include "jobs/job_record.h"
#include "jobs/scheduler.h"
#include "jobs/scheduler_view.h"

namespace pelk {

struct TListedVideo;  // jobs/listing_expander.h

struct TJobStoreOptions {
  std::filesystem::path Folder;  // the state folder; made (mode 0700) when missing
  bool Exclusive = false;        // the window: no other program may open the folder meanwhile
  // Read once into the store, then deleted: an XML record of earlier
  // versions, and the link record before it. Empty: none.
  std::filesystem::path ImportBatch;
  std::filesystem::path ImportLinkRecord;
  // Where partial downloads live: a row's temporary path outside it is
  // dropped, and leftovers of killed runs inside it are cleaned.
  std::string TempFolder;
  // Where conversions write: what killed conversions left there under our
  // temporary-name form (and not held by a live run) is cleaned. Empty: none.
  std::string OutputFolder;
  TFolderRoots Roots;
  std::string UnknownTitle;  // names the rows taken over from the link record
};

// How a run's jobs meet what the record knows of their links.
struct TMergeOptions {
  bool Force = false;  // links that ended "OK" are downloaded again
  std::string Format;  // given to unfinished rows without a format of their own
  // Links that are not to take the record's row (a listing that failed now).
  const std::unordered_set<std::string>* Keep = nullptr;
};

class TJobStore {
 public:
  static constexpr std::string_view kDatabaseName = "jobs.db";
  static constexpr std::string_view kLockName = "jobs.lock";

  // Locks the folder, opens (or makes) the database, takes the old records
  // over and cleans what killed runs left. `warnings` gets what the user
  // should know that did not stop the open (a damaged old record kept aside).
  // Error kinds: Busy (the folder is another program's, with its pid), File.
  static std::unique_ptr<TJobStore> Open(const TJobStoreOptions& options, TError& error,
                                         std::vector<std::string>* warnings = nullptr);
  // Releases this store's claims.
  ~TJobStore();
  TJobStore(const TJobStore&) = delete;
  TJobStore& operator=(const TJobStore&) = delete;

  // Claims the links for this store's owner; returns the links a live other
  // owner holds (they are not claimed). Claims last until Release.
  std::vector<std::string> Claim(std::span<const std::string> links, TError* error = nullptr);
  // Every job whose link the record knows takes the record's row (its partial
  // file, its "OK"); an unfinished row starts its steps again.
  void Merge(TTreeViewArray& jobs, const TMergeOptions& options) const;
  // The stored row of a link.
  std::optional<TJobFields> Find(std::string_view link) const;
  // Every stored row in the order the links first came.
  TTreeViewArray Rows() const;

  // What a listing link expanded to when it was last read, so a rerun need
  // not walk its pages again; nullopt when it never was. Remembering a
  // listing replaces what was kept of it, at once (not at the next Commit).
  std::optional<std::vector<TListedVideo>> FindListing(std::string_view link) const;
  bool RememberListing(std::string_view link, std::span<const TListedVideo> videos, TError* error = nullptr);

  // A row changed; it is written at the next Commit (a later change of the
  // same link replaces it).
  void Stage(const TJobFields& row);
  // Writes the staged rows in one transaction and renews the heartbeat.
  bool Commit(TError* error = nullptr);
  // Commits when rows are staged or the heartbeat is due, at most every
  // `interval`; `force` commits at once (a job ended).
  bool AutoSave(bool force = false, std::chrono::milliseconds interval = std::chrono::seconds(2));
  // Commits what is staged and gives up every claim; the store stays usable
  // for reading.
  bool Release(TError* error = nullptr);

  const std::filesystem::path& DatabaseFile() const { return database_; }

 private:
  struct TImpl;
  explicit TJobStore(std::unique_ptr<TImpl> impl);
  std::unique_ptr<TImpl> impl_;
  std::filesystem::path database_;
};

// Keeps a store in step with a scheduler's list: rows that appear and every
// change of a row's stored fields are staged (rate and address cells are not
// stored); the front end commits them (TJobStore::AutoSave). Main thread.
class TJobStoreSync final : public TJobListObserver {
 public:
  TJobStoreSync(TJobStore& store, TScheduler& scheduler);
  ~TJobStoreSync() override;
  TJobStoreSync(const TJobStoreSync&) = delete;
  TJobStoreSync& operator=(const TJobStoreSync&) = delete;

  void AboutToInsert(std::size_t first, std::size_t last) override;
  void Inserted() override;
  void Changed(std::size_t index, TRowFields fields) override;

 private:
  TJobStore& store_;
  TScheduler& scheduler_;
  std::size_t insertFirst_ = 0, insertLast_ = 0;
};

}  // namespace pelk
