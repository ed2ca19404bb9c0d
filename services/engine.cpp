#include "services/engine.h"

#include <chrono>
#include <condition_variable>
#include <random>

#include <fmt/format.h>

#include "core/ascii.h"
#include "core/debug_log.h"
#include "core/file_names.h"
#include "core/file_utils.h"
#include "core/lang_format.h"
#include "core/language.h"
#include "core/regex.h"
#include "core/settings.h"
#include "core/text_utils.h"
#include "core/xml.h"
#include "download/http_downloader.h"
#include "services/page_scan.h"
#include "services/script/script.h"

namespace pelk {
namespace {

constexpr std::string_view kRedacted = "********";
// A provider that keeps accepting wrong credentials would otherwise loop for ever.
constexpr int kMaxLoginRounds = 20;

// Texts the user sees come from the catalogue; an empty catalogue (a tool, a
// test without language files) must still never produce an empty error.
std::string LangText(std::string_view key, std::string_view english) {
  std::string s = GetLangString(key);
  return s.empty() ? std::string(english) : s;
}

std::string Quoted(std::string_view label, std::string_view value) { return fmt::format("{}\"{}\"", label, value); }

std::string_view TrueFalse(bool b) { return b ? "True" : "False"; }

// Every occurrence of `needle` (ASCII case ignored) replaced in one scan;
// replaced text is never scanned again.
std::string ReplaceAllNoCase(std::string_view text, std::string_view needle, std::string_view value) {
  std::size_t at = FindNoCase(text, needle);
  if (needle.empty() || at == std::string_view::npos) return std::string(text);
  std::string out;
  std::size_t from = 0;
  while (at != std::string_view::npos) {
    out.append(text.substr(from, at - from));
    out.append(value);
    from = at + needle.size();
    at = FindNoCase(text, needle, from);
  }
  out.append(text.substr(from));
  return out;
}

std::string JoinLines(const std::vector<std::string>& lines) {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) out += "\r\n";
    out += lines[i];
  }
  return out;
}

// Lines split at CR LF, LF or CR.
std::vector<std::string> SplitAnyLineBreak(std::string_view text) {
  return Split("\n", ReplaceAllNoCase(ReplaceAllNoCase(text, "\r\n", "\n"), "\r", "\n"));
}

bool IsSecretHeader(std::string_view line) {
  const std::string_view t = TrimView(line);
  return StartsWithNoCase(t, "cookie:") || StartsWithNoCase(t, "authorization:") ||
         StartsWithNoCase(t, "proxy-authorization:") || StartsWithNoCase(t, "set-cookie:");
}

// Header lines whose values are secrets keep only their names.
std::string RedactHeaderLines(std::string_view text) {
  if (FindNoCase(text, "cookie") == std::string_view::npos &&
      FindNoCase(text, "authorization") == std::string_view::npos)
    return std::string(text);
  std::string out;
  for (const std::string& line : SplitAnyLineBreak(text)) {
    if (!out.empty()) out += "\r\n";
    if (IsSecretHeader(line)) {
      out += line.substr(0, line.find(':') + 1);
      out += ' ';
      out += kRedacted;
    } else {
      out += line;
    }
  }
  return out;
}

bool IsSecretParamName(std::string_view name) {
  return FindNoCase(name, "password") != std::string_view::npos || FindNoCase(name, "passwd") != std::string_view::npos;
}

// The media type of a Content-Type value, lower case, parameters dropped.
std::string MediaTypeOf(std::string_view contentType) {
  return AsciiToLower(TrimView(contentType.substr(0, contentType.find(';'))));
}

bool IsWebPageType(std::string_view media) { return media == "text/html" || media == "application/xhtml+xml"; }

}  // namespace

std::string NoVideoOnPageText() { return LangText("cSErrorNoVideoOnPage", "No video was found on the page."); }

bool WaitBetweenListingPages(std::stop_token stop) {
  static thread_local std::mt19937 random{std::random_device{}()};
  const auto delay = std::chrono::milliseconds(std::uniform_int_distribution<int>(1000, 2999)(random));
  std::mutex m;
  std::condition_variable_any cv;
  std::unique_lock lock(m);
  return !cv.wait_for(lock, stop, delay, [] { return false; }) && !stop.stop_requested();
}

