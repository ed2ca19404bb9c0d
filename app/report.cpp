/*
 * Builds and sends a report as a form-encoded POST. The fields are encoded in one fixed order into
 * the body. The endpoint is made from the host setting only when that host passes a character
 * check. TReportSender runs each post on a worker that takes the downloader settings at Send and
 * hands done the success flag unless the post was stopped.
 */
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
  // Letters, digits and -._~ stay, a space becomes '+', and every other byte becomes '%' and two
  // uppercase hex digits, high half first: "a b/c" turns into "a+b%2Fc".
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
  // The order here is the order of the body; the entries point into f, so the list must not
  // outlive it.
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
  // Only one character before the first '@' is required and nothing after it is checked, so "a@"
  // passes and "@a" fails.
  return at != std::string_view::npos && at > 0;
}

std::string ReportEndpointForHost(std::string_view host) {
  // Surrounding whitespace is trimmed first; an empty host or any character outside letters,
  // digits, '-', '.', ':' and square brackets gives an empty endpoint.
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
  // Each lone CR, lone LF and CR LF pair becomes one CR LF: "a\rb\nc\r\nd" gives three CR LF, not
  // four.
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

namespace {

// One post. The worker base brings the stop, the catch-all and the end
// report, which finds no one once the sender is gone.
class TReportPost final : public TWorker {
 public:
  TReportPost(Dispatcher& dispatcher, TDownloaderContext context, std::string endpoint, std::string body,
              std::function<void(bool ok)> done)
      : TWorker(dispatcher),
        context_(std::move(context)),
        endpoint_(std::move(endpoint)),
        body_(std::move(body)),
        done_(std::move(done)) {}
  ~TReportPost() override { StopAndJoin(); }

 private:
  void Execute(std::stop_token stop) override {
    THTTPDownloader http(std::move(context_));
    http.SetStopToken(stop);
    http.SetURL(endpoint_);
    http.PostQuery = body_;
    std::vector<std::string> lines;
    ok_ = http.DownloadToStrings(lines, -1);
  }
  void ReportFailure(const std::string& message) override { DebugLogFmt("Report: {}", message); }
  void Ended() override {
    // A stopped post, such as one destroyed with its sender, never calls done.
    if (!StopRequested() && done_) done_(ok_);
  }

  TDownloaderContext context_;
  std::string endpoint_;
  std::string body_;
  std::function<void(bool ok)> done_;
  std::atomic<bool> ok_{false};
};

}  // namespace

TReportSender::TReportSender(Dispatcher& dispatcher) : dispatcher_(dispatcher) {}

TReportSender::~TReportSender() = default;

void TReportSender::Send(std::string endpoint, std::string body, std::function<void(bool ok)> done) {
  // Join blocks until the previous post has finished, so one sender never has two posts running at
  // once.
  if (post_) post_->Join();  // the previous report has already reported
  // The settings (proxy, trusted certificates) of the moment the user pressed Send.
  post_ = std::make_unique<TReportPost>(dispatcher_, TDownloaderContext::Current(), std::move(endpoint),
                                        std::move(body), std::move(done));
  post_->Start();
}

}  // namespace pelk::app
