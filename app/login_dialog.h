#pragma once
// The website login: the dialog TAutorizeForm, the request handler
// RequestCredentials that answers a login question on the main thread, and
// TWindowCredentials, the window's link of the credentials chain that brings
// a worker's question to that handler.
//
// Passwords are never logged or shown: the password field echoes asterisks
// and nothing here writes a debug line with a login in it.
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>

#include <QPointer>

#include "app/forms.h"
#include "jobs/engines.h"
#include "services/credentials.h"

class QCheckBox;
class QLabel;
class QLineEdit;

namespace pelk {
class Dispatcher;
}

namespace pelk::app {

class TSiteLogins;

// Main thread only.
class TAutorizeForm : public TReelcastGradientFormWithOKCancelButtons {
  Q_OBJECT
 public:
  // `logins` keeps or forgets the website's login on OK; it outlives the
  // dialog. Null: nothing is stored.
  TAutorizeForm(QWidget* owner, TSiteLogins* logins);

  void ApplyLanguage() override;

  // Fills the fields from the website's stored login (edtWebsite names it),
  // only when it was stored for `host`; a value that does not decode stays
  // empty. True when both fields are then non-empty.
  bool LoadCredentials(const std::string& host);

  QLabel* lTitleTip;
  QLabel* ImageTitle;
  QLabel* lTip;
  QLabel* lWebsite;
  QLineEdit* edtWebsite;
  QLabel* lUsername;
  QLineEdit* edtUsername;
  QLabel* lPassword;
  QLineEdit* edtPassword;
  QCheckBox* cbRemember;
  QLabel* lWrongPassword;

  // The site a remembered login is stored for.
  std::string SiteURL;

 public slots:
  // OK: "Remember" ticked stores the pair, clear forgets the website's login.
  void accept() override;

 private:
  TSiteLogins* logins_;
};

// The request handler, main thread: the stored login when it is complete and
// was stored for the request's host (never on a retry), else the dialog
// (with the red notice and empty fields on a retry). True with the answer on
// OK, false on Cancel. While the dialog is shown, `*shown` points to it.
bool RequestCredentials(QWidget* owner, TSiteLogins& logins, const TCredentialsRequest& request,
                        TCredentials& answer, QPointer<TAutorizeForm>* shown = nullptr);

// The window's provider. Ask may be called from any number of job threads at
// once: they take turns, so one dialog is shown at a time, and a later asker
// for the same website finds the login the first one remembered. A question
// that reaches the main thread while a dialog is open (a job's invoke runs
// inside the dialog's loop) waits until that dialog has closed. Ask waits
// for the main thread through the dispatcher's invoke; CancelAll ends every
// wait with "not OK" (a dialog open at the time is closed as cancelled) and
// answers every later question "not OK" too: it belongs to the window's close.
class TWindowCredentials final : public TCredentialsProvider {
 public:
  // `dispatcher`, `logins` and `owner` outlive this object (owner may be null).
  TWindowCredentials(Dispatcher& dispatcher, TSiteLogins& logins, QWidget* owner);

  // Any thread (on the main thread the dialog runs at once).
  bool Ask(const TCredentialsRequest& request, TCredentials& answer) override;
  // The scheduler's login question (TSchedulerView::AskLogin), on the main
  // thread: the same as Ask.
  TLoginAnswer AskLogin(const TLoginRequest& request);
  // Main thread.
  void CancelAll();
  // Main thread: the dialog shown now, if any.
  TAutorizeForm* OpenDialog() const { return shown_.data(); }

 private:
  // Main thread: waits for an open dialog to close, then asks.
  bool RunOnMainThread(const TCredentialsRequest& request, TCredentials& answer);

  Dispatcher& dispatcher_;
  TSiteLogins& logins_;
  QPointer<QWidget> owner_;
  QPointer<TAutorizeForm> shown_;  // main thread
  std::mutex mutex_;
  std::condition_variable turn_;
  bool busy_ = false;
  bool closed_ = false;  // written on the main thread under mutex_
  std::stop_source current_;  // the question being answered; guarded by mutex_
};

}  // namespace pelk::app
