/*
 * Drives the add-link dialog: the link field is recognised again on each edit against the website
 * definitions, which enables OK and sets the status line, and the services box shows an example
 * link for the chosen website. showEvent runs once, filling the services list and pasting a web
 * link from the clipboard when the field is empty. Execute runs the dialog and, for a listing
 * link, ExpandListing starts a TListingExpander and spins a local event loop under a progress
 * dialog until the expander ends, then turns its outcome into jobs.
 */
#include "app/add_url_dialog.h"

#include <algorithm>

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QEventLoop>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QProgressDialog>
#include <QPushButton>
#include <QShowEvent>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/message_dlg.h"
#include "core/dispatcher.h"
#include "core/lang_format.h"
#include "core/language.h"
#include "core/ascii.h"
#include "core/url.h"
#include "jobs/listing_expander.h"
#include "services/definitions.h"

namespace pelk::app {
namespace {

// Row 1 of the services box; choosing it snaps back to row 0 in cbServicesChange.
constexpr const char* kSeparator = "_______________";

QString Trimmed(const QLineEdit* edit) { return edit->text().trimmed(); }

QString ServiceLine(const std::string& name) {
  return QString::fromStdString(LangFormat(GetLangString("cSServiceName"), name));
}

}  // namespace

TfrmAddURL::TfrmAddURL(QWidget* owner, Dispatcher& dispatcher, TAddURLOptions options)
    : TReelcastGradientFormWithOKCancelButtons(owner), dispatcher_(dispatcher), options_(std::move(options)) {
  setObjectName("frmAddURL");
  setWindowTitle(QStringLiteral("Add URL"));
  // A null Definitions is replaced once, here, so recognition, examples and listing expansion all
  // use this same set.
  if (!options_.Definitions) options_.Definitions = RCWebsites();

  dxLayoutControlExampleURL = new QLabel(pnlMain);
  lExampleLink = new QLabel(QString::fromLatin1(kDefaultExampleLink), pnlMain);
  lExampleLink->setCursor(Qt::PointingHandCursor);
  lExampleLink->setTextFormat(Qt::PlainText);
  lExampleLink->installEventFilter(this);
  dxLayoutControlListOfWebsites = new QLabel(pnlMain);
  cbServices = new QComboBox(pnlMain);
  cbServices->setMaxVisibleItems(31);
  dxLayoutControlURL = new QLabel(pnlMain);
  edtLink = new QLineEdit(pnlMain);
  edtLink->setMinimumWidth(420);
  dxLayoutControlURL->setBuddy(edtLink);
  stStatus = new QLabel(pnlMain);

  auto* top = new QGridLayout;
  top->addWidget(dxLayoutControlExampleURL, 0, 0);
  top->addWidget(dxLayoutControlListOfWebsites, 0, 1);
  top->addWidget(lExampleLink, 1, 0);
  top->addWidget(cbServices, 1, 1);
  top->setColumnStretch(0, 1);
  ContentLayout()->addLayout(top);
  auto* linkRow = new QHBoxLayout;
  linkRow->addWidget(dxLayoutControlURL);
  linkRow->addWidget(edtLink, 1);
  ContentLayout()->addLayout(linkRow);
  ContentLayout()->addWidget(stStatus);

  dxLayoutSetFilenameGroup = new QToolButton(pnlMain);
  dxLayoutSetFilenameGroup->setAutoRaise(true);
  dxLayoutSetFilenameGroup->setToolButtonStyle(Qt::ToolButtonTextOnly);
  ContentLayout()->addWidget(dxLayoutSetFilenameGroup, 0, Qt::AlignLeft);
  grpMore = new QWidget(pnlMain);
  auto* more = new QGridLayout(grpMore);
  more->setContentsMargins(0, 0, 0, 0);
  cbSetFormat = new QCheckBox(grpMore);
  edtFormat = new QComboBox(grpMore);
  cbSetTitle = new QCheckBox(grpMore);
  edtTitle = new QLineEdit(grpMore);
  cbSetOutputFolder = new QCheckBox(grpMore);
  edtOutputFolder = new QLineEdit(grpMore);
  edtOutputFolder->setReadOnly(true);
  btnOutputFolder = new QToolButton(grpMore);
  btnOutputFolder->setText(QStringLiteral("..."));
  more->addWidget(cbSetFormat, 0, 0);
  more->addWidget(edtFormat, 0, 1, 1, 2);
  more->addWidget(cbSetTitle, 1, 0);
  more->addWidget(edtTitle, 1, 1, 1, 2);
  more->addWidget(cbSetOutputFolder, 2, 0);
  more->addWidget(edtOutputFolder, 2, 1);
  more->addWidget(btnOutputFolder, 2, 2);
  more->setColumnStretch(1, 1);
  ContentLayout()->addWidget(grpMore);
  grpMore->setVisible(false);
  // These stay disabled until their box is ticked, and OK stays disabled until a link is
  // recognised.
  for (QWidget* w : std::initializer_list<QWidget*>{edtFormat, edtTitle, edtOutputFolder, btnOutputFolder})
    w->setEnabled(false);
  btnOK->setEnabled(false);

  connect(edtLink, &QLineEdit::textChanged, this, [this] { edtLinkChange(); });
  connect(cbServices, &QComboBox::currentIndexChanged, this, [this] { cbServicesChange(); });
  // activated is connected as well because it fires when the user picks the current item again,
  // which currentIndexChanged does not.
  connect(cbServices, &QComboBox::activated, this, [this] { cbServicesChange(); });
  connect(cbSetFormat, &QCheckBox::toggled, edtFormat, &QWidget::setEnabled);
  connect(cbSetTitle, &QCheckBox::toggled, edtTitle, &QWidget::setEnabled);
  connect(cbSetOutputFolder, &QCheckBox::toggled, this, [this](bool on) {
    edtOutputFolder->setEnabled(on);
    btnOutputFolder->setEnabled(on);
    // Ticking the folder box with an empty field offers the main window's folder; an existing
    // entry is kept.
    if (on && Trimmed(edtOutputFolder).isEmpty())
      edtOutputFolder->setText(QString::fromStdString(options_.MainOutputFolder));
  });
  connect(btnOutputFolder, &QToolButton::clicked, this, [this] {
    std::string folder = edtOutputFolder->text().toStdString();
    if (SelectFolder(this, GetLangString("cSSelectOutputFolder"), folder))
      edtOutputFolder->setText(QString::fromStdString(folder));
  });
  connect(dxLayoutSetFilenameGroup, &QToolButton::clicked, this, [this] { SetExpanded(!expanded_); });
  TfrmAddURL::ApplyLanguage();
}

TfrmAddURL::~TfrmAddURL() = default;

void TfrmAddURL::ApplyLanguage() {
  TReelcastGradientFormWithOKCancelButtons::ApplyLanguage();
  QFont link = font();
  link.setBold(true);
  link.setUnderline(true);
  lExampleLink->setFont(link);
  QPalette blue = lExampleLink->palette();
  blue.setColor(QPalette::WindowText, Qt::blue);
  lExampleLink->setPalette(blue);
  QFont bold = font();
  bold.setBold(true);
  stStatus->setFont(bold);

  dxLayoutControlListOfWebsites->setText(LangText("cSListOfSupportedWebsites"));
  dxLayoutSetFilenameGroup->setText(LangText(expanded_ ? "cSbtnLess" : "cSbtnMore"));
  dxLayoutControlExampleURL->setText(LangText("cSPasteURLLabel"));
  cbSetTitle->setText(LangText("cScbSetTitle"));
  cbSetFormat->setText(LangText("cScbSetFormat"));
  cbSetOutputFolder->setText(LangText("cScbSetOutputFolder"));
  dxLayoutControlURL->setText(LangText("cSURL"));
  // Row 0 is retitled only once the first show has filled the list.
  if (cbServices->count() > 0) cbServices->setItemText(0, LangText("cSAutoRecognize"));
  ShowStatus();
}

void TfrmAddURL::SetFormats(const std::vector<std::string>& names) {
  edtFormat->clear();
  for (const auto& name : names) edtFormat->addItem(QString::fromStdString(name));
}

void TfrmAddURL::SetJob(const TAddURLJob& job) {
  edtLink->setText(QString::fromStdString(job.Link));
  // Whether a value counts is judged on its trimmed text, but the untrimmed text is what goes into
  // the field.
  const bool format = !Trim(job.Format).empty();
  const bool title = !Trim(job.Title).empty();
  const bool folder = !Trim(job.Folder).empty();
  if (format) {
    const QString name = QString::fromStdString(job.Format);
    if (edtFormat->findText(name, Qt::MatchExactly) < 0) edtFormat->addItem(name);
    edtFormat->setCurrentText(name);
  }
  if (title) edtTitle->setText(QString::fromStdString(job.Title));
  if (folder) edtOutputFolder->setText(QString::fromStdString(job.Folder));
  cbSetFormat->setChecked(format);
  cbSetTitle->setChecked(title);
  cbSetOutputFolder->setChecked(folder);
  // Before the first show opened_ is false, so SetExpanded posts no height refit here.
  SetExpanded(format || title || folder);
}

void TfrmAddURL::showEvent(QShowEvent* event) {
  TReelcastGradientFormWithOKCancelButtons::showEvent(event);
  // Runs once, and never for shows the window system sends itself.
  if (opened_ || event->spontaneous()) return;
  opened_ = true;
  FitHeight();
  edtLink->setFocus();
  FillServices();
  if (Trimmed(edtLink).isEmpty()) {
    const QString clip = QApplication::clipboard()->text().trimmed();
    const TURLProtocol protocol = GetURLProtocol(clip.toStdString());
    // Only text whose protocol lies from upHTTP to upUDP in TURLProtocol's order is pasted, and a
    // link already set by SetJob is never replaced.
    if (protocol >= upHTTP && protocol <= upUDP) edtLink->setText(clip);
  }
  // Called even when the text did not change, since opened_ is now true and the status for an
  // empty link becomes "not found" instead of the empty-name text.
  edtLinkChange();
}

void TfrmAddURL::FillServices() {
  // Signals stay blocked while the box is rebuilt, so cbServicesChange runs once at the end, not
  // once per item.
  const QSignalBlocker block(cbServices);
  cbServices->clear();
  cbServices->addItem(LangText("cSAutoRecognize"));
  cbServices->addItem(QString::fromLatin1(kSeparator));
  // Without definitions the list holds only the first two rows.
  std::vector<std::string> names = GetServiceNames(options_.Definitions.get(), false, true, false);
  // ASCII case folded, never the process locale (design.md: Text).
  std::stable_sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    return AsciiToLower(a) < AsciiToLower(b);
  });
  for (const auto& name : names) cbServices->addItem(QString::fromStdString(name));
  cbServices->setCurrentIndex(0);
  cbServicesChange();
}

