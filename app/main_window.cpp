#include "app/main_window.h"

#include <filesystem>

#include <QAction>
#include <QApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>

#include "app/about.h"
#include "app/app_events.h"
#include "app/application.h"
#include "app/debug_form.h"
#include "app/error_forms.h"
#include "app/forms.h"
#include "app/message_dlg.h"
#include "app/theme.h"
#include "app/widgets.h"
#include "core/branding.h"
#include "core/debug_log.h"
#include "core/lang_format.h"
#include "core/language.h"
#include "core/settings.h"
#include "core/settings_io.h"

namespace pelk::app {
namespace {

TImageButton* NewPictureButton(QWidget* parent, QAction* action, const QString& name) {
  auto* button = new TImageButton(parent);
  const auto picture = [&](const char* state) {
    return QIcon(QString(":/resources/tb_%1_%2.svg").arg(name, state)).pixmap(32, 32);
  };
  button->SetCoolPicture(picture("cool"));
  button->SetHotPicture(picture("hot"));
  button->SetDisabledPicture(picture("disabled"));
  button->SetAction(action);
  button->setFixedSize(40, 40);
  return button;
}

}  // namespace

TMainForm::TMainForm(TApplicationContext& context) : context_(context) {
  setObjectName("MainForm");
  setWindowIcon(QIcon(":/resources/app_icon.svg"));
  actAbout = new QAction(this);
  actSelectOutputFolder = new QAction(this);
  connect(actAbout, &QAction::triggered, this, &TMainForm::actAboutExecute);
  connect(actSelectOutputFolder, &QAction::triggered, this, &TMainForm::actSelectOutputFolderExecute);

  auto* central = new QWidget(this);
  auto* layout = new QVBoxLayout(central);
  layout->setContentsMargins(0, 0, 0, 0);
  pnlToolbar = new TZqGradientPanel2(central);
  pnlToolbar->setFixedHeight(52);
  auto* bar = new QHBoxLayout(pnlToolbar);
  bar->setContentsMargins(8, 6, 8, 6);
  bar->addWidget(NewPictureButton(pnlToolbar, actSelectOutputFolder, "folder"));
  bar->addStretch(1);
  bar->addWidget(NewPictureButton(pnlToolbar, actAbout, "about"));
  layout->addWidget(pnlToolbar);
  lOutputFolder = new QLabel(central);
  lOutputFolder->setAlignment(Qt::AlignCenter);
  layout->addWidget(lOutputFolder, 1);
  setCentralWidget(central);
  resize(800, 500);

  connect(&TAppEvents::Instance(), &TAppEvents::LanguageChanged, this, &TMainForm::ApplyLanguage);
  connect(&TAppEvents::Instance(), &TAppEvents::ThemeChanged, this, &TMainForm::ApplyTheme);
  if (context_.Options().Debug) {
    debugSink_ = std::make_shared<TDebugWindowSink>(context_.Dispatch(), this);
    SetDebugSink(debugSink_);
  }
  ApplyLanguage();
  ApplyTheme();
}

TMainForm::~TMainForm() {
  if (debugSink_) SetDebugSink(nullptr);
}

void TMainForm::ApplyLanguage() {
  setWindowTitle(QString::fromStdString(OEMProduct()));
  actAbout->setText(LangText("cSactAbout"));
  actAbout->setToolTip(LangText("cSAboutHint"));
  actSelectOutputFolder->setText(LangText("cSOutputFolder"));
  actSelectOutputFolder->setToolTip(LangText("cSSelectOutputFolder"));
  lOutputFolder->setText(LangText("cSOutputFolder") + " " + QString::fromStdString(GetRunningSettings()->OutputDir));
}

void TMainForm::ApplyTheme() {
  const TReelcastTheme& theme = CurrentTheme();
  pnlToolbar->SetStartColor(ToQColor(theme.ToolbarStartColor));
  pnlToolbar->SetEndColor(ToQColor(theme.ToolbarEndColor));
  QPalette pal = palette();
  pal.setColor(QPalette::Window, ToQColor(theme.EndColor));
  setPalette(pal);
}

void TMainForm::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  if (!firstShow_) return;
  firstShow_ = false;
  DebugLogFmt("{} {} started", OEMCompany(), OEMProduct());
  // After the window is on screen, so the error window has an owner to centre on.
  QTimer::singleShot(0, this, &TMainForm::CheckDataFiles);
}

void TMainForm::paintEvent(QPaintEvent* event) {
  QMainWindow::paintEvent(event);
  // The start-up benchmark's end mark: the first frame is on screen.
  if (!painted_ && qEnvironmentVariableIsSet("PELK_QUIT_AT_FIRST_PAINT")) {
    painted_ = true;
    QTimer::singleShot(0, qApp, &QApplication::quit);
  }
}

void TMainForm::CheckDataFiles() {
  if (qEnvironmentVariableIsSet("PELK_QUIT_AT_FIRST_PAINT")) return;
  std::string missing;
  for (const char* name : {"Themes.xml", "Converter.zip.enc", "reg.enc"}) {
    if (std::filesystem::exists(context_.ProgramFolder() / name)) continue;
    if (!missing.empty()) missing += ", ";
    missing += name;
  }
  if (missing.empty()) return;
  TRCShowErrorForm form(this, context_.ReportContext());
  form.SetReportAllowed(false);
  form.SetErrorText(LangFormat(GetLangString("cSIntegrityCheckFailed"), missing));
  form.exec();
}

void TMainForm::actAboutExecute() {
  TAboutForm about(this, context_.Shell());
  about.exec();
}

void TMainForm::actSelectOutputFolderExecute() {
  TRunningSettings running = *GetRunningSettings();
  std::string folder = running.OutputDir;
  if (!SelectFolder(this, GetLangString("cSSelectOutputFolder"), folder, 1u << 13)) return;
  running.OutputDir = folder;
  PublishRunningSettings(std::move(running));
  ApplyLanguage();
}

}  // namespace pelk::app
