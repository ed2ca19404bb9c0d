/*
 * Keeps the job list in an SQLite database in a state folder that several runs of the program may
 * share. A file lock guards the folder, an owners table holds each run's process id and heartbeat,
 * and a claims table records which run works on which link. Open takes the lock, switches to WAL,
 * creates the schema, drops lapsed owners, registers this run, takes over older records and sweeps
 * leftover temporary files. Rows are staged in memory by link and written in one transaction by
 * Commit, AutoSave or Release; Release also drops this run's claims and owner row. TJobStoreSync
 * watches the scheduler, staging rows as they are inserted or change.
 */
#include "jobs/job_store.h"

#include <random>
#include <system_error>

#include <fmt/format.h>

#include "convert/conversion_temp.h"
#include "core/platform/file.h"
#include "core/platform/partial_file.h"
#include "download/partial_download.h"
#include "core/platform/process.h"
#include "jobs/internal/sqlite.h"
#include "jobs/link_record.h"
#include "jobs/listing_expander.h"

namespace pelk {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A claim whose owner has not renewed its heartbeat for this long has lapsed,
// even when a process of that id exists (it may be another process by now).
constexpr std::int64_t kHeartbeatLapseSeconds = 60;

// Every table is created only when missing, so a record of an earlier version
// gains the later ones (listings) on its next open.
constexpr const char* kSchema = R"(
CREATE TABLE IF NOT EXISTS jobs(
  id INTEGER PRIMARY KEY,
  link TEXT NOT NULL UNIQUE,
  name TEXT NOT NULL DEFAULT '',
  progress INTEGER NOT NULL DEFAULT 0,
  status TEXT NOT NULL DEFAULT '',
  temp_file TEXT NOT NULL DEFAULT '',
  file_path TEXT NOT NULL DEFAULT '',
  is_downloaded INTEGER NOT NULL DEFAULT 0,
  is_converted INTEGER NOT NULL DEFAULT 0,
  error TEXT NOT NULL DEFAULT '',
  format TEXT NOT NULL DEFAULT '',
  folder TEXT NOT NULL DEFAULT '',
  file_size INTEGER NOT NULL DEFAULT 0,
  reserved_file TEXT NOT NULL DEFAULT '');
CREATE TABLE IF NOT EXISTS owners(owner TEXT PRIMARY KEY, pid INTEGER NOT NULL, beat INTEGER NOT NULL) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS claims(link TEXT PRIMARY KEY, owner TEXT NOT NULL) WITHOUT ROWID;
CREATE INDEX IF NOT EXISTS claims_by_owner ON claims(owner);
CREATE TABLE IF NOT EXISTS listings(
  link TEXT NOT NULL,
  position INTEGER NOT NULL,
  video TEXT NOT NULL,
  title TEXT NOT NULL DEFAULT '',
  PRIMARY KEY(link, position)) WITHOUT ROWID;
)";

// This column order is the order RowFrom reads by index and BindRow numbers ?1..?13; Upsert and
// FindLink both use it, so a new column has to be added in all three places.
constexpr const char* kColumns =
    "link, name, progress, status, temp_file, file_path, is_downloaded, is_converted, error, format, folder, "
    "file_size, reserved_file";

// Wall-clock seconds, because heartbeats are compared between processes; the steady clock kept in
// LastCommit has no meaning outside this process.
std::int64_t UnixNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string NewOwnerId() {
  std::random_device device;
  // 96 random bits as 24 hex digits, so a claim names this store object rather than only a process
  // id that may be reused.
  return fmt::format("{:08x}{:08x}{:08x}", device(), device(), device());
}

// Each column is read at its index in kColumns; the status word is parsed by SetStatusFromWord.
TJobFields RowFrom(const sql::TStatement& s) {
  TJobFields row;
  row.Link = s.Text(0);
  row.Name = s.Text(1);
  row.Progress = static_cast<std::int32_t>(s.Int(2));
  SetStatusFromWord(row, s.Text(3));
  row.TempFilePath = s.Text(4);
  row.FilePath = s.Text(5);
  row.IsDownloaded = s.Int(6) != 0;
  row.IsConverted = s.Int(7) != 0;
  row.Error = s.Text(8);
  row.Format = s.Text(9);
  row.Folder = s.Text(10);
  row.FileSize = s.Int(11);
  row.ReservedFile = s.Text(12);
  return row;
}