void TfrmAddURL::edtLinkChange() {
  const std::string link = Trimmed(edtLink).toStdString();
  recognized_.reset();
  // Recognition is cleared first, so an empty link or no definition set leaves nothing recognised
  // and OK disabled.
  if (options_.Definitions && !link.empty()) recognized_ = RecognizeLink(*options_.Definitions, link);
  btnOK->setEnabled(recognized_.has_value());
  ShowStatus();
}

void TfrmAddURL::ShowStatus() {
  // Before the first show an empty link reads as the empty-service text; after it, an empty or
  // unrecognised link reads as not found.
  if (!opened_ && Trimmed(edtLink).isEmpty()) {
    stStatus->setText(ServiceLine(GetLangString("cSEmptyServiceName")));
  } else if (recognized_) {
    stStatus->setText(ServiceLine(recognized_->ServiceName));
  } else {
    stStatus->setText(ServiceLine(GetLangString("cSNotFoundServiceName")));
  }
}

void TfrmAddURL::cbServicesChange() {
  // Signals are blocked while leaving the separator so this handler does not run again inside
  // itself; it then goes on as for row 0.
  if (cbServices->currentIndex() == 1) {
    const QSignalBlocker block(cbServices);
    cbServices->setCurrentIndex(0);
  }
  // Index 0, or -1 on an empty box, shows the status line and the default example; a named service
  // hides the status and shows that service's example link.
  if (cbServices->currentIndex() <= 0) {
    stStatus->setVisible(true);
    lExampleLink->setText(QString::fromLatin1(kDefaultExampleLink));
  } else {
    stStatus->setVisible(false);
    lExampleLink->setText(QString::fromStdString(
        GetExampleURL(options_.Definitions.get(), cbServices->currentText().toStdString())));
  }
}

