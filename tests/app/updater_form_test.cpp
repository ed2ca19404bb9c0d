/*
 * Tests the services-update window against a local HTTP host: it skips when no source or key is
 * set, replaces the definitions only after a successful signed download, and cancels cleanly
 * mid-download. Each test makes a fresh signing key pair, opens a settings store in the sandbox
 * and writes an old definition file that every failed or cancelled run must leave untouched.
 * MessageRecorder hooks message boxes, recording their text and answering OK, so no run waits on a
 * dialog. The definitions in use are captured in SetUp and republished in TearDown, because a
 * successful run replaces them.
 */
#include <atomic>
#include <filesystem>
#include <thread>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include "app/message_dlg.h"
#include "app/qt_dispatcher.h"
#include "app/updater_form.h"
#include "core/container.h"
#include "core/settings_store.h"
#include "services/definitions.h"
#include "services/signature.h"
#include "tests/app/app_test_support.h"
#include "tests/support/http_test_server.h"

namespace pelk::app {
namespace {

namespace fs = std::filesystem;

// An update host with one answer for the definition file: "ok", "slow" (a
// trickle that does not end) or an HTTP status.
class UpdateHost {
 public:
  // "ok" serves the given file, "slow" starts a transfer that stays in progress, and any other
  // answer is read as an HTTP status sent with a short error body. The signature path serves the
  // stored signature whatever the answer.
  explicit UpdateHost(std::string answer, std::string file = {}, std::string signature = {})
      : answer_(std::move(answer)), file_(std::move(file)), signature_(std::move(signature)) {
    server_.server().Get("/reelcast/Services.xml.zip.enc", [this](const httplib::Request&, httplib::Response& res) {
      if (answer_ == "ok") return res.set_content(file_, "application/octet-stream");
      if (answer_ == "slow") {
        // The length promised is 1 << 20 = 1048576 bytes at one byte every 20 ms, about 5.8 hours,
        // so the download is still running whenever the test cancels it.
        res.set_content_provider(1 << 20, "application/octet-stream", [](std::size_t, std::size_t, httplib::DataSink& sink) {
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
          return sink.write("x", 1);
        });
        return;
      }
      res.status = std::stoi(answer_);
      res.set_content("error", "text/plain");
    });
    server_.server().Get("/reelcast/Services.xml.zip.enc.sig", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(signature_, "application/octet-stream");
    });
    server_.Start();
  }
  std::string Url() const { return server_.Url(""); }

 private:
  std::string answer_, file_, signature_;
  pelk::test::HttpTestServer server_;
};

class MessageRecorder {
 public:
  // The hook is installed for the recorder's lifetime and removed by the destructor, so each
  // recorder collects only the boxes shown while it exists.
  MessageRecorder() {
    SetMessageDlgHook([this](const std::string& text, const std::string&, TMsgDlgButtons, TMsgDlgType) {
      texts.push_back(text);
      return int(mrOk);
    });
  }
  ~MessageRecorder() { SetMessageDlgHook(nullptr); }
  std::vector<std::string> texts;
};

class UpdaterFormTest : public pelk::test::SandboxedTest {
 protected:
  void SetUp() override {
    SandboxedTest::SetUp();
    test::LoadEnglish();
    // The definitions in use are kept so tests can check by pointer identity whether a run
    // replaced them, and so TearDown can restore them.
    previous_ = RCWebsites();
    TError error;
    ASSERT_TRUE(GenerateSigningKey(privateKey_, publicKey_, error)) << error.Message;
    store_ = std::make_unique<TSettingsStore>((sandbox() / "config").string(), "Software\\A\\B");
    fs::create_directories(sandbox() / "tmp");
    pelk::test::WriteFile(target(), "old definitions");
  }
  void TearDown() override {
    PublishRCWebsites(previous_);
    SandboxedTest::TearDown();
  }
  fs::path target() const { return sandbox() / "data" / "Services.zip.enc"; }
  TServicesUpdateOptions Options(const std::string& host) const {
    TServicesUpdateOptions o;
    o.HostURL = host;
    o.TargetFile = target();
    o.TempFolder = (sandbox() / "tmp").string();
    o.PublicKeyHex = publicKey_;
    // The version check is off; the hosts here answer only the file and signature paths.
    o.CheckVersion = false;
    return o;
  }

