/*
 * Drives the add-link dialog: recognition of typed links against the shipped definitions, the
 * services list and example link, clipboard prefill, the expandable per-link fields, editing an
 * existing row, and the result of Execute. The listing tests run against a local demo site, where
 * a listing link is expanded on a worker into one job per video while a progress dialog is up. The
 * WhenShown helpers act on the dialog once Execute has shown it, so their clicks and keys arrive
 * inside its modal loop.
 */
#include <atomic>

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QProgressDialog>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

#include "app/add_url_dialog.h"
#include "app/message_dlg.h"
#include "app/qt_dispatcher.h"
#include "jobs/listing_expander.h"
#include "tests/app/app_test_support.h"
#include "tests/support/demo_site_test.h"

namespace pelk::app {
namespace {

using pelk::test::ShippedDefinitions;

using test::WhenShown;

// Each test starts in a sandbox with English texts and an empty clipboard, because the dialog
// copies a link from the clipboard when it is shown.
class AddURLTest : public pelk::test::SandboxedTest {
 protected:
  void SetUp() override {
    SandboxedTest::SetUp();
    test::LoadEnglish();
    QApplication::clipboard()->clear();
  }
  // Options with the shipped definitions and a main output folder for the folder box to offer.
  TAddURLOptions Options() {
    TAddURLOptions o;
    o.Definitions = ShippedDefinitions();
    o.MainOutputFolder = "/home/user/Videos";
    return o;
  }
  TQtDispatcher dispatcher_;
};

TEST_F(AddURLTest, RecognisesAsTheUserTypesAgainstTheShippedDefinitions) {
  TfrmAddURL dialog(nullptr, dispatcher_, Options());
  dialog.show();
  EXPECT_FALSE(dialog.btnOK->isEnabled());
  EXPECT_EQ("Service: Not found", dialog.stStatus->text().toStdString());

  // Each link is typed over the previous one; an empty service name means the dialog must reject
  // the link.
  const struct {
    const char* link;
    const char* service;  // empty: not recognised
    bool listing;
  } cases[] = {
      {"http://127.0.0.1:8080/pelk-demo/private/clip1.html", "Demo members", false},
      {"  http://127.0.0.1:8080/pelk-demo/list/1.html  ", "Demo listing", true},
      {"rtmp://media.example.com/live/channel1", "RTMP stream", false},
      {"http://127.0.0.1:8080/watch/demo1.html", "Web page", false},
      {"ftp://example.org/clip.mp4", "", false},
      {"not a link", "", false},
      {"", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.link);
    dialog.edtLink->setText(QString::fromUtf8(c.link));
    // A non-empty service name marks the link as recognised.
    const bool known = *c.service != '\0';
    EXPECT_EQ(known, dialog.btnOK->isEnabled());
    EXPECT_EQ(known, dialog.Recognized().has_value());
    // The status line names the matched definition, or says "Not found".
    EXPECT_EQ(std::string("Service: ") + (known ? c.service : "Not found"), dialog.stStatus->text().toStdString());
    if (known) {
      EXPECT_EQ(c.listing, dialog.Recognized()->IsListing);
    }
  }
  // One character less and the pattern no longer takes it.
  dialog.edtLink->setText("http://127.0.0.1:8080/pelk-demo/private/clip1.html");
  EXPECT_TRUE(dialog.btnOK->isEnabled());
  // With "rtm" in place of "rtmp", no definition matches and OK turns off again.
  dialog.edtLink->setText("rtm://media.example.com/live/channel1");
  EXPECT_FALSE(dialog.btnOK->isEnabled());
}

// The combo box holds " Auto recognize", then a separator line, then only website definitions, in
// case-insensitive order.
TEST_F(AddURLTest, ServicesListExampleLinksAndSeparator) {
  TfrmAddURL dialog(nullptr, dispatcher_, Options());
  dialog.show();
  ASSERT_GE(dialog.cbServices->count(), 3);
  EXPECT_EQ(" Auto recognize", dialog.cbServices->itemText(0).toStdString());
  EXPECT_EQ("_______________", dialog.cbServices->itemText(1).toStdString());
  QStringList names;
  for (int i = 2; i < dialog.cbServices->count(); ++i) names << dialog.cbServices->itemText(i);
  EXPECT_TRUE(names.contains("Demo members"));
  EXPECT_FALSE(names.contains("RTMP stream"));  // protocol definitions are not websites
  EXPECT_FALSE(names.contains("Web page"));
  // A stable sort of a list that is already in order leaves it unchanged, so the equality below
  // proves the order.
  QStringList sorted = names;
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) < 0; });
  EXPECT_EQ(sorted, names);
  EXPECT_EQ(kDefaultExampleLink, dialog.lExampleLink->text().toStdString());

  // Choosing a service shows its example link and hides the status line; choosing the separator
  // goes back to auto recognition and the default example.
  dialog.cbServices->setCurrentText("Demo members");
  EXPECT_EQ("http://127.0.0.1:8080/pelk-demo/private/clip1.html", dialog.lExampleLink->text().toStdString());
  EXPECT_TRUE(dialog.stStatus->isHidden());
  dialog.cbServices->setCurrentIndex(1);  // the separator jumps back
  EXPECT_EQ(0, dialog.cbServices->currentIndex());
  EXPECT_FALSE(dialog.stStatus->isHidden());
  EXPECT_EQ(kDefaultExampleLink, dialog.lExampleLink->text().toStdString());

  // A click on the example link copies it into the link field.
  dialog.cbServices->setCurrentText("Demo members");
  QMouseEvent release(QEvent::MouseButtonRelease, QPointF(1, 1), QPointF(1, 1), Qt::LeftButton, Qt::NoButton, {});
  QCoreApplication::sendEvent(dialog.lExampleLink, &release);
  EXPECT_EQ("http://127.0.0.1:8080/pelk-demo/private/clip1.html", dialog.edtLink->text().toStdString());
  EXPECT_TRUE(dialog.btnOK->isEnabled());
}

