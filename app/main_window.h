#pragma once
// The program's working window: the toolbar, the batch list, the conversion
// panel, the output-folder field, the two status lines and the tray icon. It
// owns the list for the whole run: the scheduler (jobs/scheduler.h) holds the
// rows, the job store (jobs/job_store.h) keeps their live record, and
// "Default.xml" is read at start and written at close through both.
//
// Every command is an action with an enable rule (app/action_rules.h) that is
// evaluated again at every execution, whoever starts it: a key, a menu, the
// tray, another copy of the program, program code. Rows are named by job id;
// after any dialog or nested loop they are looked up again, so a row freed
// meanwhile is never touched.
//
// Threads: main thread only.
#include <array>
#include <memory>
#include <string>
#include <vector>

#include <QMainWindow>
#include <QStringList>

#include "app/action_rules.h"
#include "app/auto_shutdown.h"
#include "app/column_layout.h"
#include "app/start_commands.h"
#include "convert/video_settings.h"
#include "core/settings_io.h"
#include "jobs/batch_file.h"
#include "jobs/scheduler_view.h"

class QAction;
class QLabel;
class QLineEdit;
class QMenu;
class QMimeData;
class QSystemTrayIcon;
class QTableView;
class QTimer;
class QToolButton;

namespace pelk {
class TCredentialsChain;
class TJobEngineFactory;
class TJobStore;
class TJobStoreSync;
class TListingExpander;
class TProgramEngineFactory;
class TScheduler;
}  // namespace pelk

