/*
 * Tests the shared dialog bases, the message box builder, the folder picker and the image button.
 * The gradient forms read their button texts from the loaded language and change them only when
 * the queued language-changed notice is delivered. Themes reach open windows the same way and
 * apply to windows made later. Modal calls are answered from inside their own loops by zero-delay
 * timers. MessageDlgZq is replaced by a hook so it never blocks.
 */
#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include "app/app_events.h"
#include "app/forms.h"
#include "app/message_dlg.h"
#include "app/theme.h"
#include "app/widgets.h"
#include "core/settings.h"
#include "tests/app/app_test_support.h"
#include "tests/support/recording_sink.h"

namespace pelk::app {
namespace {

using test::SpinUntil;

class FormsTest : public pelk::test::SandboxedTest {
 protected:
  // Restores English and the built-in theme, then processes events so the queued notices reach any
  // windows still open before the sandbox is removed.
  void TearDown() override {
    test::LoadEnglish();
    SetCurrentTheme(BuiltInTheme());
    QCoreApplication::processEvents();
    SandboxedTest::TearDown();
  }
};

TEST_F(FormsTest, BaseDialogsTakeTheirTextsAndRetextOnALanguageChange) {
  // The catalogue is XML, so "&amp;" is written to give the "&" mnemonic marker the button shows.
  ASSERT_TRUE(test::LoadTestLanguage(sandbox(), "First", {{"cSbtnOK", "&amp;Fine"}, {"cSbtnCancel", "&amp;Never"}}));
  TReelcastGradientFormWithOKCancelButtons form;
  EXPECT_EQ("&Fine", form.btnOK->text().toStdString());
  EXPECT_EQ("&Never", form.btnCancel->text().toStdString());
  TReelcastGradientFormWithOKButton okOnly;
  EXPECT_EQ("&Fine", okOnly.btnOK->text().toStdString());

  ASSERT_TRUE(test::LoadTestLanguage(sandbox(), "Second", {{"cSbtnOK", "Ja"}, {"cSbtnCancel", "Nein"}}));
  TAppEvents::Instance().PostLanguageChanged();
  // The change is posted, not sent: until the loop runs, the form keeps the first language's
  // texts.
  EXPECT_EQ("&Fine", form.btnOK->text().toStdString());  // queued: the changer finishes first
  ASSERT_TRUE(SpinUntil([&] { return form.btnOK->text() == "Ja"; }));
  EXPECT_EQ("Nein", form.btnCancel->text().toStdString());
  EXPECT_EQ("Ja", okOnly.btnOK->text().toStdString());
}

TEST_F(FormsTest, ButtonsEndTheModalRunWithTheirResults) {
  struct Case {
    bool ok;
    int want;
  };
  // OK ends exec with Accepted and Cancel with Rejected.
  for (const Case c : {Case{true, QDialog::Accepted}, Case{false, QDialog::Rejected}}) {
    SCOPED_TRACE(c.ok);
    TReelcastGradientFormWithOKCancelButtons form;
    QTimer::singleShot(0, &form, [&] { (c.ok ? form.btnOK : form.btnCancel)->click(); });
    EXPECT_EQ(c.want, form.exec());
  }
  TReelcastGradientFormWithOKButton form;
  EXPECT_TRUE(form.btnOK->isDefault());
  // The cancel button sits left of OK in the bottom group.
  TReelcastGradientFormWithOKCancelButtons both;
  both.show();
  // Checked after show, once the layout has placed the buttons.
  EXPECT_LT(both.btnCancel->geometry().x(), both.btnOK->geometry().x());
}

TEST_F(FormsTest, ThemeReachesOpenWindowsAndTheGradient) {
  TReelcastGradientFormWithOKButton form;
  form.resize(300, 200);
  TReelcastTheme theme;
  theme.Name = "Test";
  theme.StartColor = ParseThemeColor("#102030");
  theme.EndColor = ParseThemeColor("#C0D0E0");
  SetCurrentTheme(theme);
  // The theme reaches the open form through the event loop, so the test spins until the panel's
  // end colour arrives.
  ASSERT_TRUE(SpinUntil([&] { return form.pnlMain->EndColor() == QColor(0xC0, 0xD0, 0xE0); }));
  EXPECT_EQ(QColor(0x10, 0x20, 0x30), form.pnlMain->BeginColor());
  // The window palette takes the theme's end colour.
  EXPECT_EQ(QColor(0xC0, 0xD0, 0xE0), form.palette().color(QPalette::Window));

  form.show();
  const QImage shot = form.pnlMain->grab().toImage();
  // The top row is exactly the start colour. The bottom row is only checked within 2 per channel,
  // as the gradient need not land exactly on the end colour at the last row.
  EXPECT_EQ(QColor(0x10, 0x20, 0x30), QColor(shot.pixel(2, 0)));
  const QColor bottom = shot.pixel(2, shot.height() - 1);
  EXPECT_NEAR(0xC0, bottom.red(), 2);
  EXPECT_NEAR(0xE0, bottom.blue(), 2);

  // A window made later starts with the current theme.
  TReelcastGradientForm later;
  // A form built after the change reads the current theme when it is constructed.
  EXPECT_EQ(QColor(0x10, 0x20, 0x30), later.pnlMain->BeginColor());
}

TEST_F(FormsTest, MinimumSizeFollowsTheLayoutOnShow) {
  TReelcastGradientFormWithOKCancelButtons form;
  form.resize(10, 10);
  form.show();
  // After show, the minimum width fits both buttons side by side, and the 10x10 window grows to at
  // least that minimum.
  EXPECT_GE(form.minimumWidth(), form.btnOK->sizeHint().width() + form.btnCancel->sizeHint().width());
  EXPECT_GE(form.width(), form.minimumWidth());
}

TEST(MessageDlgZq, MapsButtonSetsAndTypes) {
  struct Case {
    TMsgDlgButtons buttons;
    TMessageBoxKind kind;
    QMessageBox::StandardButtons qt;
  };
  // Only the five listed button sets get their own kind. A lone Yes, Yes with Cancel, or no
  // buttons all become a plain OK box.
  const Case kCases[] = {
      {mbYes | mbNo, TMessageBoxKind::YesNo, QMessageBox::Yes | QMessageBox::No},
      {mbYes | mbNo | mbCancel, TMessageBoxKind::YesNoCancel, QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel},
      {mbOK | mbCancel, TMessageBoxKind::OKCancel, QMessageBox::Ok | QMessageBox::Cancel},
      {mbRetry | mbCancel, TMessageBoxKind::RetryCancel, QMessageBox::Retry | QMessageBox::Cancel},
      {mbAbort | mbRetry | mbIgnore, TMessageBoxKind::AbortRetryIgnore,
       QMessageBox::Abort | QMessageBox::Retry | QMessageBox::Ignore},
      {mbOK, TMessageBoxKind::OK, QMessageBox::Ok},
      {mbYes, TMessageBoxKind::OK, QMessageBox::Ok},  // any other set is a plain OK box
      {mbYes | mbCancel, TMessageBoxKind::OK, QMessageBox::Ok},
      {0, TMessageBoxKind::OK, QMessageBox::Ok},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.buttons);
    EXPECT_EQ(c.kind, MessageBoxKindFor(c.buttons));
    std::unique_ptr<QMessageBox> box(BuildMessageBox(nullptr, "t", "c", c.buttons, TMsgDlgType::mtInformation));
    EXPECT_EQ(c.qt, box->standardButtons());
  }
  struct TypeCase {
    TMsgDlgType type;
    QMessageBox::Icon icon;
    const char* caption;
  };
  const TypeCase kTypes[] = {
      {TMsgDlgType::mtWarning, QMessageBox::Warning, "Warning"},
      {TMsgDlgType::mtError, QMessageBox::Critical, "Error"},
      {TMsgDlgType::mtInformation, QMessageBox::Information, "Information"},
      {TMsgDlgType::mtConfirmation, QMessageBox::Question, "Confirmation"},
      {TMsgDlgType::mtCustom, QMessageBox::NoIcon, ""},
  };
  // The default captions come from the language, so English is loaded first.
  test::LoadEnglish();
  for (const auto& c : kTypes) {
    SCOPED_TRACE(c.caption);
    std::unique_ptr<QMessageBox> box(BuildMessageBox(nullptr, "t", "", mbOK | mbCancel, c.type));
    EXPECT_EQ(c.icon, box->icon());
    // An empty caption takes the type's name; mtCustom has neither a name nor an icon.
    EXPECT_EQ(c.caption, box->windowTitle().toStdString());  // no caption given: the type's
  }
  std::unique_ptr<QMessageBox> own(BuildMessageBox(nullptr, "<b>t</b>", "Mine", mbOK, TMsgDlgType::mtError));
  EXPECT_EQ("Mine", own->windowTitle().toStdString());
  // The text is set as plain text, so markup such as <b> shows literally.
  EXPECT_EQ(Qt::PlainText, own->textFormat());
}

TEST(MessageDlgZq, ReturnsTheNumberOfTheButtonPressed) {
  struct Case {
    TMsgDlgButtons buttons;
    QMessageBox::StandardButton press;
    int want;
  };
  const Case kCases[] = {
      {mbYes | mbNo, QMessageBox::Yes, mrYes},
      {mbYes | mbNo, QMessageBox::No, mrNo},
      {mbOK | mbCancel, QMessageBox::Ok, mrOk},
      {mbOK | mbCancel, QMessageBox::Cancel, mrCancel},
      {mbAbort | mbRetry | mbIgnore, QMessageBox::Abort, mrAbort},
      {mbAbort | mbRetry | mbIgnore, QMessageBox::Retry, mrRetry},
      {mbAbort | mbRetry | mbIgnore, QMessageBox::Ignore, mrIgnore},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.want);
    std::unique_ptr<QMessageBox> box(BuildMessageBox(nullptr, "t", "c", c.buttons, TMsgDlgType::mtConfirmation));
    // The button is clicked inside exec; MessageBoxResult maps the clicked standard button back to
    // its mr number.
    QTimer::singleShot(0, box.get(), [&] { box->button(c.press)->click(); });
    box->exec();
    EXPECT_EQ(c.want, MessageBoxResult(*box));
  }
}

