/*
 * Checks the library's StringList on its own through three helpers: Of builds a list from
 * literals, Joined flattens a list to '|'-joined text, and ExpectParsed runs a table of texts
 * through a setter chosen by member pointer. The tests cover editing by index with its bounds
 * errors, case-insensitive searches, name=value access, line and comma parsing, and sorted mode.
 * In sorted mode Add chooses each line's position and the duplicate setting decides what happens
 * to equal lines. Errors arrive as LibError exceptions.
 */
#include <gtest/gtest.h>

#include "services/script/lib/lib_error.h"
#include "services/script/lib/string_list.h"

namespace pelk::scriptlib {
namespace {

// An empty list and a list holding one empty line both join to '', which is why parse rows also
// state a count.
std::string Joined(const StringList& l) {
  std::string out;
  for (int i = 0; i < l.Count(); ++i) out += (i ? "|" : "") + l.Get(i);
  return out;
}

// What a text setter makes of its input: the lines joined with '|'.
struct ParseCase {
  const char* text;
  const char* lines;
  int count;
};

// The setter is any StringList member taking a string_view, so one table format serves both
// SetText and SetCommaText. Each row starts from a fresh list.
void ExpectParsed(std::initializer_list<ParseCase> cases, void (StringList::*set)(std::string_view)) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    StringList l;
    (l.*set)(c.text);
    EXPECT_EQ(c.count, l.Count());
    EXPECT_EQ(c.lines, Joined(l));
  }
}

// Lines are added one by one to a new, unsorted list, so they keep the given order.
StringList Of(std::initializer_list<const char*> lines) {
  StringList l;
  for (const char* s : lines) l.Add(s);
  return l;
}

// Insert accepts Count as its index and appends there; one past that throws. Move takes the line
// out and reinserts it at the target, so Move(0, 4) on five lines sends the first line to the end,
// and Move(4, 0) undoes it.
TEST(LibStringList, EditingByIndex) {
  StringList l = Of({"a", "b", "c", "d"});
  l.Insert(0, "z");
  l.Insert(5, "end");
  EXPECT_EQ("z|a|b|c|d|end", Joined(l));
  l.Delete(0);
  l.Exchange(0, 3);
  EXPECT_EQ("d|b|c|a|end", Joined(l));
  l.Move(0, 4);
  EXPECT_EQ("b|c|a|end|d", Joined(l));
  l.Move(4, 0);
  EXPECT_EQ("d|b|c|a|end", Joined(l));
  l.Put(1, "B");
  EXPECT_EQ("B", l.Get(1));

  // The list now has five lines, so both -1 and 5 are out of range for reading, deleting and
  // swapping.
  for (int bad : {-1, 5}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(l.Get(bad), LibError);
    EXPECT_THROW(l.Delete(bad), LibError);
    EXPECT_THROW(l.Exchange(0, bad), LibError);
  }
  EXPECT_THROW(l.Insert(6, "x"), LibError);
  // The bounds message carries the offending index.
  try {
    l.Get(7);
  } catch (const LibError& e) {
    EXPECT_STREQ("List index out of bounds (7)", e.what());
  }
}

// Case folding here also covers the high code-page letters. With no empty line in the list, an
// empty search text finds nothing.
TEST(LibStringList, IndexOfIgnoresCase) {
  const StringList l = Of({"Alpha", "beta", "\xC9t\xE9", "beta"});
  EXPECT_EQ(0, l.IndexOf("ALPHA"));
  EXPECT_EQ(1, l.IndexOf("BETA"));  // the first of equal lines
  EXPECT_EQ(2, l.IndexOf("\xE9T\xC9"));
  EXPECT_EQ(-1, l.IndexOf("gamma"));
  EXPECT_EQ(-1, l.IndexOf(""));
}

// Name and Value split a line at its first '=', and names are compared without case. A line with
// no '=' has an empty name, so IndexOfName never matches it, and a missing name reads as ''.
TEST(LibStringList, NamesAndValues) {
  StringList l = Of({"id=42", "Title=a=b", "plain", "empty="});
  EXPECT_EQ("id", l.Name(0));
  EXPECT_EQ("", l.Name(2));
  EXPECT_EQ("42", l.Value("ID"));
  EXPECT_EQ("a=b", l.Value("title"));  // split at the first '='
  EXPECT_EQ("", l.Value("plain"));
  EXPECT_EQ("", l.Value("missing"));
  EXPECT_EQ(1, l.IndexOfName("TITLE"));
  EXPECT_EQ(-1, l.IndexOfName("plain"));
  EXPECT_EQ("a=b", l.ValueFromIndex(1));
  EXPECT_EQ("", l.ValueFromIndex(2));

  // SetValue rewrites a matching line in place, appends name=value when no line matches, and
  // deletes the line when the value is empty. Setting 'title' to '' therefore removes Title=a=b,
  // leaving id=7|plain|empty=|new=x.
  l.SetValue("id", "7");
  l.SetValue("new", "x");
  l.SetValue("title", "");  // an empty value removes the line
  EXPECT_EQ("id=7|plain|empty=|new=x", Joined(l));
  l.SetValueFromIndex(2, "v");
  EXPECT_EQ("empty=v", l.Get(2));
  l.SetValueFromIndex(2, "");
  EXPECT_EQ("id=7|plain|new=x", Joined(l));
}

