/*
 * Checks the records kept beside a partial download: the validators file that is written, read and
 * deleted next to a partial, and the sweep that deletes what killed runs left in a folder. Each
 * test works in its own sandbox folder. The sweep decides what to delete by which partials still
 * exist, which are held open through TPartialFile and which paths the caller passes as still in
 * use.
 */
#include "download/partial_download.h"

#include <algorithm>
#include <filesystem>
#include <vector>

#include <gtest/gtest.h>

#include "core/platform/partial_file.h"
#include "tests/support/sandbox.h"

namespace pelk {
namespace {

using test::WriteFile;
namespace fs = std::filesystem;

class PartialDownloadTest : public test::SandboxedTest {
 protected:
  // Sorted, because directory iteration has no fixed order and the result is compared with a
  // literal list.
  std::vector<std::string> Files() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(sandbox())) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST_F(PartialDownloadTest, ValidatorsBesideAPartialRoundTripAndACutFileIsNone) {
  const std::string partial = (sandbox() / "x.tmp").string();
  EXPECT_FALSE(ReadPartialValidators(partial));
  // A Total of 5 << 32, which is 21474836480, checks that sizes past 32 bits survive the round
  // trip.
  const TValidators kept{"\"tag\"", "Sun, 13 Dec 2026 04:00:00 GMT", 5ll << 32};
  ASSERT_TRUE(WritePartialValidators(partial, kept));
  EXPECT_EQ(kept, ReadPartialValidators(partial));
  // The record can be read and written by its owner only.
  EXPECT_EQ(fs::perms::owner_read | fs::perms::owner_write, fs::status(ValidatorsFileFor(partial)).permissions());

  // A header value with a line break is never kept (it would forge a line).
  ASSERT_TRUE(WritePartialValidators(partial, {"\"a\"\nTotal: 1", "", 7}));
  EXPECT_EQ((TValidators{"", "", 7}), ReadPartialValidators(partial));

  // Each damaged record makes the whole read fail rather than yield the lines that do parse: a
  // record with no Total line, a Total with trailing text, or an unknown key.
  for (const std::string& damaged : {std::string("ETag: \"tag\"\n"), std::string("Total: 12x\n"),
                                     std::string("Something: else\nTotal: 1\n")}) {
    WriteFile(ValidatorsFileFor(partial), damaged);
    EXPECT_FALSE(ReadPartialValidators(partial)) << damaged;
  }
  DeletePartialValidators(partial);
  EXPECT_FALSE(fs::exists(ValidatorsFileFor(partial)));
}

TEST_F(PartialDownloadTest, LeftoversOfKilledRunsGoAndNothingElse) {
  const fs::path dir = sandbox();
  WriteFile(dir / "0000AAAA.tmp.restart-XyZ789", "restart");  // its partial is gone: nobody holds it
  WriteFile(dir / "0000BBBB.tmp", "held");
  WriteFile(dir / "0000BBBB.tmp.restart-Qw3rty", "restart");  // a running job's restart
  WriteFile(dir / "0000CCCC.tmp.validators", "Total: 5\n");  // its partial is gone
  WriteFile(dir / "0000DDDD.tmp.validators", "Total: 5\n");  // the record still names its partial
  WriteFile(dir / "0000EEEE.tmp", "bytes");
  WriteFile(dir / "0000EEEE.tmp.validators", "Total: 5\n");
  WriteFile(dir / "0000FFFF.tmp.restart-short", "not ours: the suffix is not six characters");
  WriteFile(dir / "notes.restart-XyZ789", "the user's own");
  WriteFile(dir / "notes.validators", "the user's own");
  fs::create_symlink(dir / "0000EEEE.tmp", dir / "0000GGGG.tmp.restart-Abc123");

  TPartialFile held;
  TError error;
  ASSERT_TRUE(held.Open((dir / "0000BBBB.tmp").string(), error)) << error.Message;
  // With 0000BBBB.tmp held and 0000DDDD.tmp passed as in use, only the AAAA restart file and the
  // CCCC record go, since their partials are missing and unclaimed; a wrong-length suffix, names
  // of another shape and the symlink stay.
  CleanPartialLeftovers(dir.string(), {(dir / "0000DDDD.tmp").string()});
  EXPECT_EQ((std::vector<std::string>{"0000BBBB.tmp", "0000BBBB.tmp.restart-Qw3rty", "0000DDDD.tmp.validators",
                                      "0000EEEE.tmp", "0000EEEE.tmp.validators", "0000FFFF.tmp.restart-short",
                                      "0000GGGG.tmp.restart-Abc123", "notes.restart-XyZ789", "notes.validators"}),
            Files());

  held.Close();
  // Once the hold is released and nothing is listed, the BBBB restart file and the DDDD record
  // lose their protection and are removed.
  CleanPartialLeftovers(dir.string(), {});
  EXPECT_FALSE(fs::exists(dir / "0000BBBB.tmp.restart-Qw3rty"));
  EXPECT_FALSE(fs::exists(dir / "0000DDDD.tmp.validators"));
  CleanPartialLeftovers((dir / "missing").string(), {});  // no folder: nothing happens
}

}  // namespace
}  // namespace pelk
