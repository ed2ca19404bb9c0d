/*
 * Tests for the job store kept in a state folder: a SQLite record that outlives each open,
 * listings saved per link, and an older table layout that still loads. They also cover Merge
 * folding saved rows into a fresh job list, the one-time takeover of an XML batch record with
 * cleanup of leftovers, and claims and exclusive ownership between two processes. Each test opens
 * stores through the fixture's options, so every file lands under the sandbox. The Peer class runs
 * a helper executable as the second process and steps it through "ready" and release signals.
 */
#include "jobs/job_store.h"

#include <sqlite3.h>

#include <gtest/gtest.h>

#include "core/platform/partial_file.h"
#include "core/platform/process.h"
#include "jobs/listing_expander.h"
#include "tests/support/sandbox.h"

namespace pelk {
namespace {

using test::ReadFile;
using test::WriteFile;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

TJobFields Row(std::string link, TJobStatus status = TJobStatus::None, std::string temp = {}) {
  TJobFields row;
  row.Link = std::move(link);
  row.Name = "name of " + row.Link;
  row.Status = status;
  row.TempFilePath = std::move(temp);
  return row;
}

// Opens stores on folders inside the test's sandbox so that runs never share state.
class JobStoreTest : public test::SandboxedTest {
 protected:
  fs::path State() const { return sandbox() / "state"; }
  std::string Temp() const { return (sandbox() / "temp").string(); }
  // ImportBatch names a file inside the state folder; the takeover test writes it before opening
  // and expects the open to consume it.
  TJobStoreOptions Options() const {
    TJobStoreOptions options;
    options.Folder = State();
    options.TempFolder = Temp();
    options.ImportBatch = State() / "cli-batch.xml";
    return options;
  }
  // A failed open records a non-fatal expectation with the error text and still returns the empty
  // pointer, so callers add their own ASSERT where they need the store.
  std::unique_ptr<TJobStore> OpenStore(TJobStoreOptions options) {
    TError error;
    auto store = TJobStore::Open(options, error);
    EXPECT_TRUE(store) << error.Message;
    return store;
  }
  std::unique_ptr<TJobStore> OpenStore() { return OpenStore(Options()); }
};

// Staged rows reach the record only through Commit or the store's end, and a reopen must show both
// the committed and the later staged changes.
TEST_F(JobStoreTest, ChangesAreKeptByLinkAcrossOpens) {
  {
    auto store = OpenStore();
    store->Stage(Row("http://a", TJobStatus::Queued));
    // A testing row keeps its free StatusText, which a status word alone could not carry.
    TJobFields testing = Row("http://b", TJobStatus::Testing);
    testing.StatusText = "200 OK";  // testing mode's own words survive
    store->Stage(testing);
    ASSERT_TRUE(store->Commit());
    TJobFields done = Row("http://a", TJobStatus::OK);
    done.FilePath = "/out/a.flv";
    done.IsDownloaded = true;
    // Five billion is above the 32-bit range, so this checks that file sizes are stored and read
    // as 64-bit.
    done.FileSize = 5'000'000'000;
    // The CR LF pair checks that the error text is kept byte for byte, not split or trimmed.
    done.Error = "two\r\nlines";
    store->Stage(Row("http://a", TJobStatus::Downloading));
    store->Stage(done);  // the later change of the same link wins
    // Not committed by hand: Release commits what is staged.
  }
  // The first store was destroyed at the closing brace, so this reads only what it wrote out.
  auto store = OpenStore();
  const TTreeViewArray rows = store->Rows();
  ASSERT_EQ(2u, rows.size());
  EXPECT_EQ("http://a", rows[0].Link);  // the order the links first came
  EXPECT_EQ(TJobStatus::OK, rows[0].Status);
  EXPECT_EQ("/out/a.flv", rows[0].FilePath);
  EXPECT_TRUE(rows[0].IsDownloaded);
  EXPECT_EQ(5'000'000'000, rows[0].FileSize);
  EXPECT_EQ("two\r\nlines", rows[0].Error);
  EXPECT_EQ(TJobStatus::Testing, rows[1].Status);
  EXPECT_EQ("200 OK", rows[1].StatusText);
  EXPECT_FALSE(store->Find("http://c"));
  // It holds links with their passwords.
  EXPECT_EQ(fs::perms::owner_read | fs::perms::owner_write,
            fs::status(store->DatabaseFile()).permissions() & fs::perms::all);
}

// Listings are stored per listing link, in their own order, with empty titles kept, and a second
// RememberListing for the same link replaces all its videos.
TEST_F(JobStoreTest, AListingIsRememberedAcrossOpensAndReplacedWhole) {
  const std::vector<TListedVideo> first{{"http://s/v1", "One"}, {"http://s/v2", ""}, {"http://s/v3", "Three"}};
  const std::vector<TListedVideo> again{{"http://s/v9", "Nine"}};
  {
    auto store = OpenStore();
    // A link never remembered gives no listing at all, not an empty one.
    EXPECT_FALSE(store->FindListing("http://s/list"));
    ASSERT_TRUE(store->RememberListing("http://s/list", first));
    // A second listing under another link must not mix into the first.
    ASSERT_TRUE(store->RememberListing("http://s/other", again));
  }
  auto store = OpenStore();
  const auto kept = store->FindListing("http://s/list");
  ASSERT_TRUE(kept);
  ASSERT_EQ(first.size(), kept->size());
  for (std::size_t i = 0; i < first.size(); ++i) {
    EXPECT_EQ(first[i].Link, (*kept)[i].Link);  // in the listing's own order
    EXPECT_EQ(first[i].Title, (*kept)[i].Title);
  }
  // Three remembered videos become the single one given now: nothing of the old list is kept.
  ASSERT_TRUE(store->RememberListing("http://s/list", again));
  ASSERT_EQ(1u, store->FindListing("http://s/list")->size());
  EXPECT_EQ("http://s/v9", store->FindListing("http://s/list")->front().Link);
  // Listings are no job rows.
  EXPECT_TRUE(store->Rows().empty());
}

// A record written before deliveries reserved their names loads with none
// reserved, and keeps the names from then on.
TEST_F(JobStoreTest, AnOlderRecordWithoutReservedNamesLoads) {
  // Builds the older layout by hand: the jobs table has no column for reserved names, and one row
  // fills only link, name and status.
  fs::create_directories(State());
  sqlite3* db = nullptr;
  ASSERT_EQ(SQLITE_OK, sqlite3_open((State() / TJobStore::kDatabaseName).c_str(), &db));
  ASSERT_EQ(SQLITE_OK, sqlite3_exec(db,
                                    "CREATE TABLE jobs(id INTEGER PRIMARY KEY, link TEXT NOT NULL UNIQUE, "
                                    "name TEXT NOT NULL DEFAULT '', progress INTEGER NOT NULL DEFAULT 0, "
                                    "status TEXT NOT NULL DEFAULT '', temp_file TEXT NOT NULL DEFAULT '', "
                                    "file_path TEXT NOT NULL DEFAULT '', is_downloaded INTEGER NOT NULL DEFAULT 0, "
                                    "is_converted INTEGER NOT NULL DEFAULT 0, error TEXT NOT NULL DEFAULT '', "
                                    "format TEXT NOT NULL DEFAULT '', folder TEXT NOT NULL DEFAULT '', "
                                    "file_size INTEGER NOT NULL DEFAULT 0);"
                                    "INSERT INTO jobs(link, name, status) VALUES('http://old', 'Old', 'Paused');",
                                    nullptr, nullptr, nullptr));
  // The handle is closed before the store opens the same file.
  sqlite3_close(db);
  {
    auto store = OpenStore();
    ASSERT_TRUE(store);
    const auto old = store->Find("http://old");
    ASSERT_TRUE(old);
    EXPECT_EQ("Old", old->Name);
    EXPECT_EQ(TJobStatus::Paused, old->Status);
    // The old row loads with an empty reserved name instead of failing on the absent column.
    EXPECT_EQ("", old->ReservedFile);
    TJobFields row = *old;
    row.ReservedFile = "/out/Old.flv";
    store->Stage(row);
    ASSERT_TRUE(store->Commit());
  }
  auto store = OpenStore();
  EXPECT_EQ("/out/Old.flv", store->Find("http://old")->ReservedFile);
  // --force starts a finished link afresh: its file is the user's now.
  TJobFields done = Row("http://old", TJobStatus::OK);
  done.FilePath = "/out/Old.flv";
  done.ReservedFile = "/out/Old.flv";
  store->Stage(done);
  ASSERT_TRUE(store->Commit());
  TTreeViewArray jobs{Row("http://old")};
  TMergeOptions force;
  force.Force = true;
  // With Force the saved row is not applied: the job comes back with status None and no file path
  // or reserved name.
  store->Merge(jobs, force);
  EXPECT_EQ(TJobStatus::None, jobs[0].Status);
  EXPECT_EQ("", jobs[0].FilePath);
  EXPECT_EQ("", jobs[0].ReservedFile);
}

// Merge replaces a job that has a saved row with that row, unless forcing, keeping a temp file
// only when it lies inside the temp folder, or the link is in the keep set.
TEST_F(JobStoreTest, MergeGivesKnownLinksTheRecordsRow) {
  fs::create_directories(Temp());
  const std::string partial = Temp() + "/AAAA0001.tmp";
  WriteFile(partial, "some bytes");
  // This file sits in the sandbox but outside the temp folder, so a saved row that points at it
  // must not lend it to a job.
  WriteFile(sandbox() / "elsewhere.tmp", "user's");
  {
    auto store = OpenStore();
    TJobFields ok = Row("http://ok", TJobStatus::OK);
    ok.IsDownloaded = true;
    store->Stage(ok);
    store->Stage(Row("http://partial", TJobStatus::Paused, partial));
    store->Stage(Row("http://outside", TJobStatus::Error, (sandbox() / "elsewhere.tmp").string()));
    store->Stage(Row("http://listing", TJobStatus::OK));
    ASSERT_TRUE(store->Commit());
  }
  struct Case {
    const char* link;
    bool force;
    TJobStatus wantStatus;
    std::string wantTemp, wantFormat;
  };
  // Each case starts from a fresh Row(link); wantTemp shows whether the saved temp file was
  // carried over, wantFormat whether the merge's format was applied.
  const Case cases[] = {
      {"http://ok", false, TJobStatus::OK, "", ""},  // left alone
      {"http://ok", true, TJobStatus::None, "", "MP3"},  // downloaded again
      {"http://partial", false, TJobStatus::None, partial, "MP3"},
      {"http://outside", false, TJobStatus::None, "", "MP3"},  // a path outside the temp folder is never used
      {"http://new", false, TJobStatus::None, "", "MP3"},
      {"http://listing", false, TJobStatus::None, "", "MP3"},  // kept as given: the listing failed this time
  };
  auto store = OpenStore();
  const std::unordered_set<std::string> keep{"http://listing"};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.link) + (c.force ? " forced" : ""));
    TTreeViewArray jobs{Row(c.link)};
    // The braces fill TMergeOptions in order: Force, the format to give new work, and a pointer to
    // the links kept as given.
    store->Merge(jobs, {c.force, "MP3", &keep});
    ASSERT_EQ(1u, jobs.size());
    EXPECT_EQ(c.wantStatus, jobs[0].Status);
    EXPECT_EQ(c.wantTemp, jobs[0].TempFilePath);
    // The listing's format is not checked: the case only asserts that the job stays as the caller
    // gave it.
    if (std::string(c.link) != "http://listing") {
      EXPECT_EQ(c.wantFormat, jobs[0].Format);
    }
  }
}