// Only clipboard text that starts with a known protocol is copied into the link field; text
// without a scheme, or no text, leaves the field empty.
TEST_F(AddURLTest, ClipboardPrefillsOnlyALinkWithAKnownProtocol) {
  const struct {
    const char* clip;
    const char* want;
  } cases[] = {
      {"rtmp://media.example.com/live/channel1", "rtmp://media.example.com/live/channel1"},
      {"https://example.org/v", "https://example.org/v"},
      {"media.example.com/live", ""},
      {"", ""},
  };
  // A new dialog is made for each case, since the clipboard is read when the dialog is shown.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.clip);
    QApplication::clipboard()->setText(c.clip);
    TfrmAddURL dialog(nullptr, dispatcher_, Options());
    dialog.show();
    EXPECT_EQ(c.want, dialog.edtLink->text().toStdString());
  }
  // A link the caller filled in (editing a row) is kept.
  QApplication::clipboard()->setText("https://example.org/v");
  TfrmAddURL dialog(nullptr, dispatcher_, Options());
  dialog.edtLink->setText("rtsp://media.example.com/x");
  dialog.show();
  EXPECT_EQ("rtsp://media.example.com/x", dialog.edtLink->text().toStdString());
}

// The More/Less button grows and shrinks the dialog. The height changes only after the layout
// settles, so the test spins the event loop until it does.
TEST_F(AddURLTest, PerLinkValuesAndTheExpander) {
  TfrmAddURL dialog(nullptr, dispatcher_, Options());
  dialog.SetFormats({"MP4", "MP3 audio"});
  dialog.show();
  EXPECT_TRUE(dialog.grpMore->isHidden());
  EXPECT_EQ("More >>", dialog.dxLayoutSetFilenameGroup->text().toStdString());
  const int collapsed = dialog.height();
  dialog.dxLayoutSetFilenameGroup->click();
  EXPECT_TRUE(test::SpinUntil([&] { return dialog.height() > collapsed; }));
  EXPECT_EQ("Less <<", dialog.dxLayoutSetFilenameGroup->text().toStdString());
  dialog.dxLayoutSetFilenameGroup->click();
  EXPECT_TRUE(test::SpinUntil([&] { return dialog.height() == collapsed; }));
  EXPECT_EQ("More >>", dialog.dxLayoutSetFilenameGroup->text().toStdString());

  // Leading and trailing spaces are trimmed from both the link and the title.
  dialog.edtLink->setText("  http://127.0.0.1:8080/pelk-demo/private/clip1.html ");
  dialog.edtTitle->setText("  My title ");
  dialog.edtFormat->setCurrentIndex(1);
  // Values count only while their box is ticked.
  EXPECT_EQ((TAddURLJob{"http://127.0.0.1:8080/pelk-demo/private/clip1.html", "", "", ""}), dialog.Job());
  // The title field stays disabled until its box is ticked.
  EXPECT_FALSE(dialog.edtTitle->isEnabled());
  dialog.cbSetTitle->setChecked(true);
  dialog.cbSetFormat->setChecked(true);
  EXPECT_TRUE(dialog.edtTitle->isEnabled());
  EXPECT_TRUE(dialog.edtFormat->isEnabled());

  // The folder box offers the main window's folder when its field is empty,
  // and keeps a folder the user chose.
  dialog.cbSetOutputFolder->setChecked(true);
  EXPECT_EQ("/home/user/Videos", dialog.edtOutputFolder->text().toStdString());
  dialog.cbSetOutputFolder->setChecked(false);
  dialog.edtOutputFolder->setText("/mnt/other");
  dialog.cbSetOutputFolder->setChecked(true);
  EXPECT_EQ("/mnt/other", dialog.edtOutputFolder->text().toStdString());
  // With all three boxes ticked, Job carries the trimmed title, the second format and the folder
  // the user chose.
  EXPECT_EQ((TAddURLJob{"http://127.0.0.1:8080/pelk-demo/private/clip1.html", "My title", "MP3 audio", "/mnt/other"}),
            dialog.Job());
}

