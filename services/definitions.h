#pragma once
// The service definitions: the object model the loader builds from the
// definition file, and the process-wide current set.
//
// Threads: a set is immutable once built and may be read by any number of
// threads at once. The current set is a shared snapshot swapped atomically
// (InitializeRCWebsites, on the main thread); each resolution keeps the snapshot
// it started with, so a reload never pulls a definition from under a running job.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <pugixml.hpp>

#include "core/error.h"
#include "download/request.h"  // kDefaultAcceptTypes

namespace pelk::script {
class CompiledScript;
}

namespace pelk {

enum class TRCActionKind : std::uint8_t { Base, Auth, Inherit, PScript, Get, VideoURL, ParseKeyword, If, Website };

// ktHTMLMedia and ktHTMLTitle ("html:media", "html:title") read the page as
// HTML (services/page_scan.h): its video's address, its title.
enum TKeywordType : std::uint8_t {
  ktParse,
  ktParseFromKeyword,
  ktXMLSelectSingleNode,
  ktRegExp,
  ktHTMLMedia,
  ktHTMLTitle
};
enum TIfConditionType : std::uint8_t { ifExists, ifEqual, ifNotExists };

class TRCWebsiteAction {
 public:
  virtual ~TRCWebsiteAction() = default;
  TRCWebsiteAction() = default;
  TRCWebsiteAction(const TRCWebsiteAction&) = delete;
  TRCWebsiteAction& operator=(const TRCWebsiteAction&) = delete;

  virtual TRCActionKind Kind() const { return TRCActionKind::Base; }
  std::size_t Count() const { return Items.size(); }
  const TRCWebsiteAction* GetItem(std::size_t index) const { return Items.at(index).get(); }
  // Appends one action per recognised child element, in document order.
  // `depth` bounds nesting of "if" and "autorize": a hostile file is refused, not a crash.
  void ParseChildren(pugi::xml_node element, int depth = 0);

  std::vector<std::unique_ptr<TRCWebsiteAction>> Items;
};

class TRCWebsiteActionAuth final : public TRCWebsiteAction {
 public:
  TRCActionKind Kind() const override { return TRCActionKind::Auth; }
};

class TRCWebsiteActionINHERIT final : public TRCWebsiteAction {
 public:
  TRCActionKind Kind() const override { return TRCActionKind::Inherit; }
  std::string URL;
};

class TRCWebsiteActionPScript final : public TRCWebsiteAction {
 public:
  TRCActionKind Kind() const override { return TRCActionKind::PScript; }
  std::string FunctionName;
  std::vector<std::string> Arguments;
};

class TRCWebsiteActionGET : public TRCWebsiteAction {
 public:
  TRCActionKind Kind() const override { return TRCActionKind::Get; }
  std::string URL;
  std::string Agent;
  std::string PostQuery;
  std::string Referer;
  std::string AddHeaders;
  std::string AcceptTypes;
  std::int32_t CodePage = -1;
  bool EncodeURL = false;
  bool ToMemStream = false;
};

class TRCWebsiteActionVIDEOURL final : public TRCWebsiteActionGET {
 public:
  TRCActionKind Kind() const override { return TRCActionKind::VideoURL; }
  bool DontDecodeURL = false;
  bool DisableResume = false;
  std::string ForceProtocol;
  bool AllowTestingDownload = false;
};

class TRCWebsiteActionParseKeyword final : public TRCWebsiteAction {
 public:
  TRCActionKind Kind() const override { return TRCActionKind::ParseKeyword; }
  bool IsTitle() const;
  std::string ParamName;
  std::string Pattern;
  TKeywordType KeywordType = ktParse;
  std::string From;
  std::string PostCheck;
  std::string PostReplace;
};

class TRCWebsiteActionIF final : public TRCWebsiteAction {
 public:
  TRCActionKind Kind() const override { return TRCActionKind::If; }
  std::string Val1;
  std::string Val2;
  TIfConditionType ConditionType = ifExists;
};

class TRCWebsiteObj final : public TRCWebsiteAction {
 public:
  TRCActionKind Kind() const override { return TRCActionKind::Website; }
  bool IsProtocol = false;
  bool AdultContent = false;
  bool TestingSkip = false;
  bool IsVirtual = false;
  std::string URL;
  std::string DisplayName;
  std::string ExampleURL;
  std::string ValidURLParam;
  std::string ValidURL;
  // URL lower-cased once at load: matching runs for every address against every definition.
  std::string MatchText;
};

class TRCWebsites {
 public:
  // Builds the set from a parsed document element (compiles the script first).
  explicit TRCWebsites(pugi::xml_node root);
  TRCWebsites(const TRCWebsites&) = delete;
  TRCWebsites& operator=(const TRCWebsites&) = delete;

  std::size_t Count() const { return websites_.size(); }
  // Null when out of range.
  const TRCWebsiteObj* GetWebsiteObj(std::size_t index) const;
  // Exact, case-sensitive display name; null when none.
  const TRCWebsiteObj* GetWebsiteObjByName(std::string_view displayName) const;
  // Null when the file had no script or it did not compile.
  const std::shared_ptr<const script::CompiledScript>& ScriptCode() const { return scriptCode_; }

 private:
  std::vector<std::unique_ptr<TRCWebsiteObj>> websites_;
  std::shared_ptr<const script::CompiledScript> scriptCode_;
};

// Builds a set from definition XML text. Null with a message when the text does
// not parse; a document without a document element gives null and no message.
std::shared_ptr<const TRCWebsites> LoadRCWebsites(std::string_view xml, TError& error);

// The "URL" values (letter case ignored) whose definitions the loader skips.
// Empty unless the installation configures some. Main thread, before loading.
void SetExcludedDefinitionHosts(std::vector<std::string> hosts);

// Any thread. Null until the first successful load.
std::shared_ptr<const TRCWebsites> RCWebsites();
// Main thread (or a test's own). Null clears the current set.
void PublishRCWebsites(std::shared_ptr<const TRCWebsites> set);

// Reads, decodes and parses the file and installs the new set. Without force, a
// set already present is kept and nothing is read. The new set is built in full
// before it replaces the old one: a file that cannot be read, decoded or parsed
// leaves the current set as it was and returns false with the reason.
bool InitializeRCWebsites(const std::filesystem::path& fileName, bool force, TError* error = nullptr);

// Display names in file order passing the three filters; empty names left out.
std::vector<std::string> GetServiceNames(const TRCWebsites* set, bool includeProtocols, bool includeWebsites,
                                         bool includeAdult);
// ExampleURL of the definition of that exact display name; empty when none.
std::string GetExampleURL(const TRCWebsites* set, std::string_view displayName);

}  // namespace pelk
