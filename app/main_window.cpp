/*
 * Builds and runs the download window. The constructor makes the credentials chain, the engine
 * factory, the scheduler and the list model, then the actions, widgets, menus and tray; after that
 * it opens the job store, loads the default list and restores the layout. Every button, menu item,
 * shortcut and start command goes through Execute, which checks ActionEnabled against Facts
 * (selection, focus, editing, rows) before Run hands the work to the scheduler or a dialog. Many
 * list and selection signals collapse into one UpdateActions through a zero-delay single-shot
 * timer. The window is also the scheduler's view and the start-command target. State is written
 * three ways: the job store every second, Default.xml shortly after the rows change, and
 * everything once through SaveAll, which saved_ guards.
 */
#include "app/main_window.h"

#include <algorithm>
#include <filesystem>
#include <unordered_map>
#include <unordered_set>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QSessionManager>
#include <QSystemTrayIcon>
#include <QTableView>
#include <QTimer>
#include <QToolButton>
#include <QToolTip>
#include <QVBoxLayout>

#include "app/about.h"
#include "app/add_url_dialog.h"
#include "app/app_events.h"
#include "app/application.h"
#include "app/columns_dialog.h"
#include "app/conversion_panel.h"
#include "app/debug_form.h"
#include "app/error_forms.h"
#include "app/forms.h"
#include "app/job_list_delegate.h"
#include "app/job_list_model.h"
#include "app/login_dialog.h"
#include "app/message_dlg.h"
#include "app/options_dialog.h"
#include "app/queue_texts.h"
#include "app/safe_open.h"
#include "app/site_logins.h"
#include "app/theme.h"
#include "app/toolkit_language.h"
#include "app/widgets.h"
#include "app/window_placement.h"
#include "core/ascii.h"
#include "core/branding.h"
#include "core/debug_log.h"
#include "core/file_utils.h"
#include "core/lang_format.h"
#include "core/language.h"
#include "core/settings.h"
#include "core/settings_store.h"
#include "core/shell.h"
#include "core/url.h"
#include "download/http_downloader.h"
#include "download/partial_download.h"
#include "jobs/batch_file.h"
#include "jobs/batch_list.h"
#include "jobs/engine_adapters.h"
#include "jobs/job_store.h"
#include "jobs/listing_expander.h"
#include "jobs/program_start.h"
#include "jobs/scheduler.h"
#include "services/credentials.h"
#include "services/definitions.h"

