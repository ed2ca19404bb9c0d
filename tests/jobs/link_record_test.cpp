/*
 * Tests the import of an older XML record of links: the import moves partial downloads into the
 * temp folder, carries their validators across, and skips what cannot or must not be moved. The
 * import reports whether the file was read, any warnings, and the rows it kept. Both tests write
 * the record by hand into a sandbox and check the files on disk afterwards.
 */
#include "jobs/link_record.h"

#include <gtest/gtest.h>

#include "download/partial_download.h"
#include "tests/support/sandbox.h"

namespace pelk {
namespace {

using test::ReadFile;
using test::WriteFile;
namespace fs = std::filesystem;

class LinkRecordTest : public test::SandboxedTest {
 protected:
  fs::path File() const { return sandbox() / "state" / "cli-downloads.xml"; }
  fs::path Out() const { return sandbox() / "out"; }
  std::string Temp() const { return (sandbox() / "temp").string() + "/"; }
  // Joins the raw link and path into the attribute text without escaping, so callers pass plain
  // values and add extra attributes already written as XML.
  static std::string Row(const std::string& link, const fs::path& partial, const std::string& more = {}) {
    return "<row Link=\"" + link + "\" TempFilePath=\"" + partial.string() + "\" " + more + "/>";
  }
};

TEST_F(LinkRecordTest, PartialsMoveIntoTheTempFolderWithTheirValidators) {
  fs::create_directories(Temp());
  WriteFile(Out() / "a.mp4.part", "first bytes");
  WriteFile(Out() / "empty.part", "");
  WriteFile(Out() / "known.part", "known bytes");
  WriteFile(Out() / "video.mp4", "not a partial");
  WriteFile(sandbox() / "precious", "precious");
  // A symlink named like a partial: the import must neither move it nor write through it to the
  // file it points at.
  fs::create_symlink(sandbox() / "precious", Out() / "link.part");
  WriteFile(File(), "<Data>" +
                        Row("http://h/a", Out() / "a.mp4.part",
                            "ETag=\"&quot;e1&quot;\" LastModified=\"Sun, 13 Dec 2026 04:00:00 GMT\" Total=\"1000\" "
                            "Owner=\"42\"") +
                        Row("http://h/empty", Out() / "empty.part") + Row("http://h/known", Out() / "known.part") +
                        Row("http://h/video", Out() / "video.mp4") + Row("http://h/link", Out() / "link.part") +
                        Row("http://h/gone", Out() / "gone.part") + "</Data>");

  const TLinkRecordImport imported = ImportLinkRecord(File(), Temp(), {}, "Unknown", {"http://h/known"});
  ASSERT_TRUE(imported.Read);
  EXPECT_TRUE(imported.Warnings.empty());
  ASSERT_EQ(1u, imported.Rows.size());
  const TJobFields& row = imported.Rows[0];
  EXPECT_EQ("http://h/a", row.Link);
  // The imported row starts with status None rather than keeping the old status.
  EXPECT_EQ(TJobStatus::None, row.Status);
  EXPECT_TRUE(IsRegularFileInFolder(row.TempFilePath, Temp())) << row.TempFilePath;
  EXPECT_EQ("first bytes", ReadFile(row.TempFilePath));
  EXPECT_FALSE(fs::exists(Out() / "a.mp4.part"));
  const auto validators = ReadPartialValidators(row.TempFilePath);
  ASSERT_TRUE(validators);
  // The &quot; entities in the ETag attribute decode to quote characters, and Total 1000 becomes
  // the expected length.
  EXPECT_EQ((TValidators{"\"e1\"", "Sun, 13 Dec 2026 04:00:00 GMT", 1000}), *validators);

  EXPECT_FALSE(fs::exists(Out() / "empty.part"));  // nothing to resume
  EXPECT_EQ("known bytes", ReadFile(Out() / "known.part"));
  EXPECT_EQ("not a partial", ReadFile(Out() / "video.mp4"));
  EXPECT_EQ("precious", ReadFile(sandbox() / "precious"));
  EXPECT_TRUE(fs::is_symlink(Out() / "link.part"));

  // Deleting the record once its rows are taken over removes the file itself.
  DeleteLinkRecord(File());
  EXPECT_FALSE(fs::exists(File()));
}

// A record that cannot be parsed gives Read false, no rows and one warning naming its path, and
// the file stays in place.
TEST_F(LinkRecordTest, ADamagedRecordIsKeptAndSaysSo) {
  WriteFile(File(), "<Data><row Link=");
  const TLinkRecordImport imported = ImportLinkRecord(File(), Temp(), {}, "Unknown", {});
  EXPECT_FALSE(imported.Read);
  ASSERT_EQ(1u, imported.Warnings.size());
  EXPECT_NE(std::string::npos, imported.Warnings[0].find(File().string())) << imported.Warnings[0];
  EXPECT_TRUE(imported.Rows.empty());
  EXPECT_TRUE(fs::exists(File()));
}

}  // namespace
}  // namespace pelk