// Parameters are 1-based and follow kColumns; the booleans are stored as 0 or 1.
void BindRow(sql::TStatement& s, const TJobFields& row) {
  s.Bind(1, row.Link)
      .Bind(2, row.Name)
      .Bind(3, std::int64_t{row.Progress})
      .Bind(4, StoredStatusWord(row))
      .Bind(5, row.TempFilePath)
      .Bind(6, row.FilePath)
      .Bind(7, std::int64_t{row.IsDownloaded})
      .Bind(8, std::int64_t{row.IsConverted})
      .Bind(9, row.Error)
      .Bind(10, row.Format)
      .Bind(11, row.Folder)
      .Bind(12, row.FileSize)
      .Bind(13, row.ReservedFile);
}

// A record written before deliveries reserved their names has no column for
// them; its rows load with none reserved.
bool AddReservedColumn(sqlite3* db) {
  // table_info gives one row per column of jobs, with the column's name in result column 1.
  bool present = false;
  {
    sql::TStatement columns(db, "PRAGMA table_info(jobs)");
    while (columns.Step() == SQLITE_ROW) present = present || columns.Text(1) == "reserved_file";
  }
  // The ALTER runs only when the column is absent, and its default '' fills the rows already
  // there.
  return present || sql::Exec(db, "ALTER TABLE jobs ADD COLUMN reserved_file TEXT NOT NULL DEFAULT ''");
}

// Saves of an XML record that a killed run never renamed.
void CleanUnrenamedSaves(const fs::path& record) {
  // Example: a record "jobs.xml" loses every regular file named "jobs.xml.tmp-…" in its folder;
  // errors are swallowed through ec.
  if (record.empty()) return;
  std::error_code ec;
  const std::string saves = record.filename().string() + ".tmp-";
  for (const auto& entry : fs::directory_iterator(record.parent_path(), ec))
    if (entry.path().filename().string().starts_with(saves) && entry.is_regular_file(ec)) fs::remove(entry.path(), ec);
}

}  // namespace

struct TJobStore::TImpl {
  TJobStoreOptions Options;
  platform::TFileLock Lock;
  sql::TDb Db;
  std::string Owner = NewOwnerId();
  sql::TStatement Upsert, FindLink, ClaimOf, ClaimInsert, OwnerOf, Beat;
  // Staged rows by link, in the order they were first staged.
  std::unordered_map<std::string, std::size_t> StagedAt;
  std::vector<TJobFields> Staged;
  // Steady time of the last successful Commit; AutoSave measures its interval from here.
  Clock::time_point LastCommit = Clock::now();
  // Set by Release: later commits write no heartbeat, and Claim refuses every link.
  bool Released = false;

  explicit TImpl(platform::TFileLock lock) : Lock(std::move(lock)) {}

  // Always returns false, so callers can end with `return s.Fail(...)`.
  bool Fail(TError* error, std::string_view what) {
    SetError(error, sqlite3_errcode(Db.get()), TErrorKind::File,
             fmt::format("the job record {}: {}: {}", (Options.Folder / TJobStore::kDatabaseName).string(), what,
                         sql::LastError(Db.get())));
    return false;
  }

  // A transaction that is rolled back unless committed.
  class TTransaction {
   public:
    explicit TTransaction(sqlite3* db, bool write) : db_(db) {
      // BEGIN IMMEDIATE takes the write lock at the start, so a write transaction waits under the
      // busy timeout instead of failing later on a read-to-write upgrade; a plain BEGIN is
      // deferred.
      ok_ = sql::Exec(db_, write ? "BEGIN IMMEDIATE" : "BEGIN");
    }
    ~TTransaction() {
      // Rolls back only a transaction that began and was never committed. Commit sets done_ even
      // when COMMIT fails, so the destructor does not roll back after it.
      if (ok_ && !done_) sql::Exec(db_, "ROLLBACK");
    }
    TTransaction(const TTransaction&) = delete;
    TTransaction& operator=(const TTransaction&) = delete;
    bool Ok() const { return ok_; }
    bool Commit() {
      done_ = true;
      return ok_ && sql::Exec(db_, "COMMIT");
    }

   private:
    sqlite3* db_;
    bool ok_ = false;
    bool done_ = false;
  };

