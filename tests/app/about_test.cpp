/*
 * Checks the About dialog's texts, links and keys, and the system information and operating system
 * texts it builds. Each test runs under a test branding that is published in SetUp and replaced by
 * the saved one afterwards. The information functions read a fake root and program folder inside
 * the sandbox, and RecordingShell collects the links the dialog would open.
 */
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>

#include <gtest/gtest.h>

#include "app/about.h"
#include "core/branding.h"
#include "core/shell.h"
#include "tests/app/app_test_support.h"

namespace pelk::app {
namespace {

using pelk::test::WriteFile;

// Records each link instead of opening it, so a test can check which links its clicks send.
class RecordingShell final : public TShell {
 public:
  bool ShellOpen(const std::string& target) override {
    opened.push_back(target);
    return true;
  }
  bool ShowFileInFolder(const std::string&) override { return false; }
  std::vector<std::string> opened;
};

class AboutTest : public pelk::test::SandboxedTest {
 protected:
  void SetUp() override {
    SandboxedTest::SetUp();
    // The current branding is saved so TearDown can publish it back for later tests.
    previous_ = *GetBranding();
    TBranding b;
    b.Info.Name = "A Name";
    b.OEMCompany = "A";
    b.OEMProduct = "B";
    b.OEMHomepageLink = "http://127.0.0.1:1/home";
    b.OEMSupportLink = "http://127.0.0.1:1/help";
    PublishBranding(b);
    test::LoadEnglish();
  }
  void TearDown() override {
    PublishBranding(previous_);
    SandboxedTest::TearDown();
  }

 private:
  TBranding previous_;
};

TEST_F(AboutTest, SystemInformationLines) {
  const auto program = sandbox() / "program";
  const auto root = sandbox() / "root";
  // Two processors with the same model name become "Test CPU 3000 x 2" in the text.
  WriteFile(root / "proc/cpuinfo",
            "processor\t: 0\nmodel name\t: Test CPU 3000\n\nprocessor\t: 1\nmodel name\t: Test CPU 3000\n");
  // 2097152 kB is 2097152 / 1024 / 1024 = 2 gigabytes, shown as "2.0 Gb"; the MemFree line plays
  // no part.
  WriteFile(root / "proc/meminfo", "MemTotal:        2097152 kB\nMemFree:  1 kB\n");
  std::filesystem::create_directories(program);
  TSystemInfoSources sources{program, root, "ffmpeg version 5.1\r\n"};

  const std::string version = GetFileVersion();
  const std::string want = "A B\r\nOEM: A Name\r\n\r\nB V " + version + "\r\nQt V " + qVersion() +
                           "\r\nCPU: Test CPU 3000 x 2\r\nMemory: 2.0 Gb\r\nffmpeg version 5.1\r\n";
  EXPECT_EQ(want, GetSystemInfoText(sources));  // no Services.ver: no line for it

  // Only the first line of Services.ver is used, here "42", and it appears before the program's
  // version line.
  WriteFile(program / "Services.ver", "42\r\nmore\r\n");
  EXPECT_NE(std::string::npos, GetSystemInfoText(sources).find("\r\n\r\nServices.xml V 42\r\nB V "));

  WriteFile(program / "Services.ver", "");
  EXPECT_EQ("", GetSystemInfoText(sources));  // a version file without a line spoils the whole text
}

TEST_F(AboutTest, VersionIsFourNumbers) {
  const std::string v = GetFileVersion();
  // Four numbers joined by dots give three dots and nothing but digits and dots.
  EXPECT_EQ(3, std::count(v.begin(), v.end(), '.'));
  EXPECT_EQ(std::string::npos, v.find_first_not_of("0123456789."));
}

TEST_F(AboutTest, OperatingSystemText) {
  const auto root = sandbox() / "root";
  // With no release files, the name and the version are both empty, leaving only the fixed parts.
  EXPECT_EQ(" (version )", GetWindowsVersionText(root));
  WriteFile(root / "etc/os-release", "NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n");
  WriteFile(root / "proc/sys/kernel/osrelease", "6.1.0-test-amd64\n");
  // The pretty name is preferred to NAME when both are present, and the kernel release fills the
  // parentheses.
  EXPECT_EQ("Debian GNU/Linux 12 (bookworm) (version 6.1.0-test-amd64)", GetWindowsVersionText(root));
  // Without a pretty name, the plain NAME value is used.
  WriteFile(root / "etc/os-release", "NAME=Plain\n");
  EXPECT_EQ("Plain (version 6.1.0-test-amd64)", GetWindowsVersionText(root));
}

TEST_F(AboutTest, WindowTextsCaptionAndLinks) {
  RecordingShell shell;
  TAboutForm about(nullptr, shell);
  EXPECT_EQ("B", about.lRC->text().toStdString());
  EXPECT_EQ("Visit our Homepage", about.linkHomepage->text().toStdString());
  EXPECT_EQ("Technical Support", about.linkTechsupport->text().toStdString());
  EXPECT_EQ("http://127.0.0.1:1/home", about.linkHomepage->toolTip().toStdString());
  EXPECT_TRUE(about.linkHomepage->font().underline());
  EXPECT_TRUE(about.lRC->font().bold());
  EXPECT_FALSE(about.imgProductLogo->pixmap().isNull());

  about.show();
  EXPECT_EQ("About A B v" + GetFileVersion(), about.windowTitle().toStdString());
  EXPECT_EQ("v" + GetFileVersion(), about.lVersion->text().toStdString());

  // Support is clicked first, so the recorded order (support, then home) shows that each click
  // opens its own link.
  for (QLabel* link : {about.linkTechsupport, about.linkHomepage}) {
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(1, 1), QPointF(1, 1), Qt::LeftButton, Qt::NoButton, {});
    QCoreApplication::sendEvent(link, &release);
  }
  const std::vector<std::string> want = {"http://127.0.0.1:1/help", "http://127.0.0.1:1/home"};
  EXPECT_EQ(want, shell.opened);
}

TEST_F(AboutTest, EnterAndEscapeCloseWithOK) {
  // Each of the three keys, on a fresh dialog, must hide it with the Accepted result.
  for (int key : {Qt::Key_Escape, Qt::Key_Return, Qt::Key_Enter}) {
    SCOPED_TRACE(key);
    RecordingShell shell;
    TAboutForm about(nullptr, shell);
    about.show();
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QCoreApplication::sendEvent(&about, &press);
    EXPECT_FALSE(about.isVisible());
    EXPECT_EQ(QDialog::Accepted, about.result());
  }
}

}  // namespace
}  // namespace pelk::app
