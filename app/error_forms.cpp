/*
 * Builds the error window of a failed job and the report window it opens. TRCShowErrorForm enables
 * its report button only when reporting is allowed and the text is not one of two excluded
 * messages; the click runs a TReportBrokenForm modally, filled with the URL, the error text and
 * the report fields. The report form rebuilds a preview of every field on each edit. On Send it
 * checks the address, posts the body through TReportSender and closes from Sent once the result is
 * known; while a post runs it refuses to close.
 */
#include "app/error_forms.h"

#include <QFormLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

#include "app/message_dlg.h"
#include "app/report.h"
#include "core/branding.h"
#include "core/language.h"

namespace pelk::app {
namespace {

// Fields passes the memo text through WithCrLf; UpdatePreview turns "\r\n" back into "\n" for
// display.
std::string PlainText(const QPlainTextEdit* edit) { return WithCrLf(edit->toPlainText().toStdString()); }

void ShowPlainMessage(QWidget* owner, const std::string& text) {
  MessageDlgZq(owner, text, OEMProduct(), mbOK, TMsgDlgType::mtCustom);
}

QPlainTextEdit* NewMemo(QWidget* parent, bool readOnly) {
  auto* memo = new QPlainTextEdit(parent);
  memo->setReadOnly(readOnly);
  memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  memo->setTabChangesFocus(true);
  return memo;
}

}  // namespace

TRCShowErrorForm::TRCShowErrorForm(QWidget* owner, TReportContext context)
    : TReelcastGradientFormWithOKButton(owner), context_(std::move(context)) {
  setObjectName("RCShowErrorForm");
  Image = new QLabel(pnlMain);
  Image->setPixmap(QIcon(":/resources/error.svg").pixmap(48, 48));
  Image->setAlignment(Qt::AlignTop);
  Memo = NewMemo(pnlMain, true);
  auto* row = new QHBoxLayout;
  row->addWidget(Image);
  row->addWidget(Memo, 1);
  ContentLayout()->addLayout(row);
  btnReportBroken = new QPushButton(pnlMain);
  btnReportBroken->setObjectName("btnReportBroken");
  BottomGroup()->insertWidget(0, btnReportBroken);
  // Without a report server configured there is nowhere to send a report.
  btnReportBroken->setVisible(!context_.Endpoint.empty());
  connect(btnReportBroken, &QPushButton::clicked, this, &TRCShowErrorForm::btnReportBrokenClick);
  resize(460, 220);
  TRCShowErrorForm::ApplyLanguage();
}

void TRCShowErrorForm::ApplyLanguage() {
  TReelcastGradientFormWithOKButton::ApplyLanguage();
  setWindowTitle(LangText("cSError"));
  btnReportBroken->setText(LangText("cSReportBrokenWebsite"));
}

void TRCShowErrorForm::SetErrorText(const std::string& text) {
  Memo->setPlainText(QString::fromStdString(text));
  UpdateReportButton();
}

void TRCShowErrorForm::SetReportAllowed(bool allowed) {
  reportAllowed_ = allowed;
  UpdateReportButton();
}

// An exact comparison with the current translations, so a text that only contains one of them is
// still reportable.
bool TRCShowErrorForm::ErrorIsReportable() const {
  const QString text = Memo->toPlainText();
  return text != LangText("cSErrorServiceNotSupported") && text != LangText("cSConnectionLost");
}

void TRCShowErrorForm::UpdateReportButton() { btnReportBroken->setEnabled(reportAllowed_ && ErrorIsReportable()); }

void TRCShowErrorForm::showEvent(QShowEvent* event) {
  TReelcastGradientFormWithOKButton::showEvent(event);
  // Memo is public and may be filled without SetErrorText, so the button state is checked again
  // when the window appears.
  UpdateReportButton();
}

void TRCShowErrorForm::btnReportBrokenClick() {
  // Repeats the button's conditions because the method is public and can be called while the
  // button is disabled.
  if (!btnReportBroken->isEnabled() || context_.Endpoint.empty()) return;
  // Filling the fields before exec fires UpdatePreview while this window is still hidden, so its
  // system details wait for its first show.
  TReportBrokenForm report(this, context_);
  report.edtURL->setText(QString::fromStdString(ReportURL));
  report.memErrorText->setPlainText(Memo->toPlainText());
  report.ReportFormat = ReportFormat;
  report.ReportFolder = ReportFolder;
  report.ReportSettings = ReportSettings;
  report.exec();
}

TReportBrokenForm::TReportBrokenForm(QWidget* owner, TReportContext context)
    : TReelcastGradientFormWithOKCancelButtons(owner), context_(std::move(context)) {
  setObjectName("ReportBrokenForm");
  // Without a dispatcher there is no sender, and btnOKClick then ends at once with Sent(false).
  if (context_.Dispatch) sender_ = std::make_unique<TReportSender>(*context_.Dispatch);
  auto* form = new QVBoxLayout;
  // Each label becomes the buddy of its field, so its mnemonic focuses that field; the label texts
  // come from ApplyLanguage.
  auto add = [&](QLabel*& label, QWidget* field) {
    label = new QLabel(pnlMain);
    label->setBuddy(field);
    form->addWidget(label);
    form->addWidget(field);
  };
  edtEmail = new QLineEdit(pnlMain);
  edtURL = new QLineEdit(pnlMain);
  memErrorText = NewMemo(pnlMain, false);
  memInfo = NewMemo(pnlMain, false);
  memPreview = NewMemo(pnlMain, true);
  memPreview->setLineWrapMode(QPlainTextEdit::NoWrap);
  add(lEmail, edtEmail);
  add(lURL, edtURL);
  add(lError, memErrorText);
  add(lInfo, memInfo);
  add(lPreview, memPreview);
  // The destination is data, not a text to translate.
  lPreview->setText(QString::fromStdString("\u2192 " + context_.Endpoint));
  lStatus = new QLabel(pnlMain);
  form->addWidget(lStatus);
  ContentLayout()->addLayout(form);
  // Only the editable fields refresh the preview; ReportFormat, ReportFolder and ReportSettings
  // are plain members and reach it on the next edit or show.
  for (QLineEdit* e : {edtEmail, edtURL}) connect(e, &QLineEdit::textChanged, this, &TReportBrokenForm::UpdatePreview);
  for (QPlainTextEdit* m : {memErrorText, memInfo}) {
    connect(m, &QPlainTextEdit::textChanged, this, &TReportBrokenForm::UpdatePreview);
  }
  // The base connected OK to accept; this window has to stay open until Sent has shown the result,
  // so OK goes to btnOKClick instead.
  disconnect(btnOK, &QPushButton::clicked, this, &QDialog::accept);
  connect(btnOK, &QPushButton::clicked, this, &TReportBrokenForm::btnOKClick);
  resize(520, 560);
  TReportBrokenForm::ApplyLanguage();
}

TReportBrokenForm::~TReportBrokenForm() = default;

void TReportBrokenForm::ApplyLanguage() {
  TReelcastGradientFormWithOKCancelButtons::ApplyLanguage();
  QPalette pal = lStatus->palette();
  pal.setColor(QPalette::WindowText, QColor(0, 100, 0));
  lStatus->setPalette(pal);
  setWindowTitle(LangText("cSReportBrokenWebsite"));
  lEmail->setText(LangText("cSYourEmail"));
  lURL->setText(LangText("cSBrokenURL"));
  lError->setText(LangText("cSErrorText"));
  lInfo->setText(LangText("cSAdditionalInfo"));
  btnOK->setText(LangText("cSSend"));
  btnCancel->setText(LangText("cSbtnCancel"));
}

void TReportBrokenForm::showEvent(QShowEvent* event) {
  TReelcastGradientFormWithOKCancelButtons::showEvent(event);
  UpdatePreview();
}

TReportFields TReportBrokenForm::Fields() const {
  TReportFields f;
  f.URL = edtURL->text().toStdString();
  f.Info = PlainText(memInfo);
  f.Email = edtEmail->text().toStdString();
  f.Error = PlainText(memErrorText);
  f.Format = ReportFormat;
  f.Settings = ReportSettings;
  f.Folder = ReportFolder;
  f.Ver = systemInfo_;
  f.Windows = osVersion_;
  return f;
}

std::string TReportBrokenForm::ReportBody() const { return BuildReportBody(Fields()); }

void TReportBrokenForm::UpdatePreview() {
  // Runs on every edit; while the window is hidden the preview is still built, only without the
  // system details, which the call from showEvent then loads.
  if (!detailsLoaded_ && isVisible()) {
    // Built once, when the window is first seen: both read the system and may
    // run the converter, which a window that is only constructed should not.
    detailsLoaded_ = true;
    if (context_.SystemInfo) systemInfo_ = context_.SystemInfo();
    if (context_.OSVersion) osVersion_ = context_.OSVersion();
  }
  const TReportFields f = Fields();
  QString text;
  // One "name: value" line per field, the value's line ends made plain and its surrounding blanks
  // trimmed.
  for (const auto& [name, value] : ReportFieldList(f)) {
    text += QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size())) + ": " +
            QString::fromStdString(*value).replace("\r\n", "\n").trimmed() + "\n";
  }
  memPreview->setPlainText(text);
}