  std::shared_ptr<const TRCWebsites> previous_;
  std::string privateKey_, publicKey_;
  std::unique_ptr<TSettingsStore> store_;
  TQtDispatcher dispatcher_;
};

TEST_F(UpdaterFormTest, WithoutASourceTheStartSkipsQuietlyAndUpdateNowSaysSo) {
  auto lines = std::make_shared<std::vector<std::string>>();
  // The lines go into a shared vector, so the test can still read them after the sink has been
  // handed to the debug log.
  class Sink final : public DebugSink {
   public:
    explicit Sink(std::shared_ptr<std::vector<std::string>> l) : lines_(std::move(l)) {}
    void Append(std::string line) override { lines_->push_back(std::move(line)); }

   private:
    std::shared_ptr<std::vector<std::string>> lines_;
  };
  test::ScopedDebugLog debug(std::make_shared<Sink>(lines));
  const struct {
    const char* what;
    std::string host;
    std::string key;
  } cases[] = {
      {"no host", "", publicKey_},
      {"a host without a name", "https://", publicKey_},
      {"no key", "http://127.0.0.1:1", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TServicesUpdateOptions o = Options(c.host);
    o.PublicKeyHex = c.key;
    MessageRecorder boxes;
    lines->clear();
    // With the last argument true (the start-up run) a missing source only logs "update skipped"
    // and shows no box; with false (update on demand) exactly one box names the missing source.
    // Neither run returns an outcome.
    EXPECT_FALSE(RunServicesUpdateWindow(nullptr, *store_, dispatcher_, o, true).has_value());
    EXPECT_TRUE(boxes.texts.empty());
    ASSERT_FALSE(lines->empty());
    EXPECT_NE(std::string::npos, lines->back().find("update skipped")) << lines->back();

    EXPECT_FALSE(RunServicesUpdateWindow(nullptr, *store_, dispatcher_, o, false).has_value());
    ASSERT_EQ(1u, boxes.texts.size());
    EXPECT_NE(std::string::npos, boxes.texts[0].find("No update source is configured")) << boxes.texts[0];
  }
  // None of the three cases wrote the target file.
  EXPECT_EQ("old definitions", pelk::test::ReadFile(target()));
}

TEST_F(UpdaterFormTest, OnlyASuccessfulUpdateSwapsTheDefinitionsInUse) {
  const std::string xml = pelk::test::ReadFile(fs::path(PELK_SOURCE_DIR) / "data" / "Services.xml");
  // The served file is the shipped XML, deflated and then encrypted, and signed with the private
  // key matching the public key that Options passes.
  const std::string file = EncryptStream(DeflateStream(xml));
  std::string signature;
  TError error;
  ASSERT_TRUE(SignDetached(file, privateKey_, signature, error)) << error.Message;

  {
    UpdateHost failing("404");
    MessageRecorder boxes;
    // A 404 gives suoDownloadFailed and a single generic error box, while both the published
    // definitions and the file on disk stay as they were.
    EXPECT_EQ(suoDownloadFailed, RunServicesUpdateWindow(nullptr, *store_, dispatcher_, Options(failing.Url()), false));
    EXPECT_EQ(std::vector<std::string>{"An error occurred while attempting to update the software"}, boxes.texts);
    EXPECT_EQ(previous_, RCWebsites());
    EXPECT_EQ("old definitions", pelk::test::ReadFile(target()));
  }
  UpdateHost good("ok", file, signature);
  MessageRecorder boxes;
  // On success no box appears, the target holds exactly the served bytes, and a new definitions
  // object is published that contains "Demo members" from the shipped XML.
  EXPECT_EQ(suoReplaced, RunServicesUpdateWindow(nullptr, *store_, dispatcher_, Options(good.Url()), false));
  EXPECT_TRUE(boxes.texts.empty());
  EXPECT_EQ(file, pelk::test::ReadFile(target()));
  ASSERT_TRUE(RCWebsites());
  EXPECT_NE(previous_, RCWebsites());
  EXPECT_TRUE(RCWebsites()->GetWebsiteObjByName("Demo members"));
}

TEST_F(UpdaterFormTest, CancelDuringTheDownloadChangesNothingAndShowsNoBox) {
  UpdateHost slow("slow");
  bool sawProgress = false;
  QTimer poll;
  // Every 5 ms the poll looks for the visible form and checks its title. Once the status text
  // contains " / ", a transfer is under way, so it stops polling and clicks Cancel exactly once.
  QObject::connect(&poll, &QTimer::timeout, [&] {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      auto* form = qobject_cast<TServiceUpdaterForm*>(w);
      if (!form || !form->isVisible()) continue;
      EXPECT_EQ("Updating...", form->windowTitle().toStdString());
      if (form->lStatus->text().contains(" / ")) {
        sawProgress = true;
        poll.stop();
        form->btnCancel->click();
      }
    }
  });
  poll.start(5);
  MessageRecorder boxes;
  // Cancel yields suoCancelled with no box; the old file and definitions stay, and the temp folder
  // holds no partial download.
  EXPECT_EQ(suoCancelled, RunServicesUpdateWindow(nullptr, *store_, dispatcher_, Options(slow.Url()), false));
  EXPECT_TRUE(sawProgress);
  EXPECT_TRUE(boxes.texts.empty());
  EXPECT_EQ("old definitions", pelk::test::ReadFile(target()));
  EXPECT_EQ(previous_, RCWebsites());
  EXPECT_TRUE(fs::is_empty(sandbox() / "tmp"));
}

}  // namespace
}  // namespace pelk::app
