#include "app/toolkit_language.h"

#include <gtest/gtest.h>

namespace pelk::app {
namespace {

// Language files name their language by a Windows locale identifier; the
// toolkit's texts follow it, and US English stays when it is unknown.
TEST(ToolkitLanguage, LocaleIdentifiersName) {
  struct Case {
    std::int32_t id;
    const char* name;
  };
  const Case cases[] = {
      {1033, "en_US"}, {1031, "de_DE"}, {1049, "ru_RU"}, {1041, "ja_JP"},  {2052, "zh_CN"},
      {2070, "pt_PT"}, {3082, "es_ES"}, {0, "en_US"},    {99999, "en_US"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(c.name, LocaleForId(c.id).name().toStdString());
  }
}

TEST(ToolkitLanguage, TheDefaultLocaleFollowsAndReturns) {
  ApplyToolkitLanguage(1031);
  EXPECT_EQ("de_DE", QLocale().name().toStdString());
  ApplyToolkitLanguage(0);
  EXPECT_EQ("en_US", QLocale().name().toStdString());
}

}  // namespace
}  // namespace pelk::app