TServiceXMLParser::TServiceXMLParser(std::shared_ptr<const TRCWebsites> set)
    : set_(set ? std::move(set) : RCWebsites()),
      settings_(GetRunningSettings()),
      pageDownloader_(std::make_unique<THTTPDownloader>()) {
  Reset();
}

TServiceXMLParser::~TServiceXMLParser() {
  stopCallback_.reset();  // no stop request may reach a half-destroyed engine
  DebugLog("TServiceXMLParser.Destroy()");
}

TErrorEvent TServiceXMLParser::GetOnDownloaderError() const { return onDownloaderError_; }

void TServiceXMLParser::SetOnDownloaderError(TErrorEvent handler) {
  onDownloaderError_ = handler;
  pageDownloader_->OnError = std::move(handler);
}

void TServiceXMLParser::SetStopToken(std::stop_token token) {
  stopCallback_.reset();
  stopToken_ = token;
  if (token.stop_possible()) stopCallback_.emplace(std::move(token), std::function<void()>([this] { Abort(); }));
}

void TServiceXMLParser::DoStatus(const std::string& text) {
  if (OnStatus) OnStatus(*this, text);
}

void TServiceXMLParser::DoError(const std::string& text) {
  Log("Error: " + text);
  if (OnError) OnError(*this, text);
}

void TServiceXMLParser::Reset() {
  aborted_ = false;
  {
    std::lock_guard lock(abortMutex_);
    if (abortSource_.stop_requested()) abortSource_ = std::stop_source();
  }
  if (ownGate_) gate_->Resume();  // the job's gate is the job's to open
  Title.clear();
  VideoURL.clear();
  ServiceName.clear();
  Params.clear();
  URL.clear();
  UserName.clear();
  Password.clear();
  videoOptions_ = {};
  disableResume_ = false;
  protocolForced_ = false;
  forcedProtocol_ = upUnknown;
  Website = nullptr;
  inheritDepth_ = 0;
  inherited_.clear();
  pendingInvalid_.clear();
  startURL_.clear();
  titleIsText_ = false;
  pageURL_.clear();
  costlyPatterns_.clear();
  ReleasePage();
  pageDownloader_->Reset();  // also lifts a cancel left by an earlier Abort
  pageDownloader_->SetOnProgress({});
  pageDownloader_->SetOnFileDone({});
}

void TServiceXMLParser::ReleasePage() {
  page_.reset();
  pageBytes_.reset();
}

std::string TServiceXMLParser::Redact(std::string_view text) const {
  std::string out = RedactHeaderLines(text);
  if (!Password.empty()) {
    out = ReplaceAllNoCase(out, Password, kRedacted);
    const std::string encoded = URLEncode(Password);
    if (encoded != Password) out = ReplaceAllNoCase(out, encoded, kRedacted);
  }
  return out;
}

bool TServiceXMLParser::Tracing() const { return OnTrace || traceSink_ || DebugLogActive(); }

void TServiceXMLParser::SetTraceSink(std::shared_ptr<DebugSink> sink) {
  traceSink_ = std::move(sink);
  pageDownloader_->SetTraceSink(traceSink_);
}

namespace {

// "scheme://user:password@host" anywhere in a line becomes "scheme://***@host".
std::string MaskUserInfoInText(std::string text) {
  for (std::size_t at = text.find("://"); at != std::string::npos; at = text.find("://", at + 3)) {
    const std::size_t start = at + 3;
    const std::size_t end = text.find_first_of("/?#@ \t\"'<>", start);
    if (end == std::string::npos || text[end] != '@' || end == start) continue;
    text.replace(start, end - start, "***");
  }
  return text;
}

}  // namespace

void TServiceXMLParser::Log(std::string_view text) const {
  const bool debug = DebugLogActive();
  if (!debug && !OnTrace && !traceSink_) return;
  // Links may carry a password in their user-info: never into a trace.
  const std::string line = MaskUserInfoInText(Redact(text));
  if (debug) DebugLog(line);
  if (traceSink_) traceSink_->Append(FormatDebugLine(line));
  if (OnTrace) OnTrace(line);
}

std::string TServiceXMLParser::SubstituteNoCredentials(std::string_view text) const {
  std::string out(text);
  for (const TParsedParam& p : Params) {
    if (out.size() > Limits.MaxTemplateBytes) break;  // values naming each other could grow it without end
    out = ReplaceAllNoCase(out, "%" + p.Name + "%", p.Value);
  }
  out = ReplaceAllNoCase(out, "%URL%", URL);
  out = ReplaceAllNoCase(out, "%Title%", Title);
  return SpecialCharactersReplace(out);
}

