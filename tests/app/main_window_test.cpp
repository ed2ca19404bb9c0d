// The main window driven offscreen: a link added through AddLinks and
// downloaded against the local demo website (its login answered from the
// stored logins, or asked in the login dialog), the add dialog and the
// options dialog answered from inside their loops, the enable rules applied
// to every execution, in-place editing, and the close order that saves what
// the list holds.
#include "app/main_window.h"

#include <filesystem>
#include <memory>

#include <QCheckBox>
#include <QComboBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QMouseEvent>
#include <QMimeData>
#include <QUrl>
#include <QTableView>
#include <gtest/gtest.h>

#include "app/add_url_dialog.h"
#include "app/application.h"
#include "app/column_layout.h"
#include "app/columns_dialog.h"
#include "app/conversion_panel.h"
#include "app/job_list_delegate.h"
#include "app/job_list_model.h"
#include "app/login_dialog.h"
#include "app/message_dlg.h"
#include "app/options_dialog.h"
#include "app/site_logins.h"
#include "app/widgets.h"
#include "core/branding.h"
#include "core/container.h"
#include "core/file_utils.h"
#include "core/language.h"
#include "core/settings.h"
#include "download/partial_download.h"
#include "jobs/batch_file.h"
#include "jobs/scheduler.h"
#include "services/credentials.h"
#include "services/definitions.h"
#include "tests/app/app_test_support.h"
#include "tests/support/demo_site_test.h"

namespace pelk::app {
namespace {

namespace fs = std::filesystem;
using test::WhenShown;

// A row stopped half-way whose partial file the program made (validators
// beside it), so a reset or an edited link may delete it.
TJobFields StoppedRowWithPartial(const std::string& tempName, const std::string& link) {
  // The partial sits in the running settings' temp folder, and the tests elsewhere in this file
  // expect only the program's own files there to be deleted.
  const fs::path temp = fs::path(GetRunningSettings()->TempFolder) / tempName;
  pelk::test::WriteFile(temp, "part of another video");
  // The validators are a quoted tag, an empty field and 21, which is the byte length of "part of
  // another video" (4+1+2+1+7+1+5). EXPECT rather than ASSERT reports a failed write but still
  // returns the row.
  EXPECT_TRUE(WritePartialValidators(temp.string(), {"\"v1\"", "", 21}));
  TJobFields job;
  job.Link = link;
  // Terminated at 40 percent with a temp path is a download stopped part-way. An edit that starts
  // the job afresh must bring Progress back to 0 and Status back to None.
  job.Status = TJobStatus::Terminated;
  job.Progress = 40;
  job.TempFilePath = temp.string();
  return job;
}

// Each test builds a real application context over sandbox folders through Start. Every message
// box goes through the hook installed in SetUp, and TearDown republishes the global definitions,
// branding and settings that Start replaced.
class MainWindowTest : public pelk::test::DemoSiteTest {
 protected:
  void SetUp() override {
    DemoSiteTest::SetUp();
    // These three published globals are saved before any test changes them, so TearDown can put
    // them back for the tests that follow.
    previousDefinitions_ = RCWebsites();
    previousBranding_ = *GetBranding();
    previousSettings_ = GetRunningSettings();
    // The company and product names written into this branding file match the Acme/Reelcast
    // folders that DefaultBatch expects under the data root.
    pelk::test::WriteFile(program() / "reg.enc",
                    EncryptStream("<OEM Name=\"Acme Reelcast\" Company=\"Acme\" Product=\"Reelcast\"/>"));
    // The data, config, cache and documents roots all point into the sandbox, and every Start
    // reuses these same roots.
    roots_.DataHome = (sandbox() / "data").string();
    roots_.ConfigHome = (sandbox() / "config").string();
    roots_.CacheHome = (sandbox() / "cache").string();
    roots_.Documents = (sandbox() / "documents").string();
    // Each box's text is appended to boxes_ and answered with answer_. Tests set answer_ before
    // the action that asks, and it starts as mrYes.
    SetMessageDlgHook([this](const std::string& text, const std::string&, TMsgDlgButtons, TMsgDlgType) {
      boxes_.push_back(text);
      return answer_;
    });
  }
  void TearDown() override {
    // The window is destroyed before the context it was built over, which was passed to its
    // constructor by reference.
    window_.reset();
    context_.reset();
    SetMessageDlgHook(nullptr);
    // The settings are republished last among the globals, because Start published its own copies
    // of the definitions and settings.
    PublishRCWebsites(previousDefinitions_);
    PublishBranding(previousBranding_);
    PublishRunningSettings(*previousSettings_);
    ResetLanguageCatalogue();
    DemoSiteTest::TearDown();
  }
  fs::path program() const { return sandbox() / "program"; }