// A row with a title, format and folder opens expanded with every box ticked, and Job returns the
// same row. The clipboard's link does not replace the row's link.
TEST_F(AddURLTest, EditingARowShowsItsValuesAndGivesThemBack) {
  QApplication::clipboard()->setText("https://example.org/other");
  const TAddURLJob row{"rtsp://media.example.com/x", "Kept title", "MKV", "/mnt/videos"};
  TfrmAddURL dialog(nullptr, dispatcher_, Options());
  dialog.SetFormats({"MP4"});
  dialog.SetJob(row);
  dialog.show();
  EXPECT_TRUE(dialog.Expanded());
  EXPECT_TRUE(dialog.cbSetTitle->isChecked() && dialog.cbSetFormat->isChecked() && dialog.cbSetOutputFolder->isChecked());
  EXPECT_TRUE(dialog.btnOK->isEnabled());
  EXPECT_EQ(row, dialog.Job());

  // A row with only a link opens collapsed, with no box ticked.
  TfrmAddURL plain(nullptr, dispatcher_, Options());
  plain.SetJob({"rtsp://media.example.com/x", "", "", ""});
  plain.show();
  EXPECT_FALSE(plain.Expanded());
  EXPECT_FALSE(plain.cbSetOutputFolder->isChecked());
  EXPECT_EQ("rtsp://media.example.com/x", plain.edtLink->text().toStdString());
}

// OK yields a list holding one job for a plain link; Escape yields nothing.
TEST_F(AddURLTest, ExecuteGivesTheJobOrNothing) {
  {
    TfrmAddURL dialog(nullptr, dispatcher_, Options());
    WhenShown<TfrmAddURL> ok([](TfrmAddURL& d) {
      d.edtLink->setText("rtmp://media.example.com/live/channel1");
      d.btnOK->click();
    });
    const auto jobs = dialog.Execute();
    ASSERT_TRUE(jobs.has_value());
    EXPECT_EQ((std::vector<TAddURLJob>{{"rtmp://media.example.com/live/channel1", "", "", ""}}), *jobs);
  }
  TfrmAddURL dialog(nullptr, dispatcher_, Options());
  WhenShown<TfrmAddURL> cancel([](TfrmAddURL& d) {
    d.edtLink->setText("rtmp://media.example.com/live/channel1");
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    // The key is sent to the link field, not to the dialog itself.
    QCoreApplication::sendEvent(d.edtLink, &escape);
  });
  EXPECT_FALSE(dialog.Execute().has_value());
}