// Credentials go only where the definition's own template asks for them: the
// template is cut at its own "%username%" and "%password%" first, so a value
// taken from a page that happens to hold such a placeholder never receives them.
std::string TServiceXMLParser::ReplaceParams(std::string_view text) {
  if (!Credentials) return SubstituteNoCredentials(text);
  std::string out;
  std::size_t from = 0;
  while (true) {
    const std::size_t u = FindNoCase(text, "%username%", from);
    const std::size_t p = FindNoCase(text, "%password%", from);
    const std::size_t at = std::min(u, p);
    if (at == std::string_view::npos) break;
    out += SubstituteNoCredentials(text.substr(from, at - from));
    out += at == u ? UserName : Password;
    from = at + 10;
  }
  out += SubstituteNoCredentials(text.substr(from));
  return out;
}

bool TServiceXMLParser::ValidateURL() {
  if (!Website) return false;
  const std::string& pattern = Website->ValidURL;
  if (pattern.empty()) return true;
  bool valid = false;
  std::string value;
  const std::size_t i = pattern.find(kParamPlaceholder);
  if (i != std::string::npos) {
    const std::string_view prefix = std::string_view(pattern).substr(0, i);
    const std::string_view suffix = std::string_view(pattern).substr(i + kParamPlaceholder.size());
    const std::size_t p = prefix.empty() ? std::string::npos : URL.find(prefix);
    if (p != std::string::npos) {
      const std::size_t valueStart = p + prefix.size();
      const std::size_t s = suffix.empty() ? std::string::npos : URL.find(suffix);
      valid = suffix.empty() || (s != std::string::npos && s >= valueStart + 1);
      if (valid) {
        value = URL.substr(valueStart);
        if (!suffix.empty()) {
          const std::size_t cut = value.find(suffix);
          if (cut != std::string::npos) value.resize(cut);
        }
      }
    }
  }
  if (!valid) {
    const std::string message = LangFormat(LangText("cSErrorURLNotValid", "%s URL is not valid"), ServiceName);
    // During a search only the first rejection is kept; it is reported when no
    // later definition accepts the address.
    if (pendingInvalid_.empty()) pendingInvalid_ = message;
    Log(message);
    return false;
  }
  Params.push_back({Website->ValidURLParam, value});
  if (settings_->YouTubeHQ && AsciiToLower(ServiceName) == "youtube") Params.push_back({"quality", "hq"});
  return true;
}

bool TServiceXMLParser::FindService() {
  pendingInvalid_.clear();
  if (set_) {
    const bool testing = settings_->TestingMode;
    const std::string address = AsciiToLower(URL);
    for (std::size_t i = 0; i < set_->Count(); ++i) {
      const TRCWebsiteObj* w = set_->GetWebsiteObj(i);
      // A protocol names the start of an address: "http://site/?u=rtsp://x" is a web page.
      if (w->MatchText.empty() ||
          (w->IsProtocol ? !address.starts_with(w->MatchText) : address.find(w->MatchText) == std::string::npos))
        continue;
      Website = w;
      ServiceName = w->DisplayName;
      if (testing) TestingSkip = w->TestingSkip;
      LogFmt("FindService: \"{}\" matches \"{}\"", w->DisplayName, w->URL);
      if (ValidateURL()) {
        pendingInvalid_.clear();
        return true;
      }
    }
  }
  if (!pendingInvalid_.empty()) {
    DoError(std::exchange(pendingInvalid_, {}));
  } else {
    DoError(LangText("cSErrorServiceNotSupported", "Service is not supported"));
  }
  return false;
}

bool TServiceXMLParser::TakeLinkAsFile() {
  const auto protocol = GetURLProtocol(URL);
  if (!Website || !Website->IsProtocol || aborted_ || (protocol != upHTTP && protocol != upHTTPS)) return false;
  const std::string type = pageDownloader_->PageContentType();
  const std::string media = MediaTypeOf(type);
  // A body larger than any page is a file whatever a careless server calls it
  // ("text/plain" for every unknown name), unless it says it is a web page.
  const bool webPage = IsWebPageType(media);
  const bool tooLarge = pageDownloader_->PageTooLarge() && !webPage;
  if (!tooLarge && !media.starts_with("video/") && !media.starts_with("audio/") &&
      media != "application/octet-stream")
    return false;
  LogFmt("TakeLinkAsFile: the answer is {}; the link is the file itself", media);
  VideoURL = URL;
  Title = FileNameWithoutExt(FileNameFromURL(URL));
  // The file itself goes out as a plain request, whatever the page read asked.
  videoOptions_ = {};
  disableResume_ = false;
  protocolForced_ = false;
  forcedProtocol_ = upUnknown;
  return true;
}