void TfrmAddURL::SetExpanded(bool expanded) {
  // No change means no relabelling and no refit.
  if (expanded == expanded_) return;
  expanded_ = expanded;
  grpMore->setVisible(expanded);
  dxLayoutSetFilenameGroup->setText(LangText(expanded ? "cSbtnLess" : "cSbtnMore"));
  // Posted, so the layout has taken the group's new visibility first.
  if (opened_) QTimer::singleShot(0, this, [this] { FitHeight(); });
}

void TfrmAddURL::FitHeight() {
  if (!layout()) return;
  // Activating first makes the size hints reflect the group's current visibility; the width is
  // kept and only the height follows the layout.
  layout()->activate();
  const int need = layout()->sizeHint().height();
  setMinimumHeight(layout()->minimumSize().height());
  resize(width(), need);
}

bool TfrmAddURL::eventFilter(QObject* watched, QEvent* event) {
  // Clicking the example puts it in the link field, whose textChanged then runs recognition; the
  // event still reaches the base filter.
  if (watched == lExampleLink && event->type() == QEvent::MouseButtonRelease) edtLink->setText(lExampleLink->text());
  return TReelcastGradientFormWithOKCancelButtons::eventFilter(watched, event);
}

TAddURLJob TfrmAddURL::Job() const {
  TAddURLJob job;
  job.Link = Trimmed(edtLink).toStdString();
  if (cbSetTitle->isChecked()) job.Title = Trimmed(edtTitle).toStdString();
  if (cbSetFormat->isChecked()) job.Format = edtFormat->currentText().trimmed().toStdString();
  // The folder goes in untrimmed, though only when its trimmed text is not empty; title and format
  // are trimmed.
  if (cbSetOutputFolder->isChecked() && !Trimmed(edtOutputFolder).isEmpty())
    job.Folder = edtOutputFolder->text().toStdString();
  return job;
}