// CR, LF and CRLF each end a line, and a final terminator does not start another one. A lone
// terminator is still one empty line, and 'x' followed by two LFs is x plus one empty line. Text
// writes CRLF after every line, including the last.
TEST(LibStringList, Text) {
  ExpectParsed({{"a\r\nb\r\n", "a|b", 2},
                {"a\nb", "a|b", 2},
                {"a\rb\r\n\r\nc", "a|b||c", 4},
                {"", "", 0},
                {"\r\n", "", 1},
                {"x\n\n", "x|", 2}},
               &StringList::SetText);
  EXPECT_EQ("a\r\n\r\nb\r\n", Of({"a", "", "b"}).Text());
  EXPECT_EQ("", StringList().Text());
}

// An item is quoted when it holds a blank, a comma or a quote, with inner quotes doubled. An empty
// item among others is written as nothing between commas. A list of one empty line writes ""
// instead, because an empty text reads back as no lines at all.
TEST(LibStringList, CommaText) {
  EXPECT_EQ("a,\"b c\",\"d,e\",\"say \"\"hi\"\"\",", Of({"a", "b c", "d,e", "say \"hi\"", ""}).CommaText());
  EXPECT_EQ("\"\"", Of({""}).CommaText());
  EXPECT_EQ("", StringList().CommaText());

  // Unquoted items are trimmed and split at blanks as well as commas, and an unterminated quote
  // runs to the end of the text.
  ExpectParsed({
      {"a,b,c", "a|b|c", 3},
      {"  a , b  ", "a|b", 2},
      {"a b", "a|b", 2},  // blanks split unquoted items
      {"\"b c\",\"d,e\",\"x\"\"y\"", "b c|d,e|x\"y", 3},
      {"a,,b", "a||b", 3},
      {"a,", "a|", 2},
      {",a", "|a", 2},
      {"", "", 0},
      {"\"open", "open", 1},
  }, &StringList::SetCommaText);
  // What CommaText writes reads back as the same lines.
  const StringList original = Of({"plain", "with space", "q\"uote", "", "c,omma"});
  // The round trip covers every quoting case, including an empty line in the middle.
  StringList back;
  back.SetCommaText(original.CommaText());
  EXPECT_TRUE(back.Equals(original));
}

// Lines that are equal without case keep their original order: Apple, apple and APPLE stay as
// added.
TEST(LibStringList, SortIsStableAndIgnoresCase) {
  StringList l = Of({"banana", "Apple", "cherry", "apple", "APPLE", "b"});
  l.Sort();
  EXPECT_EQ("Apple|apple|APPLE|b|banana|cherry", Joined(l));
}

// Turning Sorted on reorders the existing lines. From then on Add places each line and returns its
// index, while Insert, Put and Move, which would choose a position themselves, throw.
TEST(LibStringList, SortedListsAndDuplicates) {
  StringList l = Of({"m", "c", "x"});
  l.SetSorted(true);
  EXPECT_EQ("c|m|x", Joined(l));
  EXPECT_EQ(2, l.Add("n"));
  EXPECT_EQ(0, l.Add("a"));
  EXPECT_EQ("a|c|m|n|x", Joined(l));
  EXPECT_THROW(l.Insert(0, "b"), LibError);
  EXPECT_THROW(l.Put(0, "b"), LibError);
  EXPECT_THROW(l.Move(0, 1), LibError);

  // Find ignores case. On a miss it sets index to the insertion point: d falls between c at 1 and
  // m at 2, so index is 2.
  int index = -1;
  EXPECT_TRUE(l.Find("N", index));
  EXPECT_EQ(3, index);
  EXPECT_FALSE(l.Find("d", index));
  EXPECT_EQ(2, index);  // where it would go
  EXPECT_EQ(3, l.IndexOf("n"));

  // dupIgnore: the existing index comes back and nothing is added.
  EXPECT_EQ(1, l.Add("C"));
  EXPECT_EQ(5, l.Count());
  // Error rejects a line equal to an existing one, while Accept inserts it after its equal, so C
  // lands at 2 right behind c.
  l.SetDuplicates(Duplicates::Error);
  EXPECT_THROW(l.Add("c"), LibError);
  l.SetDuplicates(Duplicates::Accept);
  EXPECT_EQ(2, l.Add("C"));
  EXPECT_EQ("a|c|C|m|n|x", Joined(l));
  // A changed value keeps the list in order.
  l.SetValue("b", "1");
  l.SetValue("b", "");
  l.Add("k=1");
  l.SetValue("k", "z");
  l.Add("k=~");
  EXPECT_EQ("a|c|C|k=z|k=~|m|n|x", Joined(l));
  // Unsorted lists keep duplicates whatever the setting.
  StringList u;
  u.SetDuplicates(Duplicates::Error);
  u.Add("a");
  u.Add("a");
  EXPECT_EQ(2, u.Count());
}

// Sort moves each object along with its line, so the payload follows a to index 0. b, added
// without an object, holds a Value of type Object. AddStrings copies objects too, and appending a
// list to itself doubles it exactly once. Equals fails for the four-line copy.
TEST(LibStringList, ObjectsTravelWithTheirLines) {
  StringList l;
  const script::Value tag = script::Value::Str("payload");
  l.Add("b");
  l.Add("a", tag);
  EXPECT_EQ(1, l.IndexOfObject(tag));
  l.Sort();
  EXPECT_EQ("payload", l.GetObject(0).AsString());
  EXPECT_EQ(script::VType::Object, l.GetObject(1).type());

  StringList copy;
  copy.AddStrings(l);
  copy.AddStrings(copy);
  EXPECT_EQ("a|b|a|b", Joined(copy));
  EXPECT_EQ(0, copy.IndexOfObject(tag));
  EXPECT_FALSE(copy.Equals(l));
}

}  // namespace
}  // namespace pelk::scriptlib