namespace pelk::app {
namespace {

namespace fs = std::filesystem;
using A = TActionId;

// kDesignClient is the size used when no bounds were stored or a stored width or height is
// missing. kMinimumSize bounds both the window and PlaceWindow.
constexpr QSize kDesignClient(639, 578);
constexpr QSize kMinimumSize(618, 489);

// One row of the action table. CaptionKey and HintKey are language keys, and Caption is the
// fallback text. Keys is split on ';' into shortcuts: "Insert;Ctrl+I" gives two, and "" gives
// none. A null HintKey makes the tooltip the caption without its '&'.
struct TActionInfo {
  TActionId Id;
  const char* CaptionKey;  // null: the design caption
  const char* Caption;
  const char* HintKey;
  const char* Keys;  // "Insert;Ctrl+I"
};
// The table drives both CreateActions, which creates each action, sets its shortcuts and connects
// it, and ApplyLanguage, which sets its texts. An id missing here gets no QAction, and
// UpdateActions skips its null slot. actAbortAllQuiet has no caption: it is run only through
// Execute, from AbortAll and from the close path.
constexpr TActionInfo kActions[] = {
    {A::actAddLink, "cSactAdd", "&Add", "cSAddLinkHint", "Insert;Ctrl+I"},
    {A::actRemove, "cSactRemove", "&Remove", "cSRemoveHint", "Delete"},
    {A::actDownloadAll, "cSactDownloadAll", "&Download all", "cSDownloadHint", "Ctrl+D"},
    {A::actAbort, "cSAbort", "Abort", nullptr, ""},
    {A::actAbortAll, "cSactAbort", "A&bort all", "cSAbortHint", "Ctrl+B"},
    {A::actAbortAllQuiet, nullptr, "", nullptr, ""},
    {A::actPause, "cSPause", "Pause", nullptr, ""},
    {A::actResume, "cSResume", "Resume", nullptr, ""},
    {A::actPauseAll, nullptr, "&Pause", nullptr, ""},
    {A::actResumeAll, nullptr, "&Resume", nullptr, ""},
    {A::actPauseOrResumeAll, "cSactPauseResume", "Pause \\ Resume", "cSPauseResumeHint", "Ctrl+Y"},
    {A::actReset, "cSReset", "Reset", nullptr, ""},
    {A::actOpenDowloadedFile, "cSactPlayVideo", "&Play video", nullptr, "Ctrl+V"},
    {A::actSaveBatch, "cSactSaveBatch", "&Save Batch", "cSSaveBatchHint", "Ctrl+S"},
    {A::actLoadBatch, "cSactLoadBatch", "&Load Batch", "cSLoadBatchHint", "Ctrl+O"},
    {A::actOptions, nullptr, "O&ptions", "cSOptionsHint", "Ctrl+P"},
    {A::actMoveUp, "cSactMoveUp", "Move up", "cSMoveUpHint", "Ctrl+Alt+U"},
    {A::actMoveDown, "cSactMoveDown", "Move down", "cSMoveDownHint", "Ctrl+Alt+D"},
    {A::actHelp, nullptr, "&Help", "cSHelpHint", "F1"},
    {A::actAbout, nullptr, "&About", "cSAboutHint", ""},
    {A::actClear, "cSactClear", "&Clear", "cSClearListHint", "Ctrl+X"},
    {A::actShowError, nullptr, "Show Error", nullptr, ""},
    {A::actSelectAll, "cSactSelectAll", "Select all", nullptr, "Ctrl+A"},
    {A::actUnselectAll, "cSactUnselectAll", "Unselect all", nullptr, ""},
    {A::actOpenDestFolder, "cSactOpenDestFolder", "Open destination folder", nullptr, ""},
    {A::actCopyURL, "cSactCopyURLToClipboard", "Copy URL to clipboard", nullptr, "Ctrl+C"},
    {A::actOpenURLinBrowser, "cSactOpenURLinBrowser", "Open URL in browser", "cSactOpenURLinBrowser", ""},
    {A::actShowMainForm, "cSOpen", "&Open", "cSOpen", ""},
    {A::actExit, "cSExit", "&Exit", "cSExit", ""},
    {A::actColumnsCustomize, "cSactCustomizeColumns", "Customize columns", nullptr, "F11"},
};

// Converts a UTF-8 std::string into a QString for the widgets.
QString Q(const std::string& s) { return QString::fromStdString(s); }

// Loads three SVG resources per button, named from the picture name and the state. For example,
// "add" gives ":/resources/tb_add_cool.svg", "_hot" and "_disabled". Each is drawn at 32x32 on a
// fixed 40x40 button bound to the action.
TImageButton* NewPictureButton(QWidget* parent, QAction* action, const QString& name) {
  auto* button = new TImageButton(parent);
  const auto picture = [&](const char* state) {
    return QIcon(QString(":/resources/tb_%1_%2.svg").arg(name, state)).pixmap(32, 32);
  };
  button->SetCoolPicture(picture("cool"));
  button->SetHotPicture(picture("hot"));
  button->SetDisabledPicture(picture("disabled"));
  button->SetAction(action);
  button->setFixedSize(40, 40);
  return button;
}

// Information, and any value the switch does not list, falls through to the return after the
// switch and gives mtInformation.
TMsgDlgType DialogTypeOf(TMessageKind kind) {
  switch (kind) {
    case TMessageKind::Warning: return TMsgDlgType::mtWarning;
    case TMessageKind::Error: return TMsgDlgType::mtError;
    case TMessageKind::Confirmation: return TMsgDlgType::mtConfirmation;
    case TMessageKind::Information: break;
  }
  return TMsgDlgType::mtInformation;
}

// A status a job can no longer be in when its list is read at start: the
// run that wrote it ended without saying how its jobs ended.
bool StatusOfARun(TJobStatus s) {
  // LoadDefaultList turns a row found in any of these five statuses into Terminated and stages it
  // again in the job record.
  return s == TJobStatus::Queued || s == TJobStatus::Downloading || s == TJobStatus::Converting ||
         s == TJobStatus::Paused || s == TJobStatus::Terminating;
}

}  // namespace

// ---------------------------------------------------------------- building

TReelcastMainForm::TReelcastMainForm(TApplicationContext& context, TJobEngineFactory* engines)
    : context_(context), credentials_(std::make_shared<TCredentialsChain>()) {
  // "MainForm" is the object name that window lookups and style sheets can use.
  setObjectName("MainForm");
  setWindowIcon(QIcon(":/resources/app_icon.svg"));
  setAcceptDrops(true);
  setMinimumSize(kMinimumSize);
  // Only in debug mode is the trace routed to a debug window. debugSink_ records that this window
  // set the sink, so the destructor clears it only then.
  if (context_.Options().Debug) {
    debugSink_ = std::make_shared<TDebugWindowSink>(context_.Dispatch(), this);
    SetDebugSink(debugSink_);
  }
  // The catalogue is optional: without it nothing can be converted.
  if (const TError error = LoadConversionCatalogue(context_.ProgramFolder(), catalogue_); error.IsSet())
    DebugLog("Conversion catalogue: " + error.Message);

  // The order of these steps matters. The chain must exist before the engines receive it, the
  // scheduler needs an engine factory, the model needs the scheduler, and the widgets need the
  // model and the catalogue.
  BuildCredentialsChain();
  // engines_ is always made and always given the credentials. The scheduler uses it only when no
  // factory was passed in; a passed factory takes its place.
  engines_ = std::make_unique<TProgramEngineFactory>(GetRunningSettings()->ConverterPath);
  engines_->SetCredentials(credentials_);
  TSchedulerContext schedulerContext{context_.Dispatch(), *this, engines ? *engines : *engines_, {}, context_.Roots(),
                                     OEMProduct(),        {},     {}};
  // Maps a row's own format text to a catalogue entry. It captures this, so catalogue_ must still
  // exist whenever the scheduler runs it; the destructor resets scheduler_ while catalogue_ is
  // alive.
  schedulerContext.ChooseFormat = [this](const std::string& rowFormat) {
    return ChooseCatalogueFormat(catalogue_, rowFormat);
  };
  scheduler_ = std::make_unique<TScheduler>(std::move(schedulerContext));
  status_ = std::make_unique<TStatusLine>(TLangLookup{});
  // The model is owned by the window as Qt parent, but the destructor deletes it explicitly before
  // the scheduler it reads.
  model_ = new TJobListModel(*scheduler_, {}, this);
  // A row without a format of its own shows the panel's choice. Before CreateWidgets sets panel_,
  // the lambda returns an empty string.
  model_->PanelFormat = [this] { return panel_ ? panel_->SelectedFormatText() : std::string(); };
  model_->OutputFolder = [] { return GetRunningSettings()->OutputDir; };
  model_->Testing = GetRunningSettings()->TestingMode;

  // The order matters here too. Buttons and menus look up actions, so CreateActions comes first,
  // and the tray takes trayMenu_, so CreateTray follows CreateMenus.
  CreateActions();
  CreateWidgets();
  CreateMenus();
  CreateTray();

  const TMainWindowSettings& stored = context_.Started().Window;
  // The formats are filled before the stored index is selected; otherwise the index would point
  // into an empty list.
  panel_->FillFormats();
  catalogue_.LoadChoices(context_.Store());
  panel_->SelectFormat(stored.OutputFormat);
  panel_->SetConvert(stored.Convert);
  // The panel and the scheduler each get the stored convert flag, so both start in the same state.
  scheduler_->SetConvert(stored.Convert);
  // A negative stored count is clamped to 0 before the unsigned cast. For example, -5 becomes 0
  // instead of a huge unsigned value.
  scheduler_->SetBytesDownloaded(static_cast<std::uint64_t>(std::max<std::int64_t>(stored.BytesDownloaded, 0)));

  // The store is opened before the list is loaded. LoadDefaultList merges the store's rows into
  // the file's rows and then attaches sync_.
  OpenStore();
  LoadDefaultList();
  RestoreLayout();

  connect(&TAppEvents::Instance(), &TAppEvents::LanguageChanged, this, &TReelcastMainForm::ApplyLanguage);
  connect(&TAppEvents::Instance(), &TAppEvents::ThemeChanged, this, &TReelcastMainForm::ApplyTheme);
  // A logout asks before it ends the program: the list is saved then, as at close.
  connect(qApp, &QGuiApplication::commitDataRequest, this, [this](QSessionManager&) { SaveSession(); });
  // A quit from outside the window (a signal handler, another copy) saves the same way.
  connect(qApp, &QCoreApplication::aboutToQuit, this, &TReelcastMainForm::SaveSession);
  // Sets every action's caption and hint and the status lines. UpdateActions then sets the enabled
  // states at once instead of waiting for the timer.
  ApplyLanguage();
  ApplyTheme();
  scheduler_->ShowIdleTotals();
  UpdateActions();
}

// SaveAll runs here only when neither closeEvent nor SaveSession has saved already, for example
// when the window is destroyed without a close.
TReelcastMainForm::~TReelcastMainForm() {
  if (!saved_) SaveAll();
  // A listing's worker waiting for a login is let go before it is joined.
  windowCredentials_->CancelAll();
  // Destroying the expanders ends the listing workers started by AddLinks and by the dialogs'
  // chain users.
  expanders_.clear();
  // The model and the store's sync follow the scheduler: they go first.
  delete model_;
  model_ = nullptr;
  sync_.reset();
  scheduler_.reset();
  store_.reset();
  // The global sink is cleared only when this window installed its own; otherwise the stderr sink
  // set in main stays.
  if (debugSink_) SetDebugSink(nullptr);
}

// Creates one QAction per table row and stores it at its enum index. Action(id) and UpdateActions
// both rely on that indexing.
void TReelcastMainForm::CreateActions() {
  for (const TActionInfo& info : kActions) {
    auto* action = new QAction(this);
    action->setObjectName(QString::fromLatin1(ActionName(info.Id).data(), static_cast<int>(ActionName(info.Id).size())));
    QList<QKeySequence> keys;
    // For example, "Insert;Ctrl+I" splits into two QKeySequences. SkipEmptyParts makes "" give an
    // empty list and so no shortcut.
    for (const QString& key : QString::fromLatin1(info.Keys).split(';', Qt::SkipEmptyParts)) keys << QKeySequence(key);
    action->setShortcuts(keys);
    // The list's own keys (Delete, Ctrl+A, Ctrl+C) must not reach a cell editor.
    action->setShortcutContext(Qt::WindowShortcut);
    const TActionId id = info.Id;
    connect(action, &QAction::triggered, this, [this, id] { Execute(id); });
    actions_[static_cast<std::size_t>(id)] = action;
    // Adding the action to the window makes its shortcut work even for actions that sit in no menu
    // or button.
    addAction(action);
  }
  // A zero-interval single-shot timer. Any number of ScheduleActionUpdate calls in one event-loop
  // turn lead to one UpdateActions.
  actionTimer_ = new QTimer(this);
  actionTimer_->setSingleShot(true);
  actionTimer_->setInterval(0);
  connect(actionTimer_, &QTimer::timeout, this, &TReelcastMainForm::UpdateActions);
}

void TReelcastMainForm::CreateWidgets() {
  auto* central = new QWidget(this);
  auto* layout = new QVBoxLayout(central);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  pnlToolbar_ = new TZqGradientPanel2(central);
  pnlToolbar_->setFixedHeight(52);
  auto* bar = new QHBoxLayout(pnlToolbar_);
  bar->setContentsMargins(8, 6, 8, 6);
  bar->setSpacing(2);
  // Makes a picture button for an action, records it in buttons_ and adds it to the given layout.
  // It returns the button so the download button can be kept for the first-time hint.
  const auto addButton = [&](QWidget* parent, QBoxLayout* box, TActionId id, const char* picture) {
    TImageButton* button = NewPictureButton(parent, Action(id), picture);
    box->addWidget(button);
    buttons_.push_back(button);
    // The hint goes to the first status line while the pointer rests there.
    connect(button, &TImageButton::Entered, this, [this, id] { SetStatus1(Action(id)->toolTip().toStdString()); });
    connect(button, &TImageButton::Left, this, [this] { SetStatus1({}); });
    return button;
  };
  addButton(pnlToolbar_, bar, A::actAddLink, "add");
  addButton(pnlToolbar_, bar, A::actRemove, "remove");
  downloadButton_ = addButton(pnlToolbar_, bar, A::actDownloadAll, "download");
  addButton(pnlToolbar_, bar, A::actAbortAll, "stop");
  addButton(pnlToolbar_, bar, A::actPauseOrResumeAll, "pause");
  bar->addSpacing(12);
  addButton(pnlToolbar_, bar, A::actOptions, "options");
  addButton(pnlToolbar_, bar, A::actHelp, "help");
  addButton(pnlToolbar_, bar, A::actAbout, "about");
  // Testing mode adds two text buttons that call member functions directly, bypassing Execute and
  // its action rules.
  if (GetRunningSettings()->TestingMode) {
    const auto addText = [&](const char* text, void (TReelcastMainForm::*command)()) {
      auto* button = new QToolButton(pnlToolbar_);
      button->setText(QString::fromLatin1(text));
      connect(button, &QToolButton::clicked, this, command);
      bar->addWidget(button);
    };
    bar->addSpacing(12);
    addText("ADD ALL URLS", &TReelcastMainForm::AddAllExampleURLs);
    addText("DEL GOOD", &TReelcastMainForm::DeleteGoodRows);
  }
  // The stretch pushes the exit button to the right end of the toolbar.
  bar->addStretch(1);
  addButton(pnlToolbar_, bar, A::actExit, "exit");
  layout->addWidget(pnlToolbar_);

  auto* middle = new QHBoxLayout();
  middle->setContentsMargins(6, 6, 6, 6);
  list_ = new QTableView(central);
  list_->setObjectName("TreeList");
  list_->setModel(model_);
  delegate_ = new TJobListDelegate(list_);
  delegate_->FormatNames = [this] { return FormatNames(); };
  // An empty row folder starts the browse at the output folder. The chosen folder is written back
  // through the reference, and the result says whether one was chosen.
  delegate_->BrowseFolder = [](QWidget* owner, std::string& folder) {
    if (folder.empty()) folder = GetRunningSettings()->OutputDir;
    return SelectFolder(owner, GetLangString("cSSelectOutputFolder"), folder, 1u << 13);
  };
  // editing_ is part of Facts. Opening or closing a cell editor therefore re-evaluates which
  // actions may run.
  delegate_->EditingChanged = [this](bool editing) {
    editing_ = editing;
    ScheduleActionUpdate();
  };
  list_->setItemDelegate(delegate_);
  list_->setSelectionBehavior(QAbstractItemView::SelectRows);
  list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  // Cells edit on a click into an already selected cell or on the platform edit key. A
  // double-click instead opens the row dialog.
  list_->setEditTriggers(QAbstractItemView::SelectedClicked | QAbstractItemView::EditKeyPressed);
  list_->setShowGrid(true);
  list_->setSortingEnabled(false);
  list_->setWordWrap(false);
  list_->setMouseTracking(true);
  list_->setContextMenuPolicy(Qt::CustomContextMenu);
  list_->verticalHeader()->hide();
  // Rows of one height: the view never measures 10,000 rows.
  list_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  list_->verticalHeader()->setDefaultSectionSize(list_->fontMetrics().height() + 8);
  list_->horizontalHeader()->setSectionsMovable(true);
  list_->horizontalHeader()->setHighlightSections(false);
  list_->horizontalHeader()->setStretchLastSection(false);
  // The window filters the viewport's events to paint the background picture and to handle clicks
  // on the status icons.
  list_->viewport()->installEventFilter(this);
  // With drops refused by the viewport, links dropped over the list reach the window's
  // dragEnterEvent and dropEvent.
  list_->viewport()->setAcceptDrops(false);
  connect(list_, &QTableView::customContextMenuRequested, this,
          [this](const QPoint& at) { listMenu_->popup(list_->viewport()->mapToGlobal(at)); });
  connect(list_, &QTableView::doubleClicked, this, [this](const QModelIndex&) { EditRowInDialog(); });
  connect(list_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
          &TReelcastMainForm::ScheduleActionUpdate);
  connect(list_->selectionModel(), &QItemSelectionModel::currentChanged, this,
          &TReelcastMainForm::ScheduleActionUpdate);
  connect(model_, &QAbstractItemModel::rowsInserted, this, &TReelcastMainForm::ScheduleActionUpdate);
  connect(model_, &QAbstractItemModel::rowsRemoved, this, &TReelcastMainForm::ScheduleActionUpdate);
  connect(model_, &QAbstractItemModel::rowsMoved, this, &TReelcastMainForm::ScheduleActionUpdate);
  connect(model_, &QAbstractItemModel::modelReset, this, &TReelcastMainForm::ScheduleActionUpdate);
  // Only a range starting at or left of the status column reschedules the actions. A range
  // starting right of it, as progress reports do, does not.
  connect(model_, &QAbstractItemModel::dataChanged, this,
          [this](const QModelIndex& from, const QModelIndex&, const QList<int>&) {
            // Progress reports do not change what may run; a status does.
            if (from.column() <= TJobListModel::colStatus) ScheduleActionUpdate();
          });
  middle->addWidget(list_, 1);

  auto* side = new QVBoxLayout();
  side->setSpacing(2);
  addButton(central, side, A::actMoveUp, "up");
  addButton(central, side, A::actMoveDown, "down");
  side->addSpacing(8);
  addButton(central, side, A::actLoadBatch, "open");
  addButton(central, side, A::actSaveBatch, "save");
  addButton(central, side, A::actClear, "clear");
  side->addStretch(1);
  middle->addLayout(side);
  layout->addLayout(middle, 1);

  pnlBottom_ = new TZqGradientPanel2(central);
  auto* bottom = new QVBoxLayout(pnlBottom_);
  bottom->setContentsMargins(8, 4, 8, 4);
  panel_ = new TConversionPanel(catalogue_, pnlBottom_);
  connect(panel_, &TConversionPanel::ConvertToggled, this, [this](bool on) { scheduler_->SetConvert(on); });
  // Repaints the format column of every row. For example, with 3 rows the range is (0, colFormat)
  // to (2, colFormat).
  connect(panel_, &TConversionPanel::FormatChosen, this, [this] {
    // Rows without a format of their own show the panel's.
    if (model_->rowCount() > 0)
      emit model_->dataChanged(model_->index(0, TJobListModel::colFormat),
                               model_->index(model_->rowCount() - 1, TJobListModel::colFormat));
  });
  connect(panel_, &TConversionPanel::AdvancedLinkClicked, this, &TReelcastMainForm::ToggleAdvanced);
  bottom->addWidget(panel_);
  auto* folderRow = new QHBoxLayout();
  lOutputFolder_ = new QLabel(pnlBottom_);
  edtOutputFolder_ = new QLineEdit(pnlBottom_);
  edtOutputFolder_->setObjectName("edtOutputFolder");
  edtOutputFolder_->setText(Q(GetRunningSettings()->OutputDir));
  // textEdited fires only for the user's typing, not for setText. Each keystroke publishes a copy
  // of the running settings with the new folder.
  connect(edtOutputFolder_, &QLineEdit::textEdited, this, [](const QString& text) {
    TRunningSettings running = *GetRunningSettings();
    running.OutputDir = text.toStdString();
    PublishRunningSettings(std::move(running));
  });
  auto* browse = btnOutputFolder_ = new QToolButton(pnlBottom_);
  browse->setObjectName("btnSelectOutputFolder");
  browse->setText("...");
  connect(browse, &QToolButton::clicked, this, &TReelcastMainForm::SelectOutputFolder);
  folderRow->addWidget(lOutputFolder_);
  folderRow->addWidget(edtOutputFolder_, 1);
  folderRow->addWidget(browse);
  bottom->addLayout(folderRow);
  layout->addWidget(pnlBottom_);

  auto* statusPanel = new QWidget(central);
  auto* lines = new QVBoxLayout(statusPanel);
  lines->setContentsMargins(8, 2, 8, 4);
  lines->setSpacing(1);
  status1_ = new QLabel(statusPanel);
  status1_->setObjectName("StatusLine1");
  status2_ = new QLabel(statusPanel);
  status2_->setObjectName("StatusLine2");
  // Plain text keeps job messages from being read as markup. A minimum width of 1 lets a long line
  // be cut instead of widening the window.
  for (QLabel* line : {status1_, status2_}) {
    line->setTextFormat(Qt::PlainText);
    line->setMinimumWidth(1);
    lines->addWidget(line);
  }
  layout->addWidget(statusPanel);
  setCentralWidget(central);

  // TotalsChanged only stores the text and starts this single-shot timer when idle. The line is
  // therefore redrawn at most once per kProgressIntervalMs, with the latest text.
  totalsTimer_ = new QTimer(this);
  totalsTimer_->setSingleShot(true);
  totalsTimer_->setInterval(TJobListModel::kProgressIntervalMs);
  connect(totalsTimer_, &QTimer::timeout, this, [this] { status2_->setText(Q(totals_)); });

  // The list's rows and order reach Default.xml a moment after they change,
  // so a crash loses no row the user added, removed or moved (the rows' own
  // state is in the job store within seconds).
  listTimer_ = new QTimer(this);
  // start() restarts a running single-shot timer. A burst of changes saves once, kListSaveDelayMs
  // after the last one.
  listTimer_->setSingleShot(true);
  listTimer_->setInterval(kListSaveDelayMs);
  connect(listTimer_, &QTimer::timeout, this, [this] {
    // After SaveAll has written the final file, a late timer must not rewrite it.
    if (saved_) return;
    const std::string file = GetDefaultBatchFile(context_.Roots(), {OEMCompany(), OEMProduct()});
    if (const TError error = SaveDefaultBatch(*scheduler_, file); error.IsSet())
      DebugLog("Default batch not saved: " + error.Message);
  });
  const auto listChanged = [this] { listTimer_->start(); };
  connect(model_, &QAbstractItemModel::rowsInserted, this, listChanged);
  connect(model_, &QAbstractItemModel::rowsRemoved, this, listChanged);
  connect(model_, &QAbstractItemModel::rowsMoved, this, listChanged);
  connect(model_, &QAbstractItemModel::modelReset, this, listChanged);

  saveTimer_ = new QTimer(this);
  // Repeating every second. Nothing is done when the store could not be opened.
  saveTimer_->setInterval(1000);
  // The live record follows the list within seconds; a crash loses no more.
  connect(saveTimer_, &QTimer::timeout, this, [this] {
    if (store_) store_->AutoSave();
  });
  saveTimer_->start();
}

void TReelcastMainForm::CreateMenus() {
  listMenu_ = new QMenu(this);
  // Ids are ints so that -1 can mark a separator. The lambda captures nothing and takes the window
  // as a parameter.
  const auto add = [](QMenu* menu, std::initializer_list<int> ids, TReelcastMainForm* self) {
    for (const int id : ids) {
      if (id < 0)
        menu->addSeparator();
      else
        menu->addAction(self->Action(static_cast<TActionId>(id)));
    }
  };
  const auto i = [](TActionId id) { return static_cast<int>(id); };
  add(listMenu_,
      {i(A::actAddLink), -1, i(A::actSelectAll), i(A::actUnselectAll), -1, i(A::actMoveUp), i(A::actMoveDown), -1,
       i(A::actReset), i(A::actResume), i(A::actPause), i(A::actAbort), -1, i(A::actColumnsCustomize), -1,
       i(A::actRemove), -1, i(A::actOpenDestFolder), i(A::actOpenURLinBrowser), i(A::actCopyURL),
       i(A::actOpenDowloadedFile)},
      this);
  trayMenu_ = new QMenu(this);
  add(trayMenu_,
      {i(A::actShowMainForm), -1, i(A::actDownloadAll), i(A::actPauseOrResumeAll), i(A::actAbortAll), -1,
       i(A::actExit)},
      this);
}

// The animation timer is made even without a system tray, because UpdateTray uses trayTimer_
// unconditionally. tray_ stays null when no tray is available.
void TReelcastMainForm::CreateTray() {
  trayTimer_ = new QTimer(this);
  trayTimer_->setInterval(250);
  connect(trayTimer_, &QTimer::timeout, this, &TReelcastMainForm::AnimateTray);
  if (!QSystemTrayIcon::isSystemTrayAvailable()) return;
  tray_ = new QSystemTrayIcon(windowIcon(), this);
  tray_->setContextMenu(trayMenu_);
  connect(tray_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
    // A single or double click on the tray icon shows the window; a context click is left to the
    // tray menu.
    if (reason == QSystemTrayIcon::DoubleClick || reason == QSystemTrayIcon::Trigger) Execute(A::actShowMainForm);
  });
  connect(tray_, &QSystemTrayIcon::messageClicked, this, [this] { Execute(A::actShowMainForm); });
}

