#include "services/definitions.h"

#include <atomic>
#include <charconv>
#include <mutex>

#include "core/ascii.h"
#include "core/container.h"
#include "core/debug_log.h"
#include "core/text_utils.h"
#include "core/url.h"
#include "core/xml.h"
#include "services/script/script.h"

namespace pelk {
namespace {

// "if" and "autorize" nest; a file nesting deeper than any real definition is
// a hostile one, and recursion over it must not exhaust the stack.
constexpr int kMaxActionDepth = 64;

constexpr std::string_view kScriptCallPath = "/reelcast/reelcast_helper.php";

std::mutex gExcludedMutex;
std::vector<std::string> gExcludedHosts;

// The first child element of that name; never the node itself.
pugi::xml_node GetChildNodeOnly(pugi::xml_node node, std::string_view name) {
  for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling())
    if (c.type() == pugi::node_element && EqualsNoCase(c.name(), name)) return c;
  return {};
}

std::string Text(pugi::xml_node node) { return node ? NodeText(node) : std::string(); }

std::string Attr(pugi::xml_node node, std::string_view name) { return GetAttributeValue(node, name, {}); }

bool BoolAttr(pugi::xml_node node, std::string_view name) { return GetAttributeBool(node, name, false); }

// An integer attribute; absent, empty or not a number gives -1.
std::int32_t CodePageAttr(pugi::xml_node node) {
  const std::string v = Attr(node, "codepage");
  std::int32_t n = -1;
  const char* end = v.data() + v.size();
  auto [ptr, ec] = std::from_chars(v.data(), end, n);
  if (v.empty() || ec != std::errc() || ptr != end) return -1;
  return n;
}

void ReadGetAttributes(pugi::xml_node e, TRCWebsiteActionGET& a) {
  a.URL = Text(e);
  a.Agent = Attr(e, "agent");
  a.PostQuery = Attr(e, "PostQuery");
  a.Referer = Attr(e, "Referer");
  a.AddHeaders = Attr(e, "AddHeaders");
  a.AcceptTypes = Attr(e, "accepttypes");
  a.CodePage = CodePageAttr(e);
  a.EncodeURL = BoolAttr(e, "encodeURL");
  a.ToMemStream = BoolAttr(e, "ToMemStream");
}

// A "get" aimed at the helper path is a call of the definition file's script:
// the "action" item names the function, every other item is an argument.
std::unique_ptr<TRCWebsiteAction> MakeGet(pugi::xml_node e) {
  const std::string text = Text(e);
  const TURIParts uri = ParseURI(text);
  if (AsciiToLower(uri.Path) == kScriptCallPath) {
    auto call = std::make_unique<TRCWebsiteActionPScript>();
    std::string query = uri.Query;
    const std::string post = Attr(e, "PostQuery");
    if (!post.empty()) query += "&" + post;
    bool named = false;
    for (const std::string& item : Split("&", query)) {
      const std::size_t eq = item.find('=');
      const std::string name = item.substr(0, eq);
      const std::string value = eq == std::string::npos ? std::string() : item.substr(eq + 1);
      if (EqualsNoCase(name, "action") && !named) {
        call->FunctionName = value;
        named = true;
      }
      if (name != "action") call->Arguments.push_back(value);
    }
    return call;
  }
  auto get = std::make_unique<TRCWebsiteActionGET>();
  ReadGetAttributes(e, *get);
  return get;
}

std::unique_ptr<TRCWebsiteAction> MakeAction(pugi::xml_node e, int depth) {
  const std::string name = AsciiToLower(e.name());
  if (name == "get") return MakeGet(e);
  if (name == "videourl") {
    auto v = std::make_unique<TRCWebsiteActionVIDEOURL>();
    ReadGetAttributes(e, *v);
    v->DontDecodeURL = BoolAttr(e, "DontDecodeURL");
    v->DisableResume = BoolAttr(e, "DisableResume");
    v->ForceProtocol = Attr(e, "ForceProtocol");
    v->AllowTestingDownload = BoolAttr(e, "allowTestingDownload");
    return v;
  }
  if (name == "parsekeyword") {
    auto k = std::make_unique<TRCWebsiteActionParseKeyword>();
    k->Pattern = Text(e);
    k->ParamName = Attr(e, "param");
    const pugi::xml_attribute type = GetAttributeNode(e, "type");
    const std::string t = type ? AsciiToLower(type.value()) : std::string("str:parse");
    if (t == "str:parsefromkeyword")
      k->KeywordType = ktParseFromKeyword;
    else if (t == "xml:selectsinglenode")
      k->KeywordType = ktXMLSelectSingleNode;
    else if (t == "str:regexp")
      k->KeywordType = ktRegExp;
    else if (t == "html:media")
      k->KeywordType = ktHTMLMedia;
    else if (t == "html:title")
      k->KeywordType = ktHTMLTitle;
    else
      k->KeywordType = ktParse;
    k->From = Attr(e, "from");
    if (k->KeywordType == ktRegExp) {
      k->PostCheck = Attr(e, "post-check");
      k->PostReplace = Attr(e, "post-replace");
    }
    return k;
  }
  if (name == "if") {
    auto i = std::make_unique<TRCWebsiteActionIF>();
    i->Val1 = Attr(e, "val1");
    i->Val2 = Attr(e, "val2");
    const std::string t = AsciiToLower(Attr(e, "type"));
    i->ConditionType = t == "equal" ? ifEqual : t == "not-exists" ? ifNotExists : ifExists;
    i->ParseChildren(e, depth + 1);
    return i;
  }
  if (name == "autorize") {
    auto a = std::make_unique<TRCWebsiteActionAuth>();
    a->ParseChildren(e, depth + 1);
    return a;
  }
  if (name == "inheritwebsite") {
    auto h = std::make_unique<TRCWebsiteActionINHERIT>();
    h->URL = Text(e);
    return h;
  }
  return nullptr;
}

bool IsExcludedHost(std::string_view url) {
  const std::string lower = AsciiToLower(url);
  std::lock_guard lock(gExcludedMutex);
  for (const auto& h : gExcludedHosts)
    if (lower == h) return true;
  return false;
}

std::unique_ptr<TRCWebsiteObj> MakeWebsite(pugi::xml_node e, bool isProtocol) {
  auto w = std::make_unique<TRCWebsiteObj>();
  w->IsProtocol = isProtocol;
  w->URL = Attr(e, "URL");
  w->MatchText = AsciiToLower(w->URL);
  w->DisplayName = Attr(e, "DisplayName");
  w->AdultContent = BoolAttr(e, "AdultContent");
  w->TestingSkip = BoolAttr(e, "testingSkip");
  w->IsVirtual = Attr(e, "type") == "virtual";
  w->ExampleURL = Text(GetChildNodeOnly(e, "ExampleURL"));
  if (pugi::xml_node valid = GetChildNodeOnly(e, "ValidURL")) {
    w->ValidURL = Text(valid);
    const pugi::xml_attribute param = GetAttributeNode(valid, "param");
    w->ValidURLParam = param ? std::string(param.value()) : std::string("video_id");
  }
  w->ParseChildren(e);
  return w;
}

std::atomic<std::shared_ptr<const TRCWebsites>> gCurrent;

}  // namespace