TEST(MessageDlgZq, WritesItsDebugLine) {
  auto sink = std::make_shared<pelk::test::RecordingSink>();
  {
    test::ScopedDebugLog log(sink);
    // The hook answers in place of the box, yet MessageDlgZq still writes exactly one debug line.
    SetMessageDlgHook([](const std::string&, const std::string&, TMsgDlgButtons, TMsgDlgType) { return int(mrYes); });
    EXPECT_EQ(mrYes, MessageDlgZq(nullptr, "Delete \"it\"?", "Sure", mbYes | mbNo, TMsgDlgType::mtConfirmation));
    SetMessageDlgHook(nullptr);
  }
  ASSERT_EQ(1u, sink->lines.size());
  // The text and caption are quoted in the line, with inner quotes left as they are.
  EXPECT_NE(std::string::npos, sink->lines[0].find("] MessageDlgZq(\"Delete \"it\"?\", \"Sure\")"));
}

class SelectFolderTest : public pelk::test::SandboxedTest {};

TEST_F(SelectFolderTest, CancelKeepsTheFolderAndConfirmTakesTheChoice) {
  const std::string start = (sandbox() / "start").string();
  std::filesystem::create_directories(start);
  std::string folder = start;
  // Checks the title and that the prompt becomes the LookIn label, then cancels.
  QTimer::singleShot(0, [] {
    auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(nullptr, dialog);
    EXPECT_EQ("Browse for Folder", dialog->windowTitle().toStdString());
    EXPECT_EQ("Pick one", dialog->labelText(QFileDialog::LookIn).toStdString());
    dialog->reject();
  });
  // Cancel returns false and leaves `folder` as it was.
  EXPECT_FALSE(SelectFolder(nullptr, "Pick one", folder));
  EXPECT_EQ(start, folder);

  const std::string other = (sandbox() / "other").string();
  std::filesystem::create_directories(other);
  QTimer::singleShot(0, [&] {
    auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(nullptr, dialog);
    // An empty prompt gives the default "Select folder" label.
    EXPECT_EQ("Select folder", dialog->labelText(QFileDialog::LookIn).toStdString());
    dialog->setDirectory(QString::fromStdString(other));
    dialog->selectFile(QString::fromStdString(other));
    static_cast<QDialog*>(dialog)->accept();
  });
  EXPECT_TRUE(SelectFolder(nullptr, "", folder));
  // Accepting writes the chosen path back into `folder`.
  EXPECT_EQ(other, folder);
}