void TReelcastMainForm::BuildCredentialsChain() {
  // The stored logins answer silently, and only for the host they were
  // stored for. The dialog is not in the jobs' chain: a job that gets no
  // answer asks the window (AskLogin), so a declined dialog is never shown
  // twice. A listing's worker has no such road and asks the dialog last.
  siteLogins_ = std::make_shared<TSiteLogins>(context_.Store());
  credentials_->Add(siteLogins_);
  // The window's provider shares siteLogins_, so a login remembered in its dialog is found by the
  // silent first link next time.
  windowCredentials_ = std::make_shared<TWindowCredentials>(context_.Dispatch(), *siteLogins_, this);
  listingCredentials_ = std::make_shared<TCredentialsChain>();
  listingCredentials_->Add(credentials_);
  listingCredentials_->Add(windowCredentials_);
}

// The store is opened exclusively for this window. On failure store_ stays null: every use of
// store_ in this file checks it, and ApplyLanguage shows storeProblem_ in the first status line.
void TReelcastMainForm::OpenStore() {
  TJobStoreOptions options;
  options.Folder = GetDataFolder(context_.Roots(), {OEMCompany(), OEMProduct()});
  options.Exclusive = true;
  options.TempFolder = GetRunningSettings()->TempFolder;
  options.Roots = context_.Roots();
  options.UnknownTitle = GetLangString(kUnknownKey);
  TError error;
  std::vector<std::string> warnings;
  store_ = TJobStore::Open(options, error, &warnings);
  for (const auto& warning : warnings) DebugLog("Job store: " + warning);
  // Without its record the window still works: the list lives in Default.xml.
  if (!store_) storeProblem_ = error.Message;
}