void TReportBrokenForm::btnOKClick() {
  // A second press during a post is ignored; the buttons are disabled as well.
  if (sending_) return;
  if (!IsValidReportEmail(edtEmail->text().toStdString())) {
    ShowPlainMessage(this, GetLangString("cSInvalidEmail"));
    return;
  }
  // A missing sender or endpoint is shown to the user as a failed send.
  if (!sender_ || context_.Endpoint.empty()) {
    Sent(false);
    return;
  }
  sending_ = true;
  btnOK->setEnabled(false);
  btnCancel->setEnabled(false);
  lStatus->setText(LangText("cSSendingFeedback"));
  // The callback runs Sent with the server's verdict; until then sending_ makes reject keep the
  // window open.
  sender_->Send(context_.Endpoint, ReportBody(), [this](bool ok) { Sent(ok); });
}

void TReportBrokenForm::Sent(bool ok) {
  sending_ = false;
  lStatus->clear();
  ShowPlainMessage(this, GetLangString(ok ? "cSFeedbackSendOK" : "cSFeedbackSendFailed"));
  emit Finished(ok);
  // done closes without passing through reject, and sending_ is already cleared.
  done(ok ? QDialog::Accepted : QDialog::Rejected);
}

void TReportBrokenForm::reject() {
  // While the post runs the window stays: its result has to be shown.
  if (sending_) return;
  TReelcastGradientFormWithOKCancelButtons::reject();
}

}  // namespace pelk::app