std::optional<TResolvedVideo> TServiceXMLParser::Resolve() {
  if (!GetVideoURL()) return std::nullopt;
  TResolvedVideo video = ResolvedVideo();
  // Whatever a definition computed from a page (a script's result, a pattern's
  // value) is the site's word: only the user's own link may name a local file.
  const bool local = video.Protocol == upFile || GetURLProtocol(VideoURL) == upFile || VideoURL.starts_with('/');
  if (local && !video.UserLink) {
    DoError(fmt::format("The page named a local file ({}); only a link you give may be one", VideoURL));
    return std::nullopt;
  }
  return video;
}

TResolvedVideo TServiceXMLParser::ResolvedVideo() const {
  TResolvedVideo v;
  TRequestOptions options = videoOptions_;
  options.URL = VideoURL;
  // The video goes out with the agent the pages were fetched with.
  v.Request = MakeRequest(options, pageDownloader_->GetUserAgent());
  v.Cookies = pageDownloader_->Cookies();
  v.ResumeAllowed = !disableResume_;
  v.ProtocolForced = protocolForced_;
  v.Protocol = protocolForced_ ? forcedProtocol_ : GetURLProtocol(VideoURL);
  v.Title = GetTitle();
  v.AllowTestingDownload = AllowTestingDownload;
  v.UserLink = !VideoURL.empty() && VideoURL == startURL_;
  return v;
}

bool TServiceXMLParser::GetVideoURL() {
  try {
    if (!Website) {
      DoError(LangText("cSErrorServiceNotSupported", "Service is not supported"));
      return false;
    }
    startURL_ = URL;
    return GetVideoURLBase(*Website);
  } catch (const std::exception& e) {
    DoError(e.what());
    return false;
  }
}

bool TServiceXMLParser::GetVideoURLBase(const TRCWebsiteAction& list) {
  Log("TServiceXMLParser.GetVideoURLBase()");
  DoStatus("Getting video URL...");
  bool byteMode = false;
  for (const auto& item : list.Items) {
    if (aborted_ || !gate_->Wait(stopToken_) || aborted_) return false;
    bool stop = false;
    const bool ok = RunAction(*item, byteMode, stop);
    if (stop || !ok) return ok && !aborted_;
  }
  return !aborted_;
}

// One action. `stop` set: the list ends with the returned result. Not set: a
// false result also ends the list with false.
bool TServiceXMLParser::RunAction(const TRCWebsiteAction& action, bool& byteMode, bool& stop) {
  switch (action.Kind()) {
    case TRCActionKind::Inherit: stop = true; return RunInherit(static_cast<const TRCWebsiteActionINHERIT&>(action));
    case TRCActionKind::Auth: return RunAuth(static_cast<const TRCWebsiteActionAuth&>(action), stop);
    case TRCActionKind::PScript: RunScriptCall(static_cast<const TRCWebsiteActionPScript&>(action)); return true;
    case TRCActionKind::Get: return RunGet(static_cast<const TRCWebsiteActionGET&>(action), byteMode);
    case TRCActionKind::If: return RunIf(static_cast<const TRCWebsiteActionIF&>(action));
    case TRCActionKind::ParseKeyword:
      return RunKeyword(static_cast<const TRCWebsiteActionParseKeyword&>(action), byteMode);
    case TRCActionKind::VideoURL: return RunVideoURL(static_cast<const TRCWebsiteActionVIDEOURL&>(action));
    case TRCActionKind::Base:
    case TRCActionKind::Website: break;
  }
  return true;
}

