// pelk_screenshots OUTDIR: renders each window of the program with sample
// contents and saves it as OUTDIR/NAME.png for review. Run by
// tools/screenshots under a virtual X server; it never powers anything off
// (the countdown gets a clock that does not tick) and sends nothing.
#include <cstdio>
#include <filesystem>
#include <chrono>
#include <memory>
#include <thread>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QRadioButton>
#include <QTabWidget>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QTimer>

#include "app/about.h"
#include "app/add_url_dialog.h"
#include "app/application.h"
#include "app/auto_shutdown.h"
#include "app/debug_form.h"
#include "app/error_forms.h"
#include "app/main_window.h"
#include "app/bench/trickle_engines.h"
#include "app/column_layout.h"
#include "app/columns_dialog.h"
#include "app/conversion_panel.h"
#include "app/job_list_model.h"
#include "jobs/scheduler.h"
#include "app/message_dlg.h"
#include "app/theme.h"
#include "app/updater_form.h"
#include "app/login_dialog.h"
#include "app/options_dialog.h"
#include "app/site_logins.h"
#include "core/debug_log.h"
#include "core/file_utils.h"
#include "core/language.h"
#include "core/settings.h"
#include "services/definitions.h"

namespace {

using namespace pelk::app;

// Start drops its callback and Stop does nothing, so the countdown form never receives a tick and
// stays on its first display.
class TStillClock final : public TCountdownClock {
 public:
  void Start(std::function<void()>) override {}
  void Stop() override {}
};

// The five event rounds let layout and painting settle before grab. Hiding afterwards keeps one
// capture from covering the next. Callers fold the result into ok with &=, so one failed save sets
// the exit code to 1 while the later captures still run.
bool Save(QWidget& widget, const std::filesystem::path& dir, const char* name) {
  widget.show();
  widget.raise();
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  const auto path = dir / (std::string(name) + ".png");
  const bool ok = widget.grab().save(QString::fromStdString(path.string()));
  std::printf("%s %s\n", ok ? "saved" : "FAILED", path.c_str());
  widget.hide();
  return ok;
}

// The dialogs: add link (plain and expanded), website login (first ask and
// retry), every options page and the definitions update window.
bool SaveDialogs(QWidget& main, TApplicationContext& context, const std::filesystem::path& out) {
  bool ok = true;
  TAddURLOptions addOptions;
  addOptions.MainOutputFolder = pelk::GetRunningSettings()->OutputDir;
  {
    // Each dialog lives in its own block, so it is destroyed before the next one is built.
    TfrmAddURL add(&main, context.Dispatch(), addOptions);
    add.SetFormats({"MP4", "AVI", "MP3 audio"});
    add.edtLink->setText("http://127.0.0.1:8080/pelk-demo/private/clip1.html");
    ok &= Save(add, out, "add_url");
  }
  {
    TfrmAddURL add(&main, context.Dispatch(), addOptions);
    add.SetFormats({"MP4", "AVI", "MP3 audio"});
    add.edtLink->setText("http://127.0.0.1:8080/pelk-demo/list/1.html");
    add.show();
    add.SetExpanded(true);
    add.cbSetTitle->setChecked(true);
    add.edtTitle->setText("My clip");
    add.cbSetOutputFolder->setChecked(true);
    ok &= Save(add, out, "add_url_more");
  }
  // The login forms receive a pointer to logins, which is declared outside their blocks and so
  // outlives them.
  TSiteLogins logins(context.Store());
  {
    TAutorizeForm login(&main, &logins);
    login.edtWebsite->setText("Demo members");
    login.edtUsername->setText("demo");
    login.edtPassword->setText("demo-password");
    ok &= Save(login, out, "login");
    // The same form is captured a second time with its fields cleared and the wrong-password label
    // shown.
    login.edtUsername->clear();
    login.edtPassword->clear();
    login.lWrongPassword->setVisible(true);
    ok &= Save(login, out, "login_retry");
  }
  {
    TOptionsForm options(&main, context.Store(), context.Dispatch());
    // names[i] gives the file name for page i, in the tab order of pcMain.
    const char* names[] = {"options_general", "options_updater", "options_connection", "options_advanced"};
    options.show();
    // The proxy fields are filled so the connection page shows sample values.
    options.rbUseProxy->setChecked(true);
    options.edtHost->setText("proxy.example.org");
    options.edtPort->setText("3128");
    for (int i = 0; i < options.pcMain->count(); ++i) {
      options.pcMain->setCurrentIndex(i);
      ok &= Save(options, out, names[i]);
      // Save hides the dialog after each capture, so it is shown again before the next page is
      // selected.
      options.show();
    }
    options.hide();
  }
  {
    // The target file lies inside the output folder under a name that is not created.
    pelk::TServicesUpdateOptions none;  // no source: the window shows and waits
    none.HostURL = "http://127.0.0.1:1";
    none.PublicKeyHex = std::string(64, '0');
    none.TargetFile = out / "no-such-definitions";
    none.TempFolder = out.string();
    TServiceUpdaterForm updater(&main, context.Store(), context.Dispatch(), none);
    // The status text is set by hand to show a transfer in progress.
    updater.lStatus->setText("Getting updates... 120 Kb / 512 Kb");
    ok &= Save(updater, out, "updater");
  }
  return ok;
}

// Two dialogs under the current (non-default) theme.
bool SaveThemedDialogs(QWidget& main, TApplicationContext& context, const std::filesystem::path& out) {
  // Called after the theme switch; the forms are built anew so they take the current theme.
  bool ok = true;
  TSiteLogins logins(context.Store());
  TAutorizeForm login(&main, &logins);
  login.edtWebsite->setText("Demo members");
  ok &= Save(login, out, "login_meadow");
  TOptionsForm options(&main, context.Store(), context.Dispatch());
  ok &= Save(options, out, "options_meadow");
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication qt(argc, argv);
  // A missing argument exits with 2, a failed start-up with 1, and any failed capture with 1 at
  // the end.
  if (argc < 2) {
    std::fprintf(stderr, "usage: pelk_screenshots OUTDIR\n");
    return 2;
  }
  const std::filesystem::path out = argv[1];
  // Without an error code, create_directories throws if the folder cannot be made.
  std::filesystem::create_directories(out);
  TStartOptions options;
  options.Debug = true;
  TApplicationContext context(pelk::GetProgramFolder(), pelk::FolderRootsFromEnvironment(), options);
  if (const pelk::TError error = context.Initialize(); error.IsSet()) {
    std::fprintf(stderr, "%s\n", error.Message.c_str());
    return 1;
  }
  bool ok = true;

  pelk::app::bench::TTrickleEngineFactory trickle({std::chrono::milliseconds(40), 50'000'000, 300'000});
  // The main window gets the bench's trickle engine factory instead of real engines.
  TReelcastMainForm main(context, &trickle);
  // A batch as it looks while running: bars at several stages, a job waiting
  // for its conversion (the green bar), a paused one, a failed one, a done one.
  {
    // FileSize grows with progress, e.g. 0 gives 48,500,000 bytes and 100 gives 58,500,000.
    const auto job = [](const char* link, const char* name, pelk::TJobStatus status, int progress) {
      pelk::TJobFields f;
      f.Link = link;
      f.Name = name;
      f.Status = status;
      f.Progress = progress;
      f.FileSize = 48'500'000 + progress * 100'000;
      return f;
    };
    pelk::TTreeViewArray rows = {
        job("http://127.0.0.1:8080/pelk-demo/sources/clip.html", "Sunset over the harbour", pelk::TJobStatus::OK, 100),
        job("http://127.0.0.1:8080/pelk-demo/embed/demo1.html", "Mountain trail, part 1", pelk::TJobStatus::None, 0),
        job("http://127.0.0.1:8080/pelk-demo/script/clip.html", "Street music", pelk::TJobStatus::None, 0),
        job("http://127.0.0.1:8080/pelk-demo/private/clip1.html", "Members' clip clip1", pelk::TJobStatus::None, 0),
        job("http://127.0.0.1:8080/pelk-demo/fails/clip.xml", "Unknown", pelk::TJobStatus::None, 0),
        job("http://127.0.0.1:8080/pelk-demo/binary/clip.bin", "Unknown", pelk::TJobStatus::Queued, 0),
    };
    // The first row is also marked downloaded and converted, to show as the finished one.
    rows[0].IsDownloaded = rows[0].IsConverted = true;
    auto& jobs = main.Scheduler();
    // The ids come back in row order; ids[3] and ids[1] below refer to the fourth and second rows.
    const auto ids = jobs.AppendJobs(std::move(rows));
    // Four run at once; the failing one ends at once, the last one waits.
    pelk::TRunningSettings running = *pelk::GetRunningSettings();
    // The running settings are copied, changed and published whole, not edited in place.
    running.MaxDownloadersThreads = 4;
    pelk::PublishRunningSettings(std::move(running));
    main.Execute(TActionId::actDownloadAll);
    // Fifty rounds of 10 ms, about half a second, let the jobs advance before the pause.
    for (int i = 0; i < 50; ++i) {
      QCoreApplication::processEvents();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const pelk::TJobId paused[] = {ids[3]};
    // A one-element list, so only the fourth row is paused.
    jobs.PauseJobs(paused);
    for (int i = 0; i < 30; ++i) {
      QCoreApplication::processEvents();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The second row is selected so the capture shows a selection.
    main.SelectJobs({ids[1]});
  }
  main.move(40, 30);
  main.show();
  // These lines give the debug window content before it is captured below.
  pelk::DebugLog("Screenshot run: a line in the debug window");
  pelk::DebugLog("MessageDlgZq(\"sample\", \"Information\")");
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  ok &= Save(main, out, "main_window");
  // Save hid the window, so it is shown again as the owner of the dialogs that follow.
  main.show();

  // The add dialog as the window's Add opens it, with the catalogue's formats.
  {
    QTimer answer;
    // Every 20 ms the timer looks for a visible add dialog among the top-level widgets. It stops
    // on the first one it finds, fills it, captures it and closes it with reject, so no link is
    // added.
    QObject::connect(&answer, &QTimer::timeout, [&] {
      for (QWidget* w : QApplication::topLevelWidgets()) {
        auto* add = qobject_cast<TfrmAddURL*>(w);
        if (!add || !add->isVisible()) continue;
        answer.stop();
        add->edtLink->setText("http://127.0.0.1:8080/pelk-demo/private/clip1.html");
        add->SetExpanded(true);
        add->cbSetFormat->setChecked(true);
        ok &= Save(*add, out, "add_url_from_window");
        add->reject();
        return;
      }
    });
    // Started before Execute, so the timer is already running while the window's Add opens the
    // dialog.
    answer.start(20);
    main.Execute(TActionId::actAddLink);
    main.show();
  }

  {
    std::vector<QString> captions;
    // One caption is collected for each column index, so captions can be indexed by column
    // constant.
    for (int c = 0; c < TJobListModel::colCount; ++c) captions.push_back(TJobListModel::ColumnCaption(c));
    captions[TJobListModel::colVideoURL].clear();  // testing mode only
    TColumnsDialog columns(&main, captions, DefaultColumnLayout(false));
    ok &= Save(columns, out, "columns");
  }

  TAboutForm about(&main, context.Shell());
  ok &= Save(about, out, "about");

  TReportContext report = context.ReportContext();
  // The endpoint host is under the reserved .invalid name, so a report can never reach a server.
  report.Endpoint = "https://reports.example.invalid/reelcast/report_broken_website.php";
  TRCShowErrorForm errorForm(&main, report);
  errorForm.SetErrorText("Failed to download video: the server answered 403 Forbidden");
  errorForm.ReportURL = "http://127.0.0.1:8080/watch/clip-1.html";
  ok &= Save(errorForm, out, "error");

  TReportBrokenForm reportForm(&main, report);
  reportForm.edtEmail->setText("someone@example.org");
  reportForm.edtURL->setText("http://127.0.0.1:8080/watch/clip-1.html");
  reportForm.memErrorText->setPlainText("Failed to download video");
  reportForm.memInfo->setPlainText("It worked yesterday.");
  reportForm.ReportFormat = "MP4";
  reportForm.ReportFolder = "/home/user/Documents/My Downloaded Video";
  // The settings text uses CR LF line breaks, the form WithCrLf gives multi-line fields.
  reportForm.ReportSettings = "Status: Error\r\nProgress: 0\r\n";
  ok &= Save(reportForm, out, "report_broken");

  // The still clock keeps the countdown from running.
  TAutoShutdownForm shutdown(&main, std::make_unique<TStillClock>());
  ok &= Save(shutdown, out, "auto_shutdown");

  // The returned box is held by unique_ptr, so it is deleted when main returns.
  std::unique_ptr<QMessageBox> box(BuildMessageBox(&main, pelk::GetLangString("cSWarningClearBatch"), {}, mbYes | mbNo,
                                                   TMsgDlgType::mtConfirmation));
  ok &= Save(*box, out, "message_box");

  QFileDialog folder(&main, QStringLiteral("Browse for Folder"));
  folder.setFileMode(QFileDialog::Directory);
  folder.setOption(QFileDialog::ShowDirsOnly);
  // A Qt-drawn dialog is used so it can be grabbed as a widget and shows the label set below.
  folder.setOption(QFileDialog::DontUseNativeDialog);
  folder.setLabelText(QFileDialog::LookIn, QString::fromStdString(pelk::GetLangString("cSSelectOutputFolder")));
  ok &= Save(folder, out, "select_folder");

  // The debug window, as the main window's companion.
  if (auto* debug = main.findChild<TDebugForm*>()) ok &= Save(*debug, out, "debug_window");

  ok &= SaveDialogs(main, context, out);

  // One more theme, to see the gradient and toolbar change.
  SetCurrentTheme(LoadTheme("Meadow"));
  // One event round lets the widgets restyle before the captures under the new theme.
  QCoreApplication::processEvents();
  ok &= Save(main, out, "main_window_meadow");
  // The error form built earlier is captured again, now under the new theme.
  ok &= Save(errorForm, out, "error_meadow");
  ok &= SaveThemedDialogs(main, context, out);

  // The dispatcher is shut down before the window and context are destroyed, in reverse order of
  // declaration.
  context.Dispatch().Shutdown();
  return ok ? 0 : 1;
}
