/*
 * Tests the video-format catalogue reader. A fixture parses an XML catalogue from a string into
 * TVideoSettings before each test. The tests check the parsed categories, formats and parameters,
 * the fallback to a default format, copies of chosen items, saving and reloading choices through a
 * settings store, rejection of malformed input, splitting of option text into arguments, and the
 * catalogue kept in the source tree. Element and attribute names in the sample catalogue vary in
 * case, and the expectations show which names are matched regardless of case and which must match
 * exactly.
 */
#include <string>

#include <gtest/gtest.h>

#include "convert/video_settings.h"
#include "core/settings.h"
#include "core/settings_io.h"
#include "core/settings_store.h"
#include "tests/support/sandbox.h"

namespace pelk {
namespace {

// The first format has three parameters: two share a name but sit in different categories, and one
// has no items. The second format is marked DEFAULT, and its params element is spelled in another
// case, so it is expected to yield no parameters. Min and Max are read as numbers, so "+99"
// becomes 99.
constexpr std::string_view kCatalogue = R"xml(<?xml version="1.0" encoding="utf-8"?>
<Root>
  <VIDEOSETTINGSCATEGORIES><Category NAME="Video"/><category Name="Audio"/></VIDEOSETTINGSCATEGORIES>
  <VideoFormats>
    <!-- comments and strangers are skipped -->
    <stranger/>
    <videoformat Name="First" Extension=".mp4">
      <VideoSettingsParams>
        <videosettingsparam Name="Bitrate (Kbps)" category="Video" Type="Edit" Min="10" Max="+99">
          <item name="a" value="-b:v 1k"/>
          <item name="b" value="-b:v 2k" Default="TRUE"/>
          <item name="c" value="-b:v 3k" default="true"/>
          <custom value="x"/><custom value="y"/>
        </videosettingsparam>
        <videosettingsparam Name="Bitrate (Kbps)" category="Audio">
          <item name="none" value=""/>
          <item name="low" value="-b:a 64k"/>
        </videosettingsparam>
        <videosettingsparam Name="Empty" category="Audio"/>
      </VideoSettingsParams>
    </videoformat>
    <videoformat Name="Second" Extension=".mkv" DEFAULT="true">
      <videosettingsparams><videosettingsparam Name="ignored: the params element is matched exactly"/></videosettingsparams>
    </videoformat>
  </VideoFormats>
</Root>)xml";

class CatalogueTest : public test::SandboxedTest {
 protected:
  // The base SetUp runs first so the sandbox exists; every test then starts from the same freshly
  // parsed catalogue.
  void SetUp() override {
    SandboxedTest::SetUp();
    settings_.LoadFromString(kCatalogue);
  }
  TVideoSettings settings_;
};

// The Bitrate video parameter has two items flagged default, each spelled in a different case, and
// ItemIndex is expected to land on the later one, index 2. The audio parameter has no flagged item
// and no Min attribute, so it gets index 0 and a MinValue of -1.
TEST_F(CatalogueTest, ReadsFormatsParametersAndDefaults) {
  EXPECT_EQ((std::vector<std::string>{"Video", "Audio"}), settings_.Categories);
  EXPECT_EQ((std::vector<std::string>{"First", "Second"}), settings_.FormatNames);
  ASSERT_EQ(2u, settings_.Count());
  // GetFormat returns the address of the element inside Formats, not a copy, and returns null for
  // an index past the end, as index 2 shows.
  EXPECT_EQ(&settings_.Formats[0], settings_.GetFormat(0));
  const TVideoFormat& first = settings_.Formats.at(0);
  // The display name joins the name and the extension: "First" with ".mp4" gives "First (*.mp4)".
  EXPECT_EQ("First (*.mp4)", first.GetDisplayName());
  ASSERT_EQ(3u, first.ParamCount());
  const auto& video = first.Parameters[0];
  EXPECT_EQ(2, video.ItemIndex);  // the later of two defaults wins
  EXPECT_EQ(ptEdit, video.ParamType);
  EXPECT_EQ(10, video.MinValue);
  EXPECT_EQ(99, video.MaxValue);
  EXPECT_EQ("y", video.CustomValue);
  EXPECT_EQ(0, first.Parameters[1].ItemIndex);  // none marked: the first
  EXPECT_EQ(-1, first.Parameters[1].MinValue);
  EXPECT_TRUE(settings_.Formats.at(1).Parameters.empty());
  EXPECT_EQ(nullptr, settings_.GetFormat(2));

  // The same name in two categories is two parameters.
  EXPECT_EQ(&first.Parameters[0], FindParam(first, "Bitrate (Kbps)", "Video"));
  EXPECT_EQ(&first.Parameters[1], FindParam(first, "Bitrate (Kbps)", "Audio"));
  EXPECT_EQ(nullptr, FindParam(first, "bitrate (kbps)", "Video"));
}

// No current name is set, so GetCurrentFormat falls back to the format marked DEFAULT and also
// writes that name into CurrentFormatName. An explicit name set afterwards takes precedence.
TEST_F(CatalogueTest, CurrentFormatFallsBackToTheDefault) {
  EXPECT_EQ("Second", settings_.GetCurrentFormat()->Name);
  EXPECT_EQ("Second", settings_.CurrentFormatName);
  settings_.CurrentFormatName = "First";
  EXPECT_EQ("First", settings_.GetCurrentFormat()->Name);
  // FindFormat accepts the display form and ignores case, so "first (*.MP4)" finds "First".
  EXPECT_EQ("First", settings_.FindFormat("first (*.MP4)")->Name);
  EXPECT_EQ(nullptr, settings_.FindFormat("Third"));
}

// SetValue picks an item by its name. An unknown name leaves the earlier default in place, and an
// item whose value is empty still counts as chosen. ChosenItems skips parameters that have no
// items, so three parameters give two entries.
TEST_F(CatalogueTest, ChosenItemsAreCopiesOfChoiceOrDefault) {
  TVideoFormat& first = settings_.Formats.at(0);
  first.Parameters[1].SetValue("none");  // an empty value: chosen, adds nothing
  first.Parameters[0].SetValue("gone");  // no such item: the default stays
  const auto items = ChosenItems(first);
  ASSERT_EQ(2u, items.size());  // the parameter without items adds nothing
  EXPECT_EQ("-b:v 3k", items[0].Value);
  EXPECT_EQ("", items[1].Value);
  // The reload rebuilds Formats, and the check proves that items holds its own copies rather than
  // references into the catalogue.
  settings_.LoadFromString(kCatalogue);  // a reload leaves the copies alone
  EXPECT_EQ("-b:v 3k", items[0].Value);
}

// Each choice is saved under "Formats\<format>\<category>", with the parameter name as the value
// name and the item name as the data. Loading maps the names back to item indexes: "a" becomes 0
// and "low" becomes 1. value_or(99) makes a missing selection fail the comparison instead of
// passing by accident.
TEST_F(CatalogueTest, ChoicesRoundTripThroughTheStore) {
  settings_.Formats.at(0).Parameters[0].SetValue("a");
  settings_.Formats.at(0).Parameters[1].SetValue("low");
  TSettingsStore store(sandbox().string(), "Software\\Test\\Reelcast");
  ASSERT_TRUE(SaveSettings(store, TRunningSettings{}, TMainWindowSettings{}, settings_.Choices()));
  EXPECT_EQ("a", store.RegReadString("Formats\\First\\Video", "Bitrate (Kbps)", ""));
  EXPECT_EQ("low", store.RegReadString("Formats\\First\\Audio", "Bitrate (Kbps)", ""));

  TVideoSettings again;
  again.LoadFromString(kCatalogue);
  again.LoadChoices(store);
  EXPECT_EQ(0u, again.Formats.at(0).Parameters[0].Selected.value_or(99));
  EXPECT_EQ(1u, again.Formats.at(0).Parameters[1].Selected.value_or(99));
  // The parameter with no items saved nothing, so its Selected stays empty after loading.
  EXPECT_FALSE(again.Formats.at(0).Parameters[2].Selected);
}

// Unclosed elements and a non-numeric Min both throw ECatalogueError. A well-formed document
// without VideoFormats is not an error: it gives an empty catalogue and no current format.
TEST(Catalogue, RefusesBrokenFiles) {
  TVideoSettings s;
  EXPECT_THROW(s.LoadFromString("<VideoFormats><videoformat>"), ECatalogueError);
  EXPECT_THROW(s.LoadFromString(R"(<r><VideoFormats><videoformat><VideoSettingsParams>
      <videosettingsparam Min="ten"/></VideoSettingsParams></videoformat></VideoFormats></r>)"),
               ECatalogueError);
  s.LoadFromString("<Nothing/>");
  EXPECT_EQ(0u, s.Count());
  EXPECT_EQ(nullptr, s.GetCurrentFormat());
}

// Runs of spaces and tabs separate arguments. Double quotes group text and are removed, and ""
// yields an empty argument. Brackets and semicolons pass through unchanged.
TEST(Catalogue, SplitsOptionTextByItsOwnQuoting) {
  struct Case {
    const char* text;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"", {}},
      {"  -c:v  libx264\t-crf 23 ", {"-c:v", "libx264", "-crf", "23"}},
      {R"(-metadata "title=a b" -vf "")", {"-metadata", "title=a b", "-vf", ""}},
      {R"(-filter_complex "[0:v]split[a][b];[a]palettegen[p]")", {"-filter_complex", "[0:v]split[a][b];[a]palettegen[p]"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.want, SplitOptionText(c.text));
  }
}

TEST(Catalogue, ShippedCatalogueReads) {
  TVideoSettings s;
  s.LoadFromString(test::ReadFile(std::string(PELK_SOURCE_DIR) + "/data/Converter.xml"));
  EXPECT_GE(s.Count(), 11u);
  ASSERT_NE(nullptr, s.GetDefaultFormat());
  EXPECT_EQ(".mp4", s.GetDefaultFormat()->Extension);
}

}  // namespace
}  // namespace pelk