  bool Prepare() {
    sqlite3* db = Db.get();
    // Because link is UNIQUE, an existing row is updated in place and keeps its id, so Rows' ORDER
    // BY id keeps first-insertion order.
    Upsert = sql::TStatement(db, fmt::format("INSERT INTO jobs({}) VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13) "
                                             "ON CONFLICT(link) DO UPDATE SET name=?2, progress=?3, status=?4, "
                                             "temp_file=?5, file_path=?6, is_downloaded=?7, is_converted=?8, "
                                             "error=?9, format=?10, folder=?11, file_size=?12, reserved_file=?13",
                                             kColumns));
    FindLink = sql::TStatement(db, fmt::format("SELECT {} FROM jobs WHERE link=?1", kColumns));
    ClaimOf = sql::TStatement(db, "SELECT owner FROM claims WHERE link=?1");
    // REPLACE lets this run take over a link whose claim belonged to itself or to an owner judged
    // not live.
    ClaimInsert = sql::TStatement(db, "INSERT OR REPLACE INTO claims(link, owner) VALUES(?1, ?2)");
    OwnerOf = sql::TStatement(db, "SELECT pid, beat FROM owners WHERE owner=?1");
    Beat = sql::TStatement(db, "INSERT OR REPLACE INTO owners(owner, pid, beat) VALUES(?1, ?2, ?3)");
    return Upsert.Valid() && FindLink.Valid() && ClaimOf.Valid() && ClaimInsert.Valid() && OwnerOf.Valid() &&
           Beat.Valid();
  }

  // Runs inside each write transaction (Open, Claim, Commit) so this run's claims do not lapse
  // while it keeps saving.
  bool Heartbeat() { return Beat.Bind(1, Owner).Bind(2, CurrentProcessId()).Bind(3, UnixNow()).Run(); }

  // Owners that died or stopped beating take their claims with them.
  bool DropLapsedOwners() {
    // Lapsed owners are collected first and deleted afterwards, so the SELECT has finished before
    // its rows are removed.
    std::vector<std::string> lapsed;
    {
      sql::TStatement all(Db.get(), "SELECT owner, pid, beat FROM owners");
      while (all.Step() == SQLITE_ROW)
        if (!OwnerLive(all.Int(1), all.Int(2))) lapsed.push_back(all.Text(0));
    }
    sql::TStatement dropClaims(Db.get(), "DELETE FROM claims WHERE owner=?1");
    sql::TStatement dropOwner(Db.get(), "DELETE FROM owners WHERE owner=?1");
    for (const auto& owner : lapsed)
      if (!dropClaims.Bind(1, owner).Run() || !dropOwner.Bind(1, owner).Run()) return false;
    // Claims whose owner row is gone (a run that released its owner row first).
    return sql::Exec(Db.get(), "DELETE FROM claims WHERE owner NOT IN (SELECT owner FROM owners)");
  }

  static bool OwnerLive(std::int64_t pid, std::int64_t beat) {
    // Both must hold. With a beat at 1000, the owner is live at 1059 and has lapsed at 1060.
    return platform::ProcessExists(pid) && UnixNow() - beat < kHeartbeatLapseSeconds;
  }

  // liveCache keeps each owner's liveness for one caller's pass, so many links of one owner cost
  // one lookup. A claim whose owner row is missing counts as not live.
  bool ClaimedByOther(const std::string& link, std::unordered_map<std::string, bool>& liveCache) {
    if (ClaimOf.Bind(1, link).Step() != SQLITE_ROW) {
      ClaimOf.Reset();
      return false;
    }
    const std::string owner = ClaimOf.Text(0);
    ClaimOf.Reset();
    // This run's own claim never blocks it.
    if (owner == Owner) return false;
    const auto known = liveCache.find(owner);
    if (known != liveCache.end()) return known->second;
    bool live = false;
    if (OwnerOf.Bind(1, owner).Step() == SQLITE_ROW) live = OwnerLive(OwnerOf.Int(0), OwnerOf.Int(1));
    OwnerOf.Reset();
    liveCache.emplace(owner, live);
    return live;
  }

  std::optional<TJobFields> Find(std::string_view link) {
    std::optional<TJobFields> row;
    // The statement is reset right after the row is read, so no read transaction stays open.
    if (FindLink.Bind(1, link).Step() == SQLITE_ROW) row = RowFrom(FindLink);
    FindLink.Reset();
    return row;
  }

