#pragma once
// The error window of a failed job and the broken-site report window it opens.
//
// Threads: main thread only. The report is posted on a worker (TReportSender);
// the window stays responsive and shows the state in lStatus.
#include <functional>
#include <memory>
#include <string>

#include "app/forms.h"

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace pelk {
class Dispatcher;
}

namespace pelk::app {

class TReportSender;
struct TReportFields;

// What reporting needs from the program.
struct TReportContext {
  Dispatcher* Dispatch = nullptr;
  // The HTTPS endpoint (ReportEndpoint); empty: reporting is not offered.
  std::string Endpoint;
  // Built when the report window opens (they read files and run the converter).
  std::function<std::string()> SystemInfo;
  std::function<std::string()> OSVersion;
};

class TRCShowErrorForm : public TReelcastGradientFormWithOKButton {
  Q_OBJECT
 public:
  TRCShowErrorForm(QWidget* owner, TReportContext context);

  void ApplyLanguage() override;

  void SetErrorText(const std::string& text);
  // False for errors that are not a website's fault (the start-up integrity
  // failure): the report button then stays disabled whatever the text.
  void SetReportAllowed(bool allowed);
  // Whether the error text makes the site worth reporting (not "Service is
  // not supported" or "Connection to host lost").
  bool ErrorIsReportable() const;

  std::string ReportURL;
  std::string ReportFormat;
  std::string ReportFolder;
  std::string ReportSettings;

  QLabel* Image;
  QPlainTextEdit* Memo;
  QPushButton* btnReportBroken;

  // The report button's handler: runs the report window modally.
  void btnReportBrokenClick();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void UpdateReportButton();

  TReportContext context_;
  bool reportAllowed_ = true;
};

class TReportBrokenForm : public TReelcastGradientFormWithOKCancelButtons {
  Q_OBJECT
 public:
  TReportBrokenForm(QWidget* owner, TReportContext context);
  ~TReportBrokenForm() override;

  void ApplyLanguage() override;

  // The body Send would post now.
  std::string ReportBody() const;
  // Send's handler: checks the address, then posts on the worker.
  void btnOKClick();
  bool Sending() const { return sending_; }

  std::string ReportFormat;
  std::string ReportFolder;
  std::string ReportSettings;

  QLabel* lEmail;
  QLineEdit* edtEmail;
  QLabel* lURL;
  QLineEdit* edtURL;
  QLabel* lError;
  QPlainTextEdit* memErrorText;
  QLabel* lInfo;
  QPlainTextEdit* memInfo;
  // Everything that will leave the machine, shown before the user presses Send.
  QLabel* lPreview;
  QPlainTextEdit* memPreview;
  QLabel* lStatus;

 signals:
  // After the result message: true when the server took the report.
  void Finished(bool ok);

 public slots:
  void reject() override;
  void UpdatePreview();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  TReportFields Fields() const;
  void Sent(bool ok);

  TReportContext context_;
  std::unique_ptr<TReportSender> sender_;
  std::string systemInfo_;
  std::string osVersion_;
  bool detailsLoaded_ = false;
  bool sending_ = false;
};

}  // namespace pelk::app
