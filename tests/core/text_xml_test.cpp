// Bad input for the XML helpers: every reader of the program goes through them,
// and data files and pages come from outside.
#include <gtest/gtest.h>

#include "core/xml.h"

namespace pelk {
namespace {

TEST(XmlBadInput, MalformedDocumentsAreAbsent) {
  constexpr std::string_view kCases[] = {
      "", "not xml", "<a", "<a><b></a>", "<?xml version=\"1.0\"?>", "<a x=\"1></a>",
  };
  for (const auto& text : kCases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(nullptr, LoadXMLFromString(text));
  }
}

TEST(XmlBadInput, OddButReadableDocumentsNeverCrash) {
  // Stray bytes that are not UTF-8 come back as they were, not as an error.
  auto doc = LoadXMLFromString("<a N=\"\xFF\"><b>\xFE</b></a>");
  ASSERT_TRUE(doc);
  EXPECT_EQ("\xFF", GetAttributeValue(doc->document_element(), "n"));
  EXPECT_EQ("\xFE", NodeText(SelectNode(doc->document_element(), "B").node()));

  // Deep nesting: neither parsing, walking nor freeing may recurse per level.
  constexpr int kDepth = 100000;
  std::string deep;
  for (int i = 0; i < kDepth; ++i) deep += "<e>";
  for (int i = 0; i < kDepth; ++i) deep += "</e>";
  doc = LoadXMLFromString(deep);
  ASSERT_TRUE(doc);
  EXPECT_TRUE(SelectNode(doc->document_element(), "e/e/e"));
  EXPECT_FALSE(SelectNode(doc->document_element(), "e/@x"));
  deep.resize(deep.size() - 4);  // one closing tag short
  EXPECT_EQ(nullptr, LoadXMLFromString(deep));
}

}  // namespace
}  // namespace pelk