  // A fresh start of the program over the same folders.
  void Start(bool testing = false) {
    // The old window goes first, because assigning context_ below destroys the context that window
    // was built over.
    window_.reset();
    TStartOptions options;
    options.Testing = testing;
    context_ = std::make_unique<TApplicationContext>(program(), roots_, options);
    // Initialize reports failure through a set error, and the ASSERT stops Start there.
    ASSERT_FALSE(context_->Initialize().IsSet());
    // The definitions and settings are published after Initialize and before the window is
    // constructed, so the window is built with these values in force.
    PublishRCWebsites(pelk::test::ShippedDefinitions());
    TRunningSettings running = *GetRunningSettings();
    running.MinimizeToTray = false;  // no tray offscreen: closing closes
    running.FirstTime = running.FirstTime2 = false;
    PublishRunningSettings(std::move(running));
    // The window is built only after the adjusted settings are published.
    window_ = std::make_unique<TReelcastMainForm>(*context_);
    window_->Panel()->SetConvert(false);  // no converter tool needed
  }
  TScheduler& Jobs() { return window_->Scheduler(); }
  // The members' clip through the stored login, served slowly enough that
  // the job is still running when the test acts.
  QString SlowMembersClip() {
    // The fixture's site is replaced by one throttled to 256 bytes per second. The members' clip
    // is 4096 bytes (see the first test), so it needs at least 16 seconds, and the job is still
    // running when the test closes or saves.
    site_.reset();
    demo::TDemoSiteOptions options;
    options.Root = fs::path(PELK_SOURCE_DIR) / "tools" / "demo_site" / "www";
    options.ThrottleBytesPerSecond = 256;
    site_ = std::make_unique<demo::TDemoSite>(options);
    TError error;
    EXPECT_TRUE(site_->Start(&error)) << error.Message;
    // A memory store holds the members' login for the site root. Added to the window's
    // credentials, it answers the login without showing TAutorizeForm.
    auto stored = std::make_shared<TMemoryCredentials>();
    stored->Put("Demo members", {Url("/"), {"demo", "demo-password"}});
    window_->Credentials().Add(stored);
    return QString::fromStdString(Url("/pelk-demo/private/clip1.html"));
  }
  // This is the list the window saves: the data root, then the branding's company and product
  // folders, then Save/Default.xml.
  std::string DefaultBatch() const { return (sandbox() / "data/Acme/Reelcast/Save/Default.xml").string(); }
  // AddLinks may add its rows later, so the test spins until the count has grown by at least the
  // number of links. A timeout fails the test here.
  void AddAndWait(const QStringList& links) {
    const std::size_t before = Jobs().RowCount();
    window_->AddLinks(links);
    ASSERT_TRUE(test::SpinUntil([&] { return Jobs().RowCount() >= before + static_cast<std::size_t>(links.size()); }));
  }

