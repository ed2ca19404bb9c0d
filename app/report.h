#pragma once
// The broken-site report: its request body and the sender that posts it.
//
// The body is application/x-www-form-urlencoded with every value
// percent-encoded as UTF-8, so an "&" or "=" inside an error text or an e-mail
// address stays inside its field. The report goes only to an HTTPS address
// built from a host the settings hold (no host: no report button), with the
// certificate checked like every other transfer.
#include <array>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "core/worker.h"

namespace pelk {
class Dispatcher;
class TSettingsStore;
}  // namespace pelk

namespace pelk::app {

inline constexpr std::string_view kReportPath = "/reelcast/report_broken_website.php";
// The setting holding the report server's host name (optionally ":port").
inline constexpr std::string_view kSettingReportHost = "ReportHost";

// The fields in the order they are sent.
struct TReportFields {
  std::string URL;       // URL
  std::string Info;      // INFO: the user's comment
  std::string Email;     // EMAIL
  std::string Error;     // ERROR
  std::string Format;    // Format
  std::string Settings;  // Settings
  std::string Folder;    // Folder
  std::string Ver;       // VER: the system information text
  std::string Windows;   // Windows: the operating system's version text
};

// (wire name, value) of every field, in the order they are sent.
using TReportFieldList = std::array<std::pair<std::string_view, const std::string*>, 9>;
TReportFieldList ReportFieldList(const TReportFields& fields);

// Letters, digits and "-._~" stay; a blank becomes "+"; every other byte "%XX".
std::string FormUrlEncode(std::string_view value);
std::string BuildReportBody(const TReportFields& fields);

// Passes when it holds "@" and the first "@" is not the first character.
bool IsValidReportEmail(std::string_view email);

// "https://" + host + kReportPath; empty when the host is blank or holds
// anything that could leave the host part (a path, a query, a user part).
std::string ReportEndpointForHost(std::string_view host);
std::string ReportEndpoint(const TSettingsStore& store);

// Text from a multi-line field with its line breaks as CR LF.
std::string WithCrLf(std::string_view text);

// Posts one report on a worker (the worker base of every job); the window
// never waits. `done` runs on the main thread through the dispatcher with true
// when the server accepted the report (a 4xx or 5xx answer is a failure).
// Destroying the sender cancels a post still running and joins its thread;
// `done` is then not called.
class TReportSender {
 public:
  explicit TReportSender(Dispatcher& dispatcher);
  ~TReportSender();
  TReportSender(const TReportSender&) = delete;
  TReportSender& operator=(const TReportSender&) = delete;

  // Main thread. One report at a time.
  void Send(std::string endpoint, std::string body, std::function<void(bool ok)> done);

 private:
  Dispatcher& dispatcher_;
  std::unique_ptr<TWorker> post_;
};

}  // namespace pelk::app