void SetExcludedDefinitionHosts(std::vector<std::string> hosts) {
  for (auto& h : hosts) h = AsciiToLower(h);
  std::lock_guard lock(gExcludedMutex);
  gExcludedHosts = std::move(hosts);
}

void TRCWebsiteAction::ParseChildren(pugi::xml_node element, int depth) {
  if (depth > kMaxActionDepth) {
    DebugLog("Service definitions: actions nested too deeply; the inner ones are ignored");
    return;
  }
  for (pugi::xml_node c = element.first_child(); c; c = c.next_sibling()) {
    if (c.type() != pugi::node_element) continue;
    if (auto action = MakeAction(c, depth)) Items.push_back(std::move(action));
  }
}

bool TRCWebsiteActionParseKeyword::IsTitle() const { return EqualsNoCase(ParamName, "title"); }

TRCWebsites::TRCWebsites(pugi::xml_node root) {
  if (pugi::xml_node scriptNode = GetChildNodeOnly(root, "PascalScript")) {
    const std::string source = NodeText(scriptNode);
    if (!source.empty()) scriptCode_ = script::CompileScript(source);
  }
  for (pugi::xml_node c = root.first_child(); c; c = c.next_sibling()) {
    if (c.type() != pugi::node_element) continue;
    const std::string name = AsciiToLower(c.name());
    if (name != "webservice" && name != "webservice2" && name != "webserviceprotocol") continue;
    if (IsExcludedHost(Attr(c, "URL"))) continue;
    websites_.push_back(MakeWebsite(c, name == "webserviceprotocol"));
  }
}