// Opening takes over the XML batch record once, deletes it, and clears leftovers in the temp and
// state folders while keeping validators whose partial still exists and any file of the user's.
TEST_F(JobStoreTest, TheXMLRecordIsTakenOverOnceAndLeftoversAreCleaned) {
  fs::create_directories(Temp());
  const std::string partial = Temp() + "/AAAA0002.tmp";
  WriteFile(partial, "resumable");
  WriteFile(Temp() + "/AAAA0002.tmp.validators", "kept: its partial lives");
  WriteFile(Temp() + "/GONE0003.tmp.validators", "its partial is gone");
  WriteFile(Temp() + "/GONE0003.tmp.restart-abcdef", "nobody holds it");
  WriteFile(Temp() + "/notes.txt", "the user's own");
  // A temporary save with a random suffix, as a run killed between writing and renaming would
  // leave it.
  WriteFile(State() / "cli-batch.xml.tmp-123456", "a save a killed run never renamed");
  WriteFile(State() / "cli-batch.xml",
            "<Data><row Link=\"http://x\" Name=\"X\" Status=\"Paused\" TempFilePath=\"" + partial + "\"/></Data>");
  {
    auto store = OpenStore();
    const auto row = store->Find("http://x");
    ASSERT_TRUE(row);
    EXPECT_EQ("X", row->Name);
    EXPECT_EQ(partial, row->TempFilePath);
  }
  EXPECT_FALSE(fs::exists(State() / "cli-batch.xml"));
  EXPECT_FALSE(fs::exists(State() / "cli-batch.xml.tmp-123456"));
  // Validators beside a live partial stay; those of GONE0003, whose partial is absent, go together
  // with its restart file.
  EXPECT_TRUE(fs::exists(Temp() + "/AAAA0002.tmp.validators"));
  EXPECT_FALSE(fs::exists(Temp() + "/GONE0003.tmp.validators"));
  EXPECT_FALSE(fs::exists(Temp() + "/GONE0003.tmp.restart-abcdef"));
  EXPECT_EQ("the user's own", ReadFile(Temp() + "/notes.txt"));

  // A damaged record is kept aside for the user, and the store opens.
  WriteFile(State() / "cli-batch.xml", "<Data><row Link=");
  // The first store is gone by now, so this open meets the damaged record afresh.
  TError error;
  std::vector<std::string> warnings;
  // The returned store is only tested and then dropped; the point is that a broken batch turns
  // into a warning, not a failed open.
  ASSERT_TRUE(TJobStore::Open(Options(), error, &warnings));
  ASSERT_EQ(1u, warnings.size());
  EXPECT_NE(std::string::npos, warnings[0].find("damaged")) << warnings[0];
  // The damaged file is renamed aside, not deleted, so the user can still recover it.
  EXPECT_TRUE(fs::exists(State() / "cli-batch.damaged.xml"));
}