// Reads Default.xml, replaces each row with the job record's newer version, marks rows left from
// an unfinished run as Terminated, stages what differs from the record and hands the rows to the
// scheduler.
void TReelcastMainForm::LoadDefaultList() {
  const std::string file = GetDefaultBatchFile(context_.Roots(), {OEMCompany(), OEMProduct()});
  TTreeViewArray jobs;
  std::error_code ec;
  // A missing file gives an empty list without a message. A failed fs::exists check through ec
  // counts as missing.
  if (fs::exists(file, ec)) {
    TError why;
    if (!ReadBatchRecords(file, jobs, &why)) {
      // Saving at close would replace the damaged file: keep it for the user.
      const std::string aside = MoveDamagedBatchAside(file);
      SetStatus1(why.Message + (aside.empty() ? std::string() : "; kept as " + aside));
      jobs.clear();
    }
  }
  MapLoadedStatuses(jobs, GetLangString);
  // Rows the record already holds as they are need no writing again.
  std::vector<bool> recorded(jobs.size(), false);
  if (store_ && !jobs.empty()) {
    // The record is at least as new as the file: it follows every change
    // within seconds, the file is written at close. After a crash it holds
    // the partial files and the ends the file never heard of.
    std::unordered_map<std::string, TJobFields> record;
    // The record is keyed by link. emplace keeps the first record row for a link, and a file row
    // takes over the record row that has its link.
    for (auto& row : store_->Rows()) record.emplace(row.Link, std::move(row));
    for (std::size_t i = 0; i < jobs.size(); ++i) {
      auto found = record.find(jobs[i].Link);
      if (found == record.end()) continue;
      jobs[i] = std::move(found->second);
      recorded[i] = true;
    }
  }
  ConfineBatchPaths(jobs, GetRunningSettings()->TempFolder);
  // For example, a row stored as Downloading becomes Terminated, and recorded turns false so that
  // the changed status is staged.
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    if (!StatusOfARun(jobs[i].Status)) continue;
    jobs[i].Status = TJobStatus::Terminated;
    recorded[i] = false;
  }
  if (store_) {
    for (std::size_t i = 0; i < jobs.size(); ++i)
      if (!recorded[i]) store_->Stage(jobs[i]);
  }
  // sync_ is attached after AppendJobs, so the loaded rows reach the record only through the Stage
  // calls above.
  scheduler_->AppendJobs(std::move(jobs));
  // From here on every change of a row reaches the record.
  if (store_) sync_ = std::make_unique<TJobStoreSync>(*store_, *scheduler_);
}

void TReelcastMainForm::RestoreLayout() {
  const bool testing = GetRunningSettings()->TestingMode;
  // The stored column layout falls back to the default for the current mode.
  columns_ = LoadColumnLayout(context_.Store(), DefaultColumnLayout(testing));
  if (!testing) {
    // The video-address column belongs to testing mode only.
    for (auto& column : columns_)
      if (column.Name == TJobListModel::ColumnName(TJobListModel::colVideoURL)) column.Visible = false;
  }
  ApplyHeaderLayout(*list_->horizontalHeader(), columns_);

  std::optional<QRect> stored;
  // A stored position with no width or height takes the design size. For example, Left 100, Top 50
  // and no width give 100, 50, 639, 578.
  if (const auto& bounds = context_.Started().Window.Bounds)
    stored = QRect(bounds->Left, bounds->Top, bounds->Width.value_or(kDesignClient.width()),
                   bounds->Height.value_or(kDesignClient.height()));
  std::vector<QRect> screens;
  // The primary screen's work area comes first and the others follow, so PlaceWindow receives them
  // in that order.
  if (QScreen* primary = QGuiApplication::primaryScreen()) screens.push_back(primary->availableGeometry());
  for (QScreen* screen : QGuiApplication::screens())
    if (screen != QGuiApplication::primaryScreen()) screens.push_back(screen->availableGeometry());
  setGeometry(PlaceWindow(stored, kDesignClient, kMinimumSize, screens));
  const bool advanced = context_.Started().Window.AdvOptionsOpened;
  // The panel is only closed when the stored state says closed; an open state needs no call.
  if (!advanced) panel_->SetAdvancedOpen(false);
}

// ---------------------------------------------------------------- seams

void TReelcastMainForm::AddLinks(const QStringList& links) {
  // Each link is trimmed and empty ones are dropped. For example, [" a ", ""] gives ["a"], and an
  // all-empty list starts no expander.
  std::vector<std::string> given;
  for (const QString& link : links) {
    const std::string text = Trim(link.toStdString());
    DebugLog("AddLinks " + text);
    if (!text.empty()) given.push_back(text);
  }
  if (given.empty()) return;
  TListingExpanderOptions options;
  options.Credentials = listingCredentials_.get();
  // Each call gets its own expander, kept in expanders_, so several drops or hand-overs can expand
  // at once. The listing chain lets its worker ask the login dialog last.
  auto expander = std::make_unique<TListingExpander>(context_.Dispatch(), given, std::move(options));
  TListingExpander* raw = expander.get();
  // OnListing and OnEnded share this map, keyed by each link's index in given. The rows can then
  // be built in the order the links came, whatever order the listings finish in.
  auto outcomes = std::make_shared<std::unordered_map<std::size_t, TListingOutcome>>();
  raw->OnListing = [outcomes](const TListingOutcome& o) { outcomes->emplace(o.Index, o); };
  raw->OnEnded = [this, raw, given, outcomes](bool) {
    const std::string unknown = GetLangString(kUnknownKey);
    TTreeViewArray jobs;
    // For example, given [A, B] where B lists 3 videos gives rows A, B1, B2, B3. A listing with no
    // videos counts as a plain link.
    for (std::size_t i = 0; i < given.size(); ++i) {
      const auto listing = outcomes->find(i);
      if (listing == outcomes->end() || listing->second.Videos.empty()) {
        // Not a listing, or one that could not be read: the link itself, which
        // then fails with the site's own reason when it is downloaded.
        jobs.push_back(NewReceivedLinkJob(given[i], unknown, scheduler_->IsRunning()));
        continue;
      }
      for (const auto& video : listing->second.Videos)
        jobs.push_back(NewExpandedReceivedLinkJob(video.Link, video.Title, unknown, scheduler_->IsRunning()));
    }
    AppendAddedJobs(std::move(jobs));
    // Not inside its own report: the worker is destroyed after it returned.
    QTimer::singleShot(0, this, [this, raw] {
      std::erase_if(expanders_, [raw](const auto& e) { return e.get() == raw; });
    });
  };
  expanders_.push_back(std::move(expander));
  raw->Start();
}

// Returns false without loading when the action rules currently disable loading a batch. A load
// error is shown in a box and also returns false.
bool TReelcastMainForm::LoadBatchFile(const QString& path) {
  DebugLog("LoadBatchFile " + path.toStdString());
  if (!ActionAllowed(A::actLoadBatch)) return false;
  const TError error = LoadBatch(*scheduler_, path.toStdString(), {GetRunningSettings()->TempFolder, {}});
  if (error.IsSet()) {
    MessageDlgZq(this, error.Message, {}, mbOK, TMsgDlgType::mtError);
    return false;
  }
  return true;
}

// The debug lines let a hand-over from another copy be followed in the log.
void TReelcastMainForm::StartAll() {
  DebugLog("StartAll");
  // Goes through Execute, so a hand-over from another copy follows the same rules as the toolbar
  // button.
  Execute(A::actDownloadAll);
}
void TReelcastMainForm::AbortAll() {
  DebugLog("AbortAll");
  Execute(A::actAbortAllQuiet);
}
void TReelcastMainForm::ClearList() {
  DebugLog("ClearList");
  // Runs without the confirmation box. ClearRows still refuses an empty or running list.
  ClearRows(false);
}

void TReelcastMainForm::ActivateFromOtherCopy() { ShowMainForm(); }

// Every row's partial file is collected so that emptying the folder keeps it. An empty folder
// argument means the temp folder from the running settings. The result is the count returned by
// app::EmptyTempFolder.
std::size_t TReelcastMainForm::EmptyTempFolder(const std::string& folder) {
  std::unordered_set<std::string> inUse;
  for (std::size_t i = 0; i < scheduler_->RowCount(); ++i)
    if (!scheduler_->Row(i).TempFilePath.empty()) inUse.insert(scheduler_->Row(i).TempFilePath);
  return app::EmptyTempFolder(folder.empty() ? GetRunningSettings()->TempFolder : folder, inUse);
}

// Testing mode only: adds one untitled row per website definition that has an example address.
// Nothing happens when no definitions are loaded.
void TReelcastMainForm::AddAllExampleURLs() {
  const auto definitions = RCWebsites();
  if (!definitions) return;
  const std::string unknown = GetLangString(kUnknownKey);
  TTreeViewArray jobs;
  for (std::size_t i = 0; i < definitions->Count(); ++i) {
    const TRCWebsiteObj* site = definitions->GetWebsiteObj(i);
    if (!site || Trim(site->ExampleURL).empty()) continue;
    TJobFields job;
    job.Link = NormalizeURL(site->ExampleURL);
    job.Name = unknown;
    jobs.push_back(std::move(job));
  }
  AppendAddedJobs(std::move(jobs));
}