  bool WriteRows(std::span<const TJobFields> rows) {
    for (const auto& row : rows) {
      BindRow(Upsert, row);
      // Stops at the first failure and leaves the rollback to the caller's transaction.
      if (!Upsert.Run()) return false;
    }
    return true;
  }

  // The partials of links that a live other run has claimed: that run may be
  // writing into them right now, even before it holds their lock.
  std::unordered_set<std::string> TempFilesOfOthers() {
    std::unordered_set<std::string> held;
    std::unordered_map<std::string, bool> live;
    // The join keeps only partials claimed by some other owner; ClaimedByOther then lets through
    // the claims whose owner has lapsed.
    sql::TStatement all(Db.get(),
                        "SELECT jobs.temp_file, claims.link FROM jobs JOIN claims ON claims.link = jobs.link "
                        "WHERE jobs.temp_file <> '' AND claims.owner <> ?1");
    all.Bind(1, Owner);
    while (all.Step() == SQLITE_ROW) {
      const std::string temp = all.Text(0);
      if (ClaimedByOther(all.Text(1), live)) held.insert(temp);
    }
    return held;
  }

  std::unordered_set<std::string> NamedTempFiles() {
    std::unordered_set<std::string> named;
    // Every partial the record names, whatever its owner, is kept from CleanPartialLeftovers.
    sql::TStatement all(Db.get(), "SELECT temp_file FROM jobs WHERE temp_file <> ''");
    while (all.Step() == SQLITE_ROW) named.insert(all.Text(0));
    return named;
  }

  // The XML record of earlier versions: its rows are newer than what the
  // store holds of the same links (the file exists only when such a version
  // ran after the store was last written).
  void ImportBatch(std::vector<std::string>* warnings) {
    const fs::path& file = Options.ImportBatch;
    std::error_code ec;
    // symlink_status tests the path itself, so a link that points nowhere still counts as present.
    if (file.empty() || !fs::exists(fs::symlink_status(file, ec))) return;
    TTreeViewArray rows;
    TError why;
    if (!ReadBatchRecords(file.string(), rows, &why)) {
      // A damaged record is moved aside rather than read again on every open, and the warning
      // names the copy.
      const std::string aside = MoveDamagedBatchAside(file.string());
      if (warnings)
        warnings->push_back(fmt::format("the record {} is damaged ({}){}", file.string(), why.Message,
                                        aside.empty() ? std::string() : "; kept as " + aside));
      return;
    }
    // Paths are confined to the temp folder before they reach the database.
    ConfineBatchPaths(rows, Options.TempFolder);
    TTransaction transaction(Db.get(), true);
    if (!transaction.Ok() || !WriteRows(rows) || !transaction.Commit()) {
      if (warnings) warnings->push_back(fmt::format("the record {} could not be taken over", file.string()));
      return;
    }
    // The old file and its lock file are removed only after the commit; on any failure they stay
    // for the next run.
    fs::remove(file, ec);
    fs::remove(file.string() + ".lock", ec);
  }

  // The link record before that: its partial files move into the temp folder
  // and become unstarted rows.
  void ImportLinkRecord(std::vector<std::string>* warnings) {
    const fs::path& file = Options.ImportLinkRecord;
    std::error_code ec;
    if (file.empty() || !fs::exists(fs::symlink_status(file, ec))) return;
    std::vector<std::string> known;
    {
      // Read after ImportBatch, so rows that import just wrote count as known too.
      sql::TStatement all(Db.get(), "SELECT link FROM jobs");
      while (all.Step() == SQLITE_ROW) known.push_back(all.Text(0));
    }
    TLinkRecordImport imported =
        pelk::ImportLinkRecord(file, Options.TempFolder, Options.Roots, Options.UnknownTitle, known);
    if (warnings) warnings->insert(warnings->end(), imported.Warnings.begin(), imported.Warnings.end());
    // Nothing was read, so nothing is written and the file stays where it is.
    if (!imported.Read) return;
    TTransaction transaction(Db.get(), true);
    if (!transaction.Ok() || !WriteRows(imported.Rows) || !transaction.Commit()) {
      if (warnings) warnings->push_back(fmt::format("the record {} could not be taken over", file.string()));
      return;  // the old record stays for the next run
    }
    DeleteLinkRecord(file);
  }
};

TJobStore::TJobStore(std::unique_ptr<TImpl> impl) : impl_(std::move(impl)) {
  database_ = impl_->Options.Folder / kDatabaseName;
}

TJobStore::~TJobStore() { Release(); }

