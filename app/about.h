#pragma once
// The About box and the two diagnostic texts the broken-site report sends.
//
// Threads: the window on the main thread; the texts on any thread (they read
// files only, read-only, and the branding snapshot).
#include <filesystem>
#include <string>

#include "app/forms.h"

class QLabel;

namespace pelk {
class TShell;
}

namespace pelk::app {

// The program's version, compiled in from the build: "%d.%d.%d.%d".
std::string GetFileVersion();

// Where the system information comes from; tests point the roots at a sandbox.
struct TSystemInfoSources {
  std::filesystem::path ProgramFolder;     // may hold "Services.ver"
  std::filesystem::path SystemRoot = "/";  // etc/os-release, proc/cpuinfo, proc/meminfo, proc/sys/kernel/osrelease
  std::string ConverterVersion;            // the converter tool's version output, as it printed it
};

// Lines ended by CR LF: company and product, "OEM: " and the branding name, an
// empty line, "Services.xml V " and the first line of Services.ver (when the
// file exists), the product's version, the toolkit's version, the processor,
// the memory, then the converter's version output. A Services.ver without any
// line makes the whole text empty.
std::string GetSystemInfoText(const TSystemInfoSources& sources);

// The operating system's name and version: "NAME (version KERNEL)" from
// os-release's PRETTY_NAME and the kernel release. A part that cannot be read
// is empty, leaving " (version )" at worst.
std::string GetWindowsVersionText(const std::filesystem::path& systemRoot = "/");

// The first line of "ffmpeg -version" (the program folder's copy, else the
// one on PATH); empty when it does not run within a few seconds.
std::string GetFFMPEGVersion();

class TAboutForm : public TReelcastGradientFormWithOKButton {
  Q_OBJECT
 public:
  // `shell` opens the two links; it must outlive the window.
  TAboutForm(QWidget* owner, TShell& shell);

  void ApplyLanguage() override;

  QLabel* imgProductLogo;
  QLabel* lRC;
  QLabel* lVersion;
  QLabel* linkHomepage;
  QLabel* linkTechsupport;

 protected:
  void showEvent(QShowEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  TShell& shell_;
  QFont baseFont_;
};

}  // namespace pelk::app
