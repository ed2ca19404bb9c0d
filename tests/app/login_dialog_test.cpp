/*
 * Tests TSiteLogins, which keeps website logins in a TSettingsStore, and the TAutorizeForm dialog
 * reached through RequestCredentials and TWindowCredentials. DialogAnswerer fills in and closes
 * the first dialog from inside its modal loop, so no user is needed. Worker threads call
 * TWindowCredentials::Ask as jobs would, while the main thread runs the dialogs. The tests cover
 * enciphered storage with an owner-only file mode, host matching, key escaping, retry and cancel,
 * damaged stored values, and the order of questions that arrive at the same time.
 */
#include <sys/stat.h>

#include <atomic>
#include <thread>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>

#include <gtest/gtest.h>

#include "app/login_dialog.h"
#include "app/qt_dispatcher.h"
#include "app/site_logins.h"
#include "core/settings_store.h"
#include "core/stored_secret.h"
#include "tests/app/app_test_support.h"

namespace pelk::app {
namespace {

// Builds a request with the same website name and domain in every test, varying only the host
// asked for and the retry flag.
TCredentialsRequest Request(const std::string& host, bool retry = false) {
  return {"Demo members", "members.example.org", host, retry};
}

// Answers the first login dialog that shows, from inside its modal loop.
using DialogAnswerer = test::WhenShown<TAutorizeForm>;

// Fills in both fields and accepts, as a user pressing OK would; remember decides whether the
// login is stored.
void Confirm(TAutorizeForm& form, const QString& user, const QString& password, bool remember) {
  form.edtUsername->setText(user);
  form.edtPassword->setText(password);
  form.cbRemember->setChecked(remember);
  form.accept();
}

class LoginTest : public pelk::test::SandboxedTest {
 protected:
  void SetUp() override {
    SandboxedTest::SetUp();
    test::LoadEnglish();
    store_ = std::make_unique<TSettingsStore>(sandbox().string(), "Software\\A\\B");
    logins_ = std::make_unique<TSiteLogins>(*store_);
  }
  std::unique_ptr<TSettingsStore> store_;
  std::unique_ptr<TSiteLogins> logins_;
};

TEST_F(LoginTest, StoredLoginIsEncipheredPrivateAndAnswersOnlyItsHost) {
  ASSERT_TRUE(logins_->Save("Demo members", "members.example.org", {"ann", "s\u00E9cret"}));
  // Neither the user name nor the tail of the password may appear in plain text. "cret" avoids
  // depending on how the é is written in the file.
  const std::string file = pelk::test::ReadFile(store_->FilePath());
  EXPECT_EQ(std::string::npos, file.find("ann"));
  EXPECT_EQ(std::string::npos, file.find("cret"));
  struct stat st {};
  ASSERT_EQ(0, ::stat(store_->FilePath().c_str(), &st));
  // Owner read and write only, once the file-type bits are masked off.
  EXPECT_EQ(0600u, st.st_mode & 0777u);

  // The domain and its subdomains are answered. A name that only starts or ends with the same text
  // is not answered, and a retry is never answered from storage.
  const struct {
    const char* host;
    bool retry;
    bool answered;
  } cases[] = {
      {"members.example.org", false, true},
      {"www.members.example.org", false, true},
      {"members.example.org.attacker.test", false, false},
      {"evilmembers.example.org", false, false},
      {"members.example.org", true, false},  // a rejected login is not given again
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    TCredentials answer;
    EXPECT_EQ(c.answered, logins_->Ask(Request(c.host, c.retry), answer));
    if (c.answered) {
      EXPECT_EQ("ann", answer.UserName);
      EXPECT_EQ("s\u00E9cret", answer.Password);
    }
  }
}

TEST_F(LoginTest, DisplayNamesNeverBecomeRawKeyPaths) {
  const struct {
    const char* name;
    const char* key;
  } cases[] = {
      {"Demo", "Demo"},
      {"a\\b", "a%5Cb"},
      {"\\", "%5C"},
      {"", "%"},
      {"50%", "50%25"},
      {"Formats", "%46ormats"},
      {"gridsettings", "%67ridsettings"},
      {"line\nbreak", "line%0Abreak"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Backslashes, % and newlines are escaped. An empty name becomes "%", and names equal to
    // program keys get their first letter escaped.
    EXPECT_EQ(c.key, TSiteLogins::KeyFor(c.name));
  }

  // Forgetting a website named like one of the program's keys, or one that
  // shares a key with other values, removes only the login's values.
  store_->RegWriteString("Formats\\MP4\\Video", "Codec", "h264");
  store_->RegWriteString("%5C", "Other", "kept");
  for (const char* name : {"Formats", "\\", ""}) {
    ASSERT_TRUE(logins_->Save(name, "example.org", {"u", "p"}));
    logins_->Forget(name);
  }
  EXPECT_EQ("h264", store_->RegReadString("Formats\\MP4\\Video", "Codec", ""));
  EXPECT_EQ("kept", store_->RegReadString("%5C", "Other", ""));
  // The login's Password under "%5C" is removed, while the program's Other value there stays.
  EXPECT_FALSE(store_->RegValueExists("%5C", "Password"));
  EXPECT_FALSE(store_->KeyExists("%"));
  EXPECT_FALSE(store_->KeyExists("%46ormats"));
}

TEST_F(LoginTest, RememberedLoginIsAnsweredWithoutDialogAndRetryAsksAgain) {
  TCredentials answer;
  {
    DialogAnswerer answerer([](TAutorizeForm& f) {
      EXPECT_FALSE(f.lWrongPassword->isVisible());
      EXPECT_EQ("Demo members", f.edtWebsite->text().toStdString());
      EXPECT_EQ(QLineEdit::Password, f.edtPassword->echoMode());
      Confirm(f, "ann", "pw1", true);
    });
    ASSERT_TRUE(RequestCredentials(nullptr, *logins_, Request("members.example.org"), answer));
    // shown counts the dialogs the answerer handled.
    EXPECT_EQ(1, answerer.shown);
    EXPECT_EQ("pw1", answer.Password);
  }
  // Silent now: no dialog shows.
  ASSERT_TRUE(RequestCredentials(nullptr, *logins_, Request("members.example.org"), answer));
  EXPECT_EQ("ann", answer.UserName);

  // A retry shows the red notice and empty fields although a pair is stored;
  // confirming with "Remember" clear forgets it.
  {
    DialogAnswerer answerer([](TAutorizeForm& f) {
      EXPECT_TRUE(f.lWrongPassword->isVisible());
      EXPECT_TRUE(f.edtUsername->text().isEmpty());
      EXPECT_TRUE(f.edtPassword->text().isEmpty());
      EXPECT_FALSE(f.cbRemember->isChecked());
      Confirm(f, "ann", "pw2", false);
    });
    ASSERT_TRUE(RequestCredentials(nullptr, *logins_, Request("members.example.org", true), answer));
    EXPECT_EQ(1, answerer.shown);
    EXPECT_EQ("pw2", answer.Password);
  }
  EXPECT_FALSE(store_->KeyExists("Demo members"));

  // Nothing stored: the dialog opens empty, and Cancel answers "not OK".
  DialogAnswerer answerer([](TAutorizeForm& f) {
    EXPECT_TRUE(f.edtUsername->text().isEmpty());
    f.reject();
  });
  // The answer is filled with other values first, to show that Cancel clears them.
  answer = {"x", "y"};
  EXPECT_FALSE(RequestCredentials(nullptr, *logins_, Request("members.example.org"), answer));
  EXPECT_EQ(1, answerer.shown);
  EXPECT_TRUE(answer.UserName.empty() && answer.Password.empty());
}

TEST_F(LoginTest, DamagedOrIncompleteStoredLoginPrefillsWhatDecodes) {
  ASSERT_TRUE(logins_->Save("Demo members", "members.example.org", {"ann", "pw"}));
  std::string password = store_->RegReadString("Demo members", "Password", "");
  // Switches one character of the stored password between '0' and '1', so the password no longer
  // decodes while the user name still does.
  password[20] = password[20] == '0' ? '1' : '0';
  store_->RegWriteString("Demo members", "Password", password);

  DialogAnswerer answerer([](TAutorizeForm& f) {
    EXPECT_EQ("ann", f.edtUsername->text().toStdString());
    EXPECT_TRUE(f.edtPassword->text().isEmpty());
    // Remember starts checked because a login is stored.
    EXPECT_TRUE(f.cbRemember->isChecked());
    f.reject();
  });
  TCredentials answer;
  EXPECT_FALSE(RequestCredentials(nullptr, *logins_, Request("members.example.org"), answer));
  EXPECT_EQ(1, answerer.shown);

  // Stored for another host: not even pre-filled.
  ASSERT_TRUE(logins_->Save("Demo members", "members.example.org", {"ann", "pw"}));
  DialogAnswerer other([](TAutorizeForm& f) {
    EXPECT_TRUE(f.edtUsername->text().isEmpty());
    EXPECT_TRUE(f.edtPassword->text().isEmpty());
    f.reject();
  });
  EXPECT_FALSE(RequestCredentials(nullptr, *logins_, Request("attacker.test"), answer));
  EXPECT_EQ(1, other.shown);
}

TEST_F(LoginTest, WorkersTakeTurnsAndTheSecondFindsTheRememberedLogin) {
  TQtDispatcher dispatcher;
  // Workers wait inside Ask, and the dialogs run on the main thread while it spins in SpinUntil.
  TWindowCredentials window(dispatcher, *logins_, nullptr);
  std::atomic<int> done{0};
  TCredentials a1, a2;
  bool ok1 = false, ok2 = false;
  DialogAnswerer answerer([&](TAutorizeForm& f) { Confirm(f, "ann", "pw", true); });
  std::thread w1([&] {
    ok1 = window.Ask(Request("members.example.org"), a1);
    ++done;
  });
  std::thread w2([&] {
    ok2 = window.Ask(Request("members.example.org"), a2);
    ++done;
  });
  EXPECT_TRUE(test::SpinUntil([&] { return done == 2; }));
  w1.join();
  w2.join();
  // One dialog only: the worker that came second waited for it and then found the remembered
  // login.
  EXPECT_EQ(1, answerer.shown);
  EXPECT_TRUE(ok1 && ok2);
  EXPECT_EQ("pw", a1.Password);
  EXPECT_EQ("pw", a2.Password);
}

TEST_F(LoginTest, AQuestionReachingTheMainThreadDuringADialogWaitsForIt) {
  TQtDispatcher dispatcher;
  TWindowCredentials window(dispatcher, *logins_, nullptr);
  TLoginAnswer second;
  bool secondDone = false;
  int mostVisible = 0;
  DialogAnswerer answerer([&](TAutorizeForm& first) {
    // As a job's invoke would: the scheduler's question runs inside this
    // dialog's loop, and the dialog is answered a moment later.
    QTimer::singleShot(0, [&] {
      second = window.AskLogin({"Demo members", false, "members.example.org", "members.example.org"});
      secondDone = true;
    });
    // After 30 ms the visible login dialogs are counted. The second question must neither have
    // opened its own dialog nor have finished before the first dialog is confirmed.
    QTimer::singleShot(30, [&] {
      int visible = 0;
      for (QWidget* w : QApplication::topLevelWidgets())
        visible += qobject_cast<TAutorizeForm*>(w) && w->isVisible() ? 1 : 0;
      mostVisible = std::max(mostVisible, visible);
      EXPECT_FALSE(secondDone);
      Confirm(first, "ann", "pw", true);
    });
  });
  TCredentials first;
  std::thread worker([&] { EXPECT_TRUE(window.Ask(Request("members.example.org"), first)); });
  EXPECT_TRUE(test::SpinUntil([&] { return secondDone; }));
  worker.join();
  EXPECT_EQ(1, answerer.shown);
  EXPECT_EQ(1, mostVisible);
  EXPECT_TRUE(second.Accepted);  // from the login the first dialog remembered
  EXPECT_EQ("pw", second.Password);
  EXPECT_EQ("pw", first.Password);
}

TEST_F(LoginTest, CancelAllEndsTheWaitOfAnOpenDialogAndOfLaterAskers) {
  TQtDispatcher dispatcher;
  TWindowCredentials window(dispatcher, *logins_, nullptr);
  std::atomic<int> done{0};
  std::atomic<int> answered{0};
  auto ask = [&] {
    TCredentials answer;
    if (window.Ask(Request("members.example.org"), answer)) ++answered;
    ++done;
  };
  // From inside the open dialog's loop, as the window's close would.
  DialogAnswerer answerer([&](TAutorizeForm& f) {
    // OpenDialog returns the dialog currently shown.
    EXPECT_EQ(&f, window.OpenDialog());
    window.CancelAll();
  });
  std::thread w1(ask);
  std::thread w2(ask);
  EXPECT_TRUE(test::SpinUntil([&] { return done == 2; }));
  w1.join();
  w2.join();
  EXPECT_EQ(1, answerer.shown);
  // Neither asker got a login: the open dialog was cancelled and the waiting asker ended as well.
  EXPECT_EQ(0, answered.load());
  EXPECT_EQ(nullptr, window.OpenDialog());
  TCredentials answer;
  // A later Ask also returns false. It is joined directly, with no spinning of the main thread.
  std::thread late([&] { EXPECT_FALSE(window.Ask(Request("members.example.org"), answer)); });
  late.join();
}

}  // namespace
}  // namespace pelk::app