  TFolderRoots roots_;
  std::unique_ptr<TApplicationContext> context_;
  std::unique_ptr<TReelcastMainForm> window_;
  std::vector<std::string> boxes_;
  int answer_ = mrYes;
  std::shared_ptr<const TRCWebsites> previousDefinitions_;
  TBranding previousBranding_;
  std::shared_ptr<const TRunningSettings> previousSettings_;
};

// Download all runs end to end against the demo site, with the login taken from the stored logins
// and no dialog shown.
TEST_F(MainWindowTest, ALinkAddedAndDownloadedEndsOKThroughTheMembersLogin) {
  Start();
  // A login the user stored once: the chain answers it without a dialog.
  ASSERT_TRUE(window_->SiteLogins().Save("Demo members", Url("/"), {"demo", "demo-password"}));
  // If the login dialog ever shows it is refused, and the count checked at the end must stay 0.
  WhenShown<TAutorizeForm> dialog([](TAutorizeForm& d) { d.reject(); });

  AddAndWait({QString::fromStdString(Url("/pelk-demo/private/clip1.html"))});
  ASSERT_EQ(1u, Jobs().RowCount());
  EXPECT_EQ(1, window_->Model().rowCount());
  window_->SelectJobs({Jobs().Row(0).Id});
  ASSERT_TRUE(window_->Execute(TActionId::actDownloadAll));
  // The job must have left None and the batch must have stopped. Thirty seconds is given for the
  // real HTTP round trips.
  ASSERT_TRUE(test::SpinUntil([&] { return !Jobs().IsRunning() && Jobs().Row(0).Status != TJobStatus::None; },
                              std::chrono::seconds(30)));
  const TTreeViewRecord& row = Jobs().Row(0);
  ASSERT_EQ(TJobStatus::OK, row.Status) << row.Error;
  // The saved file must hold exactly the 4096 demo bytes, and the row's name must come from the
  // page.
  EXPECT_EQ(demo::DemoBytes(0, 4096), pelk::test::ReadFile(row.FilePath));
  EXPECT_EQ("Members' clip clip1", row.Name);
  // The batch's end is told; the status cell shows the word.
  EXPECT_FALSE(boxes_.empty());
  EXPECT_EQ("OK", window_->Model().data(window_->Model().index(0, TJobListModel::colStatus)).toString().toStdString());
  // Play video is enabled on the focused OK row now.
  EXPECT_TRUE(window_->ActionAllowed(TActionId::actOpenDowloadedFile));
  EXPECT_EQ(0, dialog.shown) << "a stored login for the page's host is not asked again";
}

// A login saved for a different host is not used here; the dialog asks for it instead.
TEST_F(MainWindowTest, ALoginStoredForAnotherHostIsAskedInTheDialog) {
  Start();
  // The definition names this website, but the login was given for another
  // host: it must not travel here, the person is asked instead.
  ASSERT_TRUE(window_->SiteLogins().Save("Demo members", "http://example.org/", {"demo", "demo-password"}));
  // The username field must start empty, so the other host's login was not filled in. Unticking
  // Remember checks that the typed login is not kept (see the last line).
  WhenShown<TAutorizeForm> dialog([](TAutorizeForm& d) {
    EXPECT_TRUE(d.edtUsername->text().isEmpty());
    d.edtUsername->setText("demo");
    d.edtPassword->setText("demo-password");
    d.cbRemember->setChecked(false);
    d.accept();
  });
  AddAndWait({QString::fromStdString(Url("/pelk-demo/private/clip1.html"))});
  ASSERT_TRUE(window_->Execute(TActionId::actDownloadAll));
  ASSERT_TRUE(test::SpinUntil([&] { return !Jobs().IsRunning() && Jobs().Row(0).Status != TJobStatus::None; },
                              std::chrono::seconds(30)));
  EXPECT_EQ(1, dialog.shown);
  EXPECT_EQ(TJobStatus::OK, Jobs().Row(0).Status) << Jobs().Row(0).Error;
  // After the download, the stored login for this name is no longer complete.
  EXPECT_FALSE(window_->SiteLogins().Load("Demo members").Complete()) << "\"Remember\" unticked forgets it";
}

// The shipped conversion catalogue beside the program: the add dialog offers its formats.
class MainWindowAddTest : public MainWindowTest {
 protected:
  // The conversion catalogue is encrypted beside the program before Start. The add dialog's format
  // list is expected to offer more than two entries from it.
  void SetUp() override {
    MainWindowTest::SetUp();
    pelk::test::WriteFile(program() / "Converter.zip.enc",
                          EncryptStream(pelk::test::ReadFile(fs::path(PELK_SOURCE_DIR) / "data" / "Converter.xml")));
  }
  // Published settings are shared const snapshots, so a change is made on a copy and published
  // whole.
  void SetAutoDownload(bool on) {
    TRunningSettings running = *GetRunningSettings();
    running.AutoDownload = on;
    PublishRunningSettings(std::move(running));
  }
};

// The add dialog drives Execute(actAddLink): OK adds one row with the dialog's link, title and
// format, and Cancel adds nothing.
TEST_F(MainWindowAddTest, TheAddActionAddsTheDialogsJobWithItsFormat) {
  Start();
  // With AutoDownload off, the added row stays at None and nothing starts.
  SetAutoDownload(false);
  QStringList offered;
  std::string chosen;
  {
    WhenShown<TfrmAddURL> dialog([&](TfrmAddURL& d) {
      for (int i = 0; i < d.edtFormat->count(); ++i) offered << d.edtFormat->itemText(i);
      // Port 1 is used because nothing listens there (see the message at the end).
      d.edtLink->setText("http://127.0.0.1:1/watch/first.html");
      d.SetExpanded(true);
      d.cbSetFormat->setChecked(true);
      // The entry at index 1 is picked, and its text is kept in chosen to compare with the row's
      // format.
      d.edtFormat->setCurrentIndex(1);
      chosen = d.edtFormat->currentText().toStdString();
      d.cbSetTitle->setChecked(true);
      // The spaces around the title are trimmed away; the row's name must be "My clip".
      d.edtTitle->setText("  My clip  ");
      d.btnOK->click();
    });
    ASSERT_TRUE(window_->Execute(TActionId::actAddLink));
    ASSERT_EQ(1, dialog.shown);
  }
  ASSERT_GT(offered.size(), 2) << "the catalogue's formats are offered";
  ASSERT_EQ(1u, Jobs().RowCount());
  const TTreeViewRecord& row = Jobs().Row(0);
  EXPECT_EQ("http://127.0.0.1:1/watch/first.html", row.Link);
  EXPECT_EQ("My clip", row.Name);
  EXPECT_EQ(chosen, row.Format);
  // No output folder was ticked, so the row's folder stays empty.
  EXPECT_TRUE(row.Folder.empty());
  EXPECT_EQ(TJobStatus::None, row.Status);
  EXPECT_FALSE(Jobs().IsRunning());

  // Cancel adds nothing.
  {
    WhenShown<TfrmAddURL> dialog([](TfrmAddURL& d) {
      d.edtLink->setText("http://127.0.0.1:1/watch/cancelled.html");
      d.reject();
    });
    ASSERT_TRUE(window_->Execute(TActionId::actAddLink));
  }
  EXPECT_EQ(1u, Jobs().RowCount());

  // With "AutoDownload" the batch starts at once; an untitled row and no format of its own.
  SetAutoDownload(true);
  {
    // Only the link is given, so the row must be untitled and carry no format.
    WhenShown<TfrmAddURL> dialog([](TfrmAddURL& d) {
      d.edtLink->setText("http://127.0.0.1:1/watch/second.html");
      d.btnOK->click();
    });
    ASSERT_TRUE(window_->Execute(TActionId::actAddLink));
  }
  ASSERT_EQ(2u, Jobs().RowCount());
  EXPECT_TRUE(IsUntitled(Jobs().Row(1).Name, GetLangString));
  EXPECT_TRUE(Jobs().Row(1).Format.empty());
  // With AutoDownload on, the row is downloaded at once and ends in Error, because the connection
  // to port 1 fails.
  EXPECT_TRUE(test::SpinUntil([&] { return !Jobs().IsRunning() && Jobs().Row(1).Status == TJobStatus::Error; },
                              std::chrono::seconds(30)))
      << "the added rows were downloaded (nothing listens on port 1)";
}

// A double-click opens a row in the add dialog, expanded and filled from the row, and OK writes
// the answer back. The tests then check a row removed meanwhile and an OK row.
TEST_F(MainWindowAddTest, ADoubleClickEditsTheRowInTheAddDialog) {
  Start();
  // The row starts Terminated with a partial file, so the test can check that changing the link
  // deletes that file.
  TJobFields job = StoppedRowWithPartial("0A1B2C43.tmp", "http://127.0.0.1:1/watch/old.html");
  const fs::path temp = job.TempFilePath;
  job.Name = "Old title";
  job.Format = "MP3 (*.mp3)";
  Jobs().AppendJobs({job});
  const TJobId id = Jobs().Row(0).Id;
  window_->SelectJobs({id});
  // The link column is used only as the index given to the double-click.
  const QModelIndex cell = window_->Model().index(0, TJobListModel::colLink);

  TAddURLJob seen;
  bool expanded = false;
  {
    // The handler records the job the dialog was filled with and whether it opened expanded,
    // before it changes anything.
    WhenShown<TfrmAddURL> dialog([&](TfrmAddURL& d) {
      seen = d.Job();
      expanded = d.Expanded();
      d.edtLink->setText("http://127.0.0.1:1/watch/new.html");
      d.cbSetTitle->setChecked(false);
      d.cbSetOutputFolder->setChecked(true);  // fills in the window's folder
      d.btnOK->click();
    });
    // Emitting the view's signal reaches the same slot a real double-click would, without sending
    // mouse events.
    emit window_->List()->doubleClicked(cell);
    ASSERT_EQ(1, dialog.shown);
  }
  // The dialog received the row's link, title and format, and an empty folder because the row had
  // none.
  EXPECT_EQ((TAddURLJob{"http://127.0.0.1:1/watch/old.html", "Old title", "MP3 (*.mp3)", ""}), seen);
  EXPECT_TRUE(expanded);
  const TTreeViewRecord& row = Jobs().Row(0);
  EXPECT_EQ("http://127.0.0.1:1/watch/new.html", row.Link);
  // Title unticked makes the row untitled, while the format is kept from before.
  EXPECT_TRUE(IsUntitled(row.Name, GetLangString));
  EXPECT_EQ("MP3 (*.mp3)", row.Format);
  EXPECT_EQ(GetRunningSettings()->OutputDir, row.Folder);
  EXPECT_EQ(TJobStatus::None, row.Status);
  EXPECT_EQ(0, row.Progress);
  EXPECT_FALSE(fs::exists(temp)) << "the old partial must not be resumed into another video";

  // The row removed while the dialog is open: its answer goes nowhere.
  {
    WhenShown<TfrmAddURL> dialog([&](TfrmAddURL& d) {
      // The row is removed while the dialog is still open. The OK that follows must neither edit
      // another row nor add one.
      ASSERT_TRUE(Jobs().RemoveJob(id));
      d.edtLink->setText("http://127.0.0.1:1/watch/third.html");
      d.btnOK->click();
    });
    emit window_->List()->doubleClicked(cell);
    ASSERT_EQ(1, dialog.shown);
  }
  EXPECT_EQ(0u, Jobs().RowCount());

  // An OK row is not edited in the dialog.
  TJobFields done;
  done.Link = "http://127.0.0.1:1/watch/done.html";
  done.Status = TJobStatus::OK;
  Jobs().AppendJobs({done});
  window_->SelectJobs({Jobs().Row(0).Id});
  // An OK row is expected not to open the dialog, so this handler should never run.
  WhenShown<TfrmAddURL> dialog([](TfrmAddURL& d) { d.reject(); });
  emit window_->List()->doubleClicked(window_->Model().index(0, TJobListModel::colLink));
  // Pending events are processed so a dialog posted by the double-click would be counted before
  // the check.
  QCoreApplication::processEvents();
  EXPECT_EQ(0, dialog.shown);
}

// OK applies the dialog's settings. Emptying the temp folder from inside the dialog deletes the
// unheld file and keeps the file a row still names.
TEST_F(MainWindowTest, TheOptionsDialogAppliesItsSettingsAndEmptiesOnlyUnheldTempFiles) {
  Start();
  const fs::path tempFolder = GetRunningSettings()->TempFolder;
  const fs::path held = tempFolder / "0A1B2C44.tmp";
  const fs::path left = tempFolder / "0A1B2C45.tmp";
  // Both files are created; only held is named by a row.
  for (const auto& p : {held, left}) pelk::test::WriteFile(p, "x");
  TJobFields row;
  row.Link = "http://127.0.0.1:1/held";
  row.TempFilePath = held.string();
  Jobs().AppendJobs({row});
  ASSERT_FALSE(GetRunningSettings()->MinimizeToTray);

  answer_ = mrYes;  // "delete the temporary files?"
  WhenShown<TOptionsForm> dialog([](TOptionsForm& d) {
    // The empty-temp action asks first, and answer_ says yes. The dialog is then accepted with the
    // tray option ticked.
    d.IBtnEmptyTemp->Action()->trigger();
    d.cbMinimizeToTray->setChecked(true);
    d.accept();
  });
  ASSERT_TRUE(window_->Execute(TActionId::actOptions));
  ASSERT_EQ(1, dialog.shown);
  EXPECT_TRUE(fs::exists(held)) << "a row still holds it";
  EXPECT_FALSE(fs::exists(left));
  EXPECT_TRUE(GetRunningSettings()->MinimizeToTray);
  // Offscreen there is no tray to hide in: the window still closes.
  window_->show();
  window_->close();
  EXPECT_FALSE(window_->isVisible());
}

// Execute refuses an action when the action's rule forbids it, whether the call comes from the
// user or from code.
TEST_F(MainWindowTest, EveryExecutionChecksTheRuleFirst) {
  Start();
  // An empty list: nothing to download, clear, or select, whoever asks.
  EXPECT_FALSE(window_->Execute(TActionId::actDownloadAll));
  EXPECT_FALSE(window_->Execute(TActionId::actClear));
  EXPECT_FALSE(window_->Execute(TActionId::actRemove));
  EXPECT_FALSE(Jobs().IsRunning());

  // The two rows are one demo page and one link nobody answers; only their order and ids matter
  // here.
  AddAndWait({QString::fromStdString(Url("/pelk-demo/sources/clip.html")), "http://127.0.0.1:1/nothing-here"});
  const TJobId first = Jobs().Row(0).Id, second = Jobs().Row(1).Id;
  window_->SelectJobs({first});
  EXPECT_FALSE(window_->Execute(TActionId::actMoveUp)) << "the first row cannot go up";
  window_->SelectJobs({second});
  ASSERT_TRUE(window_->Execute(TActionId::actMoveUp));
  // After the move, the second job is at row 0.
  EXPECT_EQ(second, Jobs().Row(0).Id);
  // Selection follows the job, not the row number.
  EXPECT_EQ(std::vector<TJobId>{second}, window_->SelectedJobs());

  // Removing two rows asks; "No" keeps both.
  window_->SelectJobs({first, second});
  // Removing two rows asks exactly once, and the No answer keeps both rows.
  answer_ = mrNo;
  EXPECT_TRUE(window_->Execute(TActionId::actRemove));
  EXPECT_EQ(2u, Jobs().RowCount());
  ASSERT_EQ(1u, boxes_.size());
  answer_ = mrYes;
  // The code road (a message from another copy) goes through the same rule.
  window_->ClearList();
  EXPECT_EQ(0u, Jobs().RowCount());
}

// In-place editing follows the row's state. A fresh row takes a name and a folder but never a
// link. An OK row takes only a new format, and only while its temp file still exists.
TEST_F(MainWindowTest, EditingARowsCellsFollowsTheRules) {
  Start();
  // The OK row's format can be edited only while this temp file exists (see the end of the test).
  const fs::path temp = fs::path(GetRunningSettings()->TempFolder) / "0A1B2C3D.tmp";
  pelk::test::WriteFile(temp, "partial");
  TJobFields ok;
  ok.Link = "http://127.0.0.1:1/a";
  ok.Name = "done";
  ok.Status = TJobStatus::OK;
  ok.IsDownloaded = ok.IsConverted = true;
  ok.TempFilePath = temp.string();
  TJobFields fresh;
  fresh.Link = "http://127.0.0.1:1/b";
  fresh.Name = "new";
  Jobs().AppendJobs({ok, fresh});
  TJobListModel& model = window_->Model();
  // This lambda gives the model index at a given row and column.
  const auto cell = [&](int row, int column) { return model.index(row, column); };

  // The fresh row: name and folder are edited in place; the link never.
  EXPECT_TRUE(model.flags(cell(1, TJobListModel::colName)) & Qt::ItemIsEditable);
  EXPECT_FALSE(model.flags(cell(1, TJobListModel::colLink)) & Qt::ItemIsEditable);
  ASSERT_TRUE(model.setData(cell(1, TJobListModel::colName), "renamed"));
  EXPECT_EQ("renamed", Jobs().Row(1).Name);
  ASSERT_TRUE(model.setData(cell(1, TJobListModel::colFolder), "/videos/here"));
  EXPECT_EQ("/videos/here", Jobs().Row(1).Folder);

  // The OK row: only its format, which empties its status so the next
  // "Download all" converts it again.
  EXPECT_FALSE(model.setData(cell(0, TJobListModel::colName), "no"));
  EXPECT_EQ("done", Jobs().Row(0).Name);
  ASSERT_TRUE(model.setData(cell(0, TJobListModel::colFormat), "MP3 (*.mp3)"));
  EXPECT_EQ("MP3 (*.mp3)", Jobs().Row(0).Format);
  // A new format clears the status and IsConverted but keeps IsDownloaded, so the next run
  // converts it again without downloading.
  EXPECT_EQ(TJobStatus::None, Jobs().Row(0).Status);
  EXPECT_FALSE(Jobs().Row(0).IsConverted);
  EXPECT_TRUE(Jobs().Row(0).IsDownloaded);

  // Once its temporary file is gone, an OK row's format is fixed too.
  Jobs().EditJob(Jobs().Row(0).Id, [](TJobFields& f) { f.Status = TJobStatus::OK; });
  fs::remove(temp);
  EXPECT_FALSE(model.flags(cell(0, TJobListModel::colFormat)) & Qt::ItemIsEditable);
  EXPECT_FALSE(model.setData(cell(0, TJobListModel::colFormat), "AVI (*.avi)"));
}

// Closing while jobs run asks first; Yes stops the jobs, hides the window and saves the rows and
// the column layout.
TEST_F(MainWindowTest, ClosingWithJobsRunningStopsThemThenSavesWhatTheyHold) {
  Start();
  AddAndWait({SlowMembersClip()});
  ASSERT_TRUE(window_->Execute(TActionId::actDownloadAll));
  // The job must be running before the close, so the stop-and-save path is the one tested.
  ASSERT_TRUE(test::SpinUntil([&] { return Jobs().IsRunning(); }));
  window_->show();
  // Width 222 is read back after the next Start to show the column layout was saved.
  window_->List()->horizontalHeader()->resizeSection(TJobListModel::colName, 222);
  answer_ = mrYes;  // "terminate all downloads?"
  window_->close();
  EXPECT_FALSE(Jobs().IsRunning());
  EXPECT_FALSE(window_->isVisible());

  TTreeViewArray saved;
  // The saved list holds the one row, marked Terminated by the stop.
  ASSERT_TRUE(ReadBatchRecords(DefaultBatch(), saved));
  ASSERT_EQ(1u, saved.size());
  EXPECT_EQ(TJobStatus::Terminated, saved[0].Status);

  // The next start shows the row as it was left; the layout came back too.
  Start();
  ASSERT_EQ(1u, Jobs().RowCount());
  EXPECT_EQ(Url("/pelk-demo/private/clip1.html"), Jobs().Row(0).Link);
  EXPECT_EQ(TJobStatus::Terminated, Jobs().Row(0).Status);
  EXPECT_EQ(222, window_->List()->horizontalHeader()->sectionSize(TJobListModel::colName));
}

// SaveSession stops running jobs without any box and writes the list, just as the close above
// does.
TEST_F(MainWindowTest, TheSessionsEndStopsTheJobsQuietlyAndSaves) {
  Start();
  AddAndWait({SlowMembersClip()});
  ASSERT_TRUE(window_->Execute(TActionId::actDownloadAll));
  ASSERT_TRUE(test::SpinUntil([&] { return Jobs().IsRunning(); }));
  // No answer is involved here: boxes_ must stay empty.
  window_->SaveSession();
  EXPECT_FALSE(Jobs().IsRunning());
  EXPECT_TRUE(boxes_.empty()) << "nobody is asked at a logout";
  TTreeViewArray saved;
  ASSERT_TRUE(ReadBatchRecords(DefaultBatch(), saved));
  ASSERT_EQ(1u, saved.size());
  EXPECT_EQ(TJobStatus::Terminated, saved[0].Status);
}

// A No to the terminate question cancels the close. The window stays shown and the job keeps
// running.
TEST_F(MainWindowTest, ClosingWithNoAnswerKeepsTheJobsRunning) {
  Start();
  AddAndWait({SlowMembersClip()});
  ASSERT_TRUE(window_->Execute(TActionId::actDownloadAll));
  ASSERT_TRUE(test::SpinUntil([&] { return Jobs().IsRunning(); }));
  window_->show();
  answer_ = mrNo;
  window_->close();
  EXPECT_TRUE(window_->isVisible());
  EXPECT_TRUE(Jobs().IsRunning());
  // The default answer is restored.
  answer_ = mrYes;
}

// Changing a row's link through ApplyRowEdit resets its progress and status and deletes its
// partial file. An id that is no longer in the list is ignored.
TEST_F(MainWindowTest, EditingALinkStartsItsJobAfresh) {
  Start();
  const TJobFields job = StoppedRowWithPartial("0A1B2C3E.tmp", "http://127.0.0.1:1/old");
  const fs::path temp = job.TempFilePath;
  Jobs().AppendJobs({job});
  const TJobId id = Jobs().Row(0).Id;
  window_->SelectJobs({id});
  // Only the link is given; the three other fields are empty.
  window_->ApplyRowEdit(id, {"http://127.0.0.1:1/new", "", "", ""});
  EXPECT_EQ("http://127.0.0.1:1/new", Jobs().Row(0).Link);
  EXPECT_EQ(0, Jobs().Row(0).Progress);
  EXPECT_EQ(TJobStatus::None, Jobs().Row(0).Status);
  EXPECT_FALSE(fs::exists(temp)) << "the old partial must not be resumed into another video";
  // A row that is gone meanwhile is simply not there to edit.
  ASSERT_TRUE(Jobs().RemoveJob(id));
  // The id was removed just above, so this edit must neither fail nor add a row.
  window_->ApplyRowEdit(id, {"http://127.0.0.1:1/other", "", "", ""});
  EXPECT_EQ(0u, Jobs().RowCount());
}

// ClearList deletes a row's temp file only when it lies in the temp folder with a .tmp name like
// the one used here. Other names and files outside that folder stay.
TEST_F(MainWindowTest, ClearingDeletesOnlyTheProgramsOwnTemporaryFiles) {
  Start();
  const fs::path tempFolder = GetRunningSettings()->TempFolder;
  const fs::path ours = tempFolder / "0A1B2C3F.tmp";
  const fs::path foreign = tempFolder / "holiday.mp4";  // a batch file may name any file
  // This file has a name like ours but lies outside the temp folder.
  const fs::path outside = sandbox() / "0A1B2C40.tmp";
  for (const auto& p : {ours, foreign, outside}) pelk::test::WriteFile(p, "x");
  TJobFields a, b, c;
  a.Link = "http://127.0.0.1:1/a";
  a.TempFilePath = ours.string();
  b.Link = "http://127.0.0.1:1/b";
  b.TempFilePath = foreign.string();
  c.Link = "http://127.0.0.1:1/c";
  c.TempFilePath = outside.string();
  Jobs().AppendJobs({a, b, c});
  window_->ClearList();
  EXPECT_EQ(0u, Jobs().RowCount());
  EXPECT_FALSE(fs::exists(ours));
  EXPECT_TRUE(fs::exists(foreign));
  EXPECT_TRUE(fs::exists(outside));
}

// EmptyTempFolder returns how many files it deleted. Here that is 1, the unheld .tmp file, while
// the held file and notes.txt stay.
TEST_F(MainWindowTest, EmptyingTheTempFolderKeepsWhatTheListStillHolds) {
  Start();
  const fs::path tempFolder = GetRunningSettings()->TempFolder;
  const fs::path held = tempFolder / "0A1B2C41.tmp";
  const fs::path left = tempFolder / "0A1B2C42.tmp";
  const fs::path users = tempFolder / "notes.txt";
  for (const auto& p : {held, left, users}) pelk::test::WriteFile(p, "x");
  TJobFields row;
  row.Link = "http://127.0.0.1:1/held";
  row.TempFilePath = held.string();
  Jobs().AppendJobs({row});
  EXPECT_EQ(1u, window_->EmptyTempFolder());
  EXPECT_TRUE(fs::exists(held));
  EXPECT_FALSE(fs::exists(left));
  EXPECT_TRUE(fs::exists(users));
}

// Dropped local files, a folder's files and web links each become one row, in the order dropped.
TEST_F(MainWindowTest, DroppedFilesFoldersAndLinksBecomeRows) {
  Start();
  const fs::path clip = sandbox() / "drop" / "clip one.mp4";
  const fs::path folder = sandbox() / "drop" / "more";
  pelk::test::WriteFile(clip, "x");
  pelk::test::WriteFile(folder / "b.mkv", "x");
  pelk::test::WriteFile(folder / "a.webm", "x");
  // The empty subfolder checks that only files directly inside the dropped folder are taken.
  fs::create_directories(folder / "inner");  // folders inside are not walked
  QMimeData mime;
  mime.setUrls({QUrl::fromLocalFile(QString::fromStdString(clip.string())),
                QUrl::fromLocalFile(QString::fromStdString(folder.string())),
                QUrl(QString::fromStdString(Url("/pelk-demo/sources/clip.html")))});
  window_->AddDropped(mime);
  // Four rows are expected: the clip, the folder's two files and the link.
  ASSERT_TRUE(test::SpinUntil([&] { return Jobs().RowCount() == 4; })) << Jobs().RowCount();
  EXPECT_EQ("clip one", Jobs().Row(0).Name);
  EXPECT_EQ(0u, Jobs().Row(0).Link.find("file:///"));
  // The folder's files come sorted by name: a.webm before b.mkv, although b.mkv was written first.
  EXPECT_NE(std::string::npos, Jobs().Row(1).Link.find("a.webm"));
  EXPECT_NE(std::string::npos, Jobs().Row(2).Link.find("b.mkv"));
  EXPECT_EQ(Url("/pelk-demo/sources/clip.html"), Jobs().Row(3).Link);
}

// LoadBatchFile adds the file's links only while nothing runs. A file that cannot be read returns
// false and shows one box.
TEST_F(MainWindowTest, ABatchLoadsOnlyWhileNothingRuns) {
  Start();
  const fs::path text = sandbox() / "links.txt";
  // A CRLF text file with a blank line between its links gives two rows; the blank line is
  // skipped.
  pelk::test::WriteFile(text, "http://127.0.0.1:1/one\r\n\r\nhttp://127.0.0.1:1/two\r\n");
  ASSERT_TRUE(window_->LoadBatchFile(QString::fromStdString(text.string())));
  EXPECT_EQ(2u, Jobs().RowCount());
  EXPECT_FALSE(window_->LoadBatchFile(QString::fromStdString((sandbox() / "missing.xml").string())));
  EXPECT_EQ(1u, boxes_.size()) << "a file that cannot be read is said";

  AddAndWait({SlowMembersClip()});
  ASSERT_TRUE(window_->Execute(TActionId::actDownloadAll));
  ASSERT_TRUE(test::SpinUntil([&] { return Jobs().IsRunning(); }));
  // While the members' clip downloads, loading is refused. The count stays at 3: two from the file
  // and the clip.
  EXPECT_FALSE(window_->LoadBatchFile(QString::fromStdString(text.string())));
  EXPECT_EQ(3u, Jobs().RowCount());
}

// Testing mode shows the video URL column and adds every example link untitled. DeleteGoodRows
// then removes only the rows whose status word counts as good.
TEST_F(MainWindowTest, TestingModeAddsEveryExampleAndDeletesTheRowsThatAnsweredWell) {
  Start(true);
  EXPECT_FALSE(window_->List()->horizontalHeader()->isSectionHidden(TJobListModel::colVideoURL));
  window_->AddAllExampleURLs();
  const std::size_t examples = Jobs().RowCount();
  EXPECT_GT(examples, 5u);
  for (std::size_t i = 0; i < examples; ++i) EXPECT_TRUE(IsUntitled(Jobs().Row(i).Name, GetLangString));

  // Each case gives a status word, a name (null means untitled) and whether DeleteGoodRows should
  // remove the row.
  struct Case {
    const char* status;
    const char* name;  // null: untitled
    bool deleted;
  };
  // Titled rows with 200, 301 or 302 go, and skip goes in either case even when untitled. An
  // untitled 200, 404, 303 and an empty word stay.
  const Case cases[] = {
      {"200 OK", "Clip", true},   {"302 Found", "Clip", true}, {"301 Moved", "Clip", true},
      {"200 OK", nullptr, false}, {"404 Not Found", "Clip", false}, {"skip", nullptr, true},
      {"SKIP", "Clip", true},     {"303 See Other", "Clip", false}, {"", "Clip", false},
  };
  // The example rows are cleared first, so only the cases' rows remain.
  ASSERT_TRUE(Jobs().ClearJobs());
  TTreeViewArray rows;
  for (const auto& c : cases) {
    TJobFields f;
    // Each link joins the status word and the name, or "-" when untitled, so every case can be
    // found again by its link.
    f.Link = std::string("http://127.0.0.1:1/") + c.status + (c.name ? c.name : "-");
    f.Name = c.name ? c.name : GetLangString(kUnknownKey);
    SetStatusFromWord(f, c.status);
    rows.push_back(f);
  }
  Jobs().AppendJobs(rows);
  window_->DeleteGoodRows();
  std::size_t kept = 0;
  for (const auto& c : cases) {
    // The lambda reports whether a row with this case's link is still in the list.
    const bool there = [&] {
      for (std::size_t i = 0; i < Jobs().RowCount(); ++i)
        if (Jobs().Row(i).Link == std::string("http://127.0.0.1:1/") + c.status + (c.name ? c.name : "-")) return true;
      return false;
    }();
    EXPECT_EQ(!c.deleted, there) << c.status << " " << (c.name ? c.name : "(untitled)");
    kept += there;
  }
  // The kept count must equal the row count, so no other row is left.
  EXPECT_EQ(kept, Jobs().RowCount());
}

// MinimizeToTray is on but there is no tray offscreen, so close really closes. The list is saved,
// and the window's placement is restored at the next start.
TEST_F(MainWindowTest, WithoutATrayClosingClosesAndThePlaceIsKept) {
  Start();
  TRunningSettings running = *GetRunningSettings();
  running.MinimizeToTray = true;  // asked for, but there is no tray to hide in
  PublishRunningSettings(std::move(running));
  window_->show();
  const QRect placed(30, 40, 650, 520);
  window_->setGeometry(placed);
  // The wait gives the offscreen platform time to apply the geometry before it is saved; two
  // seconds are allowed.
  ASSERT_TRUE(test::SpinUntil([&] { return window_->geometry() == placed; }, std::chrono::seconds(2)));
  window_->close();
  EXPECT_FALSE(window_->isVisible());
  EXPECT_TRUE(fs::exists(DefaultBatch())) << "closing saved the list";

  Start();
  EXPECT_EQ(placed, window_->geometry());
}

// Added rows are written to the default list after a delay, without a close or an explicit save.
TEST_F(MainWindowTest, AddedRowsReachTheDefaultBatchWithoutAClose) {
  Start();
  AddAndWait({"http://127.0.0.1:1/kept", "http://127.0.0.1:1/also"});
  TTreeViewArray saved;
  ASSERT_TRUE(test::SpinUntil([&] {
    saved.clear();
    return ReadBatchRecords(DefaultBatch(), saved) && saved.size() == 2;
  }, std::chrono::milliseconds(TReelcastMainForm::kListSaveDelayMs + 3000)));
  EXPECT_EQ("http://127.0.0.1:1/kept", saved[0].Link);
  // The next start shows them.
  Start();
  EXPECT_EQ(2u, Jobs().RowCount());
}

// Clicking the icon strip at the status cell's right edge tries to play the file. The file is
// missing here, so a warning naming it is shown, and the click focuses the row.
TEST_F(MainWindowTest, TheStatusCellsIconStripPlaysOrShowsTheError) {
  Start();
  TJobFields done;
  done.Link = "http://127.0.0.1:1/done";
  done.Status = TJobStatus::OK;
  // No file is written at this path, so playing it must produce the warning.
  done.FilePath = (sandbox() / "gone.mp4").string();
  Jobs().AppendJobs({done});
  window_->show();
  QWidget* viewport = window_->List()->viewport();
  const QRect cell = window_->List()->visualRect(window_->Model().index(0, TJobListModel::colStatus));
  // The release is sent straight to the viewport, with the global position mapped from the
  // viewport position.
  const auto release = [&](QPoint at) {
    QMouseEvent event(QEvent::MouseButtonRelease, at, viewport->mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                      Qt::NoModifier);
    QCoreApplication::sendEvent(viewport, &event);
  };
  // The text part of the cell does nothing.
  release(QPoint(cell.left() + 4, cell.center().y()));
  EXPECT_TRUE(boxes_.empty());
  // The strip at the right edge plays the file, which is gone: the warning.
  QMouseEvent move(QEvent::MouseMove, QPointF(cell.right() - 3, cell.center().y()),
                   viewport->mapToGlobal(QPointF(cell.right() - 3, cell.center().y())), Qt::NoButton, Qt::NoButton,
                   Qt::NoModifier);
  QCoreApplication::sendEvent(viewport, &move);
  EXPECT_EQ(Qt::PointingHandCursor, viewport->cursor().shape());
  // The point right()-3 lies inside the strip, which ends one pixel in from the cell's right edge
  // (see the test below).
  release(QPoint(cell.right() - 3, cell.center().y()));
  ASSERT_EQ(1u, boxes_.size());
  EXPECT_NE(std::string::npos, boxes_[0].find("gone.mp4")) << boxes_[0];
  EXPECT_EQ(Jobs().Row(0).Id, window_->FocusedJob());
}

TEST(StatusIconStrip, RunsFromTheIconsLeftToTheCellsRightEdge) {
  // For a QRect, right() is left + width - 1, so 100 + 99 - 1 gives 198.
  const QRect cell(100, 20, 99, 22);  // right() == 198
  const QRect strip = StatusIconStrip(cell, 16);
  // The strip's left edge is 198 - 16 - 2 = 180: the icon width plus 2 pixels in from the right
  // edge.
  EXPECT_EQ(198 - 16 - 2, strip.left());
  EXPECT_EQ(197, strip.right());
  EXPECT_EQ(cell.top(), strip.top());
  EXPECT_EQ(cell.bottom(), strip.bottom());
}

// The panel's advanced link folds the panel and shrinks the window. The folded state is saved on
// close, and a second click opens the panel again.
TEST_F(MainWindowTest, TheAdvancedLinkFoldsThePanelAndTheWindowAndIsRemembered) {
  Start();
  window_->show();
  ASSERT_TRUE(window_->Panel()->AdvancedOpen());
  const int before = window_->height();
  emit window_->Panel()->AdvancedLinkClicked();
  EXPECT_FALSE(window_->Panel()->AdvancedOpen());
  // The window height is expected to drop when the panel folds.
  EXPECT_LT(window_->height(), before);
  window_->close();

  Start();
  EXPECT_FALSE(window_->Panel()->AdvancedOpen());
  window_->show();
  emit window_->Panel()->AdvancedLinkClicked();
  EXPECT_TRUE(window_->Panel()->AdvancedOpen());
}

TEST_F(MainWindowTest, TheColumnsDialogReordersAndHidesColumns) {
  std::vector<QString> captions;
  for (int c = 0; c < TJobListModel::colCount; ++c) captions.push_back(TJobListModel::ColumnCaption(c));
  // An empty caption keeps that column out of the list, so the list holds one entry fewer than
  // colCount.
  captions[TJobListModel::colVideoURL].clear();  // not offered outside testing mode
  TColumnsDialog dialog(nullptr, captions, DefaultColumnLayout(false));
  QListWidget* list = dialog.List();
  ASSERT_EQ(TJobListModel::colCount - 1, list->count());
  EXPECT_EQ("URL", list->item(0)->text().toStdString());
  // Row 3 is Status, and two moves up bring it to position 1, after the URL at 0.
  list->setCurrentRow(3);  // Status
  dialog.MoveCurrent(-1);
  dialog.MoveCurrent(-1);
  // The URL column is unticked and Estimated time is ticked, changing visibility only.
  list->item(0)->setCheckState(Qt::Unchecked);  // URL
  list->item(5)->setCheckState(Qt::Checked);    // Estimated time
  list->setCurrentRow(0);
  dialog.MoveCurrent(-1);  // nothing above the top
  const auto layout = dialog.Layout();
  EXPECT_EQ(1, layout[TJobListModel::colStatus].Position);
  EXPECT_EQ(2, layout[TJobListModel::colName].Position);
  EXPECT_FALSE(layout[TJobListModel::colLink].Visible);
  EXPECT_TRUE(layout[TJobListModel::colEstimatedTime].Visible);
  // 241 is the link column's default width; reordering and ticking leave widths unchanged.
  EXPECT_EQ(241, layout[TJobListModel::colLink].Width) << "widths stay as they were";
  // The column that was not offered keeps its own index as its position and stays hidden.
  EXPECT_EQ(TJobListModel::colVideoURL, layout[TJobListModel::colVideoURL].Position);
  EXPECT_FALSE(layout[TJobListModel::colVideoURL].Visible);
}

}  // namespace
}  // namespace pelk::app
