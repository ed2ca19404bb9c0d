#include "jobs/link_record.h"

#include <gtest/gtest.h>

#include "core/platform/partial_file.h"
#include "tests/support/sandbox.h"

namespace pelk {
namespace {

using test::ReadFile;
using test::WriteFile;
namespace fs = std::filesystem;

class LinkRecordTest : public test::SandboxedTest {
 protected:
  fs::path File() const { return sandbox() / "state" / "record.xml"; }
};

TEST_F(LinkRecordTest, RowsRoundTripWithTheirValidators) {
  TLinkRecord record(File());
  TLinkRecordRow row{sandbox() / "a.part", {"\"e\"", "Sun, 13 Dec 2026 04:00:00 GMT", 5ll << 32}, 42};
  ASSERT_TRUE(record.Put("http://h/a?x=1&y=\"2\"", row, nullptr));
  const auto found = TLinkRecord(File()).Find("http://h/a?x=1&y=\"2\"");
  ASSERT_TRUE(found);
  EXPECT_EQ(row.Partial, found->Partial);
  EXPECT_EQ(row.Validators, found->Validators);
  EXPECT_EQ(42, found->Owner);
  EXPECT_EQ(fs::perms::owner_read | fs::perms::owner_write, fs::status(File()).permissions());
  ASSERT_TRUE(record.Remove("http://h/a?x=1&y=\"2\"", nullptr));
  EXPECT_FALSE(record.Find("http://h/a?x=1&y=\"2\""));
}

// Two runs that each loaded the record before the other saved: both rows stay.
TEST_F(LinkRecordTest, SavesMergeInsteadOfTheLastWriterWinning) {
  TLinkRecord first(File()), second(File());
  ASSERT_TRUE(first.Put("http://h/1", {sandbox() / "1.part", {}, 1}, nullptr));
  ASSERT_TRUE(second.Put("http://h/2", {sandbox() / "2.part", {}, 2}, nullptr));
  ASSERT_TRUE(first.Remove("http://h/3", nullptr));
  const auto rows = TLinkRecord(File()).Read();
  ASSERT_EQ(2u, rows.size());
  EXPECT_EQ(1, rows.at("http://h/1").Owner);
  EXPECT_EQ(2, rows.at("http://h/2").Owner);
}

TEST_F(LinkRecordTest, ADamagedOrDeepRecordIsKeptAsBadAndReplaced) {
  std::string deep = "<Data>";
  for (int i = 0; i < 100000; ++i) deep += "<row>";
  for (int i = 0; i < 100000; ++i) deep += "</row>";
  deep += "</Data>";
  for (const std::string& damaged : {std::string("<Data><row Link="), deep}) {
    SCOPED_TRACE(damaged.substr(0, 20));
    WriteFile(File(), damaged);
    TLinkRecord record(File());
    std::string warning;
    EXPECT_TRUE(record.Read(&warning).empty());
    EXPECT_NE("", warning);
    ASSERT_TRUE(record.Put("http://h/1", {sandbox() / "1.part", {}, 1}, nullptr));
    EXPECT_EQ(damaged, ReadFile(File().string() + ".bad"));
    warning.clear();
    EXPECT_EQ(1u, record.Read(&warning).size());
    EXPECT_EQ("", warning);
  }
}

TEST_F(LinkRecordTest, CleaningRemovesOnlyWhatNoRunNeeds) {
  const fs::path out = sandbox() / "out";
  TLinkRecord record(File());
  ASSERT_TRUE(record.Put("http://h/named", {out / "named.part", {}, 1}, nullptr));
  WriteFile(out / "named.part", "");                     // empty, but a row names it
  WriteFile(out / "orphan.part", "");                    // empty, nobody's: stale
  WriteFile(out / "kept.part", "bytes");                 // has bytes: may still be resumed by hand
  WriteFile(out / "v.part.restart-AbC123", "x");         // a killed run's restart
  WriteFile(out / "held.part", "");                      // empty, but another run holds it
  WriteFile(out / "video.mp4", "");                      // not ours at all
  WriteFile(File().string() + ".tmp-Xy12Z9", "<Data>");  // a killed save
  TPartialFile holder;
  TError error;
  ASSERT_TRUE(holder.Open((out / "held.part").string(), error)) << error.Message;

  const auto removed = record.CleanStale(out);
  EXPECT_EQ(3u, removed.size());
  EXPECT_FALSE(fs::exists(out / "orphan.part"));
  EXPECT_FALSE(fs::exists(out / "v.part.restart-AbC123"));
  EXPECT_FALSE(fs::exists(File().string() + ".tmp-Xy12Z9"));
  for (const char* kept : {"named.part", "kept.part", "held.part", "video.mp4"})
    EXPECT_TRUE(fs::exists(out / kept)) << kept;
  EXPECT_TRUE(record.Find("http://h/named"));
}

}  // namespace
}  // namespace pelk
