#include "app/report.h"

#include <stop_token>
#include <vector>

#include "core/ascii.h"
#include "core/debug_log.h"
#include "core/dispatcher.h"
#include "core/settings_store.h"
#include "download/http_downloader.h"

namespace pelk::app {

std::string FormUrlEncode(std::string_view value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(value.size() * 3);
  for (const char ch : value) {
    const auto c = static_cast<unsigned char>(ch);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      out += ch;
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

TReportFieldList ReportFieldList(const TReportFields& f) {
  return {{{"URL", &f.URL},
           {"INFO", &f.Info},
           {"EMAIL", &f.Email},
           {"ERROR", &f.Error},
           {"Format", &f.Format},
           {"Settings", &f.Settings},
           {"Folder", &f.Folder},
           {"VER", &f.Ver},
           {"Windows", &f.Windows}}};
}

std::string BuildReportBody(const TReportFields& f) {
  std::string body;
  for (const auto& [name, value] : ReportFieldList(f)) {
    if (!body.empty()) body += '&';
    body += name;
    body += '=';
    body += FormUrlEncode(*value);
  }
  return body;
}

bool IsValidReportEmail(std::string_view email) {
  const auto at = email.find('@');
  return at != std::string_view::npos && at > 0;
}

std::string ReportEndpointForHost(std::string_view host) {
  const std::string h = Trim(host);
  if (h.empty()) return {};
  for (const char c : h) {
    const auto u = static_cast<unsigned char>(c);
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '.' || c == ':' || c == '[' || c == ']';
    if (!ok || u > 0x7F) return {};
  }
  return "https://" + h + std::string(kReportPath);
}

std::string ReportEndpoint(const TSettingsStore& store) {
  return ReportEndpointForHost(store.GetSettingString(kSettingReportHost, ""));
}

std::string WithCrLf(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 16);
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      out += "\r\n";
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else if (text[i] == '\n') {
      out += "\r\n";
    } else {
      out += text[i];
    }
  }
  return out;
}

// Cleared by the destructor on the main thread, read by posted closures on
// the main thread: a closure that runs after the sender is gone does nothing.
struct TReportSender::TAlive {
  bool alive = true;
};

TReportSender::TReportSender(Dispatcher& dispatcher) : dispatcher_(dispatcher), alive_(std::make_shared<TAlive>()) {}

TReportSender::~TReportSender() {
  alive_->alive = false;
  if (thread_.joinable()) {
    thread_.request_stop();
    thread_.join();
  }
}

void TReportSender::Send(std::string endpoint, std::string body, std::function<void(bool ok)> done) {
  if (thread_.joinable()) thread_.join();  // the previous report has already reported
  // The settings (proxy, trusted certificates) of the moment the user pressed Send.
  thread_ = std::jthread([this, alive = alive_, context = TDownloaderContext::Current(), endpoint = std::move(endpoint),
                          body = std::move(body), done = std::move(done)](std::stop_token stop) mutable {
    bool ok = false;
    try {
      THTTPDownloader http(std::move(context));
      http.SetStopToken(stop);
      http.SetURL(endpoint);
      http.PostQuery = body;
      std::vector<std::string> lines;
      ok = http.DownloadToStrings(lines, -1);
    } catch (const std::exception& e) {
      DebugLogFmt("Report: {}", e.what());
    } catch (...) {
      DebugLog("Report: unknown failure");
    }
    if (stop.stop_requested()) return;
    dispatcher_.Post([alive, ok, done = std::move(done)] {
      if (alive->alive) done(ok);
    });
  });
}

}  // namespace pelk::app
