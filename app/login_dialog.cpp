/*
 * Asks the user for a site's login through a modal dialog and, when chosen, stores it in the site
 * logins. RequestCredentials first lets the store answer, then fills and runs the dialog,
 * publishing it through `shown` while it is open. TWindowCredentials routes every request to the
 * main thread and lets one worker thread in at a time through busy_ and turn_. It also waits out a
 * dialog that is already open. CancelAll shuts everything down: waiting callers, the current
 * hand-over and the open dialog.
 */
#include "app/login_dialog.h"

#include <QCheckBox>
#include <QEventLoop>
#include <QGridLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/site_logins.h"
#include "core/dispatcher.h"

namespace pelk::app {

TAutorizeForm::TAutorizeForm(QWidget* owner, TSiteLogins* logins)
    : TReelcastGradientFormWithOKCancelButtons(owner), logins_(logins) {
  setObjectName("AutorizeForm");
  setWindowTitle(QStringLiteral("Autorize"));
  lTitleTip = new QLabel(QStringLiteral("Tip"), pnlMain);
  ImageTitle = new QLabel(pnlMain);
  ImageTitle->setPixmap(QIcon(":/resources/tip.svg").pixmap(24, 24));
  ImageTitle->setFixedSize(24, 24);
  lTip = new QLabel(pnlMain);
  lTip->setWordWrap(true);
  lTip->setMinimumWidth(300);
  auto* tipColumn = new QVBoxLayout;
  tipColumn->addWidget(lTitleTip);
  tipColumn->addWidget(ImageTitle, 0, Qt::AlignHCenter);
  tipColumn->addStretch(1);
  auto* tipRow = new QHBoxLayout;
  tipRow->addLayout(tipColumn);
  tipRow->addWidget(lTip, 1);
  ContentLayout()->addLayout(tipRow);

  auto* grid = new QGridLayout;
  lWebsite = new QLabel(pnlMain);
  edtWebsite = new QLineEdit(pnlMain);
  edtWebsite->setReadOnly(true);
  lUsername = new QLabel(pnlMain);
  edtUsername = new QLineEdit(pnlMain);
  lPassword = new QLabel(pnlMain);
  edtPassword = new QLineEdit(pnlMain);
  edtPassword->setEchoMode(QLineEdit::Password);
  lWebsite->setBuddy(edtWebsite);
  lUsername->setBuddy(edtUsername);
  lPassword->setBuddy(edtPassword);
  cbRemember = new QCheckBox(pnlMain);
  lWrongPassword = new QLabel(QStringLiteral("Invalid username or password"), pnlMain);
  lWrongPassword->setVisible(false);
  grid->addWidget(lWebsite, 0, 0);
  grid->addWidget(edtWebsite, 0, 1);
  grid->addWidget(lUsername, 1, 0);
  grid->addWidget(edtUsername, 1, 1);
  grid->addWidget(lPassword, 2, 0);
  grid->addWidget(edtPassword, 2, 1);
  grid->addWidget(cbRemember, 3, 1);
  grid->addWidget(lWrongPassword, 4, 1);
  grid->setColumnStretch(1, 1);
  ContentLayout()->addLayout(grid);
  // Texts and styles are set once every widget exists.
  TAutorizeForm::ApplyLanguage();
}

void TAutorizeForm::ApplyLanguage() {
  // The base form is styled first, then the bold tip title, the red notice and all the translated
  // texts.
  TReelcastGradientFormWithOKCancelButtons::ApplyLanguage();
  QFont bold = font();
  bold.setBold(true);
  lTitleTip->setFont(bold);
  QPalette red = lWrongPassword->palette();
  red.setColor(QPalette::WindowText, Qt::red);
  lWrongPassword->setPalette(red);
  setWindowTitle(LangText("cSAutorizeCaption"));
  lTip->setText(LangText("cSAutorizeLabel"));
  lWebsite->setText(LangText("cSAutorizeWebsite"));
  lUsername->setText(LangText("cSAutorizeUsername"));
  lPassword->setText(LangText("cSAutorizePassword"));
  cbRemember->setText(LangText("cSAutorizeRemember"));
}

bool TAutorizeForm::LoadCredentials(const std::string& host) {
  if (!logins_) return false;
  // The entry is looked up by the website field, so that field must be filled first; `host` only
  // decides whether the entry may be used.
  const TSiteLoginFields stored = logins_->Load(edtWebsite->text().toStdString());
  // A login stored for another host is not offered, not even as a pre-filled
  // field: one press of OK would send it there.
  if (!CredentialsMatchHost(stored.SiteURL, host)) return false;
  // Empty stored values leave the fields as they are.
  if (!stored.UserName.empty()) edtUsername->setText(QString::fromStdString(stored.UserName));
  if (!stored.Password.empty()) edtPassword->setText(QString::fromStdString(stored.Password));
  cbRemember->setChecked(stored.Remember);
  // True only when both fields end up filled; RequestCredentials ignores this result.
  return !edtUsername->text().isEmpty() && !edtPassword->text().isEmpty();
}

void TAutorizeForm::accept() {
  if (logins_) {
    const std::string website = edtWebsite->text().toStdString();
    // Unticking Remember deletes any entry kept for this website.
    if (cbRemember->isChecked()) {
      logins_->Save(website, SiteURL, {edtUsername->text().toStdString(), edtPassword->text().toStdString()});
    } else {
      logins_->Forget(website);
    }
  }
  TReelcastGradientFormWithOKCancelButtons::accept();
}

bool RequestCredentials(QWidget* owner, TSiteLogins& logins, const TCredentialsRequest& request,
                        TCredentials& answer, QPointer<TAutorizeForm>* shown) {
  // A retry skips the store and the preload, and shows the wrong-password notice.
  if (!request.Retry && logins.Ask(request, answer)) return true;
  TAutorizeForm dialog(owner, &logins);
  dialog.edtWebsite->setText(QString::fromStdString(request.ServiceName));
  // The definition's URL text when it names the page's host (sub-domains
  // then share the login), else the host itself.
  dialog.SiteURL = CredentialsMatchHost(request.SiteURL, request.Host) ? request.SiteURL : request.Host;
  dialog.lWrongPassword->setVisible(request.Retry);
  if (!request.Retry) dialog.LoadCredentials(request.Host);
  // The dialog lives on this stack, so `shown` points at it only during exec. RunOnMainThread and
  // CancelAll use it to find the open dialog.
  if (shown) *shown = &dialog;
  const int result = dialog.exec();
  if (shown) *shown = nullptr;
  if (result != QDialog::Accepted) {
    // A cancel clears the answer.
    answer = {};
    return false;
  }
  answer = {dialog.edtUsername->text().toStdString(), dialog.edtPassword->text().toStdString()};
  return true;
}

TWindowCredentials::TWindowCredentials(Dispatcher& dispatcher, TSiteLogins& logins, QWidget* owner)
    : dispatcher_(dispatcher), logins_(logins), owner_(owner) {}

bool TWindowCredentials::Ask(const TCredentialsRequest& request, TCredentials& answer) {
  // On the main thread the dialog runs directly, without taking a turn.
  if (dispatcher_.IsMainThread()) return RunOnMainThread(request, answer);
  std::stop_token stop;
  {
    std::unique_lock lock(mutex_);
    // Worker threads go one at a time; after CancelAll, every waiter returns false.
    turn_.wait(lock, [&] { return closed_ || !busy_; });
    if (closed_) return false;
    busy_ = true;
    // A new stop source for each turn lets CancelAll stop just the hand-over in progress.
    current_ = std::stop_source();
    stop = current_.get_token();
  }
  struct TResult {
    bool Ok = false;
    TCredentials Answer;
  };
  // Ok starts false, so if the main-thread call does not run, Ask answers false.
  auto result = std::make_shared<TResult>();
  dispatcher_.Invoke(
      [this, request, result] {
        result->Ok = RunOnMainThread(request, result->Answer);
      },
      stop);
  {
    std::lock_guard lock(mutex_);
    busy_ = false;
  }
  // Wakes the next waiting worker.
  turn_.notify_all();
  if (!result->Ok) return false;
  answer = std::move(result->Answer);
  return true;
}

bool TWindowCredentials::RunOnMainThread(const TCredentialsRequest& request, TCredentials& answer) {
  // Runs inside the open dialog's loop: showing a second dialog now would
  // stack it over the first. Its OK has stored what it remembers by the time
  // it hides, so this question may then be answered from the store.
  for (TAutorizeForm* open = shown_.data(); !closed_ && open && open->isVisible(); open = shown_.data()) {
    QEventLoop wait;
    QObject::connect(open, &QDialog::finished, &wait, &QEventLoop::quit);
    QObject::connect(open, &QObject::destroyed, &wait, &QEventLoop::quit);
    wait.exec();
  }
  // A CancelAll during the wait ends the question unanswered.
  if (closed_) return false;
  return RequestCredentials(owner_.data(), logins_, request, answer, &shown_);
}

TLoginAnswer TWindowCredentials::AskLogin(const TLoginRequest& request) {
  TCredentials answer;
  // A failed or cancelled question gives a default answer.
  if (!Ask({request.Website, request.SiteURL, request.Host, request.PreviousFailed}, answer)) return {};
  return {true, std::move(answer.UserName), std::move(answer.Password)};
}

void TWindowCredentials::CancelAll() {
  {
    std::lock_guard lock(mutex_);
    // closed_ is never cleared in this class, so from now on every question is refused.
    closed_ = true;
    current_.request_stop();
  }
  turn_.notify_all();
  // Rejecting makes the dialog's exec return unaccepted, so its caller returns false.
  if (TAutorizeForm* open = shown_.data()) open->reject();
}

}  // namespace pelk::app
