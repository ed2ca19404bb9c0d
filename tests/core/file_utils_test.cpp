/*
 * Tests the file helpers: size formatting, name cleaning, unique name reservation, copy and move
 * that never overwrite, moves across file systems, folder containment, and the per-user folder
 * layout. FileUtilsTest derives from test::SandboxedTest, and P joins a name onto its sandbox()
 * folder. The reservation helpers create the chosen file at once, so repeated and concurrent calls
 * never pick the same name. The move tests check that an existing file is never replaced and that
 * no temporary file is left behind.
 */
#include <algorithm>
#include <filesystem>
#include <mutex>
#include <set>
#include <thread>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/codepage.h"
#include "core/file_utils.h"
#include "tests/support/sandbox.h"

namespace pelk {
namespace {

using test::ReadFile;
using test::WriteFile;

namespace fs = std::filesystem;

class FileUtilsTest : public test::SandboxedTest {
 protected:
  // Joins a name onto the sandbox folder, as in P("a.flv") for sandbox()/a.flv.
  std::string P(std::string_view name) const { return (sandbox() / name).string(); }
};

TEST(FileUtils, FormatFileSize) {
  struct Case {
    std::int64_t bytes;
    std::string_view want;
  };
  // Units step by 1024, not 1000.
  constexpr std::int64_t kKB = 1024;
  constexpr Case kCases[] = {
      {0, "0 bytes"},
      {1023, "1023 bytes"},
      {1024, "1.0 Kb"},
      {1536, "1.5 Kb"},
      {kKB * kKB - 1, "1024.0 Kb"},  // rounds, does not switch unit
      {kKB * kKB, "1.0 Mb"},
      {kKB * kKB * kKB * 5 / 2, "2.5 Gb"},
      {kKB * kKB * kKB * kKB, "1.0 Tb"},
      {kKB * kKB * kKB * kKB * 3000, "3000.0 Tb"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(c.want, FormatFileSize(c.bytes));
  }
}

TEST(FileUtils, ReplaceForbiddenChars) {
  struct Case {
    std::string_view in;
    std::string_view want;
  };
  constexpr Case kCases[] = {
      {"a\"b%c*d/e:f<g>h?i\\j|k", "a_b_c_d_e_f_g_h_i_j_k"},
      {"tab\there\r\nnul\x7F", "tab_here__nul_"},
      {std::string_view("a\0b", 3), "a_b"},
      {".", "_"},
      {"..", "__"},
      {"...", "..."},  // an ordinary name
      {".hidden", ".hidden"},
      {"Caf\u00E9 \u4E2D", "Caf\u00E9 \u4E2D"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(c.want, ReplaceForbiddenChars(c.in, '_'));
  }
}

TEST(FileUtils, ReplaceForbiddenCharsCutsLongNamesOnACharacterBoundary) {
  std::string title = "x";
  for (int i = 0; i < 200; ++i) title += "\u00E9";  // two bytes each: 401 bytes
  // The limit is 255 bytes. The 401 bytes are cut to 1 + 127 × 2 = 255, ending after a whole
  // two-byte character.
  const std::string name = ReplaceForbiddenChars(title, '_');
  EXPECT_EQ(255u, name.size());  // "x" + 127 whole characters
  EXPECT_TRUE(IsValidUtf8(name));
}

TEST(FileUtils, FileNameWithoutExt) {
  struct Case {
    std::string_view in;
    std::string_view want;
  };
  constexpr Case kCases[] = {
      {"/v/x.mp4", "x"},
      {"/v/a.mp4.mp4", "a.mp4"},  // only the final extension goes
      {"/v/mp4.mp4", "mp4"},
      {"/v/a.tar.gz", "a.tar"},
      {"/v.d/noext", "noext"},
      {"/v/.hidden", ".hidden"},
      {"plain.flv", "plain"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(c.want, FileNameWithoutExt(c.in));
  }
}

TEST_F(FileUtilsTest, UniqueFileNameCountsUpAndReservesTheName) {
  WriteFile(P("a.flv"), "1");
  WriteFile(P("a - 1.flv"), "2");
  // a.flv and "a - 1.flv" already exist, so counting stops at 2.
  const std::string name = UniqueFileName(P("a"), ".flv");
  EXPECT_EQ(P("a - 2.flv"), name);
  EXPECT_TRUE(fs::exists(name));  // reserved, so the next caller moves on
  EXPECT_EQ(P("a - 3.flv"), UniqueFileName(P("a"), ".flv"));
  EXPECT_EQ("1", ReadFile(P("a.flv")));
  EXPECT_EQ("", UniqueFileName(P("missing/a"), ".flv"));  // no folder: failure, not a loop
}

TEST_F(FileUtilsTest, ConcurrentReservationsNeverCollide) {
  constexpr int kThreads = 8;
  constexpr int kEach = 20;
  std::mutex mutex;
  std::vector<std::string> names;
  std::vector<std::thread> threads;
  const TFolderRoots roots{};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      std::vector<std::string> mine;
      for (int i = 0; i < kEach; ++i) {
        // Every thread passes the same title, so each call must reserve a different counted name.
        mine.push_back(MakeDownloadFileName(sandbox().string(), "Same title"));
        mine.push_back(UniqueGuidFileName(".part", P("guid"), roots));
      }
      std::lock_guard lock(mutex);
      names.insert(names.end(), mine.begin(), mine.end());
    });
  }
  for (auto& t : threads) t.join();
  const std::set<std::string> distinct(names.begin(), names.end());
  // All 320 names (8 threads × 2 kinds × 20 calls) are distinct and none is empty.
  EXPECT_EQ(names.size(), distinct.size());
  EXPECT_EQ(0u, distinct.count(""));
  // Each GUID call created its file inside the guid folder, giving 8 × 20 = 160 files there.
  EXPECT_EQ(static_cast<std::size_t>(kThreads * kEach), ListFiles(P("guid")).size());
}

TEST_F(FileUtilsTest, UniqueGuidFileName) {
  TFolderRoots roots;
  roots.SystemTemp = P("systmp");
  fs::create_directory(roots.SystemTemp);
  const std::string inFolder = UniqueGuidFileName(".flv", P("made"), roots);  // last level created
  // With an empty folder, the file goes into roots.SystemTemp.
  const std::string inTemp = UniqueGuidFileName(".tmp", "", roots);
  const std::tuple<std::string, std::string, std::string> kCases[] = {{inFolder, P("made"), ".flv"},
                                                                      {inTemp, roots.SystemTemp, ".tmp"}};
  for (const auto& [path, folder, ext] : kCases) {
    SCOPED_TRACE(path);
    EXPECT_EQ(fs::path(folder), fs::path(path).parent_path());
    const std::string name = fs::path(path).filename().string();
    // The name is 8 uppercase hex digits followed by the extension, for example 12 characters with
    // ".flv".
    ASSERT_EQ(8 + ext.size(), name.size());
    EXPECT_TRUE(std::all_of(name.begin(), name.begin() + 8, [](char c) {
      return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
    }));
    EXPECT_TRUE(name.ends_with(ext));
    // The file already exists, so the name stays reserved for the caller.
    EXPECT_TRUE(fs::exists(path));
  }
}

TEST_F(FileUtilsTest, MakeDownloadFileNameFitsEveryTitle) {
  const std::string longTitle(400, 'x');
  // The 400-character title is shortened so the name, ".flv" included, fits in 255 bytes. A second
  // call with the same title must produce a different name.
  const std::string first = MakeDownloadFileName(sandbox().string(), longTitle);
  const std::string second = MakeDownloadFileName(sandbox().string(), longTitle);
  EXPECT_NE(first, second);
  for (const auto& path : {first, second}) {
    const std::string name = fs::path(path).filename().string();
    EXPECT_LE(name.size(), 255u);
    EXPECT_TRUE(name.ends_with(".flv"));
    EXPECT_TRUE(fs::exists(path));
  }
  // A trailing slash on the folder is accepted. A slash in the title becomes '_', and ".." becomes
  // "__" exactly as in ReplaceForbiddenChars.
  EXPECT_EQ(P("a_b.flv"), MakeDownloadFileName(sandbox().string() + "/", "a/b"));
  EXPECT_EQ(P("__.flv"), MakeDownloadFileName(sandbox().string(), ".."));
}

// Titles come from web pages: a name is never hidden, and nothing in it
// steers how it is shown.
TEST_F(FileUtilsTest, ADownloadNameIsNeverHiddenNorDisguised) {
  struct Case {
    const char* title;
    const char* want;
  };
  // A leading dot is replaced so the file is not hidden. Direction marks and C1 controls are
  // removed, while C0 controls are replaced.
  const Case kCases[] = {
      {".....", "_____.flv"},
      {".bashrc", "_bashrc.flv"},
      {"", "_.flv"},  // no title: never a bare extension
      {"a.b", "a.b.flv"},                              // inner dots stay
      {"clip\xE2\x80\xAEvalf.exe", "clipvalf.exe.flv"},  // right-to-left override
      {"x\xE2\x81\xA6y\xE2\x81\xA9", "xy.flv"},       // isolates
      {"a\xC2\x85" "b", "ab.flv"},                   // C1 next line
      {"tab\there\x1B[31m", "tab_here_[31m.flv"},     // C0 controls become '_'
      {"caf\xC3\xA9 \xE2\x80\x94 ok", "caf\xC3\xA9 \xE2\x80\x94 ok.flv"},  // ordinary text untouched
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.title);
    EXPECT_EQ(P(c.want), MakeDownloadFileName(sandbox().string(), c.title));
  }
}

TEST_F(FileUtilsTest, CopyReplacesAndMoveNeverDoes) {
  WriteFile(P("src"), "new");
  WriteFile(P("dst"), "old");
  // CopyFileTo replaces the existing target.
  EXPECT_TRUE(CopyFileTo(P("src"), P("dst")));
  EXPECT_EQ("new", ReadFile(P("dst")));
  EXPECT_FALSE(CopyFileTo(P("nothing"), P("dst")));
  EXPECT_EQ("new", ReadFile(P("dst")));  // a failed copy leaves the target as it was

  WriteFile(P("dst"), "users file");
  // MoveFileTo refuses an existing target and leaves the source in place.
  EXPECT_FALSE(MoveFileTo(P("src"), P("dst")));
  EXPECT_EQ("users file", ReadFile(P("dst")));
  EXPECT_TRUE(fs::exists(P("src")));
  EXPECT_TRUE(MoveFileTo(P("src"), P("moved")));
  EXPECT_FALSE(fs::exists(P("src")));
  EXPECT_EQ("new", ReadFile(P("moved")));

  const auto leftovers = ListFiles(sandbox().string());
  // Only the two expected names are left, so neither the copy nor the move left a temporary file.
  EXPECT_EQ((std::vector<std::string>{"dst", "moved"}), leftovers);  // no temporary files remain
}

TEST_F(FileUtilsTest, MoveToUniqueNameCountsPastTakenNames) {
  WriteFile(P("clip.mp4"), "mine");
  WriteFile(P("clip - 1.mp4"), "mine too");
  WriteFile(P("done.part"), "video");
  TError error;
  // done.part lands under the first free counted name, and both existing files keep their content.
  EXPECT_EQ(P("clip - 2.mp4"), MoveFileToUniqueName(P("done.part"), P("clip"), ".mp4", &error)) << error.Message;
  EXPECT_EQ("mine", ReadFile(P("clip.mp4")));
  EXPECT_EQ("mine too", ReadFile(P("clip - 1.mp4")));
  EXPECT_EQ("video", ReadFile(P("clip - 2.mp4")));
  EXPECT_FALSE(fs::exists(P("done.part")));

  // A missing source is an error at once, not a walk through every number.
  EXPECT_EQ("", MoveFileToUniqueName(P("gone.part"), P("clip"), ".mp4", &error));
  // The error message names the missing source.
  EXPECT_NE(std::string::npos, error.Message.find("gone.part")) << error.Message;
  // Still the same three files, so the failed call did not leave an empty reserved name behind.
  EXPECT_EQ(3u, ListFiles(sandbox().string()).size());
}

TEST_F(FileUtilsTest, DownloadMovesUnderTheTitleNeverOverAFile) {
  WriteFile(P("Clip.flv"), "users file");
  WriteFile(P("one.part"), "first");
  WriteFile(P("two.part"), "second");
  fs::create_directory(P("out"));
  fs::copy_file(P("Clip.flv"), P("out/Clip.flv"));
  TError error;
  // The name is counted inside out alone, which holds its own Clip.flv, so numbering starts at " -
  // 1". The Clip.flv in the sandbox root plays no part.
  EXPECT_EQ(P("out/Clip - 1.flv"), MoveToDownloadFileName(P("one.part"), P("out"), "Clip", ".flv", &error)) << error.Message;
  EXPECT_EQ(P("out/Clip - 2.flv"), MoveToDownloadFileName(P("two.part"), P("out"), "Clip", ".flv", &error)) << error.Message;
  EXPECT_EQ("users file", ReadFile(P("out/Clip.flv")));
  EXPECT_EQ("first", ReadFile(P("out/Clip - 1.flv")));
  EXPECT_EQ("second", ReadFile(P("out/Clip - 2.flv")));
  EXPECT_FALSE(fs::exists(P("one.part")));
  // one.part has already been moved, so the result is empty.
  EXPECT_EQ("", MoveToDownloadFileName(P("one.part"), P("out"), "Clip", ".flv", &error));  // nothing left to move
  EXPECT_EQ(3u, ListFiles(P("out")).size());  // no empty reserved name stays behind
}

TEST_F(FileUtilsTest, MoveAcrossFileSystemsCopiesThenDeletes) {
  // /dev/shm is a memory file system on most machines: another device than the sandbox.
  std::error_code ec;
  // When the temp folder is /dev/shm itself, shm is left empty and the test skips.
  const fs::path shm = fs::temp_directory_path(ec) == "/dev/shm" ? fs::path() : fs::path("/dev/shm");
  struct stat a {}, b {};
  // Equal device numbers mean a rename would do the move, so the test skips.
  if (shm.empty() || ::stat(shm.c_str(), &a) != 0 || ::stat(sandbox().c_str(), &b) != 0 || a.st_dev == b.st_dev)
    GTEST_SKIP() << "no second file system here";
  const fs::path source = shm / ("pelk-move-" + std::to_string(::getpid()));
  // 3 MiB (3 << 20) of varied bytes, so a partial or reordered copy changes the comparison.
  std::string body(3 << 20, '\0');
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 7 + i / 4096);
  WriteFile(source.string(), body);
  WriteFile(P("taken.flv"), "users file");
  TError error;
  // Across devices the file cannot be renamed. It is copied, the source is deleted, and counting
  // past taken.flv still applies.
  EXPECT_EQ(P("taken - 1.flv"), MoveFileToUniqueName(source.string(), P("taken"), ".flv", &error)) << error.Message;
  EXPECT_FALSE(fs::exists(source));
  // Comparing with == inside EXPECT_TRUE avoids printing 3 MiB of text on a failure.
  EXPECT_TRUE(ReadFile(P("taken - 1.flv")) == body);
  EXPECT_EQ("users file", ReadFile(P("taken.flv")));
  EXPECT_EQ(2u, ListFiles(sandbox().string()).size());  // no temporary copy remains
  fs::remove(source, ec);
}