// A second program on the same state folder: a real process, so the locks
// and the claims are tested as two runs meet them.
class Peer {
 public:
  // Starts the peer executable with the state folder, the mode word and the links as arguments,
  // and pipes its output so Ready can read it.
  Peer(const fs::path& folder, const std::string& mode, const std::vector<std::string>& links) : folder_(folder) {
    platform::TSpawnOptions options;
    options.Argv = {PELK_JOB_STORE_PEER, folder.string(), mode};
    options.Argv.insert(options.Argv.end(), links.begin(), links.end());
    options.OutputMode = platform::TSpawnOptions::Output::Pipes;
    TError error;
    EXPECT_TRUE(child_.Start(options, &error)) << error.Message;
  }
  // Killing on destruction keeps a failed assertion from leaving the peer running and holding the
  // folder.
  ~Peer() { child_.Kill(); }
  // Waits until the peer has done its part; false when it ended first.
  bool Ready() {
    // Polls in 100 ms reads for up to 20 s; a false from ReadOutput means the output ended, so the
    // loop stops rather than waiting out the deadline.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline && output_.find("ready\n") == std::string::npos) {
      if (!child_.ReadOutput([&](auto, std::string_view bytes) { output_.append(bytes); }, 100ms)) break;
    }
    return output_.find("ready\n") != std::string::npos;
  }
  // The peer waits for a file named peer.release in the folder; the file is removed after the wait
  // so a later peer on the same folder does not see it at once. Returns -1 when the peer has not
  // exited within 20 s.
  int Release() {
    WriteFile(folder_ / "peer.release", "");
    const auto code = child_.TryWait(20s);
    fs::remove(folder_ / "peer.release");
    return code.value_or(-1);
  }
  // Waits after the kill so the process is gone before the test checks that its claims lapsed.
  void Kill() {
    child_.Kill();
    child_.Wait();
  }
  int Wait() { return child_.TryWait(20s).value_or(-1); }
  std::int64_t Pid() const { return child_.ProcessId(); }
  const std::string& Output() const { return output_; }

 private:
  fs::path folder_;
  platform::TChildProcess child_;
  std::string output_;
};

