// The main window's plain pieces: the column layout and where it is kept, the
// window's place on the screens, and what may be opened or deleted.
#include <filesystem>

#include <QHeaderView>
#include <QStandardItemModel>
#include <QTableView>
#include <gtest/gtest.h>

#include "app/column_layout.h"
#include "app/job_list_model.h"
#include "app/safe_open.h"
#include "app/window_placement.h"
#include "core/settings_store.h"
#include "jobs/batch_file.h"
#include "tests/support/sandbox.h"

namespace pelk::app {
namespace {

namespace fs = std::filesystem;

class WindowPiecesTest : public test::SandboxedTest {};

TEST_F(WindowPiecesTest, TheColumnLayoutRoundTripsThroughTheHeaderAndTheStore) {
  // The model only supplies colCount columns; the header layout needs no row data.
  QStandardItemModel model(2, TJobListModel::colCount);
  QTableView view;
  view.setModel(&model);
  QHeaderView& header = *view.horizontalHeader();
  // The default layout with false shows status, hides speed and gives the link column 241 pixels.
  std::vector<TColumnState> layout = DefaultColumnLayout(false);
  ApplyHeaderLayout(header, layout);
  EXPECT_FALSE(header.isSectionHidden(TJobListModel::colStatus));
  EXPECT_TRUE(header.isSectionHidden(TJobListModel::colSpeed));
  EXPECT_EQ(241, header.sectionSize(TJobListModel::colLink));

  // The user moves the status first, widens the name, shows the speed, hides the URL.
  header.moveSection(header.visualIndex(TJobListModel::colStatus), 0);
  header.resizeSection(TJobListModel::colName, 300);
  header.setSectionHidden(TJobListModel::colSpeed, false);
  header.resizeSection(TJobListModel::colSpeed, 77);
  header.setSectionHidden(TJobListModel::colLink, true);
  const std::vector<TColumnState> changed = ReadHeaderLayout(header, layout);
  // ReadHeaderLayout receives the previous layout as well as the header, and the hidden link
  // column keeps 241, so it comes back at that width when shown again.
  EXPECT_EQ(241, changed[TJobListModel::colLink].Width) << "a hidden column keeps the width it comes back with";

  {
    // This store is destroyed before a new one opens the same folder and key, so the layout has to
    // survive through what SaveColumnLayout committed.
    TSettingsStore store(sandbox().string(), "Software\\Acme\\Reelcast");
    ASSERT_TRUE(SaveColumnLayout(store, changed));
  }
  TSettingsStore store(sandbox().string(), "Software\\Acme\\Reelcast");
  const std::vector<TColumnState> loaded = LoadColumnLayout(store, DefaultColumnLayout(false));
  EXPECT_EQ(changed, loaded);

  // A second view on the same model gets the loaded layout, and visual order, width and visibility
  // all carry over.
  QTableView other;
  other.setModel(&model);
  ApplyHeaderLayout(*other.horizontalHeader(), loaded);
  EXPECT_EQ(0, other.horizontalHeader()->visualIndex(TJobListModel::colStatus));
  EXPECT_EQ(300, other.horizontalHeader()->sectionSize(TJobListModel::colName));
  EXPECT_FALSE(other.horizontalHeader()->isSectionHidden(TJobListModel::colSpeed));
  EXPECT_TRUE(other.horizontalHeader()->isSectionHidden(TJobListModel::colLink));
}

TEST_F(WindowPiecesTest, ABadOrMissingStoredColumnKeepsItsDefault) {
  TSettingsStore store(sandbox().string(), "Software\\Acme\\Reelcast");
  TSettingsBatch batch;
  // Entries read "position;width;visible". "banana" is not a width, so Name keeps its default 145.
  // The URL entry repeats another column's position, and the link column still ends up hidden. The
  // unknown Gone entry adds no column, so the size stays colCount.
  batch.SetString(kGridSettingsKey, "TreeListColName", "1;banana;1");
  batch.SetString(kGridSettingsKey, "TreeListColURL", "1;50;0");  // the same position as another
  batch.SetString(kGridSettingsKey, "TreeListColGone", "0;10;1");  // a column of another version
  ASSERT_TRUE(store.Commit(batch));
  const auto loaded = LoadColumnLayout(store, DefaultColumnLayout(false));
  ASSERT_EQ(static_cast<std::size_t>(TJobListModel::colCount), loaded.size());
  EXPECT_EQ(145, loaded[TJobListModel::colName].Width);
  EXPECT_FALSE(loaded[TJobListModel::colLink].Visible);
  // Positions stay a permutation.
  std::vector<int> positions;
  // Sorting the positions and matching them to 0..n-1 proves each position occurs exactly once
  // despite the clashing entry.
  for (const auto& column : loaded) positions.push_back(column.Position);
  std::sort(positions.begin(), positions.end());
  for (int i = 0; i < static_cast<int>(positions.size()); ++i) EXPECT_EQ(i, positions[static_cast<std::size_t>(i)]);

  struct Case {
    const char* text;
    bool reads;
  };
  // Exactly three fields are accepted: a non-negative position, an integer width (0 allowed) and 0
  // or 1. An empty string, two fields, a word flag, a negative position or a trailing separator is
  // rejected.
  const Case cases[] = {{"0;100;1", true}, {"3;0;0", true}, {"", false}, {"1;2", false}, {"1;2;yes", false},
                        {"-1;100;1", false}, {"1;100;1;", false}};
  for (const auto& c : cases) EXPECT_EQ(c.reads, DecodeColumnState("X", c.text).has_value()) << c.text;
}

TEST(WindowPlacement, StoredBoundsStayOnTheScreensThatExist) {
  // The second screen sits right of the primary and spans x 1280 to 2304.
  const std::vector<QRect> screens = {QRect(0, 0, 1280, 900), QRect(1280, 0, 1024, 768)};
  const QSize design(639, 578), minimum(618, 489);
  struct Case {
    const char* name;
    std::optional<QRect> stored;
    QRect want;
  };
  // Worked values: with nothing stored, 639x578 is centred at (1280-639)/2 = 320 and (900-578)/2 =
  // 161. Overhanging the right edge, x becomes 2304-700 = 1604. Off every screen, 700x600 is
  // centred on the primary at (290, 150). A window that is too small grows to the minimum in
  // place, and one that is too large is cut to the primary's 1280x900.
  const Case cases[] = {
      {"nothing stored: centred on the primary", std::nullopt, QRect(320, 161, 639, 578)},
      {"inside the primary", QRect(10, 20, 700, 600), QRect(10, 20, 700, 600)},
      {"on the second screen", QRect(1300, 10, 700, 600), QRect(1300, 10, 700, 600)},
      {"hanging off the right edge: moved in", QRect(1900, 100, 700, 600), QRect(1604, 100, 700, 600)},
      {"on a monitor unplugged since: centred", QRect(5000, 5000, 700, 600), QRect(290, 150, 700, 600)},
      {"too small: the minimum", QRect(10, 10, 100, 100), QRect(10, 10, 618, 489)},
      {"larger than its screen: cut to it", QRect(0, 0, 3000, 2000), QRect(0, 0, 1280, 900)},
  };
  for (const auto& c : cases) EXPECT_EQ(c.want, PlaceWindow(c.stored, design, minimum, screens)) << c.name;
}

TEST(TestingRowColor, LaterRulesWin) {
  // The lookup gives "Unknown" only for cSUnknown, so a row named Unknown is one without a known
  // name.
  const TLangLookup lang = [](std::string_view key) { return key == "cSUnknown" ? std::string("Unknown") : std::string(); };
  const QColor lightBlue(166, 202, 240), yellow(255, 255, 0), red(255, 0, 0), blue(0, 0, 255);
  struct Case {
    const char* status;
    const char* name;
    QColor want;
  };
  // A 2xx or 3xx status gives light blue, or yellow when the name is unknown. A 404 or an empty
  // status gives red whatever the name. Both "skip" and "SKIPPED" give blue, overriding everything
  // else.
  const Case cases[] = {
      {"200 OK", "Clip", lightBlue},  {"303 See Other", "Clip", lightBlue}, {"200 OK", "Unknown", yellow},
      {"404 Not Found", "Clip", red}, {"404 Not Found", "Unknown", red},    {"", "Clip", red},
      {"skip", "Unknown", blue},      {"SKIPPED", "Clip", blue},
  };
  for (const auto& c : cases) {
    TTreeViewRecord row;
    row.Name = c.name;
    SetStatusFromWord(row, c.status);
    EXPECT_EQ(c.want, TestingRowColor(row, lang)) << c.status << " / " << c.name;
  }
}

TEST(SafeOpen, OnlyWebAddressesGoToTheBrowser) {
  struct Case {
    const char* link;
    bool want;
  };
  const Case cases[] = {
      {"http://example.org/watch?v=1", true}, {"HTTPS://example.org", true}, {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},         {"http://", false},            {"ftp://example.org/a", false},
      {"/home/user/video.mp4", false},        {"http://a/\nb", false},
  };
  for (const auto& c : cases) EXPECT_EQ(c.want, OpenableLink(c.link)) << c.link;
}

TEST_F(WindowPiecesTest, OnlyPlainDeliveredFilesAreOpened) {
  const fs::path video = sandbox() / "clip.mp4";
  const fs::path program = sandbox() / "clip.sh";
  const fs::path launcher = sandbox() / "clip.Desktop";
  for (const auto& p : {video, program, launcher}) test::WriteFile(p, "x");
  fs::permissions(program, fs::perms::owner_exec, fs::perm_options::add);
  fs::create_symlink(program, sandbox() / "link-to-program.mp4");
  // A plain file comes back as its canonical path. An executable, a link to one even under an .mp4
  // name, a .Desktop file, a missing path and a directory all give an empty string.
  EXPECT_EQ(fs::canonical(video).string(), OpenableFile(video.string()));
  EXPECT_EQ("", OpenableFile(program.string()));
  EXPECT_EQ("", OpenableFile((sandbox() / "link-to-program.mp4").string()));
  EXPECT_EQ("", OpenableFile(launcher.string()));
  EXPECT_EQ("", OpenableFile((sandbox() / "gone.mp4").string()));
  EXPECT_EQ("", OpenableFile(sandbox().string()));
}

TEST_F(WindowPiecesTest, EmptyingTheTempFolderDeletesOnlyTheProgramsOwnNames) {
  const fs::path temp = sandbox() / "temp";
  // Our names are eight upper-case hex digits and ".tmp", optionally followed by ".validators" or
  // ".restart-" and a suffix. Theirs differ by lower case, another suffix, non-hex letters or a
  // longer extension.
  const char* ours[] = {"0A1B2C3D.tmp", "0A1B2C3D.tmp.validators", "0A1B2C3D.tmp.restart-ABC123"};
  const char* theirs[] = {"notes.txt", "0a1b2c3d.tmp", "0A1B2C3D.tmp.old", "ABCDEFGH.tmp", "12345678.tmpx"};
  for (const char* name : ours) test::WriteFile(temp / name, "x");
  for (const char* name : theirs) test::WriteFile(temp / name, "x");
  // This name matches the pattern but is passed as in use, so it must survive.
  test::WriteFile(temp / "FFFFFFFF.tmp", "in use");
  // A directory or a symlink with our form of name is left alone, and the link's target outside
  // the folder is untouched.
  fs::create_directories(temp / "11111111.tmp");  // a folder with our form of name
  test::WriteFile(sandbox() / "outside.txt", "x");
  fs::create_symlink(sandbox() / "outside.txt", temp / "22222222.tmp");

  // A row may spell the folder its own way.
  EXPECT_EQ(3u, EmptyTempFolder(temp.string() + "/", {temp.string() + "//FFFFFFFF.tmp"}));
  // The call above gives the folder with a trailing slash and the in-use path with a double slash.
  // It deletes exactly the three files of ours, so paths are matched after their spelling is
  // normalised and FFFFFFFF.tmp is still seen as in use.
  for (const char* name : ours) EXPECT_FALSE(fs::exists(temp / name)) << name;
  for (const char* name : theirs) EXPECT_TRUE(fs::exists(temp / name)) << name;
  EXPECT_TRUE(fs::exists(temp / "FFFFFFFF.tmp"));
  EXPECT_TRUE(fs::is_directory(temp / "11111111.tmp"));
  EXPECT_TRUE(fs::exists(sandbox() / "outside.txt"));
  EXPECT_TRUE(fs::is_symlink(temp / "22222222.tmp"));
}

}  // namespace
}  // namespace pelk::app
