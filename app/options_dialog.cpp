/*
 * Builds and runs the options dialog: four tabs of controls filled from the running settings, a
 * live preview of language and theme, a proxy connection test and the temp-folder commands. The
 * constructor builds the widgets, sets their texts through ApplyLanguage and only then calls
 * FillControls, because the priority combo gets its items from ApplyLanguage. OK validates, copies
 * the controls over a copy of the running settings, clamps and publishes them and writes them to
 * the store. Cancel stops any test and reverts the previewed language and theme. The connection
 * test runs a TDownloaderThread on a temporary file and reports through a deferred
 * EndConnectionTest.
 */
#include "app/options_dialog.h"

#include <charconv>
#include <filesystem>
#include <system_error>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QFormLayout>
#include <QGridLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QShowEvent>
#include <QSpinBox>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/app_events.h"
#include "app/message_dlg.h"
#include "app/safe_open.h"
#include "app/updater_form.h"
#include "app/widgets.h"
#include "core/ascii.h"
#include "core/branding.h"
#include "core/debug_log.h"
#include "core/file_utils.h"
#include "core/lang_format.h"
#include "core/language.h"
#include "core/settings.h"
#include "core/settings_io.h"
#include "download/downloader_thread.h"
#include "download/http_downloader.h"

namespace pelk::app {
namespace {

// Six converter priority texts. A combo index is the ConverterPriority setting plus 2, so -2 is
// cSLow, 0 is cSNormal and 3 is cSRealTime.
constexpr const char* kPriorityKeys[] = {"cSLow", "cSBelowNormal", "cSNormal", "cSAboveNormal", "cSHigh", "cSRealTime"};

// Adds a new check box to the end of the tab's vertical layout; ApplyLanguage sets its text later.
QCheckBox* Check(QWidget* parent, QVBoxLayout* layout) {
  auto* box = new QCheckBox(parent);
  layout->addWidget(box);
  return box;
}

// A spin box limited to low..high, so the value accept reads is already within these bounds.
QSpinBox* Spin(QWidget* parent, int low, int high) {
  auto* spin = new QSpinBox(parent);
  spin->setRange(low, high);
  return spin;
}

}  // namespace

// Empty text means port 0, and otherwise the whole text must be digits. '8080' gives 8080, while
// '80x' and ' 80' fail because from_chars stops early. '-1' is rejected by the sign check although
// int parsing would take it, and '70000' parses but lies over 65535.
std::optional<int> ParseProxyPort(std::string_view text) {
  if (text.empty()) return 0;
  int port = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
  if (ec != std::errc() || end != text.data() + text.size() || text.front() == '-' || text.front() == '+')
    return std::nullopt;
  if (port < 0 || port > 65535) return std::nullopt;
  return port;
}

TOptionsForm::TOptionsForm(QWidget* owner, TSettingsStore& store, Dispatcher& dispatcher, TOptionsHooks hooks)
    : TReelcastGradientFormWithOKCancelButtons(owner), store_(store), dispatcher_(dispatcher), hooks_(std::move(hooks)) {
  setObjectName("OptionsForm");
  // The language and theme in use at opening are kept so that Cancel can undo what the combos
  // previewed.
  openLanguage_ = CurrentLanguage();
  openTheme_ = CurrentTheme();

  // Tabs are added with empty titles; ApplyLanguage finds each page by indexOf and names it.
  pcMain = new QTabWidget(pnlMain);
  pcMain->setTabPosition(QTabWidget::West);
  // Every tab in view: the dialog grows to its tab bar instead of scrolling it.
  pcMain->setUsesScrollButtons(false);
  ContentLayout()->addWidget(pcMain, 1);

  // General
  tsGeneral = new QWidget;
  auto* general = new QVBoxLayout(tsGeneral);
  auto* generalForm = new QFormLayout;
  lLang = new QLabel(tsGeneral);
  icbLanguages = new QComboBox(tsGeneral);
  icbLanguages->setIconSize(QSize(16, 11));
  lTheme = new QLabel(tsGeneral);
  cbTheme = new QComboBox(tsGeneral);
  generalForm->addRow(lLang, icbLanguages);
  generalForm->addRow(lTheme, cbTheme);
  general->addLayout(generalForm);
  cbMinimizeToTray = Check(tsGeneral, general);
  cbYouTubeHQ = Check(tsGeneral, general);
  cbAutoRemoveDownloaded = Check(tsGeneral, general);
  cbAutoDownload = Check(tsGeneral, general);
  cbAutoShutdown = Check(tsGeneral, general);
  general->addStretch(1);
  pcMain->addTab(tsGeneral, {});

  // Auto-updater
  tsAutoUpdater = new QWidget;
  auto* updater = new QVBoxLayout(tsAutoUpdater);
  btUpdate = new QPushButton(tsAutoUpdater);
  btUpdate->setToolTip(QStringLiteral("Update supported site list now"));
  updater->addWidget(btUpdate, 0, Qt::AlignLeft);
  updater->addStretch(1);
  pcMain->addTab(tsAutoUpdater, {});

  // Connection
  tsConnectionSettings = new QWidget;
  auto* connection = new QVBoxLayout(tsConnectionSettings);
  rbDirect = new QRadioButton(tsConnectionSettings);
  rbUseProxy = new QRadioButton(tsConnectionSettings);
  connection->addWidget(rbDirect);
  connection->addWidget(rbUseProxy);
  auto* proxy = new QGridLayout;
  proxy->setContentsMargins(20, 0, 0, 0);
  lHost = new QLabel(tsConnectionSettings);
  edtHost = new QLineEdit(tsConnectionSettings);
  lPort = new QLabel(tsConnectionSettings);
  edtPort = new QLineEdit(tsConnectionSettings);
  edtPort->setMaximumWidth(70);
  cbAuth = new QCheckBox(tsConnectionSettings);
  lUsername = new QLabel(tsConnectionSettings);
  edtUser = new QLineEdit(tsConnectionSettings);
  lPassword = new QLabel(tsConnectionSettings);
  edtPassword = new QLineEdit(tsConnectionSettings);
  edtPassword->setEchoMode(QLineEdit::Password);
  proxy->addWidget(lHost, 0, 0);
  proxy->addWidget(edtHost, 0, 1);
  proxy->addWidget(lPort, 0, 2);
  proxy->addWidget(edtPort, 0, 3);
  proxy->addWidget(cbAuth, 1, 0, 1, 4);
  proxy->addWidget(lUsername, 2, 0);
  proxy->addWidget(edtUser, 2, 1, 1, 3);
  proxy->addWidget(lPassword, 3, 0);
  proxy->addWidget(edtPassword, 3, 1, 1, 3);
  proxy->setColumnStretch(1, 1);
  connection->addLayout(proxy);
  btnTest = new QPushButton(tsConnectionSettings);
  connection->addWidget(btnTest, 0, Qt::AlignRight);
  connection->addStretch(1);
  pcMain->addTab(tsConnectionSettings, {});

  // Advanced
  tsAdvanced = new QWidget;
  auto* advanced = new QVBoxLayout(tsAdvanced);
  auto* advancedForm = new QFormLayout;
  lConvPri = new QLabel(tsAdvanced);
  cbConverterPriority = new QComboBox(tsAdvanced);
  lDownloadThreads = new QLabel(tsAdvanced);
  seDownloadThreads = Spin(tsAdvanced, 1, kMaxDownloadThreadLimit);
  lConverterThreads = new QLabel(tsAdvanced);
  seConverterThreads = Spin(tsAdvanced, 1, kMaxConvertThreadLimit);
  lConnections = new QLabel(tsAdvanced);
  seConnections = Spin(tsAdvanced, 1, kMaxConnectionsPerFile);
  lConnectionsPerHost = new QLabel(tsAdvanced);
  seConnectionsPerHost = Spin(tsAdvanced, 1, kMaxConnectionsPerHost);
  lRetryCount = new QLabel(tsAdvanced);
  seRetryCount = Spin(tsAdvanced, 0, kMaxRetryCount);
  advancedForm->addRow(lConvPri, cbConverterPriority);
  advancedForm->addRow(lDownloadThreads, seDownloadThreads);
  advancedForm->addRow(lConverterThreads, seConverterThreads);
  advancedForm->addRow(lConnections, seConnections);
  advancedForm->addRow(lConnectionsPerHost, seConnectionsPerHost);
  advancedForm->addRow(lRetryCount, seRetryCount);
  advanced->addLayout(advancedForm);
  lTempFolder = new QLabel(tsAdvanced);
  advanced->addWidget(lTempFolder);
  auto* temp = new QHBoxLayout;
  edtTempFolder = new QLineEdit(tsAdvanced);
  edtTempFolder->setReadOnly(true);
  btnTempFolder = new QToolButton(tsAdvanced);
  btnTempFolder->setText(QStringLiteral("..."));
  IBtnEmptyTemp = new TImageButton(tsAdvanced);
  IBtnEmptyTemp->SetCoolPicture(QIcon(":/resources/empty_temp.svg").pixmap(26, 26));
  IBtnEmptyTemp->setFixedSize(26, 26);
  // The button runs through its own QAction; triggering the action calls EmptyTempFolder with the
  // field's folder.
  auto* emptyTemp = new QAction(IBtnEmptyTemp);
  IBtnEmptyTemp->SetAction(emptyTemp);
  temp->addWidget(edtTempFolder, 1);
  temp->addWidget(btnTempFolder);
  temp->addWidget(IBtnEmptyTemp);
  advanced->addLayout(temp);
  advanced->addStretch(1);
  pcMain->addTab(tsAdvanced, {});

  // A label with a field of its own underlines its "&" letter instead of showing it.
  const std::pair<QLabel*, QWidget*> buddies[] = {
      {lLang, icbLanguages},        {lTheme, cbTheme},          {lHost, edtHost},
      {lPort, edtPort},             {lUsername, edtUser},       {lPassword, edtPassword},
      {lConvPri, cbConverterPriority}, {lDownloadThreads, seDownloadThreads},
      {lConverterThreads, seConverterThreads}, {lConnections, seConnections},
      {lConnectionsPerHost, seConnectionsPerHost}, {lRetryCount, seRetryCount}, {lTempFolder, edtTempFolder},
  };
  for (const auto& [label, field] : buddies) label->setBuddy(field);

  btnDefaults = new QPushButton(pnlMain);
  // Inserted at the front of the bottom group, ahead of the buttons already in it.
  BottomGroup()->insertWidget(0, btnDefaults);

  // Both combos fire on every index change, including the clearing and refilling done by
  // FillControls; the handlers ignore those through filling_.
  connect(icbLanguages, &QComboBox::currentIndexChanged, this, [this] { icbLanguagesChange(); });
  connect(cbTheme, &QComboBox::currentIndexChanged, this, [this] { cbThemeChange(); });
  // When either radio button or the auth box toggles, the dialog recomputes which proxy fields are
  // editable.
  for (QAbstractButton* b : std::initializer_list<QAbstractButton*>{rbDirect, rbUseProxy, cbAuth})
    connect(b, &QAbstractButton::toggled, this, [this] { UpdateEnabling(); });
  connect(btnTest, &QPushButton::clicked, this, [this] { btnTestClick(); });
  connect(btnDefaults, &QPushButton::clicked, this, [this] { btnDefaultsClick(); });
  connect(btnTempFolder, &QToolButton::clicked, this, [this] { TempFolderClick(); });
  connect(emptyTemp, &QAction::triggered, this, [this] { EmptyTempFolder(); });
  // A hook replaces the built-in update. Without one, RunServicesUpdateNow uses this dialog's
  // store and dispatcher.
  connect(btUpdate, &QPushButton::clicked, this, [this] {
    if (hooks_.UpdateNow) return hooks_.UpdateNow(this);
    RunServicesUpdateNow(this, store_, dispatcher_);
  });

  // Order matters here: ApplyLanguage fills the priority combo, and FillControls then selects an
  // index within it. The qualified calls run this class's versions directly.
  TOptionsForm::ApplyLanguage();
  TOptionsForm::ApplyTheme();
  FillControls();
}

// The test's callbacks capture this, so the thread is stopped and destroyed before the form's
// members go.
TOptionsForm::~TOptionsForm() { StopConnectionTest(); }

void TOptionsForm::ApplyLanguage() {
  TReelcastGradientFormWithOKCancelButtons::ApplyLanguage();
  setWindowTitle(LangText("cSOptionsCaption"));
  btnTest->setText(LangText("cSTest"));
  btUpdate->setText(LangText("cSUpdateApplicationScriptNow"));
  lLang->setText(LangText("cSLabelLanguage"));
  cbMinimizeToTray->setText(LangText("cSMinimizeToTray"));
  rbDirect->setText(LangText("cSProxyDirect"));
  rbUseProxy->setText(LangText("cSProxyHTTPProxy"));
  lHost->setText(LangText("cSProxyLabelProxy"));
  lPort->setText(LangText("cSProxyLabelPort"));
  cbAuth->setText(LangText("cSProxyAuth"));
  lUsername->setText(LangText("cSProxyUsername"));
  lPassword->setText(LangText("cSProxyPassword"));
  lTempFolder->setText(LangText("cSTempFolder"));
  lTheme->setText(LangText("cSTheme"));
  pcMain->setTabText(pcMain->indexOf(tsConnectionSettings), LangText("cSConnectionSettings"));
  pcMain->setTabText(pcMain->indexOf(tsGeneral), LangText("cStsGeneral"));
  pcMain->setTabText(pcMain->indexOf(tsAdvanced), LangText("cStsAdvanced"));
  pcMain->setTabText(pcMain->indexOf(tsAutoUpdater), LangText("cStsAutoUpdater"));
  lConvPri->setText(LangText("cSConverterPriority"));
  // clear() drops the selection, so the chosen priority index is kept and set back on the
  // retranslated items. In the constructor that index is -1, and it stays unselected until
  // FillControls.
  const int priority = cbConverterPriority->currentIndex();
  cbConverterPriority->clear();
  for (const char* key : kPriorityKeys) cbConverterPriority->addItem(LangText(key));
  cbConverterPriority->setCurrentIndex(priority);
  cbYouTubeHQ->setText(LangText("cScbYouTubeHQ"));
  cbAutoRemoveDownloaded->setText(LangText("cScbRemoveDownloaded"));
  lDownloadThreads->setText(LangText("cSseDownloadThreads"));
  lConverterThreads->setText(LangText("cSseConverterThreads"));
  // Settings added since the language files were made read in English unless
  // a language file carries them.
  lConnections->setText(LangTextOr("cSConnectionsPerFile", "Connections per download:"));
  lConnectionsPerHost->setText(LangTextOr("cSConnectionsPerHost", "Maximum connections to one website:"));
  lRetryCount->setText(LangTextOr("cSRetryCount", "Retries after a failed connection:"));
  cbAutoDownload->setText(LangText("cScbAutoDownload"));
  cbAutoShutdown->setText(LangText("cScbAutoShutdown"));
  btnDefaults->setText(LangText("cSResetToDefaults"));
}

void TOptionsForm::ApplyTheme() {
  TReelcastGradientFormWithOKCancelButtons::ApplyTheme();
  // The tab pages paint over the gradient like the panel's own controls.
  for (QWidget* page : {tsGeneral, tsAutoUpdater, tsConnectionSettings, tsAdvanced}) {
    if (page) page->update();
  }
}

void TOptionsForm::FillControls() {
  // filling_ stays set until the end, so the index changes caused here do not preview a language
  // or theme.
  filling_ = true;
  const auto s = GetRunningSettings();
  icbLanguages->clear();
  int languageIndex = -1;
  for (const auto& [key, name] : GetLanguagesList()) {
    const QString flag = QStringLiteral(":/resources/flags/%1.svg").arg(QString::fromStdString(AsciiToUpper(key)));
    if (QFile::exists(flag)) {
      icbLanguages->addItem(QIcon(flag), QString::fromStdString(name), QString::fromStdString(key));
    } else {
      icbLanguages->addItem(QString::fromStdString(name), QString::fromStdString(key));
    }
    // The first entry whose key equals the language at opening is selected. If none matches, the
    // index stays -1 and nothing is selected, which icbLanguagesChange ignores.
    if (languageIndex < 0 && key == openLanguage_) languageIndex = icbLanguages->count() - 1;
  }
  icbLanguages->setCurrentIndex(languageIndex);

  cbTheme->clear();
  for (const auto& name : GetThemeNames()) cbTheme->addItem(QString::fromStdString(name));
  // findText gives -1 when the theme in use is not among the names, so no theme is selected.
  // accept then keeps the theme in use.
  cbTheme->setCurrentIndex(cbTheme->findText(QString::fromStdString(CurrentTheme().Name), Qt::MatchExactly));

  cbMinimizeToTray->setChecked(s->MinimizeToTray);
  cbYouTubeHQ->setChecked(s->YouTubeHQ);
  cbAutoRemoveDownloaded->setChecked(s->AutoRemoveDownloaded);
  cbAutoDownload->setChecked(s->AutoDownload);
  cbAutoShutdown->setChecked(s->AutoShutdown);
  // InetAccess 2 means the HTTP proxy; any other value shows as direct.
  rbDirect->setChecked(s->InetAccess != 2);
  rbUseProxy->setChecked(s->InetAccess == 2);
  edtHost->setText(QString::fromStdString(s->ProxyHost));
  edtPort->setText(QString::number(s->ProxyPort));
  // Auth shows as on only when a non-blank user name is stored.
  cbAuth->setChecked(!Trim(s->ProxyUsername).empty());
  edtUser->setText(QString::fromStdString(s->ProxyUsername));
  edtPassword->setText(QString::fromStdString(s->ProxyPassword));
  cbConverterPriority->setCurrentIndex(s->ConverterPriority + 2);
  seDownloadThreads->setValue(s->MaxDownloadersThreads);
  seConverterThreads->setValue(s->MaxConvertersThreads);
  seConnections->setValue(s->Connections);
  seConnectionsPerHost->setValue(s->ConnectionsPerHost);
  seRetryCount->setValue(s->RetryCount);
  edtTempFolder->setText(QString::fromStdString(s->TempFolder));
  // UpdateEnabling is called explicitly because setChecked on a button already in that state emits
  // no toggled signal.
  UpdateEnabling();
  filling_ = false;
}

void TOptionsForm::UpdateEnabling() {
  const bool proxy = rbUseProxy->isChecked();
  const bool auth = proxy && cbAuth->isChecked();
  // cbAuth is usable whenever the proxy is chosen. User and password need both the proxy and
  // cbAuth, so turning the proxy off disables them even while cbAuth is checked.
  for (QWidget* w : std::initializer_list<QWidget*>{lHost, edtHost, lPort, edtPort, cbAuth}) w->setEnabled(proxy);
  for (QWidget* w : std::initializer_list<QWidget*>{lUsername, edtUser, lPassword, edtPassword}) w->setEnabled(auth);
}

void TOptionsForm::showEvent(QShowEvent* event) {
  TReelcastGradientFormWithOKCancelButtons::showEvent(event);
  // Only the first non-spontaneous show resets to the General tab and focuses the language list.
  // Later shows keep the user's place.
  if (shown_ || event->spontaneous()) return;
  shown_ = true;
  pcMain->setCurrentWidget(tsGeneral);
  icbLanguages->setFocus();
}

void TOptionsForm::icbLanguagesChange() {
  if (filling_ || icbLanguages->currentIndex() < 0) return;
  const std::string key = icbLanguages->currentData().toString().toStdString();
  if (key == CurrentLanguage()) return;
  LoadLanguage(key);  // a language that does not load keeps the texts in use
  ApplyLanguage();
  // Other windows learn of the change through the app-wide event. The preview stays in force until
  // OK saves it or Cancel reverts it.
  TAppEvents::Instance().PostLanguageChanged();
}

void TOptionsForm::cbThemeChange() {
  if (filling_ || cbTheme->currentIndex() < 0) return;
  // The theme preview also applies at once; RevertPreview compares by name to undo it.
  SetCurrentTheme(LoadTheme(cbTheme->currentText().toStdString()));
}

void TOptionsForm::RevertPreview() {
  if (CurrentLanguage() != openLanguage_) {
    // If the opening language no longer loads from its file, this falls back to the built-in
    // resource named ENGLISHLANG, passing the opening language's key.
    if (!LoadLanguage(openLanguage_)) LoadLanguageFromResource("ENGLISHLANG", openLanguage_);
    ApplyLanguage();
    TAppEvents::Instance().PostLanguageChanged();
  }
  if (CurrentTheme().Name != openTheme_.Name) SetCurrentTheme(openTheme_);
}

std::string TOptionsForm::Validate() const {
  std::error_code ec;
  const std::string temp = edtTempFolder->text().toStdString();
  // The error_code overload keeps is_directory from throwing. A missing, empty or non-folder path
  // gives the localised message.
  if (temp.empty() || !std::filesystem::is_directory(temp, ec)) return GetLangString("cSTempFolderMustExist");
  // The port text is trimmed first, so ' 80 ' passes here although ParseProxyPort alone rejects
  // the spaces.
  if (!ParseProxyPort(edtPort->text().trimmed().toStdString())) return GetLangString("cSProxyPortInvalid");
  return {};
}

// Copies the proxy fields into s. On a bad port it shows a box and leaves s unchanged, since every
// write comes after the check.
bool TOptionsForm::TakeConnection(TRunningSettings& s) {
  const auto port = ParseProxyPort(edtPort->text().trimmed().toStdString());
  if (!port) {
    MessageDlgZq(this, GetLangString("cSProxyPortInvalid"), GetLangString("cSDlgTypeInformation"), mbOK,
                 TMsgDlgType::mtInformation);
    return false;
  }
  s.ProxyHost = edtHost->text().trimmed().toStdString();
  // Direct stores 0 and the proxy stores 2, the value FillControls tests.
  s.InetAccess = rbDirect->isChecked() ? 0 : 2;
  s.ProxyPort = *port;
  // Unchecking cbAuth erases both stored credentials, so FillControls shows auth off the next
  // time.
  s.ProxyUsername = cbAuth->isChecked() ? edtUser->text().toStdString() : std::string();
  s.ProxyPassword = cbAuth->isChecked() ? edtPassword->text().toStdString() : std::string();
  return true;
}

void TOptionsForm::accept() {
  // Every check first: a failed one leaves the running settings and the
  // store exactly as they were.
  if (const std::string problem = Validate(); !problem.empty()) {
    MessageDlgZq(this, problem, GetLangString("cSDlgTypeInformation"), mbOK, TMsgDlgType::mtInformation);
    return;
  }
  StopConnectionTest();
  // Starts from a copy of the running settings, so fields this dialog does not show keep their
  // values.
  TRunningSettings s = *GetRunningSettings();
  s.TempFolder = edtTempFolder->text().toStdString();
  s.MinimizeToTray = cbMinimizeToTray->isChecked();
  s.YouTubeHQ = cbYouTubeHQ->isChecked();
  s.AutoRemoveDownloaded = cbAutoRemoveDownloaded->isChecked();
  s.AutoDownload = cbAutoDownload->isChecked();
  s.AutoShutdown = cbAutoShutdown->isChecked();
  // Turns the combo index back into the setting; for example, index 2 (Normal) stores 0.
  s.ConverterPriority = cbConverterPriority->currentIndex() - 2;
  s.MaxDownloadersThreads = static_cast<std::uint8_t>(seDownloadThreads->value());
  s.MaxConvertersThreads = static_cast<std::uint8_t>(seConverterThreads->value());
  s.Connections = seConnections->value();
  s.ConnectionsPerHost = seConnectionsPerHost->value();
  s.RetryCount = seRetryCount->value();
  TakeConnection(s);  // the port passed Validate
  // ClampSettings runs after every field is taken, so the published copy is the clamped one.
  ClampSettings(s);
  // No theme selected (the one in use is not in the file): the one in use stays.
  if (cbTheme->currentIndex() >= 0) SetCurrentTheme(LoadTheme(cbTheme->currentText().toStdString()));
  PublishRunningSettings(s);
  // The store is written from the published settings together with the language and theme in use,
  // so a previewed language is what gets saved.
  SaveOptionsSettings(store_, *GetRunningSettings(), CurrentLanguage(), CurrentTheme().Name);
  TReelcastGradientFormWithOKCancelButtons::accept();
}

void TOptionsForm::reject() {
  // Stopping the test first suppresses its result box. Only the language and theme previews are
  // undone, not proxy fields that a test has already published.
  StopConnectionTest();
  RevertPreview();
  TReelcastGradientFormWithOKCancelButtons::reject();
}

// True only when the dialog closed through accept.
bool TOptionsForm::Execute() { return exec() == QDialog::Accepted; }

void TOptionsForm::btnTestClick() {
  // One test runs at a time; the button also stays disabled while test_ is set.
  if (test_) return;
  TRunningSettings s = *GetRunningSettings();
  if (!TakeConnection(s)) return;
  // The proxy fields are published as running settings before the test starts, so the snapshot
  // below carries them.
  PublishRunningSettings(s);

  // A test answers at once: no retries, a short connect time.
  auto snapshot = std::make_shared<TRunningSettings>(*GetRunningSettings());
  snapshot->RetryCount = 0;
  // A timeout of 60 seconds becomes 15; one of 10 stays 10.
  snapshot->ConnectTimeoutSeconds = std::min(snapshot->ConnectTimeoutSeconds, 15);
  TDownloaderContext context = TDownloaderContext::Current();
  context.Settings = std::move(snapshot);
  // The test file lives in the running temp folder, not the one shown in the edit field.
  testFile_ = UniqueGuidFileName(".tmp", s.TempFolder, FolderRootsFromEnvironment());
  testPassed_ = false;
  testCancelled_ = false;
  test_ = std::make_unique<TDownloaderThread>(std::make_unique<THTTPDownloader>(std::move(context)), dispatcher_);
  test_->SetURL(hooks_.TestURL.empty() ? OEMHomepageLink() : hooks_.TestURL);
  test_->SetFileName(testFile_);
  test_->ResumeExisting = false;
  // A pass needs OnFileDone; an error reported after it sets testPassed_ back to false.
  test_->OnFileDone = [this](TDownloaderThread&, const std::string&, std::int64_t) { testPassed_ = true; };
  test_->OnError = [this](TDownloaderThread&, TDownloaderErrorKind, std::int32_t, const std::string&) {
    testPassed_ = false;
  };
  // The thread must not be destroyed inside its own event.
  test_->OnEnd = [this](TDownloaderThread&) { QTimer::singleShot(0, this, [this] { EndConnectionTest(); }); };
  btnTest->setEnabled(false);
  test_->Start();
}

void TOptionsForm::EndConnectionTest() {
  if (!test_) return;
  test_.reset();
  std::error_code ec;
  // A pass means the download reported done and its file is on disk. The file is deleted either
  // way.
  const bool passed = testPassed_ && !testFile_.empty() && std::filesystem::exists(testFile_, ec);
  if (!testFile_.empty()) DeleteFileIfExists(testFile_);
  testFile_.clear();
  btnTest->setEnabled(true);
  // A cancelled test, stopped by accept, reject or the destructor, ends without a result box.
  if (testCancelled_) return;
  if (passed) {
    MessageDlgZq(this, GetLangString("cSInternetOK"), GetLangString("cSDlgTypeInformation"), mbOK,
                 TMsgDlgType::mtInformation);
  } else {
    MessageDlgZq(this, GetLangString("cSInternetFail"), GetLangString("cSDlgTypeWarning"), mbOK,
                 TMsgDlgType::mtWarning);
  }
}

// The thread's destructor stops the transfer and joins it; its worker never
// waits for the main thread, so this cannot deadlock.
void TOptionsForm::StopConnectionTest() {
  if (!test_) return;
  // This is set before ending so that EndConnectionTest shows no result. An EndConnectionTest
  // still queued from OnEnd later finds test_ empty and returns.
  testCancelled_ = true;
  test_->Terminate();
  EndConnectionTest();
}

void TOptionsForm::btnDefaultsClick() {
  // Anything but Yes, including closing the box, leaves the settings alone.
  if (MessageDlgZq(this, GetLangString("cSResetToDefaultsConfirmation"), GetLangString("cSDlgTypeConfirmation"),
                   mbYes | mbNo, TMsgDlgType::mtConfirmation) != mrYes)
    return;
  TRunningSettings s = *GetRunningSettings();
  // The defaults are applied to a copy and published at once, before OK, then shown by
  // FillControls.
  SetDefaultSettings(s);
  PublishRunningSettings(s);
  FillControls();
}

void TOptionsForm::TempFolderClick() {
  std::string folder = edtTempFolder->text().toStdString();
  // The field changes only on confirmation; a cancel keeps its text.
  if (SelectFolder(this, GetLangString("cSSelectOutputFolder"), folder))
    edtTempFolder->setText(QString::fromStdString(folder));
}

void TOptionsForm::EmptyTempFolder() {
  const std::string folder = edtTempFolder->text().toStdString();
  // Works on the folder in the edit field, which can differ from the saved setting until OK.
  if (folder.empty()) return;
  if (MessageDlgZq(this, LangFormat(GetLangString("cSDeleteTempConfirmationPattern"), folder),
                   GetLangString("cSDlgTypeWarning"), mbYes | mbNo, TMsgDlgType::mtWarning) != mrYes)
    return;
  // With a hook set, the hook does the emptying in place of the built-in call below.
  if (hooks_.EmptyTempFolder) return hooks_.EmptyTempFolder(folder);
  // Without a list to ask, only the program's own temporary names go; a
  // user's file in the folder is never the program's to delete.
  app::EmptyTempFolder(folder, {});
}

}  // namespace pelk::app