void TReelcastMainForm::DeleteGoodRows() {
  std::vector<TJobId> good;
  // Walks from the last row to the first; the i-- > 0 form also handles a count of 0. The ids are
  // collected first, so removing rows cannot shift the scan.
  for (std::size_t i = scheduler_->RowCount(); i-- > 0;) {
    const TTreeViewRecord& row = scheduler_->Row(i);
    const std::string_view word = StoredStatusWord(row);
    // A status word starting with 200, 301 or 302 counts only when the row also has a title of its
    // own.
    const bool answered = word.starts_with("200") || word.starts_with("302") || word.starts_with("301");
    if ((answered && !IsUntitled(row.Name, GetLangString)) || StartsWithNoCase(word, "ski")) good.push_back(row.Id);
  }
  for (const TJobId id : good) scheduler_->RemoveJob(id);
}

// Shared by the logout request and aboutToQuit, and made one-shot by saved_. Logins are cancelled
// first, so a job waiting on the dialog can end before the wait.
void TReelcastMainForm::SaveSession() {
  if (saved_) return;
  windowCredentials_->CancelAll();
  if (scheduler_->IsRunning()) {
    scheduler_->AbortAllQuiet();
    WaitForJobs();
  }
  SaveAll();
}

// ---------------------------------------------------------------- commands

bool TReelcastMainForm::ActionAllowed(TActionId id) const { return ActionEnabled(id, Facts()); }

// Every button, menu item, shortcut and start command comes here. A disabled action is logged but
// not run, and returns false.
bool TReelcastMainForm::Execute(TActionId id) {
  DebugLog(std::string(ActionName(id)) + ".Execute()");
  if (!ActionAllowed(id)) return false;
  Run(id);
  ScheduleActionUpdate();
  return true;
}

// Only called after Execute checked the action. Each case either calls the scheduler with the
// selected ids or opens a dialog.
void TReelcastMainForm::Run(TActionId id) {
  switch (id) {
    case A::actAddLink: OpenAddUrlDialog(); break;
    case A::actRemove: RemoveSelected(); break;
    case A::actDownloadAll: scheduler_->DownloadAll(); break;
    case A::actAbort: scheduler_->AbortJobs(SelectedJobs()); break;
    case A::actAbortAll: scheduler_->AbortAll(); break;
    case A::actAbortAllQuiet: scheduler_->AbortAllQuiet(); break;
    case A::actPause: scheduler_->PauseJobs(SelectedJobs()); break;
    case A::actResume: scheduler_->ResumeJobs(SelectedJobs()); break;
    case A::actPauseAll: scheduler_->PauseAll(); break;
    case A::actResumeAll: scheduler_->ResumeAll(); break;
    case A::actPauseOrResumeAll: scheduler_->PauseOrResumeAll(); break;
    case A::actReset: scheduler_->ResetJobs(SelectedJobs()); break;
    case A::actOpenDowloadedFile: OpenDownloadedFile(); break;
    case A::actSaveBatch: SaveBatchDialog(); break;
    case A::actLoadBatch: LoadBatchDialog(); break;
    case A::actOptions: OpenOptions(); break;
    case A::actMoveUp: MoveSelected(true); break;
    case A::actMoveDown: MoveSelected(false); break;
    case A::actHelp: {
      // The support link is preferred and the homepage is the fallback. Nothing opens when the
      // chosen link is not openable.
      const std::string page = OEMSupportLink().empty() ? OEMHomepageLink() : OEMSupportLink();
      if (OpenableLink(page)) context_.Shell().ShellOpen(page);
      break;
    }
    case A::actAbout: {
      TAboutForm about(this, context_.Shell());
      about.exec();
      break;
    }
    case A::actClear: ClearRows(true); break;
    case A::actShowError: ShowErrorOfFocused(); break;
    case A::actSelectAll: list_->selectAll(); break;
    case A::actUnselectAll: list_->clearSelection(); break;
    case A::actOpenDestFolder: OpenDestFolder(); break;
    case A::actCopyURL: CopyURL(); break;
    case A::actOpenURLinBrowser: OpenURLInBrowser(); break;
    case A::actShowMainForm: ShowMainForm(); break;
    case A::actExit:
      // closing_ tells closeEvent to really close instead of hiding to the tray.
      closing_ = true;
      close();
      break;
    case A::actColumnsCustomize: CustomizeColumns(); break;
    // actCount only sizes the action array and runs nothing.
    case A::actCount: break;
  }
}

namespace {

// Each option counts as ticked when its value is non-empty. For example, an empty Title gives
// SetManually false with an empty title.
TAddDialogChoice ChoiceOf(const TAddURLJob& job) {
  TAddDialogChoice choice;
  choice.SetManually = !job.Title.empty();
  choice.Title = job.Title;
  choice.UseFormat = !job.Format.empty();
  choice.Format = job.Format;
  choice.UseFolder = !job.Folder.empty();
  choice.Folder = job.Folder;
  return choice;
}

}  // namespace

// The names follow the catalogue's order, so a position in this list is a position in
// catalogue_.Formats.
std::vector<std::string> TReelcastMainForm::FormatNames() const {
  std::vector<std::string> names;
  for (const auto& format : catalogue_.Formats) names.push_back(format.GetDisplayName());
  return names;
}

// The dialog can expand a listing using the listing chain's logins. No result means it was
// cancelled, and each returned entry becomes one row.
void TReelcastMainForm::OpenAddUrlDialog() {
  TfrmAddURL dialog(this, context_.Dispatch(), {nullptr, GetRunningSettings()->OutputDir, listingCredentials_.get(), {}});
  dialog.SetFormats(FormatNames());
  // A listing is expanded inside: one job per listed video.
  const auto added = dialog.Execute();
  if (!added) return;
  const std::string unknown = GetLangString(kUnknownKey);
  TTreeViewArray jobs;
  for (const TAddURLJob& job : *added)
    jobs.push_back(NewAddDialogJob(job.Link, ChoiceOf(job), unknown, scheduler_->IsRunning()));
  AppendAddedJobs(std::move(jobs));
}

void TReelcastMainForm::OpenOptions() {
  TOptionsHooks hooks;
  hooks.EmptyTempFolder = [this](const std::string& folder) { EmptyTempFolder(folder); };
  TOptionsForm form(this, context_.Store(), context_.Dispatch(), std::move(hooks));
  form.Execute();
  // Also after Cancel: the dialog previewed the language and the theme.
  ApplyLanguage();
  ApplyTheme();
  UpdateTray();
}

// A single row is removed without asking; several rows need a Yes, and the ids are then read
// again.
void TReelcastMainForm::RemoveSelected() {
  std::vector<TJobId> ids = SelectedJobs();
  if (ids.empty()) return;
  if (ids.size() > 1) {
    if (MessageDlgZq(this, GetLangString("cSDeleteURLsConfirm"), GetLangString("cSDlgTypeConfirmation"), mbYes | mbNo,
                     TMsgDlgType::mtConfirmation) != mrYes)
      return;
    // The box ran a loop: rows may have started or gone meanwhile.
    if (!ActionAllowed(A::actRemove)) return;
    ids = SelectedJobs();
  }
  for (const TJobId id : ids) scheduler_->RemoveJob(id);
}

void TReelcastMainForm::MoveSelected(bool up) {
  std::vector<TJobId> ids;
  for (const TRowFacts& row : Facts().Selected) ids.push_back(row.Id);
  if (ids.empty()) return;
  // For a selection listed top to bottom, moving down reverses the ids so the lowest row moves
  // first. For example, rows 2 and 3 moved down go 3 to 4, then 2 to 3.
  if (!up) std::reverse(ids.begin(), ids.end());
  const auto first = scheduler_->IndexOf(ids.front());
  // Nothing moves when the leading row is already at the edge: row 0 for up, or the last row for
  // down.
  if (!first || (up ? *first == 0 : *first + 1 >= scheduler_->RowCount())) return;
  for (const TJobId id : ids) {
    const auto index = scheduler_->IndexOf(id);
    if (!index) continue;
    scheduler_->MoveJob(id, up ? *index - 1 : *index + 1);
  }
  // The moved rows are selected again and the first of them is scrolled into view.
  SelectJobs(ids);
  if (const auto shown = scheduler_->IndexOf(ids.front()))
    list_->scrollTo(model_->index(static_cast<int>(*shown), 0));
}

void TReelcastMainForm::ClearRows(bool confirm) {
  // An empty or running list is never cleared. The same check repeats after the box, because the
  // box's loop can start jobs.
  if (scheduler_->RowCount() == 0 || scheduler_->IsRunning()) return;
  if (confirm) {
    if (MessageDlgZq(this, GetLangString("cSWarningClearBatch"), GetLangString("cSDlgTypeWarning"), mbYes | mbNo,
                     TMsgDlgType::mtWarning) != mrYes)
      return;
    if (scheduler_->RowCount() == 0 || scheduler_->IsRunning()) return;
  }
  // Only files the program can show it made: its own names, in its temp folder.
  const std::string tempFolder = GetRunningSettings()->TempFolder;
  std::vector<std::string> temps;
  for (std::size_t i = 0; i < scheduler_->RowCount(); ++i) {
    const std::string temp = Trim(scheduler_->Row(i).TempFilePath);
    if (!temp.empty() && IsPartialFileName(fs::path(temp).filename().string()) && IsRegularFileInFolder(temp, tempFolder))
      temps.push_back(temp);
  }
  // The partial files were collected before clearing, since their rows are gone afterwards.
  // Removal errors are ignored through ec.
  scheduler_->ClearJobs();
  std::error_code ec;
  for (const auto& temp : temps) fs::remove(temp, ec);
}