namespace pelk::app {

class TApplicationContext;
class TConversionPanel;
class TDebugWindowSink;
class TImageButton;
class TJobListDelegate;
class TJobListModel;
class TSiteLogins;
class TStatusLine;
class TWindowCredentials;
class TZqGradientPanel2;
struct TAddURLJob;

class TReelcastMainForm : public QMainWindow,
                          public TStartCommandTarget,
                          private TSchedulerView,
                          private TAutoShutdownHost {
  Q_OBJECT
 public:
  // `engines`: where the jobs' engines come from; null makes the program's own
  // (the benchmark and the screenshots run jobs that download nothing).
  explicit TReelcastMainForm(TApplicationContext& context, TJobEngineFactory* engines = nullptr);
  // How long after a row is added, removed or moved the list is written.
  static constexpr int kListSaveDelayMs = 2000;
  ~TReelcastMainForm() override;

  // --- for the start-up and the messages of other copies ---
  // The add-link road for links from outside: listings are expanded on a
  // worker (jobs/listing_expander.h), then the rows are appended in the order
  // given; a running batch picks them up.
  void AddLinks(const QStringList& links) override;
  // Appends an XML or text batch while nothing runs; false (and a box) otherwise.
  bool LoadBatchFile(const QString& path) override;
  void StartAll() override;
  void AbortAll() override;  // quietly, as a closing window does
  // The list emptied without asking, while nothing runs.
  void ClearList() override;
  void ActivateFromOtherCopy() override;
  // Testing mode's two extra commands: a row for every definition's example
  // address, and the removal of the rows that answered well (or were skipped).
  void AddAllExampleURLs();
  void DeleteGoodRows();
  // The session ends (logout, SIGTERM): the list, its record and the settings
  // are saved atomically, without asking anything.
  void SaveSession();
  // What a drop on the window brings: files become rows at once (a folder
  // gives the files directly inside it), links take the add-link road.
  void AddDropped(const QMimeData& mime);
  // "Empty temp folder" of the options: the program's own temporary files in
  // `folder` (empty: the temp folder setting), except those a row of the list
  // still holds. Returns how many went.
  std::size_t EmptyTempFolder(const std::string& folder = {});

  // --- commands ---
  // Runs the command when its rule holds at this moment; false otherwise.
  bool Execute(TActionId id);
  bool ActionAllowed(TActionId id) const;
  QAction* Action(TActionId id) const { return actions_[static_cast<std::size_t>(id)]; }

  // The chain the jobs ask for logins first: the logins stored per website
  // (app/site_logins.h), then what tests add. When none answers, the job
  // asks the window (AskLogin), which shows the login dialog.
  TCredentialsChain& Credentials() { return *credentials_; }
  TSiteLogins& SiteLogins() { return *siteLogins_; }
  TScheduler& Scheduler() { return *scheduler_; }
  TJobListModel& Model() { return *model_; }
  QTableView* List() const { return list_; }
  TConversionPanel* Panel() const { return panel_; }
  std::string StatusLine1() const;
  std::string StatusLine2() const;
  // Selects the rows of these jobs (the focused row is the first).
  void SelectJobs(const std::vector<TJobId>& ids);
  std::vector<TJobId> SelectedJobs() const;
  TJobId FocusedJob() const;
  // The answer of the add dialog a double click opens on a row: the link,
  // the title (else the row is untitled), the format and the folder (else
  // the window's own). A new address resets the row as Reset does, so its old
  // partial file is never resumed into another video. Nothing when the row
  // is gone or may not be edited now.
  void ApplyRowEdit(TJobId id, const TAddURLJob& edit);
  // Set while the list waits for its jobs at close or when the session ends.
  bool ClosingWait() const { return closingWait_; }

  void ApplyLanguage();
  void ApplyTheme();

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private slots:
  void OpenAddUrlDialog();
  void OpenOptions();

 private:
  // --- building ---
  void CreateActions();
  void CreateWidgets();
  void CreateMenus();
  void CreateTray();
  void BuildCredentialsChain();
  void OpenStore();
  void LoadDefaultList();
  void RestoreLayout();

  // --- the actions' work ---
  void Run(TActionId id);
  void RemoveSelected();
  void MoveSelected(bool up);
  void ClearRows(bool confirm);
  void ShowErrorOfFocused();
  void OpenDownloadedFile();
  void OpenDestFolder();
  void OpenURLInBrowser();
  void CopyURL();
  void LoadBatchDialog();
  void SaveBatchDialog();
  void CustomizeColumns();
  void EditRowInDialog();
  void ShowMainForm();
  void ToggleAdvanced();
  void SelectOutputFolder();

  // --- the list ---
  TListFacts Facts() const;
  const TTreeViewRecord* FocusedRow() const;
  void ScheduleActionUpdate();
  void UpdateActions();
  void AppendAddedJobs(TTreeViewArray jobs);
  // The catalogue's format display names: the add dialog's and the format cell's list.
  std::vector<std::string> FormatNames() const;
  void AfterAdd();

  // --- status, tray ---
  void SetStatus1(const std::string& text);
  void ShowBalloon(const std::string& title, const std::string& text, TMessageKind kind, int seconds);
  void UpdateTray();
  void AnimateTray();
  void RefreshTitle();

  // --- closing ---
  void WaitForJobs();
  void SaveAll();
  TMainWindowSettings WindowSettings() const;

  // --- TSchedulerView ---
  void JobMessage(const std::string& text) override;
  void AllPausedChanged(bool paused) override;
  void TotalsChanged(const TQueueTotals& totals) override;
  void SetTaskbarProgress(bool visible, int percent) override;
  void SetPanelEnabled(bool enabled) override;
  void TitleChanged() override;
  void BatchEnded(const TBatchEnd& end) override;
  void ShowMessage(TMessageKind kind, const std::string& title, const std::string& text) override;
  bool AskYesNo(const std::string& title, const std::string& text) override;
  TLoginAnswer AskLogin(const TLoginRequest& request) override;
  void SaveState() override;
  bool RunShutdownCountdown() override;
  void ShutDown() override;
  // --- TAutoShutdownHost ---
  bool AnythingRunning() override;

  TApplicationContext& context_;
  TVideoSettings catalogue_;
  std::shared_ptr<TCredentialsChain> credentials_;
  std::shared_ptr<TSiteLogins> siteLogins_;
  std::shared_ptr<TWindowCredentials> windowCredentials_;
  // What a listing asks on its worker: the chain above, then the dialog.
  std::shared_ptr<TCredentialsChain> listingCredentials_;
  std::unique_ptr<TProgramEngineFactory> engines_;
  std::unique_ptr<TJobStore> store_;
  std::unique_ptr<TScheduler> scheduler_;
  std::unique_ptr<TJobStoreSync> sync_;
  std::unique_ptr<TStatusLine> status_;
  std::vector<std::unique_ptr<TListingExpander>> expanders_;
  std::shared_ptr<TDebugWindowSink> debugSink_;
  std::array<QAction*, static_cast<std::size_t>(TActionId::actCount)> actions_{};
  std::vector<TColumnState> columns_;

  TJobListModel* model_ = nullptr;
  TJobListDelegate* delegate_ = nullptr;
  QTableView* list_ = nullptr;
  TConversionPanel* panel_ = nullptr;
  TZqGradientPanel2* pnlToolbar_ = nullptr;
  TZqGradientPanel2* pnlBottom_ = nullptr;
  QLineEdit* edtOutputFolder_ = nullptr;
  QToolButton* btnOutputFolder_ = nullptr;
  QLabel* lOutputFolder_ = nullptr;
  QLabel* status1_ = nullptr;
  QLabel* status2_ = nullptr;
  QMenu* listMenu_ = nullptr;
  QMenu* trayMenu_ = nullptr;
  QSystemTrayIcon* tray_ = nullptr;
  QTimer* trayTimer_ = nullptr;
  QTimer* saveTimer_ = nullptr;
  QTimer* listTimer_ = nullptr;
  QTimer* totalsTimer_ = nullptr;
  QTimer* actionTimer_ = nullptr;
  std::vector<TImageButton*> buttons_;
  TImageButton* downloadButton_ = nullptr;

  std::string totals_;
  std::string storeProblem_;
  int trayFrame_ = 0;
  bool firstShow_ = true;
  bool closing_ = false;
  bool closingWait_ = false;
  bool closed_ = false;
  bool editing_ = false;
  bool painted_ = false;
  bool saved_ = false;
};

}  // namespace pelk::app
