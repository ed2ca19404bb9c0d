// The definitions updater against a scripted update host: retries, failures,
// a cut-off body, signatures, the version check and cancelling, checking the
// stored values and that the working file is either replaced or untouched.
#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "core/container.h"
#include "core/dispatcher.h"
#include "core/settings_io.h"
#include "core/settings_store.h"
#include "services/signature.h"
#include "services/updater.h"
#include "tests/support/http_test_server.h"
#include "tests/support/sandbox.h"

namespace pelk {
namespace {

namespace fs = std::filesystem;

// Written to the target before each run, so a test tells an untouched target from a replaced one
// by comparing bytes.
const std::string kOldFile = "old definitions, byte for byte";

// Builds a definitions file the way the host serves it: the XML is deflated, then encrypted.
std::string Definitions(const std::string& xml) { return EncryptStream(DeflateStream(xml)); }

// Scripted update host serving the version text, the definitions file and its signature. Each file
// request takes the next queued answer ("ok", "cut", "slow" or an HTTP status code). Once the
// queue is empty, the answer is "ok".
class UpdateHost {
 public:
  UpdateHost() {
    server_.server().Get("/reelcast/Services.ver", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      ++versionRequests;
      res.set_content(version, "text/plain");
    });
    server_.server().Get("/reelcast/Services.xml.zip.enc", [this](const httplib::Request& req, httplib::Response& res) {
      std::string answer;
      {
        std::lock_guard lock(mutex_);
        ++fileRequests;
        // Keeps the User-Agent of the latest file request, so a test can check which agent the
        // updater sent.
        userAgent = req.get_header_value("User-Agent");
        answer = answers.empty() ? "ok" : answers.front();
        if (!answers.empty()) answers.pop_front();
      }
      if (answer == "ok") return res.set_content(file, "application/octet-stream");
      if (answer == "cut") {
        // Announces the whole file, sends half and drops the connection.
        const std::string body = file;
        // The announced length is the full body, so a client that reads by Content-Length gets a
        // short body, not a complete one.
        res.set_content_provider(body.size(), "application/octet-stream",
                                 [body](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                   // Any call after the first returns false, which ends the
                                   // response with only half the bytes sent.
                                   if (offset > 0) return false;
                                   sink.write(body.data(), body.size() / 2);
                                   return true;
                                 });
        return;
      }
      if (answer == "slow") {
        // A known length that trickles in: progress arrives, the end does not.
        res.set_content_provider(1 << 20, "application/octet-stream",
                                 [](std::size_t, std::size_t, httplib::DataSink& sink) {
                                   std::this_thread::sleep_for(std::chrono::milliseconds(20));
                                   return sink.write("x", 1);
                                 });
        return;
      }
      // Any other answer is read as a status code, e.g. "503" sends status 503 with a short text
      // body.
      res.status = std::stoi(answer);
      res.set_content("error", "text/plain");
    });
    server_.server().Get("/reelcast/Services.xml.zip.enc.sig", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      res.set_content(signature, "application/octet-stream");
    });
    server_.Start();
  }
  std::string Url() const { return server_.Url(""); }

  // The public fields are set by the test before the updater starts and read by the handlers on
  // the server's threads.
  std::string version = "7";
  std::string file;
  std::string signature;
  std::deque<std::string> answers;
  std::atomic<int> versionRequests{0};
  std::atomic<int> fileRequests{0};
  std::string userAgent;

 private:
  std::mutex mutex_;
  test::HttpTestServer server_;
};

// Records each progress label and each finished outcome, so a test can check that exactly one
// outcome was reported.
class RecordingView : public TServicesUpdateView {
 public:
  void OnProgress(std::int64_t, std::int64_t, const std::string& label) override { labels.push_back(label); }
  void OnFinished(TServicesUpdateOutcome outcome, const std::string&) override { finished.push_back(outcome); }
  std::vector<std::string> labels;
  std::vector<TServicesUpdateOutcome> finished;
};

class UpdaterTest : public test::SandboxedTest {
 protected:
  // Each test gets a fresh signing key pair, a settings store inside the sandbox, an empty
  // temporary folder and a target holding kOldFile.
  void SetUp() override {
    SandboxedTest::SetUp();
    TError error;
    ASSERT_TRUE(GenerateSigningKey(privateKey_, publicKey_, error)) << error.Message;
    store_ = std::make_unique<TSettingsStore>((sandbox() / "config").string(), "Software\\Testco\\Clipper");
    fs::create_directories(sandbox() / "tmp");
    test::WriteFile(target(), kOldFile);
  }
  fs::path target() const { return sandbox() / "data" / "Services.zip.enc"; }