const TRCWebsiteObj* TRCWebsites::GetWebsiteObj(std::size_t index) const {
  return index < websites_.size() ? websites_[index].get() : nullptr;
}

const TRCWebsiteObj* TRCWebsites::GetWebsiteObjByName(std::string_view displayName) const {
  for (const auto& w : websites_)
    if (w->DisplayName == displayName) return w.get();
  return nullptr;
}

std::shared_ptr<const TRCWebsites> LoadRCWebsites(std::string_view xml, TError& error) {
  pugi::xml_document doc;
  const pugi::xml_parse_result r = doc.load_buffer(xml.data(), xml.size(), pugi::parse_default, pugi::encoding_auto);
  if (!r) {
    error.Set(0, std::string("The service definitions are not valid XML: ") + r.description());
    return nullptr;
  }
  pugi::xml_node root = doc.document_element();
  if (!root) return nullptr;
  return std::make_shared<const TRCWebsites>(root);
}

std::shared_ptr<const TRCWebsites> RCWebsites() { return gCurrent.load(); }

void PublishRCWebsites(std::shared_ptr<const TRCWebsites> set) { gCurrent.store(std::move(set)); }

bool InitializeRCWebsites(const std::filesystem::path& fileName, bool force, TError* error) {
  DebugLog("begin InitializeRCWebsites");
  bool ok = true;
  if (force || !gCurrent.load()) {
    TError failure;
    try {
      const std::string xml = ReadEncryptedFile(fileName, true);
      auto set = LoadRCWebsites(xml, failure);
      if (set) PublishRCWebsites(std::move(set));
      ok = !failure.IsSet();
    } catch (const std::exception& e) {
      failure.Set(0, e.what());
      ok = false;
    }
    if (!ok) {
      DebugLogFmt("InitializeRCWebsites failed: {}", failure.Message);
      if (error) *error = failure;
    }
  }
  DebugLog("end InitializeRCWebsites");
  return ok;
}

std::vector<std::string> GetServiceNames(const TRCWebsites* set, bool includeProtocols, bool includeWebsites,
                                         bool includeAdult) {
  std::vector<std::string> names;
  if (!set) return names;
  for (std::size_t i = 0; i < set->Count(); ++i) {
    const TRCWebsiteObj* w = set->GetWebsiteObj(i);
    if (!w) break;
    if (!includeAdult && w->AdultContent) continue;
    if (!includeProtocols && w->IsProtocol) continue;
    if (!includeWebsites && !w->IsProtocol) continue;
    if (!w->DisplayName.empty()) names.push_back(w->DisplayName);
  }
  return names;
}

std::string GetExampleURL(const TRCWebsites* set, std::string_view displayName) {
  const TRCWebsiteObj* w = set ? set->GetWebsiteObjByName(displayName) : nullptr;
  return w ? w->ExampleURL : std::string();
}

}  // namespace pelk