bool TServiceXMLParser::RunInherit(const TRCWebsiteActionINHERIT& a) {
  URL = ReplaceParams(a.URL);
  LogFmt("inheritwebsite URL = {}", URL);
  if (++inheritDepth_ > Limits.MaxInheritDepth) {
    DoError(fmt::format("The service definitions hand over more than {} times for {}", Limits.MaxInheritDepth, URL));
    return false;
  }
  TParamTable old = std::move(Params);
  Params.clear();
  if (!FindService()) {
    Params = std::move(old);
    return false;
  }
  if (!inherited_.insert({Website, URL}).second) {
    DoError(fmt::format("The service definitions hand over in a circle at {}", URL));
    return false;
  }
  return GetVideoURLBase(*Website);
}

bool TServiceXMLParser::RunAuth(const TRCWebsiteActionAuth& a, bool& stop) {
  if (!Credentials) return true;
  bool retry = false;
  for (int round = 0; round < kMaxLoginRounds && !aborted_; ++round) {
    std::erase_if(Params, [](const TParsedParam& p) { return p.Name == "LOGIN_FAILED"; });
    UserName.clear();
    Password.clear();
    TCredentialsRequest request{ServiceName, Website ? Website->URL : std::string(), ParseURI(URL).Host, retry};
    TCredentials answer;
    if (!Credentials->Ask(request, answer)) {
      Log("Login declined");
      return true;
    }
    UserName = std::move(answer.UserName);
    Password = std::move(answer.Password);
    const bool result = GetVideoURLBase(a);
    retry = true;
    if (ReplaceParams("%LOGIN_FAILED%") != "%LOGIN_FAILED%") {
      Log("Login failed; asking again");
      continue;
    }
    stop = true;
    return result;
  }
  stop = true;
  return false;
}

void TServiceXMLParser::RunScriptCall(const TRCWebsiteActionPScript& a) {
  Log("PScript");
  std::vector<std::string> args;
  args.reserve(a.Arguments.size());
  for (const std::string& raw : a.Arguments) {
    std::string value = ReplaceParams(raw);
    try {
      value = urldecode(value);
    } catch (const EUrlDecodeError& e) {
      LogFmt("PScript argument kept as written: {}", e.what());
    }
    args.push_back(std::move(value));
  }
  std::string result;
  script::RunOptions options;
  options.limits = script::LimitsFrom(*settings_);
  {
    std::lock_guard lock(abortMutex_);
    options.stop = abortSource_.get_token();
  }
  TError error;
  if (!script::RunScriptFunction(set_ ? set_->ScriptCode() : nullptr, a.FunctionName, args, result, options, &error)) {
    LogFmt("PScript {} failed: {}", a.FunctionName, error.Message);
    return;
  }
  LogFmt("PScript {} returned {} characters", a.FunctionName, result.size());
  page_ = SplitAnyLineBreak("###" + result + "###");
}

TRequestOptions TServiceXMLParser::RequestOptions(const TRCWebsiteActionGET& a) {
  TRequestOptions o;
  o.Referer = ReplaceParams(a.Referer);
  o.Headers = ReplaceParams(a.AddHeaders);
  o.Accept = ReplaceParams(a.AcceptTypes);
  o.Agent = ReplaceParams(a.Agent);
  o.Body = ReplaceParams(a.PostQuery);
  return o;
}

bool TServiceXMLParser::RunGet(const TRCWebsiteActionGET& a, bool& byteMode) {
  Log("TServiceXMLParser.GetVideoURLBase GET node found");
  ReleasePage();
  THTTPDownloader& d = *pageDownloader_;
  TRequestOptions options = RequestOptions(a);
  Log(Quoted("PostQuery = ", options.Body));
  Log(Quoted("Referer = ", options.Referer));
  Log(Quoted("AddHeaders = ", RedactHeaderLines(JoinLines(SplitAnyLineBreak(options.Headers)))));
  std::string address = ReplaceParams(a.URL);
  if (a.EncodeURL) address = urldecode(address);
  options.URL = address;
  pageURL_ = address;
  const TRequest request = MakeRequest(options);
  d.SetNextRequest(request);
  Log(Quoted("Accept types = ", request.Accept));
  Log(Quoted("Agent = ", request.UserAgent));
  LogFmt("Code page = {}", a.CodePage);
  Log(Quoted("encodeURL = ", TrueFalse(a.EncodeURL)));
  Log(d.GetURL());
  byteMode = a.ToMemStream;
  Log(Quoted("ToMemStream = ", TrueFalse(byteMode)));
  if (!byteMode) {
    std::vector<std::string> lines;
    if (!d.DownloadToStrings(lines, a.CodePage)) {
      Log("Page fetch failed");
      return false;
    }
    LogFmt("Page fetched: {} lines", lines.size());
    page_ = std::move(lines);
    return true;
  }
  std::string bytes;
  if (!d.DownloadToMemory(bytes)) {
    Log("Page fetch failed");
    return false;
  }
  // Byte-text takes up to five characters per byte; a large raw page would take
  // the memory of several pages of text.
  if (static_cast<std::int64_t>(bytes.size()) > Limits.MaxByteModePage) {
    DoError(fmt::format("The page {} is too large to read as bytes ({} bytes)", address, bytes.size()));
    return false;
  }
  LogFmt("Page fetched: {} bytes", bytes.size());
  page_ = std::vector<std::string>{ByteStreamToByteText(bytes)};
  pageBytes_ = std::move(bytes);
  return true;
}