TEST_F(FileUtilsTest, RegularFileInFolder) {
  fs::create_directories(P("temp/sub"));
  WriteFile(P("temp/file.part"), "x");
  WriteFile(P("outside.part"), "x");
  fs::create_symlink(P("outside.part"), P("temp/link.part"));
  struct Case {
    std::string path;
    bool want;
  };
  // Paths are compared after resolving "..". Only a regular file, not a link or folder, that
  // really sits inside temp passes. A bare relative name does not.
  const Case cases[] = {
      {P("temp/file.part"), true},
      {P("temp/sub/../file.part"), true},  // the same file, spelled another way
      {P("outside.part"), false},
      {P("temp/../outside.part"), false},
      {P("temp/link.part"), false},  // a link could point anywhere
      {P("temp/sub"), false},
      {P("temp/missing.part"), false},
      {"file.part", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(c.want, IsRegularFileInFolder(c.path, P("temp")));
  }
}

TEST_F(FileUtilsTest, MoveAcrossFileSystems) {
  // /dev/shm is a separate tmpfs on most machines; without one there is nothing to show.
  std::error_code ec;
  const fs::path other = "/dev/shm";
  if (!fs::is_directory(other, ec)) GTEST_SKIP() << "no second file system";
  // Including the sandbox folder's name keeps this target apart from other runs in the shared
  // /dev/shm.
  const fs::path target = other / ("pelk-move-" + sandbox().filename().string());
  WriteFile(P("big"), std::string(200000, 'v'));
  ASSERT_TRUE(MoveFileTo(P("big"), target.string()));
  EXPECT_FALSE(fs::exists(P("big")));
  EXPECT_EQ(200000u, fs::file_size(target));
  WriteFile(P("again"), "x");
  EXPECT_FALSE(MoveFileTo(P("again"), target.string()));  // still never replaces
  EXPECT_TRUE(fs::exists(P("again")));
  EXPECT_EQ(200000u, fs::file_size(target));
  fs::remove(target, ec);
}

TEST_F(FileUtilsTest, DeleteSizeListAndRead) {
  WriteFile(P("f"), "12345");
  fs::create_directory(P("sub"));
  EXPECT_EQ(5, GetFileSize64(P("f")));
  // A missing file reports size 0 rather than failing.
  EXPECT_EQ(0, GetFileSize64(P("none")));
  EXPECT_EQ(std::vector<std::string>{"f"}, ListFiles(sandbox().string()));
  EXPECT_FALSE(DeleteFileIfExists(P("sub")));  // folders are not files
  EXPECT_TRUE(DeleteFileIfExists(P("f")));
  EXPECT_FALSE(DeleteFileIfExists(P("f")));

  // Sizes past 2 GiB are ordinary video files; a sparse file costs no space.
  WriteFile(P("huge"), "");
  // 5 GiB (5 << 30) needs a 64-bit size, and resize_file leaves the file sparse.
  fs::resize_file(P("huge"), std::uintmax_t{5} << 30);
  EXPECT_EQ(std::int64_t{5} << 30, GetFileSize64(P("huge")));

  // The BOM is dropped, and the leading spaces and trailing newline are trimmed.
  WriteFile(P("bom.txt"), "\xEF\xBB\xBF  text \u00E9\n");
  // Bytes that are not valid UTF-8 are read as the single-byte code page and converted. The
  // trailing CR LF is trimmed.
  WriteFile(P("ansi.txt"), "caf\xE9\r\n");
  EXPECT_EQ("text \u00E9", ReadTextFile(P("bom.txt")));
  EXPECT_EQ("caf\u00E9", ReadTextFile(P("ansi.txt")));
  EXPECT_EQ("", ReadTextFile(P("none")));
}

TEST_F(FileUtilsTest, Folders) {
  // ForceFolder throws EFolderError for an empty path and for a path beneath a plain file.
  EXPECT_THROW(ForceFolder(""), EFolderError);
  WriteFile(P("file"), "x");
  EXPECT_THROW(ForceFolder(P("file/below")), EFolderError);
  // Creates each missing level and returns the path with a trailing slash.
  EXPECT_EQ(P("a/b/c/"), ForceFolder(P("a/b/c")));
  EXPECT_TRUE(fs::is_directory(P("a/b/c")));
  EXPECT_EQ(P("a/b/c/"), ForceFolder(P("a/b/c/")));  // existing: fine
  EXPECT_EQ(P("d/"), CreateFolderIfMissing(P("d")));
  EXPECT_TRUE(fs::is_directory(P("d")));

  TFolderRoots roots;
  roots.DataHome = P("data");
  roots.Documents = P("docs");
  roots.CacheHome = P("cache");
  roots.ConfigHome = P("config");
  roots.SystemTemp = P("tmp");
  const TProductName name{"Acme", "Reelcast"};
  EXPECT_EQ(P("data/Acme/Reelcast/"), GetDataFolder(roots, name));
  // The per-product data folder is created with owner-only permissions and no access for group or
  // others.
  EXPECT_EQ(fs::perms::owner_all, fs::status(P("data/Acme/Reelcast")).permissions());
  // GetDefaultBatchFile also creates the Save folder that holds the file.
  EXPECT_EQ(P("data/Acme/Reelcast/Save/Default.xml"), GetDefaultBatchFile(roots, name));
  EXPECT_TRUE(fs::is_directory(P("data/Acme/Reelcast/Save")));
  // Unlike the other folder queries, the output folder has no trailing slash.
  EXPECT_EQ(P("docs/My Downloaded Video"), GetDefaultOutputFolder(roots));
  EXPECT_EQ(P("cache/Acme/Reelcast/"), GetDefaultTempFolder(roots, name));
  EXPECT_EQ(P("config/Acme/Reelcast/"), GetSettingsFolder(roots, name));
  EXPECT_EQ(P("tmp/"), GetSystemTempFolder(roots));
  EXPECT_EQ(P("docs"), GetDocumentsFolder(roots));
  EXPECT_TRUE(fs::is_directory(P("docs")));
  EXPECT_FALSE(fs::exists(P("cache")));  // the folder check creates it, not the path query
  // An empty SystemTemp root gives an empty result.
  EXPECT_EQ("", GetSystemTempFolder(TFolderRoots{}));

  const std::string program = GetProgramFolder();
  EXPECT_TRUE(program.ends_with("/"));
  // The program folder is the one holding the running test binary, pelk_core_tests.
  EXPECT_TRUE(fs::exists(program + "pelk_core_tests"));
}

}  // namespace
}  // namespace pelk
