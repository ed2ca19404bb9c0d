/*
 * Tests the broken-website report: the form encoding of each value, the fixed field order of the
 * body, the email and endpoint checks, and the post itself against a local demo site over HTTP and
 * HTTPS. The fixture starts the demo site and swaps the message box for a hook that records each
 * text and answers OK. That lets the window tests read what the user would have been told without
 * blocking. Sender and window tests spin the event loop until a callback or the Finished signal
 * sets an optional, and then check the value it was given.
 */
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include "app/error_forms.h"
#include "app/message_dlg.h"
#include "app/qt_dispatcher.h"
#include "app/report.h"
#include "core/settings.h"
#include "tests/app/app_test_support.h"
#include "tests/support/http_peers.h"
#include "tests/support/http_test_server.h"
#include "tools/demo_site/demo_site.h"

namespace pelk::app {
namespace {

using test::SpinUntil;

TEST(ReportBody, EveryValueIsFormEncoded) {
  struct Case {
    const char* in;
    const char* want;
  };
  // Letters, digits and "-_.~" pass unchanged, and a space becomes "+". Every other byte is
  // escaped as %XX with capital hex, including "%" itself (so "100%+" gives "100%25%2B"), and an
  // empty value stays empty.
  const Case kCases[] = {
      {"plain-text_1.0~", "plain-text_1.0~"},
      {"a b", "a+b"},
      {"a&b=c", "a%26b%3Dc"},
      {"line1\r\nline2", "line1%0D%0Aline2"},
      {"100%+", "100%25%2B"},
      {"\xC3\xA9", "%C3%A9"},  // UTF-8 bytes, each escaped
      {"http://x/?q=1", "http%3A%2F%2Fx%2F%3Fq%3D1"},
      {"", ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(c.want, FormUrlEncode(c.in));
  }
  // The body always lists URL, INFO, EMAIL, ERROR, Format, Settings, Folder, VER and Windows in
  // that order. Each value is encoded on its own, so an "&EMAIL=" inside the email arrives as
  // %26EMAIL%3D and cannot forge a second field.
  TReportFields f;
  f.URL = "http://site/v?id=1&t=2";
  f.Info = "two\r\nlines";
  f.Email = "a&EMAIL=b@x";  // cannot move a field boundary
  f.Error = "Error";
  f.Format = "MP4";
  f.Settings = "Status: Error\r\n";
  f.Folder = "/home/u/My Video";
  f.Ver = "A B\r\n";
  f.Windows = "Debian (version 6.1)";
  EXPECT_EQ(
      "URL=http%3A%2F%2Fsite%2Fv%3Fid%3D1%26t%3D2&INFO=two%0D%0Alines&EMAIL=a%26EMAIL%3Db%40x&ERROR=Error"
      "&Format=MP4&Settings=Status%3A+Error%0D%0A&Folder=%2Fhome%2Fu%2FMy+Video&VER=A+B%0D%0A"
      "&Windows=Debian+%28version+6.1%29",
      BuildReportBody(f));
}

// A lone \n and a lone \r each become \r\n, and an existing \r\n stays one break rather than two.
TEST(ReportBody, MemoLineBreaksBecomeCrLf) { EXPECT_EQ("a\r\nb\r\nc\r\n", WithCrLf("a\nb\rc\r\n")); }

TEST(ReportEmail, CheckTable) {
  struct Case {
    const char* email;
    bool ok;
  };
  // Only the shape is checked: an "@" with something before it. "a@b@c" passes and "@example.org"
  // fails, so a second "@" is not refused.
  const Case kCases[] = {
      {"name@example.org", true}, {"n@x", true}, {"a@b@c", true}, {"@example.org", false}, {"name", false}, {"", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.email);
    EXPECT_EQ(c.ok, IsValidReportEmail(c.email));
  }
}

TEST(ReportEndpoint, OnlyHttpsToAPlainHost) {
  struct Case {
    const char* host;
    const char* want;
  };
  const Case kCases[] = {
      {"reports.example.org", "https://reports.example.org/reelcast/report_broken_website.php"},
      {" 127.0.0.1:8443 ", "https://127.0.0.1:8443/reelcast/report_broken_website.php"},
      {"", ""},
      {"   ", ""},
      {"evil.example/x?", ""},
      {"user@host", ""},
      {"host#frag", ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.host);
    EXPECT_EQ(c.want, ReportEndpointForHost(c.host));
  }
}

class ReportSendTest : public pelk::test::SandboxedTest {
 protected:
  // The hook returns mrOk for every box, so a confirmation never waits for a click and each text
  // lands in messages in order.
  void SetUp() override {
    SandboxedTest::SetUp();
    test::LoadEnglish();
    ASSERT_TRUE(site.Start(&error)) << error.Message;
    SetMessageDlgHook([this](const std::string& text, const std::string&, TMsgDlgButtons, TMsgDlgType) {
      messages.push_back(text);
      return int(mrOk);
    });
  }
  void TearDown() override {
    // The hook is cleared before the site stops, so a later test never records into this fixture's
    // vector.
    SetMessageDlgHook(nullptr);
    site.Stop();
    SandboxedTest::TearDown();
  }
  // SystemInfo and OSVersion are fixed lambdas, so the preview and body carry known text: "A B" as
  // VER and "Test OS (version 1)" as Windows.
  TReportContext Context(std::string endpoint) {
    TReportContext c;
    c.Dispatch = &dispatcher;
    c.Endpoint = std::move(endpoint);
    c.SystemInfo = [] { return std::string("A B\r\nOEM: X\r\n"); };
    c.OSVersion = [] { return std::string("Test OS (version 1)"); };
    return c;
  }
  // Endpoint() targets the plain-HTTP demo site, unlike ReportEndpointForHost, which always builds
  // an https address.
  std::string Endpoint() const { return site.BaseURL() + std::string(kReportPath); }

  TQtDispatcher dispatcher;
  demo::TDemoSite site{demo::TDemoSiteOptions{}};
  TError error;
  std::vector<std::string> messages;
};

TEST_F(ReportSendTest, SenderPostsTheBodyAndFailsOnAServerError) {
  // A 200 reply reports true and a 500 reply reports false. Each time the callback must run on the
  // main thread, even though the post runs elsewhere.
  for (int status : {200, 500}) {
    SCOPED_TRACE(status);
    site.SetReportStatus(status);
    TReportSender sender(dispatcher);
    std::optional<bool> result;
    sender.Send(Endpoint(), "URL=a%26b&INFO=x", [&](bool ok) {
      EXPECT_TRUE(dispatcher.IsMainThread());
      result = ok;
    });
    ASSERT_TRUE(SpinUntil([&] { return result.has_value(); }));
    EXPECT_EQ(status == 200, *result);
  }
  const auto reports = site.Reports();
  ASSERT_FALSE(reports.empty());
  // The body reaches the server byte for byte as it was passed, with no encoding added.
  EXPECT_EQ("URL=a%26b&INFO=x", reports.front());
}

TEST_F(ReportSendTest, HttpsWithTheCertificateChecked) {
  const auto cert = pelk::test::MakeSelfSignedCertificate(sandbox(), "loopback", "IP:127.0.0.1");
  demo::TDemoSiteOptions options;
  options.TLSCertFile = cert.cert;
  options.TLSKeyFile = cert.key;
  demo::TDemoSite tls(options);
  ASSERT_TRUE(tls.Start(&error)) << error.Message;
  const std::string endpoint = ReportEndpointForHost("127.0.0.1:" + std::to_string(tls.Port()));
  // The running settings are copied here and published back after the loop, so the CA file set for
  // this test does not leak into later tests.
  const auto before = GetRunningSettings();
  for (bool trusted : {false, true}) {
    SCOPED_TRACE(trusted);
    TRunningSettings s = *before;
    // With no CA file, the self-signed server is refused and the send reports false; naming its
    // certificate makes the same send succeed.
    s.CAFile = trusted ? cert.cert.string() : std::string();
    PublishRunningSettings(s);
    TReportSender sender(dispatcher);
    std::optional<bool> result;
    sender.Send(endpoint, "URL=x", [&](bool ok) { result = ok; });
    ASSERT_TRUE(SpinUntil([&] { return result.has_value(); }));
    EXPECT_EQ(trusted, *result);
  }
  PublishRunningSettings(*before);
  EXPECT_EQ(1u, tls.Reports().size());  // an unverified server never received the report
}

TEST_F(ReportSendTest, ErrorWindowOffersReportsOnlyForSiteFaults) {
  struct Case {
    std::string text;
    bool allowed;
    bool enabled;
  };
  // Whether the button is enabled depends on the exact error text, as these rows show, and also on
  // SetReportAllowed. With reports not allowed, the button is disabled even for a text that would
  // otherwise enable it.
  const Case kCases[] = {
      {"Service is not supported", true, false},  {"Connection to host lost", true, false},
      {"Failed to download video", true, true},   {"Service is not supported.", true, true},
      {"Failed to download video", false, false},  // the start-up integrity failure
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    TRCShowErrorForm form(nullptr, Context(Endpoint()));
    form.SetReportAllowed(c.allowed);
    form.SetErrorText(c.text);
    form.show();
    EXPECT_EQ(c.enabled, form.btnReportBroken->isEnabled());
    EXPECT_EQ("Error", form.windowTitle().toStdString());
    EXPECT_EQ("Report Broken Website", form.btnReportBroken->text().toStdString());
  }
  // With an empty endpoint there is nowhere to send, and the button is hidden rather than
  // disabled.
  TRCShowErrorForm noServer(nullptr, Context(""));
  EXPECT_TRUE(noServer.btnReportBroken->isHidden());
}

TEST_F(ReportSendTest, ReportWindowChecksTheAddressThenSendsOnAWorker) {
  TReportBrokenForm form(nullptr, Context(Endpoint()));
  EXPECT_EQ("Send", form.btnOK->text().toStdString());
  EXPECT_EQ("Your email:", form.lEmail->text().toStdString());
  form.edtURL->setText("http://video.example/watch?v=1&list=2");
  form.memErrorText->setPlainText("Error text");
  form.memInfo->setPlainText("first\nsecond");
  form.ReportFormat = "MP4";
  form.ReportFolder = "/out";
  form.ReportSettings = "Status: Error\r\n";
  form.show();
  // What will be sent is on screen before anything is sent.
  const std::string preview = form.memPreview->toPlainText().toStdString();
  EXPECT_NE(std::string::npos, preview.find("VER: A B"));
  EXPECT_NE(std::string::npos, preview.find("URL: http://video.example/watch?v=1&list=2"));
  EXPECT_TRUE(site.Reports().empty());

  // A bad address gives exactly one message and leaves the window open with Send still enabled, so
  // the user can correct it.
  form.edtEmail->setText("@nobody");
  form.btnOKClick();
  ASSERT_EQ(1u, messages.size());
  EXPECT_EQ("Email is not valid", messages[0]);
  EXPECT_TRUE(form.isVisible());
  EXPECT_TRUE(form.btnOK->isEnabled());

  // An "&" in the address is accepted here and later shows in the body as %26.
  form.edtEmail->setText("me&you@example.org");
  std::optional<bool> finished;
  QObject::connect(&form, &TReportBrokenForm::Finished, [&](bool ok) { finished = ok; });
  form.btnOKClick();
  // While the post runs, both buttons are disabled and a status text shows; reject() is ignored,
  // so the window stays until the result arrives.
  EXPECT_TRUE(form.Sending());
  EXPECT_FALSE(form.btnOK->isEnabled());
  EXPECT_FALSE(form.btnCancel->isEnabled());
  EXPECT_EQ("Sending feedback...", form.lStatus->text().toStdString());
  form.reject();  // closing while the post runs does nothing
  EXPECT_TRUE(form.isVisible());
  ASSERT_TRUE(SpinUntil([&] { return finished.has_value(); }));
  EXPECT_TRUE(*finished);
  EXPECT_EQ("Feedback sent successfully", messages.back());
  EXPECT_FALSE(form.isVisible());

  const auto reports = site.Reports();
  ASSERT_EQ(1u, reports.size());
  // The posted body is exactly what the window reports. The memo's single \n became \r\n and then
  // %0D%0A.
  EXPECT_EQ(form.ReportBody(), reports[0]);
  EXPECT_NE(std::string::npos, reports[0].find("&INFO=first%0D%0Asecond&EMAIL=me%26you%40example.org&"));
  EXPECT_NE(std::string::npos, reports[0].find("&Windows=Test+OS+%28version+1%29"));
}

TEST_F(ReportSendTest, AServerErrorIsReportedAsAFailure) {
  // The server answers 500, so Finished carries false and the failure text is the last message
  // shown.
  site.SetReportStatus(500);
  TReportBrokenForm form(nullptr, Context(Endpoint()));
  form.edtEmail->setText("me@example.org");
  form.show();
  std::optional<bool> finished;
  QObject::connect(&form, &TReportBrokenForm::Finished, [&](bool ok) { finished = ok; });
  form.btnOKClick();
  ASSERT_TRUE(SpinUntil([&] { return finished.has_value(); }));
  EXPECT_FALSE(*finished);
  EXPECT_EQ("Failed to send feedback", messages.back());
}

TEST_F(ReportSendTest, ClosingTheWindowMidPostIsSafe) {
  // A server that takes the request and never answers: the window goes away
  // while the worker waits.
  pelk::test::RawHttpServer silent([](pelk::test::RawConnection& conn, const std::string&) { conn.Stall(); });
  // The form is on the heap so that it can be destroyed while its worker is still blocked on the
  // stalled server.
  auto form = std::make_unique<TReportBrokenForm>(nullptr, Context(silent.Url(kReportPath)));
  form->edtEmail->setText("me@example.org");
  form->btnOKClick();
  // Waiting until the server has the request makes sure the worker is inside the post when the
  // form goes away.
  ASSERT_TRUE(SpinUntil([&] { return !silent.Requests().empty(); }));
  form.reset();  // cancels and joins the worker; its result is dropped
  // Queued events are processed after the reset, so a late result would have shown a message here
  // had it not been dropped.
  QCoreApplication::processEvents();
  EXPECT_TRUE(messages.empty());
}

}  // namespace
}  // namespace pelk::app