void TReelcastMainForm::ShowErrorOfFocused() {
  const TTreeViewRecord* row = FocusedRow();
  if (!row) return;
  // The report text reads eight entries, 0 to 7, of the panel's shown parameter texts.
  const auto lists = panel_->ShownParameterTexts();
  TRCShowErrorForm form(this, context_.ReportContext());
  form.SetErrorText(row->Error);
  form.ReportURL = row->Link;
  form.ReportFolder = row->Folder.empty() ? GetRunningSettings()->OutputDir : row->Folder;
  form.ReportFormat = panel_->SelectedFormatText();
  form.ReportSettings = LangFormat(
      "Status: %s\r\nProgress: %d\r\nWidth\\Height: %s\r\nFrameRate: %s\r\nAudio Bitrate: %s\r\nVideo Bitrate: "
      "%s\r\nVideo encoder: %s\r\nAudio encoder: %s\r\nSampling rate: %s\r\nChanells: %s\r\n",
      std::string(StoredStatusWord(*row)), row->Progress, lists[0], lists[1], lists[2], lists[3], lists[4], lists[5],
      lists[6], lists[7]);
  form.exec();
}

void TReelcastMainForm::OpenDownloadedFile() {
  const TTreeViewRecord* row = FocusedRow();
  if (!row) return;
  // An empty result means there is no file to open. The warning then names the path the row
  // recorded.
  const std::string file = OpenableFile(row->FilePath);
  if (file.empty()) {
    MessageDlgZq(this, LangFormat(GetLangString("cSFileNotFound"), row->FilePath), GetLangString("cSDlgTypeWarning"),
                 mbOK, TMsgDlgType::mtWarning);
    return;
  }
  context_.Shell().ShellOpen(file);
}

void TReelcastMainForm::OpenDestFolder() {
  const TTreeViewRecord* row = FocusedRow();
  // A delivered file is shown selected in its folder. Without one, the output folder opens when it
  // exists, and otherwise nothing happens.
  const std::string file = row ? DeliveredFileToOpen(row->FilePath) : std::string();
  if (!file.empty()) {
    context_.Shell().ShowFileInFolder(file);
    return;
  }
  const std::string folder = GetRunningSettings()->OutputDir;
  std::error_code ec;
  if (fs::is_directory(folder, ec)) context_.Shell().ShellOpen(folder);
}

void TReelcastMainForm::OpenURLInBrowser() {
  const TTreeViewRecord* row = FocusedRow();
  if (!row) return;
  if (!OpenableLink(row->Link)) {
    // The address is masked so any login part of it stays out of the log.
    DebugLog("Not a web address, not opened: " + MaskURLUserInfo(row->Link));
    return;
  }
  context_.Shell().ShellOpen(row->Link);
}

void TReelcastMainForm::CopyURL() {
  if (const TTreeViewRecord* row = FocusedRow()) QGuiApplication::clipboard()->setText(Q(row->Link));
}

void TReelcastMainForm::LoadBatchDialog() {
  // The caption's '&' mnemonic is removed for the dialog's title.
  const QString file = QFileDialog::getOpenFileName(this, LangTextOr("cSactLoadBatch", "&Load Batch").remove('&'), {},
                                                    "Batch (*.xml *.txt)");
  if (!file.isEmpty()) LoadBatchFile(file);
}

void TReelcastMainForm::SaveBatchDialog() {
  const QString file = QFileDialog::getSaveFileName(this, LangTextOr("cSactSaveBatch", "&Save Batch").remove('&'), {},
                                                    "Batch (*.xml);;Text (*.txt)");
  // The action is checked again after the file dialog, whose loop may have started jobs.
  if (file.isEmpty() || !ActionAllowed(A::actSaveBatch)) return;
  if (const TError error = SaveBatch(*scheduler_, file.toStdString()); error.IsSet())
    MessageDlgZq(this, error.Message, {}, mbOK, TMsgDlgType::mtError);
}

void TReelcastMainForm::CustomizeColumns() {
  // The header is read first, so columns the user moved or resized in the view are kept in what
  // the dialog edits.
  columns_ = ReadHeaderLayout(*list_->horizontalHeader(), columns_);
  std::vector<QString> captions;
  for (int c = 0; c < TJobListModel::colCount; ++c) captions.push_back(TJobListModel::ColumnCaption(c));
  // The video-address column belongs to testing mode only.
  if (!GetRunningSettings()->TestingMode) captions[TJobListModel::colVideoURL].clear();
  TColumnsDialog dialog(this, captions, columns_);
  if (dialog.exec() != QDialog::Accepted) return;
  columns_ = dialog.Layout();
  ApplyHeaderLayout(*list_->horizontalHeader(), columns_);
}

void TReelcastMainForm::EditRowInDialog() {
  if (!MayEditRowInDialog(Facts())) return;
  const TJobId id = FocusedJob();
  const TTreeViewRecord* row = scheduler_->Find(id);
  if (!row) return;
  TAddURLJob current;
  current.Link = row->Link;
  // The title is prefilled only when the row has a real name, so an untitled row is not offered
  // the "unknown" text as its title.
  if (!IsUntitled(row->Name, GetLangString)) current.Title = row->Name;
  current.Format = row->Format;
  current.Folder = row->Folder;
  TfrmAddURL dialog(this, context_.Dispatch(), {nullptr, GetRunningSettings()->OutputDir, listingCredentials_.get(), {}});
  dialog.SetFormats(FormatNames());
  dialog.SetJob(current);
  auto edited = dialog.Execute();
  // `row` may be gone now: ApplyRowEdit looks the job up again.
  if (!edited || edited->empty()) return;
  ApplyRowEdit(id, edited->front());
  // A listing link gave several videos: the row takes the first, the others
  // are added after the list's rows.
  if (edited->size() == 1) return;
  const std::string unknown = GetLangString(kUnknownKey);
  TTreeViewArray more;
  for (std::size_t i = 1; i < edited->size(); ++i)
    more.push_back(NewAddDialogJob((*edited)[i].Link, ChoiceOf((*edited)[i]), unknown, scheduler_->IsRunning()));
  AppendAddedJobs(std::move(more));
}

// Refuses an empty link, a row that is gone, a row that finished OK, and an active row. Otherwise
// it rewrites the row's link, title, format and folder.
void TReelcastMainForm::ApplyRowEdit(TJobId id, const TAddURLJob& edit) {
  // A dialog ran a loop before this: the row may be gone or running now.
  const TTreeViewRecord* row = scheduler_->Find(id);
  const std::string link = Trim(edit.Link);
  if (!row || link.empty() || row->Status == TJobStatus::OK || row->IsActive()) return;
  const bool moved = link != row->Link;
  // An empty title makes the row untitled, named with the unknown text like a fresh row.
  const std::string name = edit.Title.empty() ? GetLangString(kUnknownKey) : edit.Title;
  scheduler_->EditJob(id, [&](TJobFields& f) {
    f.Link = link;
    // The dialog offered the row's own title ticked; without one the row is untitled.
    f.Name = name;
    f.Format = edit.Format;
    f.Folder = edit.Folder;
  });
  if (!moved) return;
  // Another address is another video: its partial file must not be resumed.
  const TJobId ids[] = {id};
  scheduler_->ResetJobs(ids);
}

void TReelcastMainForm::ShowMainForm() {
  show();
  // show() comes first so that a hidden, minimized window is mapped before it is restored.
  if (isMinimized()) showNormal();
  raise();
  activateWindow();
}

// Does nothing while maximized. SetAdvancedOpen returns the height change, which may be negative,
// and the new height never drops below the minimum. For example, 500 plus -120 with a minimum of
// 489 gives 489.
void TReelcastMainForm::ToggleAdvanced() {
  if (isMaximized()) return;
  DebugLog("lAdvOptions.Click()");
  const int grow = panel_->SetAdvancedOpen(!panel_->AdvancedOpen());
  resize(width(), std::max(minimumHeight(), height() + grow));
}

void TReelcastMainForm::SelectOutputFolder() {
  TRunningSettings running = *GetRunningSettings();
  std::string folder = running.OutputDir;
  // A cancelled browse changes nothing. setText below does not emit textEdited, so the folder is
  // published only once.
  if (!SelectFolder(this, GetLangString("cSSelectOutputFolder"), folder, 1u << 13)) return;
  running.OutputDir = folder;
  PublishRunningSettings(std::move(running));
  edtOutputFolder_->setText(Q(folder));
}

// ---------------------------------------------------------------- the list

TListFacts TReelcastMainForm::Facts() const {
  // The facts that ActionEnabled and MayEditRowInDialog decide on: the selected ids, the focused
  // id, the editing flag, and the scheduler's rows.
  const std::vector<TJobId> selected = SelectedJobs();
  return FactsOf(*scheduler_, selected, FocusedJob(), editing_);
}

std::vector<TJobId> TReelcastMainForm::SelectedJobs() const {
  std::vector<TJobId> ids;
  // Before CreateWidgets, list_ is null and the result is empty. Only rows with every column
  // selected count, which the row selection behaviour ensures.
  if (!list_) return ids;
  for (const QModelIndex& index : list_->selectionModel()->selectedRows()) ids.push_back(model_->JobAt(index.row()));
  return ids;
}

TJobId TReelcastMainForm::FocusedJob() const {
  // 0 stands for no focused job; FocusedRow then gives null without a lookup.
  if (!list_) return 0;
  const QModelIndex current = list_->selectionModel()->currentIndex();
  return current.isValid() ? model_->JobAt(current.row()) : 0;
}

const TTreeViewRecord* TReelcastMainForm::FocusedRow() const {
  const TJobId id = FocusedJob();
  return id ? scheduler_->Find(id) : nullptr;
}