bool TServiceXMLParser::RunIf(const TRCWebsiteActionIF& a) {
  Log("TServiceXMLParser.GetVideoURLBase IF node found");
  bool holds = false;
  switch (a.ConditionType) {
    case ifExists: holds = !a.Val1.empty() && a.Val2.empty() && ReplaceParams(a.Val1) != a.Val1; break;
    case ifEqual: holds = !a.Val1.empty() && !a.Val2.empty() && ReplaceParams(a.Val1) == ReplaceParams(a.Val2); break;
    case ifNotExists: holds = !a.Val1.empty() && a.Val2.empty() && ReplaceParams(a.Val1) == a.Val1; break;
  }
  LogFmt("IF condition {}", holds ? "holds" : "does not hold");
  return !holds || GetVideoURLBase(a);
}

void TServiceXMLParser::AddParam(const std::string& name, const std::string& value, bool isTitle) {
  Params.push_back({name, value});
  LogFmt("Param parsed ParamName=\"{}\" ParamValue=\"{}\"", name,
         IsSecretParamName(name) ? std::string(kRedacted) : value);
  if (isTitle) {
    Title = Trim(value);
    titleIsText_ = false;
  }
}

std::optional<std::string> TServiceXMLParser::PageMedia(const std::string& html) {
  for (const TPageMediaSource& s : ScanPageMedia(html, URL)) {
    if (!s.Skipped.empty()) {
      LogFmt("html:media: skipped {} \"{}\": {}", s.Source, s.Written, s.Skipped);
      continue;
    }
    // An address without a media extension may be a player page (an embed
    // that answers text/html) rather than the file: the server says which.
    if (!HasMediaExtension(s.Address)) {
      std::string type;
      const std::string status = pageDownloader_->CheckURL(s.Address, &type);
      const std::string media = MediaTypeOf(type);
      if (aborted_) return std::nullopt;
      if (IsWebPageType(media)) {
        LogFmt("html:media: skipped {} \"{}\": it answers {}, a player page, not a file", s.Source, s.Address, media);
        continue;
      }
      LogFmt("html:media: {} \"{}\" answers {} {}", s.Source, s.Address, status, media.empty() ? "-" : media);
    }
    LogFmt("html:media: taking {} \"{}\"", s.Source, s.Address);
    return s.Address;
  }
  return std::nullopt;
}

