/*
 * Checks the library's 8-bit string routines and its Windows file-name splitters, calling them
 * directly from C++. Positions count from 1, with 0 meaning not found. Case-insensitive routines
 * come in two kinds: the plain ones fold ASCII only, and the Ansi ones also fold code-page
 * letters. Table-driven tests name each failing row by its input through SCOPED_TRACE.
 */
#include <gtest/gtest.h>

#include "services/script/lib/lib_error.h"
#include "services/script/lib/sysutils_filenames.h"
#include "services/script/lib/sysutils_strings.h"

namespace pelk::scriptlib {
namespace {

// Windows-1252 bytes: 0xE9 e-acute, 0xC9 E-acute, 0x9A s-caron, 0x8A S-caron,
// 0xFF y-diaeresis, 0x9F Y-diaeresis, 0xDF sharp s, 0xF7 division sign.
TEST(LibStrings, CaseFolding) {
  // UpperCase and LowerCase change ASCII letters only and leave high bytes as they are. The Ansi
  // forms also map code-page letters, and bytes without a case partner stay unchanged.
  EXPECT_EQ("ABC\xE9", UpperCase("abc\xE9"));
  EXPECT_EQ("abc\xC9", LowerCase("ABC\xC9"));
  EXPECT_EQ("ABC\xC9\x8A\x9F\xDF\xF7", AnsiUpperCase("abc\xE9\x9A\xFF\xDF\xF7"));
  EXPECT_EQ("abc\xE9\x9A\xFF\xDF\xD7", AnsiLowerCase("ABC\xC9\x8A\x9F\xDF\xD7"));
}

// CompareStr returns the byte difference at the first mismatch ('c' - 'b' = 1), or the length
// difference when one string is a prefix of the other (2 - 4 = -2), and upper case sorts before
// lower case. The Ansi comparisons return only -1, 0 or 1.
TEST(LibStrings, Comparisons) {
  EXPECT_EQ(0, CompareStr("abc", "abc"));
  EXPECT_LT(CompareStr("ABC", "abc"), 0);
  EXPECT_EQ('c' - 'b', CompareStr("ac", "ab"));
  EXPECT_EQ(-2, CompareStr("ab", "abcd"));
  EXPECT_EQ(0, CompareText("HeLLo", "hello"));
  EXPECT_NE(0, CompareText("\xE9", "\xC9"));  // ASCII folding only
  EXPECT_TRUE(SameText("Id", "iD"));
  EXPECT_EQ(0, AnsiCompareText("\xE9t\xE9", "\xC9T\xC9"));
  EXPECT_TRUE(AnsiSameText("\xE9t\xE9", "\xC9T\xC9"));
  EXPECT_FALSE(AnsiSameText("ab", "abc"));
  EXPECT_FALSE(AnsiSameText("\xDF", "S"));
  EXPECT_EQ(-1, AnsiCompareText("apple", "Banana"));  // case does not order
  EXPECT_EQ(1, AnsiCompareStr("\x80", "\xFF"));       // euro sign is U+20AC
  EXPECT_EQ(-1, AnsiCompareStr("ab", "abc"));
  // The L forms compare at most the given count of characters; ignoring case, the first five
  // characters of both strings are hello.
  EXPECT_EQ(0, AnsiStrLIComp("HELLO world", "hello there", 5));
  EXPECT_NE(0, AnsiStrLComp("HELLO", "hello", 5));
}

// QuotedStr wraps the text and doubles inner quotes. AnsiExtractQuotedStr reads a quoted token
// from the front of src and leaves in src whatever follows it.
TEST(LibStrings, Quoting) {
  EXPECT_EQ("'it''s'", QuotedStr("it's"));
  EXPECT_EQ("''", QuotedStr(""));
  EXPECT_EQ("\"a\"\"b\"", AnsiQuotedStr("a\"b", '"'));

  struct Case {
    const char* src;
    const char* want;
    const char* rest;
  };
  // Text that does not begin with the quote returns '' and leaves src as it was; a missing closing
  // quote takes the rest of src.
  const Case cases[] = {
      {"'it''s' tail", "it's", " tail"},
      {"'unclosed", "unclosed", ""},
      {"no quote", "", "no quote"},
      {"''", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.src);
    std::string src = c.src;
    EXPECT_EQ(c.want, AnsiExtractQuotedStr(src, '\''));
    EXPECT_EQ(c.rest, src);
  }
}

// ReplaceFlags reads as {replace all, ignore case}, and empty flags replace only the first match.
// Ignoring case also folds code-page letters. Matching resumes after each replacement, so aa is
// replaced once in aaa, and an empty search text changes nothing.
TEST(LibStrings, StringReplace) {
  struct Case {
    const char* s;
    const char* from;
    const char* to;
    ReplaceFlags flags;
    const char* want;
  };
  const Case cases[] = {
      {"a-b-c", "-", "+", {}, "a+b-c"},
      {"a-b-c", "-", "+", {true, false}, "a+b+c"},
      {"Hello hello HELLO", "hello", "x", {true, false}, "Hello x HELLO"},
      {"Hello hello HELLO", "hello", "x", {true, true}, "x x x"},
      {"\xC9t\xE9", "\xE9", "e", {true, true}, "ete"},
      {"aaa", "aa", "b", {true, false}, "ba"},  // no overlapping matches
      {"abc", "", "x", {true, false}, "abc"},
      {"abc", "b", "", {true, false}, "ac"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.s);
    EXPECT_EQ(c.want, StringReplace(c.s, c.from, c.to, c.flags));
  }
}

// WrapText inserts the break string after a break character once the line would pass maxCol. A
// word longer than maxCol is left whole, and quoted text is not split even at its blanks. A break
// string already in the text restarts the column count. Since '-' is a break character, well-known
// can split after its hyphen.
TEST(LibStrings, WrapText) {
  struct Case {
    const char* line;
    int maxCol;
    const char* want;
  };
  const Case cases[] = {
      {"The quick brown fox jumps", 10, "The quick |brown fox |jumps"},
      {"short", 10, "short"},
      {"averyveryverylongword here", 5, "averyveryverylongword |here"},
      {"say 'do not break me' now", 8, "say |'do not break me' |now"},
      {"abc|defgh ij", 8, "abc|defgh ij"},  // an existing break resets the column
      {"well-known words", 6, "well-|known |words"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(c.want, WrapText(c.line, "|", " -\t", c.maxCol));
  }
}

// LastDelimiter returns the position of the last character from the set, here the dot at 7, or 0
// when none occurs. With true as the second argument IsValidIdent accepts dotted names, but not an
// empty part between dots. AnsiPos finds nothing for an empty search text.
TEST(LibStrings, SmallHelpers) {
  EXPECT_EQ(7, LastDelimiter("\\.", "c:\\a\\b.txt"));
  EXPECT_EQ(0, LastDelimiter("/", "abc"));
  EXPECT_TRUE(IsValidIdent("_a1"));
  EXPECT_FALSE(IsValidIdent("1a"));
  EXPECT_FALSE(IsValidIdent(""));
  EXPECT_FALSE(IsValidIdent("a.b"));
  EXPECT_TRUE(IsValidIdent("a.b", true));
  EXPECT_FALSE(IsValidIdent("a..b", true));
  EXPECT_EQ(3, AnsiPos("c", "abcabc"));
  EXPECT_EQ(0, AnsiPos("", "abc"));
  EXPECT_EQ("c", AnsiLastChar("abc"));
  EXPECT_EQ("", AnsiLastChar(""));
}

TEST(LibFileNames, SplitsWindowsNames) {
  struct Case {
    const char* name;
    const char* path;
    const char* dir;
    const char* file;
    const char* ext;
    const char* drive;
  };
  const Case cases[] = {
      {"C:\\Videos\\clip.mp4", "C:\\Videos\\", "C:\\Videos", "clip.mp4", ".mp4", "C:"},
      {"C:\\clip", "C:\\", "C:\\", "clip", "", "C:"},
      {"C:clip.a.b", "C:", "C:", "clip.a.b", ".b", "C:"},
      {"\\\\srv\\share\\x.txt", "\\\\srv\\share\\", "\\\\srv\\share", "x.txt", ".txt", "\\\\srv\\share"},
      {"dir.v2\\noext", "dir.v2\\", "dir.v2", "noext", "", ""},
      {"name.", "", "", "name.", ".", ""},
      {"", "", "", "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.path, ExtractFilePath(c.name));
    EXPECT_EQ(c.dir, ExtractFileDir(c.name));
    EXPECT_EQ(c.file, ExtractFileName(c.name));
    EXPECT_EQ(c.ext, ExtractFileExt(c.name));
    EXPECT_EQ(c.drive, ExtractFileDrive(c.name));
  }
  // ChangeFileExt appends the extension when there is none. ExtractRelativePath treats a base
  // ending in a backslash as a folder and otherwise uses the base's folder. It compares drive and
  // folders without case and returns the target unchanged when the drives differ.
  EXPECT_EQ("C:\\a\\clip.mkv", ChangeFileExt("C:\\a\\clip.mp4", ".mkv"));
  EXPECT_EQ("dir.v2\\clip.mkv", ChangeFileExt("dir.v2\\clip", ".mkv"));
  EXPECT_EQ("a\\", IncludeTrailingBackslash("a"));
  EXPECT_EQ("a\\", IncludeTrailingBackslash("a\\"));
  EXPECT_EQ("a", ExcludeTrailingBackslash("a\\"));
  EXPECT_EQ("..\\d\\f.txt", ExtractRelativePath("C:\\a\\b\\", "c:\\A\\d\\f.txt"));
  EXPECT_EQ("f.txt", ExtractRelativePath("C:\\a\\x.txt", "C:\\a\\f.txt"));
  EXPECT_EQ("D:\\f.txt", ExtractRelativePath("C:\\a\\", "D:\\f.txt"));
}

}  // namespace
}  // namespace pelk::scriptlib
