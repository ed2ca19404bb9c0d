// The definition file: what the loader builds from each element and attribute,
// how an address finds its definition, the name listings, and reloads.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/container.h"
#include "services/definitions.h"
#include "services/engine.h"
#include "tests/support/sandbox.h"

namespace pelk {
namespace {

// Wraps the fragment in a <Services> root and loads it; a loader error fails the test but does not
// stop it, and whatever the loader returned is handed back, so tests that need a set check it
// themselves.
std::shared_ptr<const TRCWebsites> Load(const std::string& body) {
  TError error;
  auto set = LoadRCWebsites("<Services>" + body + "</Services>", error);
  EXPECT_FALSE(error.IsSet()) << error.Message;
  return set;
}

// The kind is compared with EXPECT_EQ, which does not stop the test, and the cast that follows has
// no runtime check, so this comparison is the only guard that T matches the action.
template <typename T>
const T& As(const TRCWebsiteAction* a, TRCActionKind kind) {
  EXPECT_EQ(kind, a->Kind());
  return static_cast<const T&>(*a);
}

// Element and attribute names come in mixed letter case here (URL, url, TYPE, GET, get, ValidURL,
// validurl), and each is still read, so names are matched regardless of case.
TEST(DefinitionsLoad, ReadsEveryElementWithItsDefaults) {
  auto set = Load(R"(
    <WebService url="Site.example" displayname="Site" AdultContent="TRUE" testingSkip="yes" TYPE="virtual">
      <exampleurl>http://site.example/v/1.html</exampleurl>
      <ValidURL>/v/%PARAM%.html</ValidURL>
      <GET agent="A" PostQuery="p=1" Referer="R" AddHeaders="X-A: 1" accepttypes="T" codepage="1251"
           encodeURL="true" ToMemStream="True">%URL%</GET>
      <get codepage="abc">u2</get>
      <get codepage="">u3</get>
      <videourl DontDecodeURL="true" DisableResume="true" ForceProtocol="rtmp" allowTestingDownload="TRUE"
                Referer="%URL%">%media%</videourl>
      <parsekeyword param="Title" type="STR:RegExp" from="%x%" post-check="c" post-replace="$1">p</parsekeyword>
      <parsekeyword param="a" type="str:parse" post-check="ignored">q</parsekeyword>
      <parsekeyword param="b" type="">r</parsekeyword>
      <parsekeyword param="c" type="xml:selectsinglenode">a/@b</parsekeyword>
      <parsekeyword param="d" type="str:parsefromkeyword" from="%URL%">s</parsekeyword>
      <if val1="%a%"><videourl>x</videourl><unknown/></if>
      <if val1="1" val2="2" type="EQUAL"/>
      <if val1="1" type="not-exists"/>
      <if val1="1" type="weird"/>
      <autorize><get>login</get></autorize>
      <inheritwebsite>http://other/%video_id%</inheritwebsite>
      <something/>
    </WebService>
    <webservice2 URL="b" DisplayName="B" type="Virtual"><validurl param="">x%PARAM%</validurl></webservice2>
    <webserviceprotocol URL="mms://" DisplayName="MMS"/>
    <other URL="c" DisplayName="ignored"/>)");
  ASSERT_TRUE(set);
  // WebService, webservice2 and webserviceprotocol each give one definition; <other> is not a
  // definition and is dropped.
  ASSERT_EQ(3u, set->Count());

  const TRCWebsiteObj& w = *set->GetWebsiteObj(0);
  EXPECT_EQ("Site.example", w.URL);
  EXPECT_EQ("Site", w.DisplayName);
  EXPECT_TRUE(w.AdultContent);
  EXPECT_FALSE(w.TestingSkip);  // only "true" is true
  EXPECT_TRUE(w.IsVirtual);
  EXPECT_FALSE(w.IsProtocol);
  EXPECT_EQ("http://site.example/v/1.html", w.ExampleURL);
  EXPECT_EQ("/v/%PARAM%.html", w.ValidURL);
  // With no param attribute on ValidURL, the parameter name defaults to video_id.
  EXPECT_EQ("video_id", w.ValidURLParam);
  // Fifteen actions: three GETs, one videourl, five parsekeywords, four ifs, autorize and
  // inheritwebsite; exampleurl and ValidURL fill fields instead, and <something/> is not an
  // action.
  ASSERT_EQ(15u, w.Count());

  const auto& get = As<TRCWebsiteActionGET>(w.GetItem(0), TRCActionKind::Get);
  EXPECT_EQ("%URL%", get.URL);
  EXPECT_EQ("A", get.Agent);
  EXPECT_EQ("p=1", get.PostQuery);
  EXPECT_EQ("R", get.Referer);
  EXPECT_EQ("X-A: 1", get.AddHeaders);
  EXPECT_EQ("T", get.AcceptTypes);
  EXPECT_EQ(1251, get.CodePage);
  EXPECT_TRUE(get.EncodeURL);
  EXPECT_TRUE(get.ToMemStream);
  // A codepage that is not a number and an empty codepage both end up as -1.
  EXPECT_EQ(-1, As<TRCWebsiteActionGET>(w.GetItem(1), TRCActionKind::Get).CodePage);
  EXPECT_EQ(-1, As<TRCWebsiteActionGET>(w.GetItem(2), TRCActionKind::Get).CodePage);

  const auto& video = As<TRCWebsiteActionVIDEOURL>(w.GetItem(3), TRCActionKind::VideoURL);
  EXPECT_EQ("%media%", video.URL);
  EXPECT_TRUE(video.DontDecodeURL);
  EXPECT_TRUE(video.DisableResume);
  EXPECT_EQ("rtmp", video.ForceProtocol);
  EXPECT_TRUE(video.AllowTestingDownload);
  EXPECT_EQ("%URL%", video.Referer);

  struct KeywordCase {
    std::size_t index;
    TKeywordType type;
    std::string postCheck;
    bool isTitle;
  };
  // Indexes 4 to 8 follow the three GETs and the videourl; only the keyword whose param is Title
  // reports IsTitle.
  const KeywordCase keywords[] = {
      {4, ktRegExp, "c", true},
      {5, ktParse, "", false},  // post-check is read for regular expressions only
      {6, ktParse, "", false},  // an empty type takes the first meaning
      {7, ktXMLSelectSingleNode, "", false},
      {8, ktParseFromKeyword, "", false},
  };
  for (const auto& c : keywords) {
    SCOPED_TRACE(c.index);
    const auto& k = As<TRCWebsiteActionParseKeyword>(w.GetItem(c.index), TRCActionKind::ParseKeyword);
    EXPECT_EQ(c.type, k.KeywordType);
    EXPECT_EQ(c.postCheck, k.PostCheck);
    EXPECT_EQ(c.isTitle, k.IsTitle());
  }

  // An if without a type attribute takes ifExists.
  const auto& if1 = As<TRCWebsiteActionIF>(w.GetItem(9), TRCActionKind::If);
  EXPECT_EQ(ifExists, if1.ConditionType);
  EXPECT_EQ(1u, if1.Count());  // the unknown child is not an action
  EXPECT_EQ(ifEqual, As<TRCWebsiteActionIF>(w.GetItem(10), TRCActionKind::If).ConditionType);
  EXPECT_EQ(ifNotExists, As<TRCWebsiteActionIF>(w.GetItem(11), TRCActionKind::If).ConditionType);
  // An unknown condition type such as "weird" falls back to ifExists as well.
  EXPECT_EQ(ifExists, As<TRCWebsiteActionIF>(w.GetItem(12), TRCActionKind::If).ConditionType);
  // autorize becomes an Auth action that holds its own child actions, here the one get.
  EXPECT_EQ(1u, As<TRCWebsiteAction>(w.GetItem(13), TRCActionKind::Auth).Count());
  EXPECT_EQ("http://other/%video_id%", As<TRCWebsiteActionINHERIT>(w.GetItem(14), TRCActionKind::Inherit).URL);

  const TRCWebsiteObj& b = *set->GetWebsiteObj(1);
  EXPECT_FALSE(b.IsVirtual);       // letter case of "virtual" matters
  EXPECT_EQ("", b.ValidURLParam);  // present but empty stays empty
  EXPECT_TRUE(set->GetWebsiteObj(2)->IsProtocol);
  // An index past the last definition gives nullptr rather than failing.
  EXPECT_EQ(nullptr, set->GetWebsiteObj(3));
}

// A GET whose path ends in reelcast_helper.php, matched regardless of case, on any host and port,
// is turned into a script call. The query item named action gives the function name, the other
// items become arguments in order, and PostQuery items are added after them. In the third case the
// function comes from ACTION=G, yet ACTION=G stays an argument ("G"), x with no '=' gives "", and
// action=H is dropped. A path that continues after .php stays a plain GET.
TEST(DefinitionsLoad, HelperAddressesBecomeScriptCalls) {
  struct Case {
    std::string element;
    bool isCall;
    std::string function;
    std::vector<std::string> args;
  };
  const Case cases[] = {
      {"<get>http://any.host/Reelcast/Reelcast_Helper.php?action=F&amp;a=1&amp;b=%URL%</get>",
       true,
       "F",
       {"1", "%URL%"}},
      {"<get PostQuery=\"c=2\">http://h:81/reelcast/reelcast_helper.php?action=F&amp;a=1&amp;b=%URL%</get>",
       true,
       "F",
       {"1", "%URL%", "2"}},
      // Only an item named exactly "action" is no argument.
      {"<get>http://h/reelcast/reelcast_helper.php?ACTION=G&amp;x&amp;action=H</get>", true, "G", {"G", ""}},
      {"<get>http://h/reelcast/reelcast_helper.php/x?action=F</get>", false, "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.element);
    auto set = Load("<webservice URL=\"h\">" + c.element + "</webservice>");
    const TRCWebsiteAction* a = set->GetWebsiteObj(0)->GetItem(0);
    ASSERT_EQ(c.isCall ? TRCActionKind::PScript : TRCActionKind::Get, a->Kind());
    if (!c.isCall) continue;
    const auto& call = static_cast<const TRCWebsiteActionPScript&>(*a);
    EXPECT_EQ(c.function, call.FunctionName);
    EXPECT_EQ(c.args, call.Arguments);
  }
}

// The excluded host list is global, so it is cleared before any assertion can stop the test.
// VIDEO.example is skipped despite its letter case, while m.video.example is kept because
// sub-domains are not excluded.
TEST(DefinitionsLoad, ExcludedHostsAreSkippedOnlyOnAnExactMatch) {
  SetExcludedDefinitionHosts({"video.example", "v.example"});
  auto set = Load(R"(<webservice URL="VIDEO.example" DisplayName="A"/>
                     <webservice URL="m.video.example" DisplayName="B"/>
                     <webservice URL="v.example" DisplayName="C"/>)");
  SetExcludedDefinitionHosts({});
  ASSERT_EQ(1u, set->Count());
  EXPECT_EQ("B", set->GetWebsiteObj(0)->DisplayName);
  EXPECT_EQ(std::vector<std::string>{"B"}, GetServiceNames(set.get(), true, true, true));
}

// Five thousand nested ifs load without a crash; the definition still holds a single top-level
// action, the outermost if.
TEST(DefinitionsLoad, DeepNestingIsCutNotACrash) {
  std::string body;
  for (int i = 0; i < 5000; ++i) body += "<if val1=\"a\">";
  for (int i = 0; i < 5000; ++i) body += "</if>";
  auto set = Load("<webservice URL=\"h\">" + body + "</webservice>");
  ASSERT_TRUE(set);
  EXPECT_EQ(1u, set->GetWebsiteObj(0)->Count());
}

// ScriptCode is null both when the script fails to compile and when the script element is empty.
TEST(DefinitionsLoad, ScriptCompilesOnceAndABadOneLeavesNoCode) {
  EXPECT_NE(nullptr, Load("<PascalScript>function F: string; begin Result := 'x'; end;</PascalScript>")->ScriptCode());
  EXPECT_EQ(nullptr, Load("<PascalScript>function F: string; begin Result := ; end;</PascalScript>")->ScriptCode());
  EXPECT_EQ(nullptr, Load("<PascalScript/>")->ScriptCode());
}

// The three flags choose protocols, websites and adult sites; the definition with an empty
// DisplayName is never listed, and names come out in file order.
TEST(DefinitionsQueries, NamesAndExamples) {
  auto set = Load(R"(<webservice URL="a" DisplayName="Site A"><ExampleURL>http://a/1</ExampleURL></webservice>
                     <webservice URL="b" DisplayName="Adult" AdultContent="true"/>
                     <webserviceprotocol URL="mms://" DisplayName="Stream"/>
                     <webservice URL="c" DisplayName=""/>)");
  struct Case {
    bool protocols, websites, adult;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {false, true, false, {"Site A"}},
      {false, true, true, {"Site A", "Adult"}},
      {true, true, true, {"Site A", "Adult", "Stream"}},
      {true, false, true, {"Stream"}},
  };
  for (const auto& c : cases) EXPECT_EQ(c.names, GetServiceNames(set.get(), c.protocols, c.websites, c.adult));
  EXPECT_EQ("http://a/1", GetExampleURL(set.get(), "Site A"));
  EXPECT_EQ("", GetExampleURL(set.get(), "site a"));  // display names match exactly
  EXPECT_EQ(nullptr, set->GetWebsiteObjByName("SITE A"));
}

// Definitions are tried in file order. A definition whose URL appears in the address, ignoring
// case, is then checked against its ValidURL: the text before %PARAM% must occur, and the value
// runs up to the text after it. For watch?v=a&x=1 that gives video_id = a. An empty value rejects
// the definition, except that a pattern with nothing after %PARAM% accepts any value, even an
// empty one. A definition with an empty URL never matches.
TEST(DefinitionsMatch, FirstDefinitionThatContainsAndValidatesWins) {
  auto set = Load(R"(
    <webservice URL="Tube.example" DisplayName="Strict"><ValidURL>watch?v=%PARAM%&amp;</ValidURL></webservice>
    <webservice URL="tube.example" DisplayName="Pages"><ValidURL param="page">/v/%PARAM%.html</ValidURL></webservice>
    <webservice URL="tube.example" DisplayName="Any"/>
    <webservice URL="" DisplayName="Never"/>
    <webservice URL="other.example" DisplayName="Other"><ValidURL>/x/%PARAM%</ValidURL></webservice>
    <webservice URL="third.example" DisplayName="NoPlaceholder"><ValidURL>/x/</ValidURL></webservice>)");
  struct Case {
    std::string url;
    bool found;
    std::string service;
    std::vector<std::pair<std::string, std::string>> params;
    std::string error;
  };
  const Case cases[] = {
      {"http://TUBE.example/watch?v=a&x=1", true, "Strict", {{"video_id", "a"}}, ""},
      {"http://tube.example/watch?v=&x=1", true, "Any", {}, ""},  // an empty value is no match
      {"http://tube.example/v/77.html", true, "Pages", {{"page", "77"}}, ""},
      {"http://tube.example/V/77.html", true, "Any", {}, ""},              // the pattern's case matters
      {"http://other.example/x/", true, "Other", {{"video_id", ""}}, ""},  // no suffix: any value
      {"http://other.example/y/", false, "", {}, "Other URL is not valid"},
      {"http://other.example/x/abc", true, "Other", {{"video_id", "abc"}}, ""},
      {"http://third.example/x/abc", false, "", {}, "NoPlaceholder URL is not valid"},
      {"http://nowhere.example/", false, "", {}, "Service is not supported"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    // A fresh engine for each case keeps Params, ServiceName and errors from carrying over between
    // addresses.
    TServiceXMLParser engine(set);
    std::vector<std::string> errors;
    engine.OnError = [&](TServiceXMLParser&, const std::string& text) { errors.push_back(text); };
    engine.URL = c.url;
    EXPECT_EQ(c.found, engine.FindService());
    std::vector<std::pair<std::string, std::string>> params;
    for (const auto& p : engine.Params) params.emplace_back(p.Name, p.Value);
    EXPECT_EQ(c.params, params);
    if (c.found) {
      EXPECT_EQ(c.service, engine.ServiceName);
      EXPECT_TRUE(errors.empty());  // rejections on the way are not reported when one accepts
    } else {
      // When nothing accepts, exactly one error is reported. It names the definition whose host
      // matched but whose pattern failed; with no host match it reads "Service is not supported".
      EXPECT_EQ(std::vector<std::string>{c.error}, errors);
    }
  }
}

// Publishing nullptr clears the global set, and a default-constructed parser then has no
// definitions to search.
TEST(DefinitionsMatch, NoSetMeansNotSupported) {
  PublishRCWebsites(nullptr);
  TServiceXMLParser none;
  std::string error;
  none.OnError = [&](TServiceXMLParser&, const std::string& text) { error = text; };
  none.URL = "http://a/";
  EXPECT_FALSE(none.FindService());
  EXPECT_EQ("Service is not supported", error);
}

// The fixture provides a private directory for each test, so the definitions file written here
// touches nothing else.
class DefinitionsReload : public test::SandboxedTest {};

TEST_F(DefinitionsReload, AFailedReloadKeepsTheWorkingSet) {
  const auto file = sandbox() / "Services.zip.enc";
  // The first file is deflated and then encrypted; the later files are only encrypted, and the
  // forced reload at the end still accepts one, so the loader takes both forms.
  test::WriteFile(file, EncryptStream(DeflateStream("<S><webservice URL=\"a\" DisplayName=\"One\"/></S>")));
  PublishRCWebsites(nullptr);
  TError error;
  ASSERT_TRUE(InitializeRCWebsites(file, false, &error)) << error.Message;
  const auto first = RCWebsites();
  ASSERT_TRUE(first);

  // Without force a present set is kept and the file is not read again.
  test::WriteFile(file, EncryptStream("<S><webservice URL=\"b\" DisplayName=\"Two\"/></S>"));
  EXPECT_TRUE(InitializeRCWebsites(file, false));
  EXPECT_EQ(first, RCWebsites());

  // Plain unencrypted XML, a truncated encrypted stream and an empty file each fail the forced
  // reload with an error, and the published set stays the one loaded first.
  const std::string broken[] = {"<S><webservice", EncryptStream("<S>").substr(0, 30), ""};
  for (const auto& bytes : broken) {
    test::WriteFile(file, bytes);
    EXPECT_FALSE(InitializeRCWebsites(file, true, &error));
    EXPECT_TRUE(error.IsSet());
    EXPECT_EQ(first, RCWebsites());
  }
  // A missing file also fails, and the working set is still kept.
  std::filesystem::remove(file);
  EXPECT_FALSE(InitializeRCWebsites(file, true));
  EXPECT_EQ(first, RCWebsites());

  // A forced reload replaces the set; a job holding the old one keeps it.
  test::WriteFile(file, EncryptStream("<S><webservice URL=\"b\" DisplayName=\"Two\"/></S>"));
  // The parser is constructed before the reload and still sees the old set afterwards, so it keeps
  // the set it was built with.
  TServiceXMLParser running;
  ASSERT_TRUE(InitializeRCWebsites(file, true, &error)) << error.Message;
  EXPECT_EQ("Two", RCWebsites()->GetWebsiteObj(0)->DisplayName);
  EXPECT_EQ("One", running.Websites()->GetWebsiteObj(0)->DisplayName);
  // The global set is cleared so later tests do not start from this one.
  PublishRCWebsites(nullptr);
}

}  // namespace
}  // namespace pelk
