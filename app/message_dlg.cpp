/*
 * Maps the program's button-set, dialog-type and result numbers onto QMessageBox and back, so
 * callers keep comparing against mrYes, mrOk and the like while Qt draws the box. MessageDlgZq
 * logs each call, then either hands it to the test hook or builds the box with BuildMessageBox,
 * runs it modally and turns the clicked button into a result number. SelectFolder runs a Qt
 * directory chooser of its own, centred on a screen's work area.
 */
#include "app/message_dlg.h"

#include <QFileDialog>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTimer>

#include "core/ascii.h"
#include "core/debug_log.h"
#include "core/language.h"

namespace pelk::app {
namespace {

// A function-local static, so the hook exists at its first use and starts empty. Until a test sets
// it, MessageDlgZq shows real boxes.
TMessageDlgHook& Hook() {
  static TMessageDlgHook hook;
  return hook;
}

// Any kind not listed, OK included, falls out of the switch to a single OK button.
QMessageBox::StandardButtons StandardButtonsFor(TMessageBoxKind kind) {
  switch (kind) {
    case TMessageBoxKind::YesNo: return QMessageBox::Yes | QMessageBox::No;
    case TMessageBoxKind::YesNoCancel: return QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
    case TMessageBoxKind::OKCancel: return QMessageBox::Ok | QMessageBox::Cancel;
    case TMessageBoxKind::RetryCancel: return QMessageBox::Retry | QMessageBox::Cancel;
    case TMessageBoxKind::AbortRetryIgnore: return QMessageBox::Abort | QMessageBox::Retry | QMessageBox::Ignore;
    case TMessageBoxKind::OK: break;
  }
  return QMessageBox::Ok;
}

QMessageBox::Icon QtIconFor(TMessageIcon icon) {
  switch (icon) {
    case TMessageIcon::Warning: return QMessageBox::Warning;
    case TMessageIcon::Error: return QMessageBox::Critical;
    case TMessageIcon::Information: return QMessageBox::Information;
    case TMessageIcon::Question: return QMessageBox::Question;
    case TMessageIcon::None: break;
  }
  return QMessageBox::NoIcon;
}

}  // namespace

// The whole bit set must match one case exactly. mbOK | mbCancel | mbRetry matches none, so it
// gives a plain OK box and the extra buttons are dropped.
TMessageBoxKind MessageBoxKindFor(TMsgDlgButtons buttons) {
  switch (buttons) {
    case mbYes | mbNo: return TMessageBoxKind::YesNo;
    case mbYes | mbNo | mbCancel: return TMessageBoxKind::YesNoCancel;
    case mbOK | mbCancel: return TMessageBoxKind::OKCancel;
    case mbRetry | mbCancel: return TMessageBoxKind::RetryCancel;
    case mbAbort | mbRetry | mbIgnore: return TMessageBoxKind::AbortRetryIgnore;
    default: return TMessageBoxKind::OK;
  }
}

TMessageIcon MessageIconFor(TMsgDlgType type) {
  switch (type) {
    case TMsgDlgType::mtWarning: return TMessageIcon::Warning;
    case TMsgDlgType::mtError: return TMessageIcon::Error;
    case TMsgDlgType::mtInformation: return TMessageIcon::Information;
    case TMsgDlgType::mtConfirmation: return TMessageIcon::Question;
    case TMsgDlgType::mtCustom: break;
  }
  return TMessageIcon::None;
}

const char* DialogTypeCaptionKey(TMsgDlgType type) {
  switch (type) {
    case TMsgDlgType::mtWarning: return "cSDlgTypeWarning";
    case TMsgDlgType::mtError: return "cSDlgTypeError";
    case TMsgDlgType::mtInformation: return "cSDlgTypeInformation";
    case TMsgDlgType::mtConfirmation: return "cSDlgTypeConfirmation";
    case TMsgDlgType::mtCustom: break;
  }
  return "";
}

QMessageBox* BuildMessageBox(QWidget* owner, const std::string& text, const std::string& caption,
                             TMsgDlgButtons buttons, TMsgDlgType type) {
  const std::string title = caption.empty() ? GetLangString(DialogTypeCaptionKey(type)) : caption;
  // Both icon and buttons go through two steps. mtError becomes TMessageIcon::Error and then
  // QMessageBox::Critical; mbYes | mbNo becomes YesNo and then Yes | No.
  auto* box = new QMessageBox(QtIconFor(MessageIconFor(type)), QString::fromStdString(title),
                              QString::fromStdString(text), StandardButtonsFor(MessageBoxKindFor(buttons)), owner);
  box->setTextFormat(Qt::PlainText);  // error texts from web pages must not render as markup
  return box;
}

int MessageBoxResult(const QMessageBox& box) {
  // standardButton gives NoButton for a null or non-standard clicked button, which lands on the
  // default and reads as mrCancel.
  switch (box.standardButton(box.clickedButton())) {
    case QMessageBox::Ok: return mrOk;
    case QMessageBox::Cancel: return mrCancel;
    case QMessageBox::Abort: return mrAbort;
    case QMessageBox::Retry: return mrRetry;
    case QMessageBox::Ignore: return mrIgnore;
    case QMessageBox::Yes: return mrYes;
    case QMessageBox::No: return mrNo;
    default: return mrCancel;
  }
}

void SetMessageDlgHook(TMessageDlgHook hook) { Hook() = std::move(hook); }

int MessageDlgZq(QWidget* owner, const std::string& text, const std::string& caption, TMsgDlgButtons buttons,
                 TMsgDlgType type) {
  DebugLogFmt("MessageDlgZq(\"{}\", \"{}\")", text, caption);
  // When a hook is set, it answers instead of the box. The call has already been logged above, so
  // tests see the same log lines.
  if (Hook()) return Hook()(text, caption, buttons, type);
  // The box is parented to owner and also held by the unique_ptr. The unique_ptr deletes it only
  // after MessageBoxResult has read the clicked button.
  std::unique_ptr<QMessageBox> box(BuildMessageBox(owner, text, caption, buttons, type));
  box->exec();
  return MessageBoxResult(*box);
}

bool SelectFolder(QWidget* owner, const std::string& prompt, std::string& folder, unsigned /*options*/) {
  QFileDialog dialog(owner, QStringLiteral("Browse for Folder"));
  dialog.setFileMode(QFileDialog::Directory);
  dialog.setOption(QFileDialog::ShowDirsOnly);
  // The platform's own chooser cannot show the prompt or be placed.
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setLabelText(QFileDialog::LookIn, QString::fromStdString(prompt.empty() ? "Select folder" : prompt));
  if (!folder.empty()) {
    dialog.setDirectory(QString::fromStdString(folder));
    dialog.selectFile(QString::fromStdString(folder));
  }
  if (const QScreen* screen = owner ? owner->screen() : QGuiApplication::primaryScreen()) {
    const QRect work = screen->availableGeometry();
    // adjustSize comes first so that width and height are the dialog's real size. With a work area
    // of 0,0,1920x1040 and a 600x400 dialog, the dialog moves to 660,320.
    dialog.adjustSize();
    dialog.move(work.x() + (work.width() - dialog.width()) / 2, work.y() + (work.height() - dialog.height()) / 2);
  }
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return false;
  // Only the first selected path counts; in Directory mode with ShowDirsOnly it is the chosen
  // folder.
  folder = Trim(dialog.selectedFiles().first().toStdString());
  return true;
}

}  // namespace pelk::app