void TReelcastMainForm::SelectJobs(const std::vector<TJobId>& ids) {
  QItemSelection selection;
  std::optional<int> first;
  // Ids no longer in the list are skipped. The first one found becomes current without touching
  // the selection, and then the found rows replace the selection. Empty ids clear it.
  for (const TJobId id : ids) {
    const auto index = scheduler_->IndexOf(id);
    if (!index) continue;
    const int row = static_cast<int>(*index);
    if (!first) first = row;
    selection.select(model_->index(row, 0), model_->index(row, TJobListModel::colCount - 1));
  }
  auto* model = list_->selectionModel();
  if (first) model->setCurrentIndex(model_->index(*first, 0), QItemSelectionModel::NoUpdate);
  model->select(selection, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

void TReelcastMainForm::ScheduleActionUpdate() {
  // Starting an idle timer only once per turn keeps many signals to a single UpdateActions.
  if (actionTimer_ && !actionTimer_->isActive()) actionTimer_->start();
}

void TReelcastMainForm::UpdateActions() {
  // Once the destructor has reset scheduler_, a late timer updates nothing.
  if (!scheduler_) return;
  const TListFacts facts = Facts();
  for (std::size_t i = 0; i < actions_.size(); ++i)
    if (actions_[i]) actions_[i]->setEnabled(ActionEnabled(static_cast<TActionId>(i), facts));
  UpdateTray();
}

void TReelcastMainForm::AppendAddedJobs(TTreeViewArray jobs) {
  // Empty input or a missing scheduler adds nothing. JobsAdded tells the scheduler about the new
  // rows before AfterAdd may start them.
  if (jobs.empty() || !scheduler_) return;
  scheduler_->AppendJobs(std::move(jobs));
  scheduler_->JobsAdded();
  AfterAdd();
}

void TReelcastMainForm::AfterAdd() {
  const auto settings = GetRunningSettings();
  // AutoDownload starts all rows at once. Otherwise, on the first add ever, a hint points at the
  // download button for 20000 ms, and FirstTime is cleared so it shows only once.
  if (settings->AutoDownload) Execute(A::actDownloadAll);
  if (settings->FirstTime && !settings->AutoDownload) {
    if (downloadButton_)
      QToolTip::showText(downloadButton_->mapToGlobal(QPoint(downloadButton_->width() / 2, downloadButton_->height())),
                         LangText("cSClickToStartDownloading"), downloadButton_, {}, 20000);
    TRunningSettings running = *settings;
    running.FirstTime = false;
    PublishRunningSettings(std::move(running));
  }
  // While running, the scheduler is asked to take up the new rows for download and conversion.
  if (scheduler_->IsRunning()) {
    scheduler_->CheckDownloaders();
    scheduler_->CheckConverters();
  }
}

// ---------------------------------------------------------------- status, tray

void TReelcastMainForm::SetStatus1(const std::string& text) {
  status1_->setText(Q(text));
}

std::string TReelcastMainForm::StatusLine1() const { return status1_->text().toStdString(); }
std::string TReelcastMainForm::StatusLine2() const { return status2_->text().toStdString(); }

void TReelcastMainForm::ShowBalloon(const std::string& title, const std::string& text, TMessageKind kind,
                                    int seconds) {
  // Without a tray the balloon's text goes to the status line instead.
  if (!tray_ || !tray_->isVisible()) {
    SetStatus1(text);
    return;
  }
  const auto icon = kind == TMessageKind::Warning ? QSystemTrayIcon::Warning
                    : kind == TMessageKind::Error ? QSystemTrayIcon::Critical
                                                  : QSystemTrayIcon::Information;
  // Seconds become milliseconds. For example, 10 gives 10000.
  tray_->showMessage(Q(title), Q(text), icon, seconds * 1000);
}

void TReelcastMainForm::UpdateTray() {
  const bool running = scheduler_ && scheduler_->IsRunning();
  // The icon animates only while jobs run. Stopping puts the window icon back.
  if (running && !trayTimer_->isActive()) trayTimer_->start();
  if (!running && trayTimer_->isActive()) {
    trayTimer_->stop();
    if (tray_) tray_->setIcon(windowIcon());
  }
  if (!tray_) return;
  // Each change of the icon goes to the desktop's tray: only real changes.
  const bool wanted = GetRunningSettings()->MinimizeToTray;
  // setVisible and setToolTip run only on a real change, as the existing comment above requires.
  if (tray_->isVisible() != wanted) tray_->setVisible(wanted);
  if (!running && tray_->toolTip() != Q(OEMProduct())) tray_->setToolTip(Q(OEMProduct()));
}

void TReelcastMainForm::AnimateTray() {
  if (!tray_) return;
  // The four frames cycle 0, 1, 2, 3, then 0 again, one every 250 ms.
  trayFrame_ = (trayFrame_ + 1) % 4;
  tray_->setIcon(QIcon(QString(":/resources/tray_%1.svg").arg(trayFrame_)));
}

void TReelcastMainForm::RefreshTitle() { setWindowTitle(Q(OEMProduct())); }

void TReelcastMainForm::ApplyLanguage() {
  ApplyToolkitLanguage(LanguageLocaleId());
  RefreshTitle();
  for (const TActionInfo& info : kActions) {
    QAction* action = Action(info.Id);
    action->setText(LangTextOr(info.CaptionKey, info.Caption));
    // Without a hint key, the tooltip is the caption without its '&'. The status tip always copies
    // the tooltip.
    action->setToolTip(info.HintKey ? LangTextOr(info.HintKey, "") : action->text().remove('&'));
    action->setStatusTip(action->toolTip());
  }
  lOutputFolder_->setText(LangText("cSOutputFolder"));
  model_->Retranslate();
  panel_->ApplyLanguage();
  // While jobs run, the format list is not refilled. Otherwise it is refilled in the new language
  // with the same index kept; -1 means none is selected again. The first line then shows
  // storeProblem_, or clears when there is none.
  if (!scheduler_->IsRunning()) {
    const int keep = panel_->SelectedFormat();
    panel_->FillFormats();
    if (keep >= 0) panel_->SelectFormat(keep);
    SetStatus1(storeProblem_);
  }
  // The second line restarts at idle totals that carry the downloaded byte count.
  totals_ = TotalsText({0, 0, static_cast<std::int64_t>(scheduler_->BytesDownloaded()), 0}, {});
  status2_->setText(Q(totals_));
}

void TReelcastMainForm::ApplyTheme() {
  const TReelcastTheme& theme = CurrentTheme();
  pnlToolbar_->SetStartColor(ToQColor(theme.ToolbarStartColor));
  pnlToolbar_->SetEndColor(ToQColor(theme.ToolbarEndColor));
  pnlBottom_->SetStartColor(ToQColor(theme.StartColor));
  pnlBottom_->SetEndColor(ToQColor(theme.EndColor));
  QPalette pal = palette();
  pal.setColor(QPalette::Window, ToQColor(theme.EndColor));
  setPalette(pal);
}

// ---------------------------------------------------------------- events

void TReelcastMainForm::showEvent(QShowEvent* event) {
  // The tray follows every show. The remaining steps run once, at the first show: the start log
  // line, and focusing row 0 when the list has rows but no current row.
  QMainWindow::showEvent(event);
  UpdateTray();
  if (!firstShow_) return;
  firstShow_ = false;
  DebugLogFmt("{} {} started", OEMCompany(), OEMProduct());
  if (model_->rowCount() > 0 && !list_->selectionModel()->currentIndex().isValid())
    SelectJobs({model_->JobAt(0)});
  UpdateActions();
}

void TReelcastMainForm::paintEvent(QPaintEvent* event) {
  QMainWindow::paintEvent(event);
  // The start-up benchmark's end mark: the first frame is on screen.
  if (!painted_ && qEnvironmentVariableIsSet("PELK_QUIT_AT_FIRST_PAINT")) {
    painted_ = true;
    QTimer::singleShot(0, qApp, &QApplication::quit);
  }
}

void TReelcastMainForm::closeEvent(QCloseEvent* event) {
  const bool trayUsable = tray_ && tray_->isVisible();
  // The window only hides to the tray when MinimizeToTray is set, the tray is visible, and no real
  // close was asked for.
  if (!GetRunningSettings()->MinimizeToTray || !trayUsable) closing_ = true;
  if (!closing_) {
    event->ignore();
    hide();
    const auto settings = GetRunningSettings();
    // FirstTime2 makes the "minimized to tray" balloon appear once, on the first hide.
    if (settings->FirstTime2) {
      ShowBalloon(GetLangString("cSInformation"), LangFormat(GetLangString("cSReelcastMinimizedToTray"), OEMProduct()),
                  TMessageKind::Information, 10);
      TRunningSettings running = *settings;
      running.FirstTime2 = false;
      PublishRunningSettings(std::move(running));
    }
    return;
  }
  if (scheduler_->IsRunning()) {
    if (MessageDlgZq(this, GetLangString("cSQuestionTerminateAll"), GetLangString("cSDlgTypeConfirmation"),
                     mbYes | mbNo, TMsgDlgType::mtConfirmation) != mrYes) {
      // Answering No resets closing_, so a later close button press hides to the tray again.
      closing_ = false;
      event->ignore();
      return;
    }
  }
  // The window closes from here: a login dialog open now, or asked for by a
  // job while the jobs stop, is answered "not OK".
  windowCredentials_->CancelAll();
  if (scheduler_->IsRunning()) {
    Execute(A::actAbortAllQuiet);
    WaitForJobs();
  }
  // SaveAll runs after the jobs have stopped, so the saved list holds their final statuses.
  SaveAll();
  event->accept();
}

void TReelcastMainForm::dragEnterEvent(QDragEnterEvent* event) {
  // Only data carrying addresses or text is accepted; the drop then sorts it into files and links.
  if (event->mimeData()->hasUrls() || event->mimeData()->hasText()) event->acceptProposedAction();
}

void TReelcastMainForm::dropEvent(QDropEvent* event) {
  event->acceptProposedAction();
  AddDropped(*event->mimeData());
}

// Local files become file rows. A folder contributes the regular files directly inside it, sorted
// by path. Other addresses, or else the text lines, go to AddLinks. The files are added first,
// because link rows come only after expansion ends.
void TReelcastMainForm::AddDropped(const QMimeData& dropped) {
  const QMimeData* mime = &dropped;
  QStringList links;
  TTreeViewArray files;
  const bool running = scheduler_->IsRunning();
  const auto addFile = [&](const fs::path& path) {
    std::error_code ec;
    if (fs::is_regular_file(path, ec)) files.push_back(NewDroppedFileJob(path.string(), running));
  };
  if (mime->hasUrls()) {
    for (const QUrl& url : mime->urls()) {
      if (!url.isLocalFile()) {
        links << url.toString();
        continue;
      }
      const fs::path path = url.toLocalFile().toStdString();
      std::error_code ec;
      if (fs::is_directory(path, ec)) {
        // The files of a dropped folder, not its subfolders.
        std::vector<fs::path> inside;
        // The ec overload makes a folder that cannot be read give no entries instead of throwing.
        for (const auto& entry : fs::directory_iterator(path, ec)) inside.push_back(entry.path());
        std::sort(inside.begin(), inside.end());
        for (const auto& file : inside) addFile(file);
      } else {
        addFile(path);
      }
    }
  } else if (mime->hasText()) {
    links = mime->text().split('\n', Qt::SkipEmptyParts);
  }
  AppendAddedJobs(std::move(files));
  AddLinks(links);
}

bool TReelcastMainForm::eventFilter(QObject* watched, QEvent* event) {
  if (watched != list_->viewport()) return QMainWindow::eventFilter(watched, event);
  const auto type = event->type();
  if (type == QEvent::Paint) {
    // The list's picture, over the style's background colour and under the
    // rows (the view paints its cells after this).
    static const QIcon picture(":/resources/list_background.svg");
    QPainter painter(list_->viewport());
    const QRect area = list_->viewport()->rect();
    // The picture is at most 160 pixels and keeps an 8-pixel margin. Below 48 pixels it is left
    // out. For example, a 300x100 viewport gives min(160, 284, 84) = 84.
    const int side = std::min({160, area.width() - 16, area.height() - 16});
    if (side >= 48)
      picture.paint(&painter, QRect(area.right() - side - 8, area.bottom() - side - 8, side, side));
    // Returning false lets the view paint its cells over the picture.
    return false;
  }
  if (type != QEvent::MouseMove && type != QEvent::MouseButtonRelease) return false;
  const auto* mouse = static_cast<QMouseEvent*>(event);
  const QModelIndex index = list_->indexAt(mouse->position().toPoint());
  bool onStrip = false;
  TJobStatus status = TJobStatus::None;
  if (index.isValid() && index.column() == TJobListModel::colStatus) {
    status = static_cast<TJobStatus>(index.data(TJobListModel::StatusRole).toInt());
    // Only OK and Error rows have a clickable icon strip in the status cell.
    onStrip = (status == TJobStatus::OK || status == TJobStatus::Error) &&
              StatusIconStrip(list_->visualRect(index), TJobListDelegate::kIconSize).contains(mouse->position().toPoint());
  }
  if (type == QEvent::MouseMove) {
    if (onStrip) {
      list_->viewport()->setCursor(Qt::PointingHandCursor);
      const char* key = status == TJobStatus::OK ? "cSHintClickToPlay" : "cSHintClickToSeeError";
      QToolTip::showText(mouse->globalPosition().toPoint(), LangText(key), list_->viewport());
    } else {
      list_->viewport()->unsetCursor();
    }
    return false;
  }
  // A left release on the strip makes the row current and the only selection, then plays the file
  // or shows the error. Returning true keeps the view from handling the click as well.
  if (onStrip && mouse->button() == Qt::LeftButton) {
    list_->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    Execute(status == TJobStatus::OK ? A::actOpenDowloadedFile : A::actShowError);
    return true;
  }
  return false;
}

// ---------------------------------------------------------------- closing

void TReelcastMainForm::WaitForJobs() {
  // The jobs end on their own threads and report through the event loop; it
  // keeps running here. Logins asked meanwhile are answered "not OK".
  closingWait_ = true;
  // The wait gives up after 60000 ms even when jobs still run. Each turn sleeps at most 50 ms for
  // events, and the last processEvents delivers reports queued at the end.
  QElapsedTimer waited;
  waited.start();
  while (scheduler_->IsRunning() && waited.elapsed() < 60000)
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
  QCoreApplication::processEvents();
  closingWait_ = false;
}

TMainWindowSettings TReelcastMainForm::WindowSettings() const {
  // The settings read at start are the base, so stored fields this window does not own are kept.
  TMainWindowSettings window = context_.Started().Window;
  window.Convert = panel_->Convert();
  window.OutputFormat = panel_->SelectedFormat();
  window.AdvOptionsOpened = panel_->AdvancedOpen();
  window.BytesDownloaded = static_cast<std::int64_t>(scheduler_->BytesDownloaded());
  // For a maximized or minimized window the normal geometry is stored, so the next start restores
  // a normal window. An invalid rectangle keeps the old bounds.
  const QRect r = isMaximized() || isMinimized() ? normalGeometry() : geometry();
  if (r.isValid()) window.Bounds = TWindowBounds{r.x(), r.y(), r.width(), r.height()};
  return window;
}

void TReelcastMainForm::SaveAll() {
  if (saved_) return;
  // saved_ is set before any writing, so the list timer and re-entrant calls do not save again.
  saved_ = true;
  const auto settings = GetRunningSettings();
  // With AutoRemoveDownloaded, finished rows are removed before Default.xml is written, so they
  // are not saved.
  if (settings->AutoRemoveDownloaded) scheduler_->RemoveFinishedJobs();
  const std::string file = GetDefaultBatchFile(context_.Roots(), {OEMCompany(), OEMProduct()});
  if (const TError error = SaveDefaultBatch(*scheduler_, file); error.IsSet())
    DebugLog("Default batch not saved: " + error.Message);
  if (store_) {
    TError why;
    if (!store_->Release(&why)) DebugLog("Job record not saved: " + why.Message);
  }
  SaveSettings(context_.Store(), *settings, WindowSettings(), catalogue_.Choices());
  // The header is read last, so the layout saved is the one on screen now.
  columns_ = ReadHeaderLayout(*list_->horizontalHeader(), columns_);
  SaveColumnLayout(context_.Store(), columns_);
}

void TReelcastMainForm::SaveState() {
  // Before an automatic power-off: the list and the settings, the program stays.
  const std::string file = GetDefaultBatchFile(context_.Roots(), {OEMCompany(), OEMProduct()});
  SaveDefaultBatch(*scheduler_, file);
  if (store_) store_->Commit();
  SaveSettings(context_.Store(), *GetRunningSettings(), WindowSettings(), catalogue_.Choices());
}

// ---------------------------------------------------------------- TSchedulerView

void TReelcastMainForm::JobMessage(const std::string& text) {
  // The status helper merges the job's message into its text, and the first line shows the result.
  status_->JobMessage(text);
  SetStatus1(status_->Text());
}

void TReelcastMainForm::AllPausedChanged(bool paused) {
  status_->AllPausedChanged(paused);
  SetStatus1(status_->Text());
  ScheduleActionUpdate();
}

void TReelcastMainForm::TotalsChanged(const TQueueTotals& totals) {
  // Every progress report of every job changes the totals: the line is
  // redrawn as often as the list's bars, not once per report.
  totals_ = TotalsText(totals, {});
  if (!totalsTimer_->isActive()) totalsTimer_->start();
}

// The tooltip reads, for example, "Product 42%" while progress is visible, and the product name
// alone otherwise.
void TReelcastMainForm::SetTaskbarProgress(bool visible, int percent) {
  if (!tray_) return;
  const std::string product = OEMProduct();
  const QString tip = visible ? Q(product + " " + std::to_string(percent) + "%") : Q(product);
  if (tray_->toolTip() != tip) tray_->setToolTip(tip);
}

void TReelcastMainForm::SetPanelEnabled(bool enabled) {
  // While jobs run, the panel's batch options and the folder controls are locked, and the action
  // states are re-checked.
  panel_->SetBatchLocked(!enabled);
  edtOutputFolder_->setEnabled(enabled);
  btnOutputFolder_->setEnabled(enabled);
  lOutputFolder_->setEnabled(enabled);
  ScheduleActionUpdate();
}

void TReelcastMainForm::TitleChanged() { RefreshTitle(); }

void TReelcastMainForm::BatchEnded(const TBatchEnd& end) {
  const bool inTray = tray_ && tray_->isVisible() && GetRunningSettings()->MinimizeToTray;
  const TBatchEndNotice notice = BatchEndNotice(end, inTray, {});
  status_->BatchEnded(notice);
  SetStatus1(status_->Text());
  ScheduleActionUpdate();
  // During the closing wait, the result goes only to the status line; a box would stop the wait
  // loop until answered.
  if (closingWait_) return;
  switch (notice.Where) {
    case TBatchEndNotice::TWhere::Balloon: ShowBalloon(OEMProduct(), notice.Text, notice.Kind, notice.Seconds); break;
    case TBatchEndNotice::TWhere::Box:
      MessageDlgZq(this, notice.Text, notice.Title, mbOK, DialogTypeOf(notice.Kind));
      break;
    case TBatchEndNotice::TWhere::Nothing: break;
  }
}

void TReelcastMainForm::ShowMessage(TMessageKind kind, const std::string& title, const std::string& text) {
  // While closing, the message goes to the first status line instead of a modal box.
  if (closingWait_) {
    SetStatus1(text);
    return;
  }
  MessageDlgZq(this, text, title, mbOK, DialogTypeOf(kind));
}

bool TReelcastMainForm::AskYesNo(const std::string& title, const std::string& text) {
  return MessageDlgZq(this, text, title, mbYes | mbNo, TMsgDlgType::mtConfirmation) == mrYes;
}

// The scheduler's login question goes to the window's provider. During the close it gets a default
// answer, so the job proceeds without a login.
TLoginAnswer TReelcastMainForm::AskLogin(const TLoginRequest& request) {
  // Nobody is there to answer while the window closes.
  if (closingWait_ || closing_) return {};
  return windowCredentials_->AskLogin(request);
}

bool TReelcastMainForm::RunShutdownCountdown() {
  // True only when the countdown ends with the power-off requested; a cancel or other outcome
  // gives false.
  return RunAutoShutdown(this, *this, context_.Shutdown()) == TAutoShutdownOutcome::Requested;
}

// The countdown's own sequence already asked for the power-off.
void TReelcastMainForm::ShutDown() {}

// Reports whether the scheduler has running jobs.
bool TReelcastMainForm::AnythingRunning() { return scheduler_->IsRunning(); }

}  // namespace pelk::app
