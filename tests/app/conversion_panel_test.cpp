// The conversion panel on the shipped catalogue: the lists a format fills,
// "N/A" for a parameter the format lacks, a choice written to the catalogue,
// and the panel locked while a batch runs.
#include "app/conversion_panel.h"

#include <filesystem>

#include <QComboBox>
#include <gtest/gtest.h>

#include "convert/video_settings.h"
#include "core/language.h"
#include "tests/support/sandbox.h"

namespace pelk::app {
namespace {

class ConversionPanelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    catalogue_.LoadFromString(
        pelk::test::ReadFile(std::filesystem::path(PELK_SOURCE_DIR) / "data" / "Converter.xml"));
    ASSERT_GT(catalogue_.Count(), 2u);
    LoadLanguageFromResource("ENGLISHLANG", "English");
  }
  void TearDown() override { ResetLanguageCatalogue(); }
  QComboBox* List(TConversionPanel& panel, int i) {
    return panel.findChild<QComboBox*>(QStringLiteral("cbParam%1").arg(i));
  }
  TVideoSettings catalogue_;
};

TEST_F(ConversionPanelTest, AFormatFillsItsListsAndAChoiceReachesTheCatalogue) {
  TConversionPanel panel(catalogue_);
  panel.FillFormats();
  EXPECT_EQ(-1, panel.SelectedFormat()) << "filled without a selection";
  panel.SelectFormat(99);  // a stored index that no longer exists: the default format
  ASSERT_EQ(0, panel.SelectedFormat());
  EXPECT_EQ(catalogue_.Formats[0].GetDisplayName(), panel.SelectedFormatText());
  EXPECT_EQ(catalogue_.Formats[0].Name, catalogue_.CurrentFormatName);
  EXPECT_EQ(5, List(panel, 0)->count());  // frame sizes
  EXPECT_TRUE(List(panel, 6)->isEnabled());

  // WebM has no sampling rate: that list says so and stays off.
  panel.SelectFormat(1);
  EXPECT_EQ(catalogue_.Formats[1].Name, catalogue_.CurrentFormatName);
  ASSERT_EQ(1, List(panel, 6)->count());
  EXPECT_EQ("N/A", List(panel, 6)->currentText().toStdString());
  EXPECT_FALSE(List(panel, 6)->isEnabled());

  List(panel, 0)->setCurrentIndex(2);
  emit List(panel, 0)->activated(2);
  const TVideoSettingsParam* size = FindParam(catalogue_.Formats[1], "Frame size", "Video");
  ASSERT_TRUE(size && size->Selected);
  EXPECT_EQ(2u, *size->Selected);
  EXPECT_EQ(List(panel, 0)->currentText().toStdString(), panel.ShownParameterTexts()[0]);
  // Coming back to the format shows the choice.
  panel.SelectFormat(0);
  panel.SelectFormat(1);
  EXPECT_EQ(2, List(panel, 0)->currentIndex());
}

TEST_F(ConversionPanelTest, ConvertAndABatchDecideWhatIsUsable) {
  TConversionPanel panel(catalogue_);
  panel.FillFormats();
  panel.SelectFormat(0);
  panel.SetConvert(false);
  EXPECT_FALSE(List(panel, 0)->isEnabled());
  panel.SetConvert(true);
  EXPECT_TRUE(List(panel, 0)->isEnabled());
  panel.SetBatchLocked(true);
  EXPECT_FALSE(panel.isEnabled());
  EXPECT_FALSE(List(panel, 0)->isEnabled());
  panel.SetBatchLocked(false);
  EXPECT_TRUE(panel.isEnabled());
  EXPECT_TRUE(List(panel, 0)->isEnabled());

  // The advanced lists hide and show; the panel reports how much it changed.
  panel.show();
  const int shrink = panel.SetAdvancedOpen(false);
  EXPECT_LT(shrink, 0);
  EXPECT_FALSE(List(panel, 2)->isVisible());
  EXPECT_TRUE(List(panel, 1)->isVisible());
  EXPECT_EQ(-shrink, panel.SetAdvancedOpen(true));
  EXPECT_TRUE(List(panel, 7)->isVisible());
}

}  // namespace
}  // namespace pelk::app
