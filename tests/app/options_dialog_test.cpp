/*
 * Tests the options dialog: proxy port parsing, an OK that publishes and stores nothing when a
 * check fails, and an OK that publishes one new settings snapshot and stores every value with the
 * proxy password enciphered. It also covers Cancel reverting the language and theme preview, reset
 * to defaults, emptying the temp folder, and the connection test that runs on a worker thread.
 * Message boxes are caught by MessageRecorder. OptionsTestBase points the settings, store and
 * theme into the sandbox, and its Restore puts the settings and theme back after each test.
 */
#include <filesystem>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>

#include <gtest/gtest.h>

#include "app/message_dlg.h"
#include "app/options_dialog.h"
#include "app/qt_dispatcher.h"
#include "app/theme.h"
#include "app/widgets.h"
#include "core/settings.h"
#include "core/settings_io.h"
#include "core/settings_store.h"
#include "core/stored_secret.h"
#include "tests/app/app_test_support.h"
#include "tests/support/demo_site_test.h"

namespace pelk::app {
namespace {

namespace fs = std::filesystem;

// Records the boxes shown and answers them with `answer`.
class MessageRecorder {
 public:
  // The hook is installed for the recorder's lifetime. The destructor clears it, so two recorders
  // must not overlap: the older one's destruction would silence the newer one. This is why the
  // tests close the No recorder's scope before making the Yes recorder.
  explicit MessageRecorder(int answer = mrOk) {
    SetMessageDlgHook([this, answer](const std::string& text, const std::string&, TMsgDlgButtons, TMsgDlgType) {
      texts.push_back(text);
      return answer;
    });
  }
  ~MessageRecorder() { SetMessageDlgHook(nullptr); }
  std::vector<std::string> texts;
};

// The running settings as they were, back after each test.
class OptionsTestBase {
 protected:
  // The previous snapshot is saved before new settings are published. The temp and out folders are
  // set inside the sandbox, and a fresh store is made under sandbox/config.
  void Prepare(const fs::path& sandbox) {
    previous_ = GetRunningSettings();
    test::LoadEnglish();
    temp_ = sandbox / "temp";
    fs::create_directories(temp_);
    TRunningSettings s = InitialSettings();
    s.TempFolder = temp_.string();
    s.OutputDir = (sandbox / "out").string();
    PublishRunningSettings(s);
    store_ = std::make_unique<TSettingsStore>((sandbox / "config").string(), "Software\\A\\B");
    SetThemeFile(fs::path(PELK_SOURCE_DIR) / "data" / "Themes.xml");
    // The current theme is saved after the theme file is set, so Restore can bring it back.
    previousTheme_ = CurrentTheme();
  }
  void Restore() {
    SetCurrentTheme(previousTheme_);
    PublishRunningSettings(*previous_);
  }
  std::shared_ptr<const TRunningSettings> previous_;
  TReelcastTheme previousTheme_;
  fs::path temp_;
  std::unique_ptr<TSettingsStore> store_;
  TQtDispatcher dispatcher_;
};

// SandboxedTest is set up first, because Prepare needs its sandbox().
class OptionsTest : public pelk::test::SandboxedTest, protected OptionsTestBase {
 protected:
  void SetUp() override {
    SandboxedTest::SetUp();
    Prepare(sandbox());
  }
  void TearDown() override {
    Restore();
    SandboxedTest::TearDown();
  }
};

// An empty field parses as 0. Digits up to 65535 are accepted; a sign, a leading space, a letter
// or an overflowing value gives nullopt.
TEST(ProxyPort, Parse) {
  const struct {
    const char* text;
    std::optional<int> want;
  } cases[] = {
      {"", 0}, {"0", 0}, {"8080", 8080}, {"65535", 65535}, {"65536", std::nullopt}, {"80a", std::nullopt},
      {"-1", std::nullopt}, {"+80", std::nullopt}, {" 80", std::nullopt}, {"99999999999", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.want, ParseProxyPort(c.text));
  }
}

// Each case spoils one field. OK must then show exactly one message, keep the dialog open, publish
// no new snapshot and write nothing to the store.
TEST_F(OptionsTest, AFailedCheckAppliesAndStoresNothing) {
  const struct {
    const char* what;
    std::function<void(TOptionsForm&)> spoil;
    const char* message;
  } cases[] = {
      {"temp folder missing", [this](TOptionsForm& f) { f.edtTempFolder->setText(QString::fromStdString((temp_ / "gone").string())); },
       "Temp folder must exist"},
      {"port with a letter", [](TOptionsForm& f) { f.edtPort->setText("80a"); }, "Proxy port must be numerical"},
      {"port out of range", [](TOptionsForm& f) { f.edtPort->setText("70000"); }, "Proxy port must be numerical"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto before = GetRunningSettings();
    TOptionsForm form(nullptr, *store_, dispatcher_);
    form.show();
    // Valid fields are changed too, so any partial apply would show in the checks.
    form.cbAutoDownload->setChecked(!before->AutoDownload);
    form.seDownloadThreads->setValue(7);
    c.spoil(form);
    // The recorder is made just before OK, so only the check's message is recorded.
    MessageRecorder boxes;
    form.btnOK->click();
    EXPECT_TRUE(form.isVisible());
    EXPECT_EQ(std::vector<std::string>{c.message}, boxes.texts);
    // The pointer must be the same snapshot, not merely an equal one.
    EXPECT_EQ(before, GetRunningSettings());  // not even a new snapshot
    EXPECT_FALSE(store_->SettingExists("MaxDownloadersThreads"));
  }
}

// OK publishes one new snapshot and stores everything. The proxy password is absent from the store
// file as plain text and decodes back from the stored value.
TEST_F(OptionsTest, OkPublishesOneSnapshotAndStoresEverythingWithTheProxyPasswordEnciphered) {
  const auto before = GetRunningSettings();
  TOptionsForm form(nullptr, *store_, dispatcher_);
  form.show();
  form.cbAutoShutdown->setChecked(true);
  form.cbMinimizeToTray->setChecked(false);
  // Index 0 of the priority combo becomes ConverterPriority -2 (checked below).
  form.cbConverterPriority->setCurrentIndex(0);
  form.seDownloadThreads->setValue(6);
  form.seConnections->setValue(2);
  form.seConnectionsPerHost->setValue(3);
  form.seRetryCount->setValue(0);
  // Choosing the proxy gives InetAccess 2. The host is trimmed, and the empty port becomes 0.
  form.rbUseProxy->setChecked(true);
  form.edtHost->setText(" proxy.local ");
  form.edtPort->setText("");
  form.cbAuth->setChecked(true);
  form.edtUser->setText("pu");
  form.edtPassword->setText("proxy-secret");
  MessageRecorder boxes;
  form.btnOK->click();
  EXPECT_TRUE(boxes.texts.empty());
  EXPECT_FALSE(form.isVisible());
  EXPECT_EQ(QDialog::Accepted, form.result());

  const auto s = GetRunningSettings();
  EXPECT_NE(before, s);
  EXPECT_TRUE(s->AutoShutdown);
  EXPECT_FALSE(s->MinimizeToTray);
  EXPECT_EQ(-2, s->ConverterPriority);
  EXPECT_EQ(6, s->MaxDownloadersThreads);
  EXPECT_EQ(2, s->Connections);
  EXPECT_EQ(3, s->ConnectionsPerHost);
  EXPECT_EQ(0, s->RetryCount);
  EXPECT_EQ(2, s->InetAccess);
  EXPECT_EQ("proxy.local", s->ProxyHost);
  EXPECT_EQ(0, s->ProxyPort);  // an empty field is 0
  EXPECT_EQ("proxy-secret", s->ProxyPassword);

  EXPECT_EQ(6, store_->GetSettingInteger("MaxDownloadersThreads", 0));
  EXPECT_EQ(3, store_->GetSettingInteger("ConnectionsPerHost", 0));
  EXPECT_EQ(0, store_->GetSettingInteger("ProxyPort", -1));
  EXPECT_EQ(std::string::npos, pelk::test::ReadFile(store_->FilePath()).find("proxy-secret"));
  EXPECT_EQ("proxy-secret", DecodeStoredSecret(store_->GetSettingString("ProxyPassword", "")));

  // Authentication cleared: both values go.
  TOptionsForm again(nullptr, *store_, dispatcher_);
  EXPECT_TRUE(again.cbAuth->isChecked());
  EXPECT_TRUE(again.edtUser->isEnabled());
  again.cbAuth->setChecked(false);
  EXPECT_FALSE(again.edtUser->isEnabled());
  // Direct access disables both the host and the authentication box.
  again.rbDirect->setChecked(true);
  EXPECT_FALSE(again.edtHost->isEnabled());
  EXPECT_FALSE(again.cbAuth->isEnabled());
  again.accept();
  EXPECT_EQ("", GetRunningSettings()->ProxyUsername);
  // The default "x" is not returned, so an empty password was written over the enciphered one.
  EXPECT_EQ("", store_->GetSettingString("ProxyPassword", "x"));
}

// Choosing a language or theme previews it at once; Cancel brings back English, the old title and
// the White theme, and stores no language.
TEST_F(OptionsTest, LanguageAndThemePreviewAreRevertedByCancel) {
  const fs::path lang = sandbox() / "Lang";
  fs::create_directories(lang);
  fs::copy_file(fs::path(PELK_SOURCE_DIR) / "data" / "Lang" / "English.xml", lang / "English.xml");
  // The "Test" language overrides only the options caption and the test button's text.
  ASSERT_TRUE(test::LoadTestLanguage(lang, "Test", {{"cSOptionsCaption", "Einstellungen"}, {"cSTest", "Testen"}}));
  ASSERT_TRUE(LoadLanguage("English"));
  SetCurrentTheme(LoadTheme("White"));

  TOptionsForm form(nullptr, *store_, dispatcher_);
  form.show();
  EXPECT_EQ("Options", form.windowTitle().toStdString());
  EXPECT_EQ("English", form.icbLanguages->currentData().toString().toStdString());
  form.icbLanguages->setCurrentIndex(form.icbLanguages->findData("Test"));
  EXPECT_EQ("Test", CurrentLanguage());
  EXPECT_EQ("Einstellungen", form.windowTitle().toStdString());
  EXPECT_EQ("Testen", form.btnTest->text().toStdString());
  form.cbTheme->setCurrentText("Meadow");
  EXPECT_EQ("Meadow", CurrentTheme().Name);

  form.btnCancel->click();
  EXPECT_EQ("English", CurrentLanguage());
  EXPECT_EQ("Options", form.windowTitle().toStdString());
  EXPECT_EQ("White", CurrentTheme().Name);
  EXPECT_FALSE(store_->SettingExists("Language"));
}

// On a Yes, reset to defaults publishes at once: 3 threads and 5 retries. The temp folder is kept.
// Only OK would write to the store, so after reject the store still lacks the key.
TEST_F(OptionsTest, ResetToDefaultsActsAtOnceAndIsStoredOnlyByOk) {
  TRunningSettings s = *GetRunningSettings();
  s.MaxDownloadersThreads = 9;
  s.RetryCount = 1;
  PublishRunningSettings(s);
  TOptionsForm form(nullptr, *store_, dispatcher_);
  EXPECT_EQ(9, form.seDownloadThreads->value());
  {
    // A No to the question leaves the published 9 threads as they were.
    MessageRecorder no(mrNo);
    form.btnDefaults->click();
    EXPECT_EQ(9, GetRunningSettings()->MaxDownloadersThreads);
  }
  MessageRecorder yes(mrYes);
  form.btnDefaults->click();
  EXPECT_EQ(3, form.seDownloadThreads->value());
  EXPECT_EQ(5, form.seRetryCount->value());
  EXPECT_EQ(3, GetRunningSettings()->MaxDownloadersThreads);
  EXPECT_EQ(temp_.string(), GetRunningSettings()->TempFolder);  // not a default
  form.reject();
  EXPECT_EQ(3, GetRunningSettings()->MaxDownloadersThreads);
  EXPECT_FALSE(store_->SettingExists("MaxDownloadersThreads"));
}

// Emptying the temp folder asks with the folder's path in the text. Yes deletes only the top-level
// .tmp file named like the program's; b.part and the file in sub stay.
TEST_F(OptionsTest, EmptyingTheTempFolderTakesOnlyTheProgramsOwnFiles) {
  pelk::test::WriteFile(temp_ / "0A1B2C3D.tmp", "a");
  pelk::test::WriteFile(temp_ / "b.part", "b");
  pelk::test::WriteFile(temp_ / "sub" / "c.tmp", "c");
  TOptionsForm form(nullptr, *store_, dispatcher_);
  {
    MessageRecorder no(mrNo);
    form.IBtnEmptyTemp->Action()->trigger();
    ASSERT_EQ(1u, no.texts.size());
    EXPECT_NE(std::string::npos, no.texts[0].find(temp_.string()));
  }
  EXPECT_TRUE(fs::exists(temp_ / "0A1B2C3D.tmp"));
  MessageRecorder yes(mrYes);
  form.IBtnEmptyTemp->Action()->trigger();
  EXPECT_FALSE(fs::exists(temp_ / "0A1B2C3D.tmp"));
  EXPECT_TRUE(fs::exists(temp_ / "b.part")) << "a user's file in the temp folder stays";
  EXPECT_TRUE(fs::exists(temp_ / "sub" / "c.tmp"));
}

// This fixture has the same settings setup as OptionsTest, but over the demo site, so the
// connection test has a server to reach.
class OptionsConnectionTest : public pelk::test::DemoSiteTest, protected OptionsTestBase {
 protected:
  void SetUp() override {
    DemoSiteTest::SetUp();
    Prepare(sandbox());
  }
  void TearDown() override {
    Restore();
    DemoSiteTest::TearDown();
  }
};

// The test URL hook points the check at the demo site. A page that answers gives "OK"; a missing
// page gives the cannot-connect message. Either way the test's temp file is removed afterwards.
TEST_F(OptionsConnectionTest, TheTestRunsOnAWorkerAndSaysWhetherItConnected) {
  const struct {
    const char* path;
    const char* message;
  } cases[] = {
      {"/watch/demo1.html", "Internet connection OK"},
      {"/no/such/page.html", "Cannot connect. Please check your connection settings / firewall / antivirus"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    TOptionsHooks hooks;
    hooks.TestURL = Url(c.path);
    TOptionsForm form(nullptr, *store_, dispatcher_, hooks);
    MessageRecorder boxes;
    form.btnTest->click();
    // The click starts a worker and returns while it runs; the button stays disabled until it
    // ends.
    EXPECT_TRUE(form.ConnectionTestRunning());
    EXPECT_FALSE(form.btnTest->isEnabled());
    ASSERT_TRUE(test::SpinUntil([&] { return !form.ConnectionTestRunning(); }));
    EXPECT_EQ(std::vector<std::string>{c.message}, boxes.texts);
    EXPECT_TRUE(fs::is_empty(temp_));  // its file is gone
  }
  // A bad port: the message, and no test.
  TOptionsForm form(nullptr, *store_, dispatcher_);
  // A bad port is refused before any worker starts, with the same message OK would show.
  form.edtPort->setText("80a");
  MessageRecorder boxes;
  form.btnTest->click();
  EXPECT_FALSE(form.ConnectionTestRunning());
  EXPECT_EQ(std::vector<std::string>{"Proxy port must be numerical"}, boxes.texts);
}

// The stall URL keeps the test running. Whether OK or Cancel is pressed, the test is cancelled and
// joined before the dialog closes, no result box is shown, and the temp folder is left empty.
TEST_F(OptionsConnectionTest, ATestRunningAtCancelOrOkIsCancelledAndWaitedFor) {
  for (bool ok : {false, true}) {
    SCOPED_TRACE(ok ? "OK" : "Cancel");
    TOptionsHooks hooks;
    hooks.TestURL = Url("/stall/bytes/1000");
    TOptionsForm form(nullptr, *store_, dispatcher_, hooks);
    form.show();
    MessageRecorder boxes;
    form.btnTest->click();
    ASSERT_TRUE(form.ConnectionTestRunning());
    if (ok) {
      form.btnOK->click();
    } else {
      form.btnCancel->click();
    }
    EXPECT_FALSE(form.ConnectionTestRunning());  // ended and joined before the dialog closed
    EXPECT_FALSE(form.isVisible());
    EXPECT_TRUE(boxes.texts.empty());  // a cancelled test shows no result
    EXPECT_TRUE(fs::is_empty(temp_));
  }
}

}  // namespace
}  // namespace pelk::app
