// The command line, the command queue, the frame reader and dropped files.
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>
#include <QWidget>

#include <gtest/gtest.h>

#include "app/command_queue.h"
#include "app/drop_links.h"
#include "app/instance_channel.h"
#include "app/start_commands.h"
#include "tests/support/sandbox.h"

namespace pelk::app {
namespace {

using M = TCopyMessage;

// Each case gives the arguments after the program path, the commands expected in order, and the
// three flags. A flag that is left out means false.
TEST(CommandLineTest, Grammar) {
  struct Case {
    std::vector<std::string> args;  // after the program
    std::vector<TStartCommand> want;
    bool instance = false, debug = false, testing = false;
  };
  // The flags "-debug", "-testing" and "-instance" set fields of the result and produce no
  // command. A switch must match whole: "-starts", "-debugx" and a bare "-url" with no colon give
  // nothing.
  const std::vector<Case> cases = {
      {{"-url:http://host/v?id=1", "-start"}, {{M::AddLink, "http://host/v?id=1"}, {M::StartDownload, ""}}},
      // The test lowers the letters; the link keeps its case.
      {{"-URL:http://host/A"}, {{M::AddLink, "http://host/A"}}},
      {{"-Activate", "-CLEAR", "-abort"}, {{M::Activate, ""}, {M::Clear, ""}, {M::Terminate, ""}}},
      {{"-xml:/b/list.xml"}, {{M::AddXml, "/b/list.xml"}}},
      // A relative batch path is made absolute where the sender stands.
      {{"-xml:sub/../list.xml"}, {{M::AddXml, "/work/here/list.xml"}}},
      // Only a prefix counts: an argument that merely holds a switch is no switch.
      {{"x-url:http://a/", "x-xml:/a", "x-start"}, {}},
      // A desktop entry's bare address or absolute path is a link; nothing else bare is.
      {{"HTTPS://host/?q=-start", "file:///v/a.mp4", "/v/b.mkv", "clip.mp4", "ftp://h/"},
       {{M::AddLink, "HTTPS://host/?q=-start"}, {M::AddLink, "file:///v/a.mp4"}, {M::AddLink, "/v/b.mkv"}}},
      {{"-starts", "-url", "start", "-debugx"}, {}},
      {{"-debug", "-testing", "-instance", "-url:a"}, {{M::AddLink, "a"}}, true, true, true},
  };
  for (const Case& c : cases) {
    // The program path is put first, as argv would have it, so the cases show that it is skipped
    // rather than read as an argument.
    std::vector<std::string> args = {"/opt/pelk/Pelk"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(testing::PrintToString(c.args));
    // "/work/here" stands for the sending copy's working directory, so "-xml:sub/../list.xml" is
    // joined to it and normalised to "/work/here/list.xml".
    const TCommandLine line = ParseCommandLine(args, "/work/here");
    EXPECT_EQ(c.want, line.Commands);
    EXPECT_EQ(c.instance, line.Instance);
    EXPECT_EQ(c.debug, line.Debug);
    EXPECT_EQ(c.testing, line.Testing);
  }
  // The program path itself never matches.
  EXPECT_TRUE(ParseCommandLine({"-start"}, "/").Commands.empty());
}

// A sandbox is needed because AddXml is only accepted for a batch file that exists.
class RefuseCommandTest : public test::SandboxedTest {};

// RefuseCommand returns an empty string to accept a command and a non-empty reason to refuse it.
TEST_F(RefuseCommandTest, TextRules) {
  const auto batch = sandbox() / "list.xml";
  test::WriteFile(batch, "<Data/>");
  std::filesystem::create_directory(sandbox() / "folder");
  struct Case {
    TStartCommand command;
    bool refused;
  };
  // An AddLink text must be non-empty valid UTF-8 with no control characters, whether C0, DEL or
  // C1, and at most kMaxCommandText bytes. Activate must carry no text. An AddXml path must be
  // absolute and name an existing file, not a folder. Ids 0 and 7 are refused outright.
  const std::vector<Case> cases = {
      {{M::AddLink, "http://host/v"}, false},
      {{M::AddLink, "http://host/\xC3\xA9t\xC3\xA9"}, false},
      {{M::AddLink, ""}, true},
      {{M::AddLink, "http://host/\nforged line"}, true},
      {{M::AddLink, "http://host/\x7F"}, true},
      {{M::AddLink, "http://host/\xC2\x85"}, true},  // C1 line break
      {{M::AddLink, "http://host/\xFF"}, true},      // not UTF-8
      {{M::AddLink, std::string(kMaxCommandText + 1, 'a')}, true},
      {{M::Activate, ""}, false},
      {{M::Activate, "x"}, true},
      {{M::AddXml, batch.string()}, false},
      {{M::AddXml, "list.xml"}, true},
      {{M::AddXml, (sandbox() / "missing.xml").string()}, true},
      {{M::AddXml, (sandbox() / "folder").string()}, true},
      {{static_cast<M>(7), ""}, true},
      {{static_cast<M>(0), ""}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command.Text.substr(0, 60));
    // The id is printed on failure, since the trace shows only the first 60 bytes of text.
    EXPECT_EQ(c.refused, !RefuseCommand(c.command).empty()) << static_cast<int>(c.command.Id);
  }
}

// Each target call is logged as a short string, so a test can compare the exact order in which the
// queue invoked them.
class RecordingTarget : public TStartCommandTarget {
 public:
  void AddLinks(const QStringList& links) override {
    for (const QString& l : links) log.push_back("add " + l.toStdString());
  }
  bool LoadBatchFile(const QString& path) override {
    log.push_back("xml " + path.toStdString());
    // Loading always reports success, so the queue's handling of a failed batch is not exercised
    // here.
    return true;
  }
  void StartAll() override { log.push_back("start"); }
  void AbortAll() override { log.push_back("abort"); }
  void ClearList() override { log.push_back("clear"); }
  void ActivateFromOtherCopy() override { log.push_back("activate"); }
  std::vector<std::string> log;
};

// Before SetReady, good commands are held, while a bad one is refused at once with false and never
// queued, so three are pending.
TEST(CommandQueueTest, KeepsCommandsUntilReadyThenReplaysInOrder) {
  RecordingTarget target;
  TStartCommandQueue queue(target);
  EXPECT_TRUE(queue.Submit({M::AddLink, "http://a/"}, "own command line"));
  EXPECT_TRUE(queue.Submit({M::StartDownload, ""}, "own command line"));
  EXPECT_FALSE(queue.Submit({M::AddLink, "bad\ttext"}, "PID: 1"));
  EXPECT_TRUE(queue.Submit({M::Terminate, ""}, "PID: 1"));
  EXPECT_TRUE(target.log.empty()) << "a job must not start before the definitions are loaded";
  EXPECT_EQ(3u, queue.Pending());

  queue.SetReady();
  // Read from the log, StartDownload and Terminate are each preceded by an activation, and AddLink
  // is not.
  const std::vector<std::string> replayed = {"add http://a/", "activate", "start", "activate", "abort"};
  EXPECT_EQ(replayed, target.log);
  EXPECT_EQ(0u, queue.Pending());

  // From now on at once.
  EXPECT_TRUE(queue.Submit({M::Clear, ""}, "PID: 2"));
  EXPECT_EQ("clear", target.log.back());
}

// A command that runs an event loop (a confirmation box) may let another
// command in; it waits behind the one running and those being replayed.
TEST(CommandQueueTest, CommandArrivingDuringReplayWaitsItsTurn) {
  // This target submits a new command from inside AddLinks, standing in for a command whose
  // confirmation box runs an event loop.
  struct ReentrantTarget : RecordingTarget {
    TStartCommandQueue* queue = nullptr;
    void AddLinks(const QStringList& links) override {
      RecordingTarget::AddLinks(links);
      if (links.front() == "http://first/") queue->Submit({M::AddLink, "http://nested/"}, "PID: 3");
      if (links.front() == "http://running/") queue->Submit({M::StartDownload, ""}, "PID: 4");
    }
  } target;
  TStartCommandQueue queue(target);
  target.queue = &queue;
  queue.Submit({M::AddLink, "http://first/"}, "own command line");
  queue.Submit({M::AddLink, "http://second/"}, "own command line");
  queue.SetReady();
  // The nested link is added after "second", which was already queued, not in the middle of the
  // replay.
  const std::vector<std::string> want = {"add http://first/", "add http://second/", "add http://nested/"};
  EXPECT_EQ(want, target.log);

  // Also once running: the command that arrived inside another runs after it.
  target.log.clear();
  queue.Submit({M::AddLink, "http://running/"}, "PID: 4");
  // A start submitted while the running AddLink is still inside the target runs only after that
  // call returns, with its usual activation first.
  const std::vector<std::string> running = {"add http://running/", "activate", "start"};
  EXPECT_EQ(running, target.log);
}

TEST(FrameReaderTest, CutsFramesAcrossArbitraryChunks) {
  // Three frames are sent back to back, one with an empty text and one with a two-byte UTF-8
  // character, so a split inside a character is exercised as well.
  const std::string stream = EncodeFrame(2, "http://h/\xC3\xA9") + EncodeFrame(3, "") + EncodeFrame(4, "/b.xml");
  // Byte by byte: a frame split anywhere still comes out whole.
  TFrameReader reader;
  std::vector<std::pair<std::uint32_t, std::string>> got;
  // One byte is fed at a time, and Next is drained after every byte until it no longer yields a
  // frame, so each frame must come out exactly once when its last byte arrives.
  for (char c : stream) {
    reader.Feed(std::string_view(&c, 1));
    std::uint32_t id = 0;
    std::string text;
    while (reader.Next(id, text) == TFrameReader::TState::Frame) got.emplace_back(id, text);
  }
  const std::vector<std::pair<std::uint32_t, std::string>> want = {{2, "http://h/\xC3\xA9"}, {3, ""}, {4, "/b.xml"}};
  EXPECT_EQ(want, got);
}

TEST(FrameReaderTest, RefusesBadHeadersBeforeTheirText) {
  struct Case {
    std::string header;
    const char* why;
  };
  // Each input is only a header, with no text after it. The reader must therefore judge the id and
  // the declared length before any text exists, which keeps an oversized length from making it
  // wait or allocate.
  const std::vector<Case> cases = {
      {EncodeFrame(0, ""), "id 0"},
      {EncodeFrame(7, ""), "id 7"},
      {EncodeFrame(2, std::string(kMaxCommandText + 1, 'x')).substr(0, 8), "length over the cap"},
      {std::string("\xFF\xFF\xFF\xFF\x00\x00\x00\x01", 8), "huge id"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    TFrameReader reader;
    reader.Feed(c.header);
    std::uint32_t id = 0;
    std::string text;
    EXPECT_EQ(TFrameReader::TState::Bad, reader.Next(id, text));
  }
  TFrameReader partial;
  // The header and one of three text bytes give NeedMore rather than Bad, so a short read is not
  // treated as an error.
  partial.Feed(EncodeFrame(2, "abc").substr(0, 9));
  std::uint32_t id = 0;
  std::string text;
  EXPECT_EQ(TFrameReader::TState::NeedMore, partial.Next(id, text));
}

class DropLinksTest : public test::SandboxedTest {};

TEST_F(DropLinksTest, MediaExtensions) {
  struct Case {
    const char* name;
    bool media;
  };
  // The test ignores case and goes by the last dot: "h.tar.mp3" counts. A dot with nothing before
  // it (".mp4") or nothing after it ("i.") does not. The extension must match whole, as "e.mp" and
  // "f.mp44" show.
  constexpr Case kCases[] = {
      {"a.mp4", true}, {"A.MKV", true}, {"b.Flac", true},  {"c.wave", true}, {"d.txt", false},    {"noext", false},
      {".mp4", false}, {"e.mp", false}, {"f.mp44", false}, {"g.mpe", true},  {"h.tar.mp3", true}, {"i.", false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.media, IsMediaFileName(c.name));
  }
}

TEST_F(DropLinksTest, FolderWalkTakesMediaFromAllDepthsAndSurvivesALinkLoop) {
  namespace fs = std::filesystem;
  const fs::path top = sandbox() / "drop";
  test::WriteFile(top / "one.mp4", "x");
  test::WriteFile(top / "notes.txt", "x");
  test::WriteFile(top / "sub" / "deeper" / "two.MKV", "x");
  // The link points back at the top folder, so a walk that followed it would never end; the
  // expected list holds each file once, so nothing is visited twice either.
  fs::create_directory_symlink(top, top / "sub" / "loop");
  const fs::path single = sandbox() / "single.mp3";
  test::WriteFile(single, "x");
  const fs::path text = sandbox() / "readme.txt";
  test::WriteFile(text, "x");

  // A dropped media file is kept as it is, a non-media file and a missing path are dropped, and a
  // folder is walked to every depth.
  std::vector<fs::path> got = CollectDroppedMedia({top, single, text, sandbox() / "missing.mp4"});
  std::sort(got.begin(), got.end());
  std::vector<fs::path> want = {single, top / "one.mp4", top / "sub" / "deeper" / "two.MKV"};
  std::sort(want.begin(), want.end());
  EXPECT_EQ(want, got);
  EXPECT_EQ("file:///tmp/a b.mp4", FileLink("/tmp/a b.mp4"));
}

TEST_F(DropLinksTest, DropOnTheWindowAddsMediaLinks) {
  test::WriteFile(sandbox() / "clips" / "a.mp4", "x");
  test::WriteFile(sandbox() / "clips" / "skip.txt", "x");
  test::WriteFile(sandbox() / "b.flv", "x");
  RecordingTarget target;
  QWidget window;
  TDropLinksFilter filter(target);
  filter.Attach(&window);
  // Attach turns on drop acceptance on the window it is given.
  EXPECT_TRUE(window.acceptDrops());

  QMimeData data;
  // The drop holds a folder, a media file and a remote address. Only local files count, so the
  // remote link adds nothing even though it ends in .mp4.
  data.setUrls({QUrl::fromLocalFile(QString::fromStdString((sandbox() / "clips").string())),
                QUrl::fromLocalFile(QString::fromStdString((sandbox() / "b.flv").string())),
                QUrl("http://not/local.mp4")});
  QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(&window, &enter);
  EXPECT_TRUE(enter.isAccepted());
  QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(&window, &drop);
  // Links come out in drop order: the folder's media first, with skip.txt left out, and then the
  // single file.
  const std::vector<std::string> want = {"add file://" + (sandbox() / "clips" / "a.mp4").string(),
                                         "add file://" + (sandbox() / "b.flv").string()};
  EXPECT_EQ(want, target.log);
}

}  // namespace
}  // namespace pelk::app