std::unique_ptr<TJobStore> TJobStore::Open(const TJobStoreOptions& options, TError& error,
                                           std::vector<std::string>* warnings) {
  if (!platform::MakeFolders(options.Folder.string(), true, &error)) {
    error.Kind = TErrorKind::File;
    return nullptr;
  }
  const std::string lockPath = (options.Folder / kLockName).string();
  const std::string database = (options.Folder / kDatabaseName).string();
  // Waits up to 200 ms for the folder lock, in the mode the options ask for.
  auto lock = platform::TFileLock::Acquire(lockPath, std::chrono::milliseconds(200), &error,
                                           options.Exclusive ? platform::TFileLock::TMode::Exclusive
                                                             : platform::TFileLock::TMode::Shared);
  if (!lock) {
    // Every holder, exclusive or shared, is a live owner in the record.
    std::string holder;
    sqlite3* raw = nullptr;
    // A read-only look at the owners, only to name the holders: for example "… in use by another
    // program (pid 412, 977)".
    if (sqlite3_open_v2(database.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
      sqlite3_busy_timeout(raw, 2000);
      sql::TStatement all(raw, "SELECT pid, beat FROM owners");
      while (all.Step() == SQLITE_ROW)
        if (TImpl::OwnerLive(all.Int(0), all.Int(1)))
          holder += (holder.empty() ? "pid " : ", ") + std::to_string(all.Int(0));
    }
    // Closes the handle even after a failed open, since SQLite may allocate one then; closing a
    // null handle is harmless.
    sqlite3_close_v2(raw);
    error.Set(EBUSY, TErrorKind::Busy,
              fmt::format("the state folder {} is in use by another program{}", options.Folder.string(),
                          holder.empty() ? std::string() : " (" + holder + ")"));
    return nullptr;
  }

  auto impl = std::make_unique<TImpl>(std::move(*lock));
  impl->Options = options;
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(database.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  // The handle is kept even when the open failed, so Fail can read its message; TDb closes it.
  impl->Db.reset(raw);
  if (rc != SQLITE_OK) {
    impl->Fail(&error, "cannot open");
    return nullptr;
  }
  // It holds links with their passwords: the user's alone. The journal files
  // take the database file's mode.
  std::error_code ec;
  fs::permissions(database, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace, ec);
  // Up to 10 s of waiting while another run holds the write lock.
  sqlite3_busy_timeout(raw, 10000);
  // WAL with NORMAL sync: a commit is durable against a killed process (the
  // log is in the system's cache) and costs no fsync; only a power cut may
  // lose the last moments, never the database itself.
  if (!sql::Exec(raw, "PRAGMA journal_mode=WAL") || !sql::Exec(raw, "PRAGMA synchronous=NORMAL") ||
      !sql::Exec(raw, kSchema) || !AddReservedColumn(raw) || !impl->Prepare()) {
    impl->Fail(&error, "cannot be read");
    return nullptr;
  }
  {
    TImpl::TTransaction transaction(raw, true);
    // Lapsed owners are dropped and this run registered in one write transaction, so no other run
    // sees a half-done sweep.
    if (!transaction.Ok() || !impl->DropLapsedOwners() || !impl->Heartbeat() || !transaction.Commit()) {
      impl->Fail(&error, "cannot be written");
      return nullptr;
    }
  }
  impl->ImportBatch(warnings);
  impl->ImportLinkRecord(warnings);
  CleanUnrenamedSaves(options.ImportBatch);
  // Runs after both imports, so partials that the imports just recorded are kept.
  CleanPartialLeftovers(options.TempFolder, impl->NamedTempFiles());
  // A capture writes its temporary file beside the job's, a conversion beside its final name.
  CleanConversionLeftovers(options.TempFolder);
  // Both folders are swept, since conversions and captures leave temporary files in both places.
  CleanConversionLeftovers(options.OutputFolder);
  return std::unique_ptr<TJobStore>(new TJobStore(std::move(impl)));
}

std::vector<std::string> TJobStore::Claim(std::span<const std::string> links, TError* error) {
  std::vector<std::string> refused;
  TImpl& s = *impl_;
  // After Release every link is refused, since this run may no longer hold claims.
  if (s.Released) return {links.begin(), links.end()};
  TImpl::TTransaction transaction(s.Db.get(), true);
  if (!transaction.Ok()) {
    s.Fail(error, "cannot be written");
    return {links.begin(), links.end()};
  }
  std::unordered_map<std::string, bool> live;
  for (const auto& link : links) {
    if (s.ClaimedByOther(link, live)) {
      refused.push_back(link);
      continue;
    }
    // On a write failure every link is reported refused, and the transaction rolls back all claims
    // made in this call.
    if (!s.ClaimInsert.Bind(1, link).Bind(2, s.Owner).Run()) {
      s.Fail(error, "cannot be written");
      return {links.begin(), links.end()};
    }
  }
  // Heartbeat and claims commit together, so fresh claims never belong to a stale owner.
  if (!s.Heartbeat() || !transaction.Commit()) {
    s.Fail(error, "cannot be written");
    return {links.begin(), links.end()};
  }
  return refused;
}

void TJobStore::Merge(TTreeViewArray& jobs, const TMergeOptions& options) const {
  TImpl& s = *impl_;
  {
    // One read transaction for the lot: a snapshot, and no lock per lookup.
    TImpl::TTransaction transaction(s.Db.get(), false);
    for (auto& job : jobs) {
      // Links in Keep are left exactly as the caller has them.
      const bool keep = options.Keep && options.Keep->count(job.Link);
      if (keep) continue;
      if (auto row = s.Find(job.Link)) job = std::move(*row);
      // Force reopens finished jobs: no temp file, no delivered file and no reserved name, so this
      // run starts them anew.
      if (options.Force && job.Status == TJobStatus::OK) {
        job.Status = TJobStatus::None;
        job.IsDownloaded = job.IsConverted = false;
        job.TempFilePath.clear();
        // The file delivered then is the user's now: this run names its own.
        job.FilePath.clear();
        job.ReservedFile.clear();
      }
      // Any unfinished job starts again from None but keeps its TempFilePath to resume from.
      // Example: an Error row with empty Format and options.Format "mp3" becomes None with "mp3".
      if (job.Status != TJobStatus::OK) {
        job.Status = TJobStatus::None;
        job.StatusText.clear();
        job.IsDownloaded = job.IsConverted = false;
        if (!options.Format.empty() && job.Format.empty()) job.Format = options.Format;
      }
    }
    // The read transaction is ended explicitly; rolling it back would cost nothing more.
    transaction.Commit();
  }
  // The record is outside input as much as a batch file is.
  ConfineBatchPaths(jobs, s.Options.TempFolder);
  std::unordered_set<std::string> othersHold;
  {
    // This second snapshot is taken after ConfineBatchPaths, so it is compared against the
    // confined paths.
    TImpl::TTransaction transaction(s.Db.get(), false);
    othersHold = s.TempFilesOfOthers();
    transaction.Commit();
  }
  // A partial that a live other run holds is dropped from this job, so this run starts its own
  // file rather than writing into that one.
  for (auto& job : jobs)
    if (!job.TempFilePath.empty() && othersHold.count(job.TempFilePath)) job.TempFilePath.clear();
}

std::optional<TJobFields> TJobStore::Find(std::string_view link) const { return impl_->Find(link); }

TTreeViewArray TJobStore::Rows() const {
  TTreeViewArray rows;
  // Reads straight from the database, without staged rows, in id order, which is the order links
  // were first inserted.
  sql::TStatement all(impl_->Db.get(), fmt::format("SELECT {} FROM jobs ORDER BY id", kColumns));
  while (all.Step() == SQLITE_ROW) rows.push_back(RowFrom(all));
  return rows;
}

std::optional<std::vector<TListedVideo>> TJobStore::FindListing(std::string_view link) const {
  sql::TStatement find(impl_->Db.get(), "SELECT video, title FROM listings WHERE link=?1 ORDER BY position");
  find.Bind(1, link);
  std::vector<TListedVideo> videos;
  while (find.Step() == SQLITE_ROW) videos.push_back({find.Text(0), find.Text(1)});
  // A link with no listing and a link with an empty listing both give nullopt.
  if (videos.empty()) return std::nullopt;
  return videos;
}

bool TJobStore::RememberListing(std::string_view link, std::span<const TListedVideo> videos, TError* error) {
  TImpl& s = *impl_;
  // The link's whole listing is replaced, with positions 0 to n-1; any failure returns early and
  // the rollback keeps the old listing.
  TImpl::TTransaction transaction(s.Db.get(), true);
  sql::TStatement drop(s.Db.get(), "DELETE FROM listings WHERE link=?1");
  sql::TStatement insert(s.Db.get(), "INSERT INTO listings(link, position, video, title) VALUES(?1, ?2, ?3, ?4)");
  if (!transaction.Ok() || !drop.Bind(1, link).Run()) return s.Fail(error, "cannot be written");
  for (std::size_t i = 0; i < videos.size(); ++i)
    if (!insert.Bind(1, link).Bind(2, static_cast<std::int64_t>(i)).Bind(3, videos[i].Link).Bind(4, videos[i].Title).Run())
      return s.Fail(error, "cannot be written");
  return transaction.Commit() || s.Fail(error, "cannot be written");
}

void TJobStore::Stage(const TJobFields& row) {
  TImpl& s = *impl_;
  // The index is stored only for a new link; staging a link again overwrites it in place. Staging
  // A, B, then A' gives [A', B].
  const auto [at, fresh] = s.StagedAt.try_emplace(row.Link, s.Staged.size());
  if (fresh)
    s.Staged.push_back(row);
  else
    s.Staged[at->second] = row;
}

bool TJobStore::Commit(TError* error) {
  TImpl& s = *impl_;
  TImpl::TTransaction transaction(s.Db.get(), true);
  // After Release no heartbeat is written, so the owner row dropped there is not brought back.
  if (!transaction.Ok() || !s.WriteRows(s.Staged) || (!s.Released && !s.Heartbeat()) || !transaction.Commit())
    return s.Fail(error, "cannot be written");
  // The staged rows are cleared only after a successful commit, so a failed save is tried again
  // with them.
  s.Staged.clear();
  s.StagedAt.clear();
  s.LastCommit = Clock::now();
  return true;
}

bool TJobStore::AutoSave(bool force, std::chrono::milliseconds interval) {
  // Not forced and inside the interval: nothing is written. Example: with a 5000 ms interval and 3
  // s since the last commit, it returns true.
  if (!force && Clock::now() - impl_->LastCommit < interval) return true;
  // Before Release, even an empty commit renews the heartbeat that keeps this run's claims alive.
  if (impl_->Staged.empty() && !force && impl_->Released) return true;
  return Commit();
}

bool TJobStore::Release(TError* error) {
  TImpl& s = *impl_;
  if (s.Released) return true;
  // The last rows are written while this run still holds its claims.
  const bool committed = Commit(error);
  TImpl::TTransaction transaction(s.Db.get(), true);
  sql::TStatement dropClaims(s.Db.get(), "DELETE FROM claims WHERE owner=?1");
  sql::TStatement dropOwner(s.Db.get(), "DELETE FROM owners WHERE owner=?1");
  const bool released = transaction.Ok() && dropClaims.Bind(1, s.Owner).Run() && dropOwner.Bind(1, s.Owner).Run() &&
                        transaction.Commit();
  // Marked released even when the deletes fail, so the destructor does not try again and Claim
  // refuses from now on.
  s.Released = true;
  if (!released) return s.Fail(error, "cannot be written");
  return committed;
}

TJobStoreSync::TJobStoreSync(TJobStore& store, TScheduler& scheduler) : store_(store), scheduler_(scheduler) {
  // The observer stays registered for the lifetime of this object; the destructor removes it.
  scheduler_.AddObserver(*this);
}

TJobStoreSync::~TJobStoreSync() { scheduler_.RemoveObserver(*this); }

// The inclusive range is kept until Inserted reads it back.
void TJobStoreSync::AboutToInsert(std::size_t first, std::size_t last) {
  insertFirst_ = first;
  insertLast_ = last;
}

void TJobStoreSync::Inserted() {
  // Bounded by RowCount too, in case fewer rows exist than were announced.
  for (std::size_t i = insertFirst_; i <= insertLast_ && i < scheduler_.RowCount(); ++i) store_.Stage(scheduler_.Row(i));
}

void TJobStoreSync::Changed(std::size_t index, TRowFields fields) {
  // Rate and VideoURL are runtime-only, so a change to only these stages nothing.
  if (fields & ~TRowFields{rfRate | rfVideoURL}) store_.Stage(scheduler_.Row(index));
  // A delivery waits for this: the name must be on record before a byte moves
  // there, or a kill in between leaves a file no later run knows of.
  if (fields & rfReservedFile) store_.Commit();
}

}  // namespace pelk