std::vector<TAddURLJob> TfrmAddURL::JobsFromListing(const TAddURLJob& base, const TListingOutcome& outcome) {
  std::vector<TAddURLJob> jobs;
  for (const auto& video : outcome.Videos) {
    TAddURLJob job = base;
    job.Link = video.Link;
    // Each job copies base, so format and folder carry over, and a title the user set wins over
    // the listed one.
    if (job.Title.empty()) job.Title = Trim(video.Title);
    jobs.push_back(std::move(job));
  }
  return jobs;
}

std::optional<std::vector<TAddURLJob>> TfrmAddURL::Execute() {
  if (exec() != QDialog::Accepted) return std::nullopt;
  TAddURLJob job = Job();
  // A link not recognised as a listing gives exactly one job.
  if (!recognized_ || !recognized_->IsListing) return std::vector<TAddURLJob>{std::move(job)};
  return ExpandListing(job);
}

std::optional<std::vector<TAddURLJob>> TfrmAddURL::ExpandListing(const TAddURLJob& base) {
  TListingExpanderOptions o;
  o.Definitions = options_.Definitions;
  o.Credentials = options_.Credentials;
  o.WaitBetweenPages = options_.WaitBetweenPages;
  TListingExpander expander(dispatcher_, {base.Link}, std::move(o));
  std::optional<TListingOutcome> outcome;
  bool ended = false;
  bool cancelled = false;
  QEventLoop loop;
  // Keeps the last outcome the expander reports.
  expander.OnListing = [&](const TListingOutcome& r) { outcome = r; };
  expander.OnEnded = [&](bool stopped) {
    // A stop reported by the expander counts as a cancel, just as the Cancel button does.
    cancelled = cancelled || stopped;
    ended = true;
    loop.quit();
  };

  QProgressDialog progress(parentWidget());
  progress.setWindowTitle(QString::fromStdString(recognized_ ? recognized_->ServiceName : std::string()));
  progress.setLabelText(Trimmed(edtLink));
  progress.setCancelButtonText(LangText("cSbtnCancel"));
  // A 0..0 range shows a busy indicator, and a minimum duration of 0 shows it at once.
  progress.setRange(0, 0);
  progress.setMinimumDuration(0);
  progress.setWindowModality(Qt::ApplicationModal);
  connect(&progress, &QProgressDialog::canceled, &progress, [&] {
    cancelled = true;
    expander.RequestStop();
  });
  expander.Start();
  progress.show();
  // The loop is entered only if the expander has not already ended, since a quit issued before
  // exec would be lost and the loop would never return.
  if (!ended) loop.exec();
  progress.hide();
  if (cancelled) return std::nullopt;
  if (!outcome) return std::nullopt;
  std::vector<TAddURLJob> jobs = JobsFromListing(base, *outcome);
  // An error is shown even when some videos were read: as a warning then, and as an error when
  // none were.
  if (outcome->Error.IsSet())
    MessageDlgZq(parentWidget(), outcome->Error.Message, {}, mbOK,
                 jobs.empty() ? TMsgDlgType::mtError : TMsgDlgType::mtWarning);
  if (jobs.empty()) return std::nullopt;
  return jobs;
}

}  // namespace pelk::app