// The demo site fixture supplies Url, which builds links on the local test server.
class AddURLListingTest : public pelk::test::DemoSiteTest {
 protected:
  void SetUp() override {
    DemoSiteTest::SetUp();
    test::LoadEnglish();
    QApplication::clipboard()->clear();
  }
  TQtDispatcher dispatcher_;
};

TEST_F(AddURLListingTest, AListingIsExpandedOnAWorkerIntoOneJobPerVideo) {
  TAddURLOptions o;
  o.Definitions = ShippedDefinitions();
  // Returns true at once, so the listing's pages are read without a pause.
  o.WaitBetweenPages = [](std::stop_token) { return true; };
  TfrmAddURL dialog(nullptr, dispatcher_, o);
  const std::string link = Url("/pelk-demo/list/2.html");
  WhenShown<TfrmAddURL> ok([&](TfrmAddURL& d) {
    d.edtLink->setText(QString::fromStdString(link));
    d.cbSetFormat->setChecked(true);
    d.SetFormats({"MP4"});
    d.btnOK->click();
  });
  // Execute returns only after the worker has expanded the listing.
  const auto jobs = dialog.Execute();
  ASSERT_TRUE(jobs.has_value());
  // List 2 yields four jobs. The first is clip 3 with its title (the ampersand kept as text), the
  // format ticked in the dialog and an empty folder; the last is clip 6.
  ASSERT_EQ(4u, jobs->size());
  EXPECT_EQ((TAddURLJob{Url("/watch/clip3.html"), "Clip 3 & friends", "MP4", ""}), jobs->front());
  EXPECT_EQ(Url("/watch/clip6.html"), jobs->back().Link);
}

TEST_F(AddURLListingTest, CancelWhileTheListingIsReadGivesNothing) {
  TAddURLOptions o;
  o.Definitions = ShippedDefinitions();
  std::atomic<bool> waiting{false};
  // Holds between pages until the stop arrives.
  o.WaitBetweenPages = [&](std::stop_token stop) {
    waiting = true;
    while (!stop.stop_requested()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return false;
  };
  TfrmAddURL dialog(nullptr, dispatcher_, o);
  WhenShown<TfrmAddURL> ok([&](TfrmAddURL& d) {
    d.edtLink->setText(QString::fromStdString(Url("/pelk-demo/list/1.html")));
    d.btnOK->click();
  });
  QTimer poll;
  // Every 5 ms, once the worker is waiting, the timer looks for a visible progress dialog and
  // emits its canceled signal.
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (!waiting) return;
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* p = qobject_cast<QProgressDialog*>(w); p && p->isVisible()) {
        poll.stop();
        emit p->canceled();  // what its Cancel button and closing it send
      }
  });
  poll.start(5);
  EXPECT_FALSE(dialog.Execute().has_value());
  // waiting shows that the cancel came while the listing was being read, not before reading
  // started.
  EXPECT_TRUE(waiting);
}

// List 9 fails with a 404. The failure is shown in a single message whose text names the status,
// and Execute returns nothing.
TEST_F(AddURLListingTest, AListingThatCannotBeReadSaysWhyAndGivesNothing) {
  TAddURLOptions o;
  o.Definitions = ShippedDefinitions();
  o.WaitBetweenPages = [](std::stop_token) { return true; };
  std::vector<std::string> messages;
  // The hook takes the place of the message box: it records the text and answers OK.
  SetMessageDlgHook([&](const std::string& text, const std::string&, TMsgDlgButtons, TMsgDlgType) {
    messages.push_back(text);
    return int(mrOk);
  });
  TfrmAddURL dialog(nullptr, dispatcher_, o);
  WhenShown<TfrmAddURL> ok([&](TfrmAddURL& d) {
    d.edtLink->setText(QString::fromStdString(Url("/pelk-demo/list/9.html")));
    d.btnOK->click();
  });
  EXPECT_FALSE(dialog.Execute().has_value());
  // The hook is cleared so it does not catch messages from later tests.
  SetMessageDlgHook(nullptr);
  ASSERT_EQ(1u, messages.size());
  EXPECT_NE(std::string::npos, messages[0].find("404")) << messages[0];
}

}  // namespace
}  // namespace pelk::app