bool TServiceXMLParser::RunKeyword(const TRCWebsiteActionParseKeyword& a, bool byteMode) {
  std::string pattern = ReplaceParams(a.Pattern);
  if (byteMode) pattern = EncodeByteTextPattern(pattern);
  Log("TServiceXMLParser.GetVideoURLBase ParseKeyword node found");
  Log("Node value = " + pattern);
  static const std::vector<std::string> kNoPage;
  const std::vector<std::string>& lines = page_ ? *page_ : kNoPage;
  std::vector<std::string> values;
  switch (a.KeywordType) {
    case ktParse: {
      std::string v;
      if (ParseFromStrings(pattern, lines, v)) values.push_back(std::move(v));
      break;
    }
    case ktParseFromKeyword: {
      std::string v;
      if (ParseFromString(pattern, ReplaceParams(a.From), v)) values.push_back(std::move(v));
      break;
    }
    case ktXMLSelectSingleNode: {
      if (!page_) break;
      std::string v;
      if (auto doc = LoadXMLFromString(JoinLines(lines))) {
        const pugi::xpath_node found = SelectNode(doc->document_element(), a.Pattern);
        if (found.attribute())
          v = found.attribute().value();
        else if (found.node())
          v = NodeText(found.node());
      }
      values.push_back(std::move(v));
      break;
    }
    case ktHTMLMedia: {
      if (auto address = PageMedia(JoinLines(lines))) values.push_back(std::move(*address));
      if (aborted_) return false;
      break;
    }
    case ktHTMLTitle: {
      std::string title = ScanPageTitle(JoinLines(lines), URL);
      if (!title.empty()) {
        AddParam(a.ParamName, title, a.IsTitle());
        titleIsText_ = a.IsTitle();
        return true;
      }
      break;
    }
    case ktRegExp: {
      const std::string input = a.From.empty() ? JoinLines(lines) : ReplaceParams(a.From);
      TRegexMatches m = RegexMatches(input, pattern, roSingleLine);
      if (!m.Ok) {
        LogFmt("Regular expression error: {}", m.Error);
        break;
      }
      // A pattern that backtracks without end would hold the job. It gives
      // up instead, and the definition goes on to its next source as if it
      // had found nothing; the reason is kept for the no-video text.
      if (m.LimitHit) {
        LogFmt("The pattern for \"{}\" is too costly on this page: {}", a.ParamName, m.Error);
        costlyPatterns_.push_back(a.ParamName);
        break;
      }
      for (const TRegexMatch& match : m.Matches) {
        const std::string& text = match.Value();
        if (!a.PostCheck.empty() && !RegexIsMatch(text, a.PostCheck, roSingleLine)) continue;
        values.push_back(a.PostReplace.empty() ? text : RegexReplace(text, pattern, a.PostReplace, roSingleLine).Text);
      }
      break;
    }
  }
  if (values.empty()) {
    LogFmt("Param parsed NOT FOUND Name=\"{}\" Pattern=\"{}\"", a.ParamName, pattern);
    return true;
  }
  for (const std::string& v : values) AddParam(a.ParamName, v, a.IsTitle());
  return true;
}

bool TServiceXMLParser::RunVideoURL(const TRCWebsiteActionVIDEOURL& a) {
  Log("TServiceXMLParser.GetVideoURLBase VideoURL node found");
  VideoURL = ReplaceParams(a.URL);
  DontDecodeURL = a.DontDecodeURL;
  videoOptions_ = RequestOptions(a);
  disableResume_ = a.DisableResume;
  protocolForced_ = !a.ForceProtocol.empty();
  forcedProtocol_ = protocolForced_ ? ProtocolFromName(a.ForceProtocol) : upUnknown;
  AllowTestingDownload = a.AllowTestingDownload;
  if (a.EncodeURL) VideoURL = urldecode(VideoURL);
  Log("Video URL: " + VideoURL);
  if (VideoURL == a.URL) {
    // Once a page was read, the connection worked: what is missing is the video.
    std::string text = pageURL_.empty()
                           ? LangText("sSErrorVideoURLError",
                                      "Failed to get video URL. Perhaps you entered incorrect URL or your internet "
                                      "connection settings is invalid")
                           : NoVideoOnPageText();
    for (const std::string& name : costlyPatterns_)
      text += fmt::format(" The pattern for \"{}\" was too costly on this page and gave up.", name);
    DoError(text);
    return false;
  }
  return true;
}

std::string TServiceXMLParser::GetTitle() const {
  if (StartsWithNoCase(URL, "file://")) return FileURLToTitle(URL);
  std::string t = Title;
  if (!titleIsText_) t = Trim(HTMLToPlainText(HTMLToPlainText(SpecialCharactersReplace(t))));
  if (t.empty()) t = LangText("cSUnknown", "Unknown");
  return t;
}

bool TServiceXMLParser::ExpandVirtualLinks(const TVirtualWebsiteCallback& callback) {
  std::vector<std::string> urls, titles;
  std::string next;
  for (const TParsedParam& p : Params) {
    if (p.Name == "virtual-url")
      urls.push_back(p.Value);
    else if (p.Name == "virtual-title")
      titles.push_back(p.Value);
    else if (p.Name == "virtual-next")
      next = p.Value;
  }
  // Links as the page wrote them: relative to the page, or worse, a local
  // path or a file: address that a job would hand to the converter to read.
  const std::string& base = pageURL_.empty() ? URL : pageURL_;
  const auto absolute = [&](const std::string& written) -> std::optional<std::string> {
    std::string address = ResolveReference(base, TrimView(written));
    if (IsWebAddress(address)) return address;
    LogFmt("Listing: \"{}\" is left out: only http and https addresses are taken from a page", written);
    return std::nullopt;
  };
  const bool withTitles = urls.size() == titles.size();
  for (std::size_t i = 0; i < urls.size(); ++i)
    if (auto address = absolute(urls[i])) callback(*address, withTitles ? HTMLToPlainText(titles[i]) : "");
  std::erase_if(Params, [](const TParsedParam& p) { return p.Name.starts_with("virtual-"); });
  if (next.empty()) return false;
  const auto nextAddress = absolute(next);
  if (!nextAddress) return false;
  Params.push_back({"virtual-prev", *nextAddress});
  return true;
}