  // Aims the updater at the host, with the sandbox target and temporary folder and the public key
  // matching the fixture's private key. checkVersion decides whether the version text is fetched
  // first.
  TServicesUpdateOptions Options(const UpdateHost& host, bool checkVersion) const {
    TServicesUpdateOptions o;
    o.HostURL = host.Url();
    o.TargetFile = target();
    o.TempFolder = (sandbox() / "tmp").string();
    o.PublicKeyHex = publicKey_;
    o.CheckVersion = checkVersion;
    return o;
  }
  std::string Sign(const std::string& data) const {
    std::string sig;
    TError error;
    EXPECT_TRUE(SignDetached(data, privateKey_, sig, error)) << error.Message;
    return sig;
  }
  // Checks that the updater's download is gone from the temporary folder, whatever the outcome.
  bool TempFolderEmpty() const { return fs::is_empty(sandbox() / "tmp"); }

  std::string privateKey_, publicKey_;
  std::unique_ptr<TSettingsStore> store_;
};

TEST_F(UpdaterTest, OutcomesOfTheScriptedHost) {
  const std::string good = Definitions("<S><webservice URL=\"a\" DisplayName=\"A\"/></S>");
  const std::string empty = Definitions("<S><other URL=\"a\"/></S>");
  struct Case {
    std::string name;
    std::deque<std::string> answers;
    std::string file;
    bool goodSignature;
    TServicesUpdateOutcome outcome;
    int attempts;
    std::int32_t storedVersion;  // after the run; -1: not written
  };
  // Each row gives the queue of answers and the expected outcome. In "not found" the fourth
  // answer, "ok", is never reached, because attempts stop at 3.
  const Case cases[] = {
      {"fail, fail, ok", {"500", "503", "ok"}, good, true, suoReplaced, 3, 7},
      {"not found", {"404", "404", "404", "ok"}, good, true, suoDownloadFailed, 3, -1},
      {"cut off", {"cut", "cut", "cut"}, good, true, suoDownloadFailed, 3, -1},
      {"bad signature", {"ok"}, good, false, suoDownloadFailed, 1, -1},
      {"no definition inside", {"ok"}, empty, true, suoDownloadFailed, 1, -1},
      {"not a container", {"ok"}, "plain words", true, suoDownloadFailed, 1, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The target and the stored version are reset per row, so a row's checks do not depend on the
    // row before.
    test::WriteFile(target(), kOldFile);
    store_->DeleteValue("", kSettingServicesVer);
    UpdateHost host;
    host.answers = c.answers;
    host.file = c.file;
    // A bad signature is a valid signature over other data (the file plus one byte), so only its
    // match with the served bytes fails.
    host.signature = c.goodSignature ? Sign(c.file) : Sign(c.file + "x");
    RecordingView view;
    PlainDispatcher dispatcher;
    TServicesUpdater updater(*store_, dispatcher, Options(host, true), &view);
    updater.Start();
    // The dispatcher runs queued work on this thread until the updater reports that it has
    // finished, for at most thirty seconds.
    ASSERT_TRUE(dispatcher.RunUntil([&] { return updater.Finished(); }, std::chrono::seconds(30)));
    EXPECT_EQ(c.outcome, updater.Outcome()) << updater.Error();
    EXPECT_EQ(c.attempts, updater.Attempts());
    EXPECT_EQ(std::vector<TServicesUpdateOutcome>{c.outcome}, view.finished);
    // Only a replacement changes the target; every failing row leaves the old bytes in place.
    EXPECT_EQ(c.outcome == suoReplaced ? c.file : kOldFile, test::ReadFile(target()));
    EXPECT_EQ(c.storedVersion, store_->GetSettingInteger(kSettingServicesVer, -1));
    EXPECT_EQ(c.outcome == suoReplaced, store_->SettingExists(kSettingLastUpdated));
    EXPECT_EQ(std::string(kUpdaterUserAgent), host.userAgent);
    EXPECT_TRUE(TempFolderEmpty());
    if (c.outcome != suoReplaced) {
      EXPECT_FALSE(updater.Error().empty());
    }
    // Last-updated is cleared so that the next row sees only what its own run wrote.
    store_->DeleteValue("", kSettingLastUpdated);
  }
}

TEST_F(UpdaterTest, TheVersionCheckSkipsACurrentFileAndTheOptionsButtonSkipsTheCheck) {
  UpdateHost host;
  host.file = Definitions("<S><webservice URL=\"a\" DisplayName=\"A\"/></S>");
  host.signature = Sign(host.file);
  store_->SetSettingInteger(kSettingServicesVer, 7);
  // The stored 7 equals the host's "7", so no file is fetched. The last-updated setting is still
  // written.
  EXPECT_EQ(suoAlreadyCurrent, RunServicesUpdate(*store_, Options(host, true), nullptr));
  EXPECT_EQ(0, host.fileRequests);
  EXPECT_TRUE(store_->SettingExists(kSettingLastUpdated));
  EXPECT_EQ(kOldFile, test::ReadFile(target()));

  // From the options dialog: no check, and the version stored is 0, so the
  // next start-up check fetches the file again and stores the server's.
  EXPECT_EQ(suoReplaced, RunServicesUpdate(*store_, Options(host, false), nullptr));
  // The only version request so far is the first run's, so the unchecked run asked for none.
  EXPECT_EQ(1, host.versionRequests);
  EXPECT_EQ(0, store_->GetSettingInteger(kSettingServicesVer, -1));
  EXPECT_EQ(suoReplaced, RunServicesUpdate(*store_, Options(host, true), nullptr));
  EXPECT_EQ(7, store_->GetSettingInteger(kSettingServicesVer, -1));

  // A version text that is not a number counts as newer; a missing file skips the check.
  host.version = "seven";
  EXPECT_EQ(suoReplaced, RunServicesUpdate(*store_, Options(host, true), nullptr));
  fs::remove(target());
  // The target is gone, so the next checked run fetches without asking for the version, and the
  // count stays the same.
  const int checks = host.versionRequests;
  EXPECT_EQ(suoReplaced, RunServicesUpdate(*store_, Options(host, true), nullptr));
  EXPECT_EQ(checks, host.versionRequests);
  EXPECT_EQ(host.file, test::ReadFile(target()));
}

TEST_F(UpdaterTest, WithoutATrustedKeyEveryUpdateIsRefused) {
  UpdateHost host;
  host.file = Definitions("<S><webservice URL=\"a\" DisplayName=\"A\"/></S>");
  host.signature = Sign(host.file);
  TServicesUpdateOptions options = Options(host, false);
  // With no public key, the run fails before anything is replaced, and the error names the public
  // key.
  options.PublicKeyHex.clear();
  TError error;
  EXPECT_EQ(suoDownloadFailed, RunServicesUpdate(*store_, options, nullptr, &error));
  EXPECT_NE(std::string::npos, error.Message.find("public key")) << error.Message;
  EXPECT_EQ(kOldFile, test::ReadFile(target()));
}

TEST_F(UpdaterTest, CancelLeavesTheOldFileAndNoTemporaryFile) {
  UpdateHost host;
  // The "slow" answer keeps the download open, so the cancel arrives mid-transfer.
  host.answers = {"slow"};
  RecordingView view;
  PlainDispatcher dispatcher;
  TServicesUpdater updater(*store_, dispatcher, Options(host, false), &view);
  updater.Start();
  // Waits until the file request has arrived and at least one progress label has been reported.
  ASSERT_TRUE(
      dispatcher.RunUntil([&] { return host.fileRequests > 0 && !view.labels.empty(); }, std::chrono::seconds(10)));
  EXPECT_EQ(0u, view.labels.back().find("Getting updates... "));
  // Cancelling mid-transfer ends with suoCancelled after the single attempt. The target and the
  // temporary folder are left as they were.
  updater.Cancel();
  ASSERT_TRUE(dispatcher.RunUntil([&] { return updater.Finished(); }, std::chrono::seconds(10)));
  EXPECT_EQ(suoCancelled, updater.Outcome());
  EXPECT_EQ(1, updater.Attempts());
  EXPECT_EQ(kOldFile, test::ReadFile(target()));
  EXPECT_TRUE(TempFolderEmpty());
}

// Uses generated keys. A signature holds only for the same data and the matching public key.
// Changing the data's last byte, using another key, dropping the signature's first byte or
// altering the key's first two characters each make the check fail.
TEST(Signature, DetachedSignaturesVerifyOnlyForTheirDataAndKey) {
  std::string priv, pub, other, otherPub, sig;
  TError error;
  ASSERT_TRUE(GenerateSigningKey(priv, pub, error)) << error.Message;
  ASSERT_TRUE(GenerateSigningKey(other, otherPub, error)) << error.Message;
  ASSERT_TRUE(SignDetached("data", priv, sig, error)) << error.Message;
  std::string derived;
  ASSERT_TRUE(PublicKeyOf(priv, derived, error));
  EXPECT_EQ(pub, derived);
  EXPECT_TRUE(VerifyDetachedSignature("data", sig, pub, error)) << error.Message;
  EXPECT_FALSE(VerifyDetachedSignature("datA", sig, pub, error));
  EXPECT_FALSE(VerifyDetachedSignature("data", sig, otherPub, error));
  EXPECT_FALSE(VerifyDetachedSignature("data", sig.substr(1), pub, error));
  EXPECT_FALSE(VerifyDetachedSignature("data", sig, "zz" + pub.substr(2), error));
  EXPECT_FALSE(SignDetached("data", "not a key", sig, error));
}

}  // namespace
}  // namespace pelk
