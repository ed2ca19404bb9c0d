/*
 * Builds the About window and the plain-text diagnostics beside it. GetSystemInfoText and
 * GetWindowsVersionText read small text files under a given root through ReadLines and FindValue
 * and join CR LF ended lines, while GetFFMPEGVersion asks the converter module for its tool's
 * version. TAboutForm lays out a logo, the product name, the version and two clickable link
 * labels; ApplyLanguage sets their fonts and texts, showEvent fills in the version, and
 * eventFilter opens a link through the shell when either label gets a mouse release.
 */
#include "app/about.h"

#include <fstream>

#include <QCoreApplication>
#include <QDir>
#include <QGridLayout>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QtGlobal>

#include <fmt/format.h>

#include "convert/video_converter.h"
#include "core/ascii.h"
#include "core/branding.h"
#include "core/file_utils.h"
#include "core/lang_format.h"
#include "core/language.h"
#include "core/settings.h"
#include "core/shell.h"

namespace pelk::app {
namespace {

// Read-only opens: system files are not ours to lock or change, and a
// write-access open of them fails for every normal user.
bool ReadLines(const std::filesystem::path& path, std::vector<std::string>& lines) {
  // Appends to `lines` without clearing it, so each caller clears the vector before reading
  // another file; returns false only when the file cannot be opened.
  std::ifstream in(path, std::ios::in);
  if (!in) return false;
  std::string line;
  while (std::getline(in, line)) {
    // A trailing CR is dropped so a CR LF file yields the same values as an LF one.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return true;
}

// The value of "KEY=value" / "key : value" lines (first match), unquoted.
std::string FindValue(const std::vector<std::string>& lines, std::string_view key, char separator) {
  for (const auto& line : lines) {
    const auto at = line.find(separator);
    // Both the key part and the value are trimmed, so "model name\t: X" matches key "model name"
    // and yields "X"; lines without the separator are skipped.
    if (at == std::string::npos || Trim(std::string_view(line).substr(0, at)) != key) continue;
    std::string value = Trim(std::string_view(line).substr(at + 1));
    // Strips one pair of matching quotes only: PRETTY_NAME="Foo OS" gives Foo OS, while a value
    // whose closing quote differs or is missing is kept as it is.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
      value = value.substr(1, value.size() - 2);
    }
    return value;
  }
  return {};
}

}  // namespace

std::string GetFileVersion() {
  return fmt::format("{}.{}.{}.{}", PELK_VERSION_MAJOR, PELK_VERSION_MINOR, PELK_VERSION_PATCH, PELK_VERSION_TWEAK);
}

std::string GetSystemInfoText(const TSystemInfoSources& sources) {
  const auto branding = GetBranding();
  std::string text = fmt::format("{} {}\r\n", branding->OEMCompany, branding->OEMProduct);
  text += "OEM: " + branding->Info.Name + "\r\n\r\n";

  std::vector<std::string> lines;
  // An absent Services.ver just leaves its line out, but one that exists with no lines makes the
  // whole result an empty string.
  if (ReadLines(sources.ProgramFolder / "Services.ver", lines)) {
    if (lines.empty()) return {};
    text += "Services.xml V " + lines.front() + "\r\n";
  }
  text += branding->OEMProduct + " V " + GetFileVersion() + "\r\n";
  text += std::string("Qt V ") + qVersion() + "\r\n";

  lines.clear();
  if (ReadLines(sources.SystemRoot / "proc/cpuinfo", lines)) {
    int cores = 0;
    // Counts the lines starting with "processor"; four such lines give "CPU: <model name> x 4".
    for (const auto& l : lines) cores += l.rfind("processor", 0) == 0 ? 1 : 0;
    text += fmt::format("CPU: {} x {}\r\n", FindValue(lines, "model name", ':'), cores);
  }
  lines.clear();
  if (ReadLines(sources.SystemRoot / "proc/meminfo", lines)) {
    // "MemTotal:  16318012 kB"
    const std::string total = FindValue(lines, "MemTotal", ':');
    std::int64_t kb = 0;
    // Only the leading digits count: "16318012 kB" gives 16318012, then times 1024 for bytes; a
    // missing MemTotal leaves 0.
    for (char c : total) {
      if (c < '0' || c > '9') break;
      kb = kb * 10 + (c - '0');
    }
    text += "Memory: " + FormatFileSize(kb * 1024) + "\r\n";
  }
  text += sources.ConverterVersion;
  return text;
}

std::string GetWindowsVersionText(const std::filesystem::path& systemRoot) {
  std::vector<std::string> lines;
  std::string product;
  if (ReadLines(systemRoot / "etc/os-release", lines)) {
    product = FindValue(lines, "PRETTY_NAME", '=');
    // Falls back to NAME when PRETTY_NAME is absent or empty.
    if (product.empty()) product = FindValue(lines, "NAME", '=');
  }
  lines.clear();
  std::string version;
  // Only the first line is used; a missing or empty file leaves the version empty.
  if (ReadLines(systemRoot / "proc/sys/kernel/osrelease", lines) && !lines.empty()) version = Trim(lines.front());
  return product + " (version " + version + ")";
}

std::string GetFFMPEGVersion() {
  // The converter module finds the tool as the conversions do (the setting,
  // beside the program, then PATH); the about box shows its first line.
  std::string text;
  try {
    // Any std::exception while building the converter or running the query gives an empty result
    // instead of reaching the caller.
    TVideoConverter converter(nullptr, FindConverterTool(GetRunningSettings()->ConverterPath));
    text = converter.GetFFMPEGVersion();
  } catch (const std::exception&) {
    return {};
  }
  const auto end = text.find('\n');
  // Keeps the text up to the first newline (all of it when there is none), trimmed; an empty line
  // gives an empty result with no CR LF, so appending it adds no blank line.
  text = Trim(text.substr(0, end));
  return text.empty() ? std::string() : text + "\r\n";
}

TAboutForm::TAboutForm(QWidget* owner, TShell& shell) : TReelcastGradientFormWithOKButton(owner), shell_(shell) {
  setObjectName("AboutForm");
  auto* grid = new QGridLayout;
  imgProductLogo = new QLabel(pnlMain);
  imgProductLogo->setPixmap(QIcon(":/resources/about_logo.svg").pixmap(200, 200));
  imgProductLogo->setFixedSize(200, 200);
  lRC = new QLabel(pnlMain);
  lVersion = new QLabel(pnlMain);
  linkHomepage = new QLabel(pnlMain);
  linkTechsupport = new QLabel(pnlMain);
  for (QLabel* link : {linkHomepage, linkTechsupport}) {
    link->setCursor(Qt::PointingHandCursor);
    link->installEventFilter(this);
  }
  auto* name = new QHBoxLayout;
  name->setSpacing(8);
  name->addWidget(lRC);
  name->addWidget(lVersion);
  name->addStretch(1);
  auto* right = new QVBoxLayout;
  right->addLayout(name);
  right->addSpacing(12);
  right->addWidget(linkHomepage);
  right->addWidget(linkTechsupport);
  right->addStretch(1);
  grid->addWidget(imgProductLogo, 0, 0);
  grid->addLayout(right, 0, 1);
  grid->setHorizontalSpacing(16);
  ContentLayout()->addLayout(grid);
  baseFont_ = font();
  // Called qualified, so this class's version sets fonts and texts before the first show.
  TAboutForm::ApplyLanguage();
}

void TAboutForm::ApplyLanguage() {
  TReelcastGradientFormWithOKButton::ApplyLanguage();
  // Read after the base call so the link and heading fonts derive from the form's font as it
  // stands now.
  baseFont_ = font();
  QFont link = baseFont_;
  link.setBold(true);
  link.setUnderline(true);
  for (QLabel* l : {linkHomepage, linkTechsupport}) {
    l->setFont(link);
    QPalette pal = l->palette();
    pal.setColor(QPalette::WindowText, Qt::blue);
    l->setPalette(pal);
  }
  linkHomepage->setText(LangText("cSVisitHomePage"));
  linkTechsupport->setText(LangText("cSTechSupport"));
  linkHomepage->setToolTip(QString::fromStdString(OEMHomepageLink()));
  linkTechsupport->setToolTip(QString::fromStdString(OEMSupportLink()));
  QFont large = baseFont_;
  // Ten points above the base, e.g. 9 pt becomes 19 pt; the version keeps it regular and the
  // product name gets the bold copy.
  large.setPointSizeF(baseFont_.pointSizeF() + 10);
  lVersion->setFont(large);
  large.setBold(true);
  lRC->setFont(large);
  lRC->setText(QString::fromStdString(OEMProduct()));
}

void TAboutForm::showEvent(QShowEvent* event) {
  TReelcastGradientFormWithOKButton::showEvent(event);
  // Title and version are refreshed on every show; focus goes to OK so a key press closes the box
  // at once.
  const std::string version = GetFileVersion();
  setWindowTitle(
      QString::fromStdString(LangFormat(GetLangString("cSAboutProduct"), OEMCompany(), OEMProduct()) + " v" + version));
  lVersion->setText(QString::fromStdString("v" + version));
  btnOK->setFocus();
}

void TAboutForm::keyPressEvent(QKeyEvent* event) {
  // Both keys mean "done reading", never "cancel".
  if (event->key() == Qt::Key_Escape || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    accept();
    return;
  }
  TReelcastGradientFormWithOKButton::keyPressEvent(event);
}

bool TAboutForm::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::MouseButtonRelease) {
    // A release opens the link, but the event still goes on to the base filter, so it is not
    // swallowed.
    if (watched == linkHomepage) shell_.ShellOpen(OEMHomepageLink());
    if (watched == linkTechsupport) shell_.ShellOpen(OEMSupportLink());
  }
  return TReelcastGradientFormWithOKButton::eventFilter(watched, event);
}

}  // namespace pelk::app
