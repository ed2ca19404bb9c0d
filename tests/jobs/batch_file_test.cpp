/*
 * Checks the batch files that save and load a job list: XML records of TJobFields, plain-text
 * lists of links, status words and their translations, and text encodings. On disk it checks the
 * atomic save, the size limit and how temporary paths are confined. Parse and ToXML wrap the
 * in-memory reader and writer, so most tests go from rows to XML and back and compare the rows
 * with SameFields. The disk tests run in a sandbox folder and also check what is left in it.
 */
#include <cerrno>
#include <filesystem>

#include <gtest/gtest.h>

#include "jobs/batch_file.h"
#include "tests/jobs/job_test_support.h"
#include "tests/support/sandbox.h"

namespace pelk::test {
namespace {

namespace fs = std::filesystem;

// A refusal fails the test rather than the caller; the rows are returned either way.
TTreeViewArray Parse(std::string_view xml) {
  TTreeViewArray jobs;
  TError error;
  EXPECT_TRUE(ParseBatchRecords(xml, jobs, &error)) << error.Message;
  return jobs;
}

// BatchRecordsToXML takes rows by pointer, so the array is turned into a list of pointers into it
// first; those pointers are used only within this call.
std::string ToXML(const TTreeViewArray& jobs) {
  std::vector<const TJobFields*> rows;
  for (const auto& job : jobs) rows.push_back(&job);
  std::string xml;
  EXPECT_TRUE(BatchRecordsToXML(rows, xml));
  return xml;
}

// One row with every field set to something hard to store: quotes and an ampersand in the link,
// angle brackets and a non-ASCII letter in the name, CR, LF and a tab in the error, and a size
// that needs 64 bits.
TJobFields FullRow() {
  TJobFields job;
  job.Link = "http://127.0.0.1/watch?v=1&t=\"2\"";
  job.Name = "Caf\u00E9 <live>";
  job.Progress = 42;
  job.Status = TJobStatus::Paused;
  job.TempFilePath = "/tmp/x/ABCDEF01.tmp";
  job.FilePath = "/out/Clip.flv";
  job.IsDownloaded = true;
  job.IsConverted = true;
  job.Error = "HTTP error code: 404\r\nNot Found\tfor good";
  job.Format = "MP3 audio";
  job.Folder = "/music";
  job.FileSize = 5'000'000'000;  // above 4 GiB
  return job;
}

// Compares every field a batch keeps, StatusText included, so any field the writer drops or the
// reader misplaces shows up.
bool SameFields(const TJobFields& a, const TJobFields& b) {
  return a.Link == b.Link && a.Name == b.Name && a.Progress == b.Progress && a.Status == b.Status &&
         a.StatusText == b.StatusText && a.TempFilePath == b.TempFilePath && a.FilePath == b.FilePath &&
         a.IsDownloaded == b.IsDownloaded && a.IsConverted == b.IsConverted && a.Error == b.Error &&
         a.Format == b.Format && a.Folder == b.Folder && a.FileSize == b.FileSize;
}

TEST(BatchFile, XmlRoundTripKeepsEveryField) {
  const TTreeViewArray jobs = {FullRow(), TJobFields{}};
  const std::string xml = ToXML(jobs);
  ASSERT_EQ(0u, xml.rfind("\xEF\xBB\xBF", 0));           // UTF-8 with a byte-order mark
  EXPECT_NE(std::string::npos, xml.find("&#13;&#10;"));  // line breaks survive a reader's folding
  const TTreeViewArray back = Parse(xml);
  ASSERT_EQ(2u, back.size());
  EXPECT_TRUE(SameFields(jobs[0], back[0]));
  EXPECT_TRUE(SameFields(jobs[1], back[1]));
}

// Every word a batch may hold reads back as the same word; the words are exact
// and anything else is testing mode's own answer, kept as it was.
TEST(BatchFile, StatusWordsRoundTrip) {
  struct Case {
    std::string_view word;
    TJobStatus status;
  };
  // Exact stored words map to their status. Any other word becomes Testing and is kept as the
  // row's own text, including a word that differs only in case or has a leading space.
  constexpr Case kCases[] = {
      {"", TJobStatus::None},
      {"Queued", TJobStatus::Queued},
      {"Downloading", TJobStatus::Downloading},
      {"Converting", TJobStatus::Converting},
      {"OK", TJobStatus::OK},
      {"Error", TJobStatus::Error},
      {"Paused", TJobStatus::Paused},
      {"Terminating", TJobStatus::Terminating},
      {"Terminated", TJobStatus::Terminated},
      {"skip", TJobStatus::Skip},
      {"200 OK", TJobStatus::Testing},
      {"404 Not Found", TJobStatus::Testing},
      {"ok", TJobStatus::Testing},  // not our spelling
      {"Skip", TJobStatus::Testing},
      {" OK", TJobStatus::Testing},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.word);
    EXPECT_EQ(c.status, StatusFromWord(c.word));
    TJobFields job;
    job.Link = "l";
    SetStatusFromWord(job, c.word);
    EXPECT_EQ(c.status, job.Status);
    // StoredStatusWord gives back the word as it was loaded, Testing rows included, so a tester's
    // answer is written out unchanged.
    EXPECT_EQ(c.word, StoredStatusWord(job));
    if (c.status != TJobStatus::Testing) {
      EXPECT_EQ(c.word, StatusWord(c.status));
    }
    // Through the file and back, byte for byte.
    const std::string xml = ToXML({job});
    const TTreeViewArray back = Parse(xml);
    ASSERT_EQ(1u, back.size());
    EXPECT_TRUE(SameFields(job, back[0]));
    // Writing the parsed rows again must give the same bytes as the first write.
    EXPECT_EQ(xml, ToXML(back));
  }
  EXPECT_EQ("", StatusWord(TJobStatus::Testing));  // its word is the row's own
}

TEST(BatchFile, XmlWritesAttributesInOrderAndOnlyWhenSet) {
  TJobFields empty;
  TJobFields some;
  some.Link = "l";
  some.Name = "n";
  some.Status = TJobStatus::OK;
  some.IsDownloaded = true;
  some.FileSize = 7;
  const std::string xml = ToXML({empty, some});
  // A row always writes Link and Name, even when they are empty. Other attributes appear only when
  // set, in the order Link, Name, Status, IsDownloaded, FileSize, and booleans are written as
  // True.
  EXPECT_NE(std::string::npos, xml.find("<row Link=\"\" Name=\"\"/>"));
  EXPECT_NE(std::string::npos,
            xml.find("<row Link=\"l\" Name=\"n\" Status=\"OK\" IsDownloaded=\"True\" FileSize=\"7\"/>"));
  EXPECT_NE(std::string::npos, ToXML({}).find("<Data/>"));
}

TEST(BatchFile, XmlReadingRules) {
  struct Case {
    const char* name;
    const char* xml;
    std::function<bool(const TTreeViewArray&)> check;
  };
  // Row element names compare without case under any root, and other elements are skipped.
  // Attribute names must match exactly, so Link2 does not count as Link. A boolean is true for 1
  // or for True in any case, and false for anything else, such as yes.
  const Case kCases[] = {
      {"row in any case, any root", "<Batch><ROW Link='a'/><Row Link='b'/><item Link='c'/></Batch>",
       [](const auto& j) { return j.size() == 2 && j[0].Link == "a" && j[1].Link == "b"; }},
      {"attribute names are exact", "<Data><row link='a' NAME='n' Link='b'/></Data>",
       [](const auto& j) { return j.size() == 1 && j[0].Link == "b" && j[0].Name.empty(); }},
      {"booleans", "<Data><row IsDownloaded='1' IsConverted='yes'/><row IsDownloaded='tRuE' IsConverted='0'/></Data>",
       [](const auto& j) { return j[0].IsDownloaded && !j[0].IsConverted && j[1].IsDownloaded && !j[1].IsConverted; }},
      {"numbers", "<Data><row Progress='abc' FileSize='12x'/><row Progress='250' FileSize='-3'/></Data>",
       [](const auto& j) {
         // Text that is not a number reads as 0, a Progress of 250 is held at 100, and a negative
         // FileSize reads as 0.
         return j[0].Progress == 0 && j[0].FileSize == 0 && j[1].Progress == 100 && j[1].FileSize == 0;
       }},
      {"deeper elements are not rows", "<Data><group><row Link='deep'/></group><row Link='top'/></Data>",
       [](const auto& j) { return j.size() == 1 && j[0].Link == "top"; }},
      {"the first of two equal attributes", "<Data><row Link='one' Link2='x'/></Data>",
       [](const auto& j) { return j[0].Link == "one"; }},
      {"a declaration and blank text", "<?xml version='1.0'?>\n\n<Data>\n  <row Link='a'/>\n</Data>\n",
       [](const auto& j) { return j.size() == 1; }},
      {"Windows-1252 bytes", "<Data><row Name='Caf\xE9'/></Data>",
       [](const auto& j) { return j[0].Name == "Caf\u00E9"; }},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(c.check(Parse(c.xml)));
  }
}

// The bytes start with the little-endian byte-order mark and each UTF-16 unit follows low byte
// first, so the reader must detect the mark to decode the accented letter.
TEST(BatchFile, Utf16BatchReads) {
  const std::string text = "<Data><row Link='\u00E9'/></Data>";
  std::u16string wide;
  for (char c : text) wide += static_cast<unsigned char>(c);  // the test text is ASCII but for one letter
  wide = u"<Data><row Link='\u00E9'/></Data>";
  std::string bytes = "\xFF\xFE";
  for (char16_t c : wide) {
    bytes += static_cast<char>(c & 0xFF);
    bytes += static_cast<char>(c >> 8);
  }
  const auto jobs = Parse(bytes);
  ASSERT_EQ(1u, jobs.size());
  EXPECT_EQ("\u00E9", jobs[0].Link);
}

TEST(BatchFile, MalformedBatchesFailWhole) {
  // Empty input, plain text, an unclosed root, an unclosed quote and a declaration with no root
  // element are all refused.
  const char* kBad[] = {"", "not xml", "<Data><row Link='a'/>", "<Data><row Link='a></Data>", "<?xml version='1.0'?>"};
  for (const char* xml : kBad) {
    SCOPED_TRACE(xml);
    TTreeViewArray jobs = {TJobFields{}};
    TError error;
    EXPECT_FALSE(ParseBatchRecords(xml, jobs, &error));
    // On failure the output keeps its one earlier row and nothing is appended, so a half-read
    // batch never mixes into the list.
    EXPECT_EQ(1u, jobs.size());  // nothing appended
    EXPECT_FALSE(error.Message.empty());
    EXPECT_EQ(TErrorKind::Input, error.Kind);
  }
}

// 200,000 nested elements must be read without exhausting the stack. Rows are only direct children
// of the root, so the row after them still counts.
TEST(BatchFile, HostileNestingIsNoCrash) {
  std::string xml = "<Data>";
  for (int i = 0; i < 200'000; ++i) xml += "<a>";
  for (int i = 0; i < 200'000; ++i) xml += "</a>";
  xml += "<row Link='after'/></Data>";
  const auto jobs = Parse(xml);
  ASSERT_EQ(1u, jobs.size());
  EXPECT_EQ("after", jobs[0].Link);
}

TEST(BatchFile, StatusesInTheCurrentLanguageMapBack) {
  // A lookup from a text key to the word the current language shows; it gives an empty string for
  // any other key.
  const auto german = [](std::string_view key) -> std::string {
    if (key == "cSTerminating") return "Beende...";
    if (key == "cSTerminated") return "Beendet";
    if (key == "cSOK") return "Fertig";
    if (key == "cSPaused") return "Pause";
    return {};
  };
  TTreeViewArray jobs(5);
  SetStatusFromWord(jobs[0], "Beende...");
  SetStatusFromWord(jobs[1], "Beendet");
  SetStatusFromWord(jobs[2], "Fertig");
  SetStatusFromWord(jobs[3], "200 OK");
  SetStatusFromWord(jobs[4], "Pause");
  // A row whose word equals a translated status text gets that status. Both the Terminating and
  // the Terminated texts load as Terminated, and a word that matches no text stays Testing.
  MapLoadedStatuses(jobs, german);
  EXPECT_EQ("Terminated", StoredStatusWord(jobs[0]));
  EXPECT_EQ("Terminated", StoredStatusWord(jobs[1]));
  EXPECT_EQ("OK", StoredStatusWord(jobs[2]));
  EXPECT_EQ(TJobStatus::OK, jobs[2].Status);
  EXPECT_EQ("200 OK", StoredStatusWord(jobs[3]));
  EXPECT_EQ(TJobStatus::Testing, jobs[3].Status);
  EXPECT_EQ("Paused", StoredStatusWord(jobs[4]));

  TTreeViewArray english(1);
  SetStatusFromWord(english[0], "Terminating");  // English "Terminating..." differs from the stored word
  MapLoadedStatuses(english, EnglishTexts());
  EXPECT_EQ(TJobStatus::Terminating, english[0].Status);
}

TEST(BatchFile, TextBatchReading) {
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<std::string> links;
  };
  // Lines break at CR, LF or CRLF and are trimmed; blank lines are skipped and no scheme is added.
  // UTF-16 is picked by its mark, so the 12 little-endian bytes read as ht and then x.
  const Case kCases[] = {
      {"blank lines and spaces, no scheme added", "  a.com/x  \r\n\r\n\t\nhttp://b\rc", {"a.com/x", "http://b", "c"}},
      {"UTF-8 with a mark", "\xEF\xBB\xBFhttp://\xC3\xA9\n", {"http://\u00E9"}},
      {"no mark, not UTF-8: Windows-1252", "http://caf\xE9", {"http://caf\u00E9"}},
      {"UTF-16 LE", std::string("\xFF\xFEh\0t\0\r\0\n\0x\0", 12), {"ht", "x"}},
      {"UTF-16 BE", std::string("\xFE\xFF\0h\0\n", 6), {"h"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    TTreeViewArray jobs;
    ASSERT_TRUE(ParseTextBatch(c.bytes, "Unknown", jobs));
    std::vector<std::string> links;
    for (const auto& j : jobs) {
      links.push_back(j.Link);
      EXPECT_EQ("Unknown", j.Name);
      EXPECT_EQ(TJobStatus::None, j.Status);
    }
    EXPECT_EQ(c.links, links);
  }
}

TEST(BatchFile, FormatFollowsTheExtension) {
  // The extension compares without case, and a name with no dot has no format.
  EXPECT_EQ(TBatchFormat::XML, BatchFormatOf("/a/b.XML"));
  EXPECT_EQ(TBatchFormat::Text, BatchFormatOf("list.Txt"));
  EXPECT_EQ(TBatchFormat::None, BatchFormatOf("list.dat"));
  EXPECT_EQ(TBatchFormat::None, BatchFormatOf("xml"));
}

class BatchFileOnDisk : public SandboxedTest {};

TEST_F(BatchFileOnDisk, FilesRoundTripAndSavesAreAtomic) {
  const TJobFields full = FullRow();
  const std::vector<const TJobFields*> rows = {&full};
  const std::string xmlPath = (sandbox() / "batch.xml").string();
  const std::string txtPath = (sandbox() / "batch.txt").string();
  ASSERT_TRUE(WriteXMLBatch(xmlPath, rows));
  ASSERT_TRUE(WriteTextBatch(txtPath, rows));
  TTreeViewArray back;
  ASSERT_TRUE(ReadBatchRecords(xmlPath, back));
  ASSERT_EQ(1u, back.size());
  EXPECT_TRUE(SameFields(full, back[0]));
  // The text batch writes the same mark, then each link followed by CRLF.
  EXPECT_EQ("\xEF\xBB\xBF" + full.Link + "\r\n", ReadFile(txtPath));

  // A save that cannot happen says so and leaves nothing half-written.
  TError error;
  // Saving to a path under an existing file cannot succeed. The error says the earlier batch is
  // kept, and that batch still reads back with its one row.
  EXPECT_FALSE(WriteXMLBatch((sandbox() / "batch.xml" / "inside.xml").string(), rows, &error));
  EXPECT_NE(std::string::npos, error.Message.find("previous file is kept"));
  EXPECT_EQ(TErrorKind::File, error.Kind);
  TTreeViewArray again;
  EXPECT_TRUE(ReadBatchRecords(xmlPath, again));
  EXPECT_EQ(1u, again.size());
  for (const auto& entry : fs::directory_iterator(sandbox()))
    EXPECT_TRUE(entry.path().filename() == "batch.xml" || entry.path().filename() == "batch.txt")
        << entry.path();  // no temporary file left behind
}

TEST_F(BatchFileOnDisk, OversizedFilesAreRefusedUnread) {
  const fs::path huge = sandbox() / "huge.xml";
  WriteFile(huge, "<Data>");
  // The size is checked before any reading, so a file one byte over kMaxBatchFileBytes is refused
  // by both readers; a missing file gives a File error with the code ENOENT.
  fs::resize_file(huge, static_cast<std::uintmax_t>(kMaxBatchFileBytes) + 1);  // sparse: no real bytes
  TTreeViewArray jobs;
  TError error;
  EXPECT_FALSE(ReadBatchRecords(huge.string(), jobs, &error));
  EXPECT_NE(std::string::npos, error.Message.find("too large"));
  EXPECT_FALSE(ReadTextBatch(huge.string(), "Unknown", jobs, &error));
  EXPECT_FALSE(ReadBatchRecords((sandbox() / "missing.xml").string(), jobs, &error));
  EXPECT_EQ(TErrorKind::File, error.Kind);
  EXPECT_EQ(ENOENT, error.Code);
}

TEST_F(BatchFileOnDisk, TemporaryPathsAreConfinedToTheTempFolder) {
  const fs::path temp = sandbox() / "tmp";
  fs::create_directories(temp);
  WriteFile(temp / "A.tmp", "part");
  WriteFile(sandbox() / "outside.tmp", "x");
  fs::create_symlink(sandbox() / "outside.tmp", temp / "link.tmp");
  fs::create_directories(temp / "dir.tmp");
  TTreeViewArray jobs(7);
  jobs[0].TempFilePath = (temp / "A.tmp").string();
  jobs[1].TempFilePath = (temp / "A.tmp").string();  // a second row naming the same file
  jobs[2].TempFilePath = (sandbox() / "outside.tmp").string();
  jobs[3].TempFilePath = (temp / "link.tmp").string();
  jobs[4].TempFilePath = (temp / ".." / "outside.tmp").string();
  jobs[5].TempFilePath = (temp / "dir.tmp").string();
  jobs[6].TempFilePath = "/etc/passwd";
  // Only a regular file directly inside the temp folder keeps its path, and only for the first row
  // that names it. A duplicate, a file outside, a symlink, a path through .., a folder and a path
  // elsewhere are all cleared.
  ConfineBatchPaths(jobs, temp.string());
  EXPECT_EQ((temp / "A.tmp").string(), jobs[0].TempFilePath);
  for (std::size_t i = 1; i < jobs.size(); ++i) EXPECT_TRUE(jobs[i].TempFilePath.empty()) << i;

  // DeliveredFileToOpen gives back the path of an existing regular file, and an empty string for a
  // folder or a missing file.
  EXPECT_EQ((temp / "A.tmp").string(), DeliveredFileToOpen((temp / "A.tmp").string()));
  EXPECT_TRUE(DeliveredFileToOpen((temp / "dir.tmp").string()).empty());
  EXPECT_TRUE(DeliveredFileToOpen((sandbox() / "none").string()).empty());
}

}  // namespace
}  // namespace pelk::test