TListingResult TServiceXMLParser::AddVirtualLinkGUI(const TVirtualWebsiteCallback& addLink,
                                                    const std::function<bool()>& wait,
                                                    const std::function<void(int page)>& onPage) {
  TListingResult r;
  const auto deadline = std::chrono::steady_clock::now() + Limits.MaxListingTime;
  try {
    std::set<std::string> seenPages;
    for (int pass = 1;; ++pass) {
      // The pause between pages spares the site; the first page needs none.
      if (aborted_ || (pass > 1 && wait && !wait())) return r;
      // The time may run out during the pause: no page is begun after it.
      if (pass > 1 && std::chrono::steady_clock::now() >= deadline) {
        LogFmt("Listing: stopping after {} pages", pass - 1);
        r.Bounded = true;
        r.Total -= r.Count;  // the last pass read is the last one
        break;
      }
      if (onPage) onPage(pass);
      r.Pages = pass;
      GetVideoURL();
      if (aborted_) return r;
      int count = 0;
      bool more = ExpandVirtualLinks([&](const std::string& url, const std::string& title) {
        ++count;
        addLink(url, title);
      });
      r.Count = count;
      if (more) {
        // A listing that links back to a page already read, or one without an
        // end, stops here instead of adding the same links for ever.
        const std::string& next = Params.back().Value;
        if (!seenPages.insert(next).second) {
          Log("Listing: the next page was read before; stopping");
          more = false;
        } else if (pass >= Limits.MaxListingPasses || std::chrono::steady_clock::now() >= deadline) {
          LogFmt("Listing: stopping after {} pages", pass);
          more = false;
          r.Bounded = true;
        }
      }
      if (!more) break;
      r.Total += count;
    }
  } catch (const std::exception& e) {
    DoError(e.what());
    return r;
  }
  r.Ok = true;
  r.Message =
      r.Total > 1
          ? LangFormat(LangText("cSAutomatedAdd_large_total",
                                "Added final %d video URLs. Automated add is complete. Total video URLs "
                                "added: %d"),
                       r.Count, r.Total + r.Count - 1)
          : LangFormat(LangText("cSAutomatedAdd_small_total", "Automated add is complete. Total video URLs added: %d"),
                       r.Count);
  if (r.Bounded)
    r.Message += LangFormat(LangText("cSListingBounded", " The listing did not end; it was read up to page %d."),
                            r.Pages);
  return r;
}

void TServiceXMLParser::Abort() {
  aborted_ = true;
  {
    std::lock_guard lock(abortMutex_);
    abortSource_.request_stop();  // ends a running script call
  }
  // A resolution held by Pause wakes up to see the abort (a job's gate opens
  // on the job's stop).
  if (ownGate_) gate_->Resume();
  if (pageDownloader_->IsBusy()) pageDownloader_->Cancel();
}

void TServiceXMLParser::Pause() { gate_->Pause(); }

void TServiceXMLParser::Resume() { gate_->Resume(); }

void TServiceXMLParser::SetPauseGate(std::shared_ptr<TPauseGate> gate) {
  if (!gate) return;
  gate_ = std::move(gate);
  ownGate_ = false;
  pageDownloader_->SetPauseGate(gate_);
}

std::vector<std::string> TServiceXMLParser::GetServiceNames(bool includeProtocols, bool includeWebsites,
                                                            bool includeAdult) const {
  return pelk::GetServiceNames(set_.get(), includeProtocols, includeWebsites, includeAdult);
}

std::string TServiceXMLParser::GetExampleURL(std::string_view displayName) const {
  return pelk::GetExampleURL(set_.get(), displayName);
}

}  // namespace pelk
