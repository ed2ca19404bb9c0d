// pelk-desktop: the desktop application, as the launcher "Pelk" (launcher/)
// starts it when no running copy takes the command line.
//
// Start order: the running-copy check (a second copy hands its commands over
// and ends without a window, unless "-instance"); module initialisation; the
// main window (it reads the default batch); at its first showing the own
// command line and the data files' check; at its first idle the definitions
// update and load, then the commands kept meanwhile.
//
// Exit status: 0 normally or after a hand-over; 1 when the program cannot
// start (no branding data) or a data file is missing; 3 when a running copy
// holds the lock but does not answer; 4 when it refused a command.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <QApplication>
#include <QSocketNotifier>
#include <QTimer>

#include "app/application.h"
#include "app/command_queue.h"
#include "app/drop_links.h"
#include "app/hand_over.h"
#include "app/instance_channel.h"
#include "app/main_window.h"
#include "app/message_dlg.h"
#include "app/start_sequence.h"
#include "app/updater_form.h"
#include "core/debug_log.h"
#include "core/file_utils.h"
#include "core/platform/termination.h"

namespace {

// With "-debug" the trace also goes to stderr, beside the debug window, so a
// start from a terminal (and a test) can read it.
class TTeeDebugSink : public pelk::DebugSink {
 public:
  TTeeDebugSink(std::shared_ptr<pelk::DebugSink> a, std::shared_ptr<pelk::DebugSink> b)
      : a_(std::move(a)), b_(std::move(b)) {}
  void Append(std::string line) override {
    if (a_) a_->Append(line);
    if (b_) b_->Append(std::move(line));
  }

 private:
  std::shared_ptr<pelk::DebugSink> a_, b_;
};

int FailStart(int argc, char** argv, const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  QApplication qt(argc, argv);
  pelk::app::MessageDlgZq(nullptr, message, {}, pelk::app::mbOK, pelk::app::TMsgDlgType::mtError);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace pelk::app;
  const std::vector<std::string> args(argv, argv + argc);
  std::error_code ec;
  const TCommandLine line = ParseCommandLine(args, std::filesystem::current_path(ec).string());
  const TStartOptions options{line.Debug, line.Testing};
  const auto stderrSink = std::make_shared<pelk::TStderrDebugSink>();
  if (options.Debug) pelk::SetDebugSink(stderrSink);

  const std::filesystem::path programFolder = pelk::GetProgramFolder();
  const pelk::TFolderRoots roots = pelk::FolderRootsFromEnvironment();
  // The running-copy check comes before the branding is read: a copy is found
  // by the program's own name, as the window class names it on other systems,
  // whatever the branding, and a second start that only hands over never pays
  // for deciphering the data files.
  TInstanceLock lock(ProgramInstancePaths());
  std::string why;
  const THandOver handOver = HandOverToRunningCopy(lock.Paths(), &lock, line.Commands, {}, &why);
  if (handOver == THandOver::TimedOut || handOver == THandOver::Refused) {
    std::fprintf(stderr, "%s\n", why.c_str());
    return handOver == THandOver::TimedOut ? 3 : 4;
  }
  if (handOver == THandOver::Sent && !line.Instance) {
    // Nothing was built that needs tearing down; skipping the libraries'
    // destructors keeps a hand-over as quick as the exchange itself.
    std::fflush(nullptr);
    std::_Exit(0);
  }

  pelk::TProgramStart started;
  if (const pelk::TError error = InitializeModules(programFolder, roots, options, started); error.IsSet())
    return FailStart(argc, argv, error.Message);
  pelk::DebugLog(handOver == THandOver::Sent ? "Commands handed to the running copy; opening a further window"
                                             : "No running copy; this copy owns the list");

  QApplication qt(argc, argv);
  QApplication::setApplicationName("Reelcast");
  // SIGTERM, a hang-up or Ctrl+C end the program through its own close order
  // (the window saves on quit) instead of cutting it off mid-write.
  std::unique_ptr<QSocketNotifier> endRequests;
  if (const int fd = pelk::platform::WatchTerminationRequests(); fd >= 0) {
    endRequests = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    QObject::connect(endRequests.get(), &QSocketNotifier::activated, &qt, [fd] {
      pelk::platform::TakeTerminationRequests(fd);
      pelk::DebugLog("Asked to end: saving and quitting");
      QApplication::quit();
    });
  }
  TApplicationContext context(programFolder, roots, options);
  if (const pelk::TError error = context.Initialize(std::move(started)); error.IsSet()) {
    std::fprintf(stderr, "%s\n", error.Message.c_str());
    MessageDlgZq(nullptr, error.Message, {}, mbOK, TMsgDlgType::mtError);
    return 1;
  }
  TReelcastMainForm window(context);
  if (options.Debug) pelk::SetDebugSink(std::make_shared<TTeeDebugSink>(pelk::ActiveDebugSink(), stderrSink));

  TStartCommandQueue queue(window);
  std::unique_ptr<TInstanceServer> server;
  if (lock.Held()) {
    server = std::make_unique<TInstanceServer>(lock, [&queue](const TStartCommand& command, const std::string& sender) {
      return queue.Submit(command, sender);
    });
    if (pelk::TError error; !server->Listen(&error))
      pelk::DebugLog("Other copies cannot reach this one: " + error.Message);
  }
  // A further copy ("-instance") has handed its commands over already; its
  // own window starts empty rather than running them twice.
  TStartSequence sequence(programFolder, context.ReportContext(), queue,
                          handOver == THandOver::Sent ? std::vector<TStartCommand>{} : line.Commands);
  // The window reads its default list when it is made: nothing left for the
  // first idle but the definitions' update, before they are loaded.
  sequence.Steps().UpdateDefinitions = [&window, &context] {
    RunAutomaticServicesUpdate(&window, context.Store(), context.Dispatch());
  };
  sequence.Attach(&window);
  TDropLinksFilter drops(window);
  drops.Attach(&window);
  // The idle start-up benchmark's end mark: definitions loaded, commands replayed.
  if (qEnvironmentVariableIsSet("PELK_QUIT_AT_IDLE"))
    QObject::connect(
        &sequence, &TStartSequence::Ready, &qt, [] { QApplication::quit(); }, Qt::QueuedConnection);

  window.show();
  // Settings that could not be honoured (a damaged file kept aside, a value
  // refused) are said once the window stands, with the same words pelk-cli uses.
  for (const auto& notice : context.Started().SettingsNotices) {
    pelk::DebugLog(notice.Text);
    QTimer::singleShot(0, &window, [&window, text = notice.Text] {
      MessageDlgZq(&window, text, {}, mbOK, TMsgDlgType::mtWarning);
    });
  }
  const int code = qt.exec();
  server.reset();
  context.Dispatch().Shutdown();
  return code;
}