// Claim returns the links that another live run already holds: the peer's two links come back, c
// does not, and after the peer exits nothing is refused.
TEST_F(JobStoreTest, TwoRunsSplitTheirLinksByClaims) {
  auto store = OpenStore();
  Peer peer(State(), "claim", {"http://a", "http://b"});
  ASSERT_TRUE(peer.Ready()) << peer.Output();
  // "refused 0" is the peer's own report: it got both of its links.
  EXPECT_NE(std::string::npos, peer.Output().find("refused 0"));

  const std::vector<std::string> links{"http://a", "http://b", "http://c"};
  EXPECT_EQ((std::vector<std::string>{"http://a", "http://b"}), store->Claim(links));
  // The peer's row reached the record at once.
  ASSERT_TRUE(store->Find("http://a"));
  EXPECT_EQ(TJobStatus::Downloading, store->Find("http://a")->Status);
  EXPECT_EQ(0, peer.Release());
  // This store claimed c in the first call, and its own claims are not refused back to it.
  EXPECT_TRUE(store->Claim(links).empty());

  // A killed run's claims lapse with it, without waiting for its heartbeat to age.
  ASSERT_TRUE(store->Release());
  Peer killed(State(), "claim", {"http://d"});
  ASSERT_TRUE(killed.Ready()) << killed.Output();
  const std::vector<std::string> d{"http://d"};
  auto other = OpenStore();
  // While the killed peer is alive, its claim on d is refused to the new store.
  EXPECT_EQ(d, other->Claim(d));
  // After the kill and the wait, the same Claim returns nothing: the dead process's claims no
  // longer count.
  killed.Kill();
  EXPECT_TRUE(other->Claim(d).empty());
}