TEST(ImageButton, ShowsThePictureOfItsStateAndRunsItsAction) {
  QWidget parent;
  QAction action;
  action.setToolTip("About the program");
  int runs = 0;
  QObject::connect(&action, &QAction::triggered, [&] { ++runs; });
  QPixmap cool(16, 16), hot(16, 16), disabled(16, 16);
  cool.fill(Qt::blue);
  hot.fill(Qt::red);
  disabled.fill(Qt::gray);

  TImageButton button(&parent);
  button.SetCoolPicture(cool);
  button.SetAction(&action);
  EXPECT_EQ(QSize(16, 16), button.sizeHint());
  EXPECT_EQ("About the program", button.accessibleName().toStdString());

  action.setEnabled(false);
  EXPECT_EQ(TImageButtonPicture::ibpDisabled, button.CurrentPictureType());
  // Without a disabled picture the button falls back to the cool one; the hot state falls back the
  // same way.
  EXPECT_EQ(cool.cacheKey(), button.Picture().cacheKey());  // no disabled picture: the cool one
  button.SetDisabledPicture(disabled);
  EXPECT_EQ(disabled.cacheKey(), button.Picture().cacheKey());

  button.resize(16, 16);
  auto click = [&] {
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(4, 4), QPointF(4, 4), Qt::LeftButton, Qt::LeftButton, {});
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(4, 4), QPointF(4, 4), Qt::LeftButton, Qt::NoButton, {});
    QCoreApplication::sendEvent(&button, &press);
    QCoreApplication::sendEvent(&button, &release);
  };
  click();
  // The click runs through the action, so a disabled action blocks it.
  EXPECT_EQ(0, runs);  // a disabled action does not run
  action.setEnabled(true);
  EXPECT_EQ(TImageButtonPicture::ibpCool, button.CurrentPictureType());
  click();
  EXPECT_EQ(1, runs);

  int entered = 0, left = 0;
  QObject::connect(&button, &TImageButton::Entered, [&] { ++entered; });
  QObject::connect(&button, &TImageButton::Left, [&] { ++left; });
  // Entering switches to the hot state and emits Entered; leaving returns to cool and emits Left,
  // once each.
  QEnterEvent enter(QPointF(4, 4), QPointF(4, 4), QPointF(4, 4));
  QCoreApplication::sendEvent(&button, &enter);
  EXPECT_EQ(TImageButtonPicture::ibpHot, button.CurrentPictureType());
  EXPECT_EQ(cool.cacheKey(), button.Picture().cacheKey());  // no hot picture yet
  button.SetHotPicture(hot);
  EXPECT_EQ(hot.cacheKey(), button.Picture().cacheKey());
  QEvent leave(QEvent::Leave);
  QCoreApplication::sendEvent(&button, &leave);
  EXPECT_EQ(TImageButtonPicture::ibpCool, button.CurrentPictureType());
  EXPECT_EQ(1, entered);
  EXPECT_EQ(1, left);
}

TEST(ImageButton, AnswersAccessibilityQueriesAndLogsThem) {
  auto sink = std::make_shared<pelk::test::RecordingSink>();
  test::ScopedDebugLog log(sink);
  QWidget parent;
  QAction action;
  action.setToolTip("Add a link");
  TImageButton button(&parent);
  button.SetAction(&action);
  button.setToolTip("Adds the address of a video page");
  // The accessible Name comes from the action's tooltip and the Description from the button's own
  // tooltip. The query itself writes a debug line.
  QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(&button);
  ASSERT_NE(nullptr, accessible);
  EXPECT_EQ("Add a link", accessible->text(QAccessible::Name).toStdString());
  EXPECT_EQ("Adds the address of a video page", accessible->text(QAccessible::Description).toStdString());
  ASSERT_FALSE(sink->lines.empty());
  EXPECT_NE(std::string::npos, sink->lines[0].find("] WMGetMSAAObject"));
}

}  // namespace
}  // namespace pelk::app