// An exclusive owner makes any other open fail with Busy and names its pid, in both directions.
TEST_F(JobStoreTest, AnExclusiveOwnerKeepsEveryOtherProgramOut) {
  {
    Peer owner(State(), "exclusive", {});
    ASSERT_TRUE(owner.Ready()) << owner.Output();
    TError error;
    EXPECT_FALSE(TJobStore::Open(Options(), error));
    EXPECT_EQ(TErrorKind::Busy, error.Kind);
    // The message carries "pid " and the owner's process id, so the user can tell which run holds
    // the folder.
    EXPECT_NE(std::string::npos, error.Message.find("pid " + std::to_string(owner.Pid()))) << error.Message;
    EXPECT_EQ(0, owner.Release());
  }
  // And the other way round: a run holds the folder, the window cannot have it.
  auto store = OpenStore();
  // Now this process holds an open store, so the exclusive peer cannot start.
  Peer owner(State(), "exclusive", {});
  // Ready returns false because the peer's output ends before "ready" appears.
  EXPECT_FALSE(owner.Ready());  // it ends without getting there
  // Exit code 3 is what the peer returns when it cannot take the folder, and its output names this
  // process's pid.
  EXPECT_EQ(3, owner.Wait());
  EXPECT_NE(std::string::npos, owner.Output().find("pid " + std::to_string(CurrentProcessId())))
      << owner.Output();
}

}  // namespace
}  // namespace pelk
