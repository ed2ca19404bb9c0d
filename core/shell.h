#pragma once
// Opening files, folders and addresses with the desktop, and revealing a file
// in the file manager. Behind an interface so that tests and headless runs
// never open anything: windows and the scheduler take a TShell.
//
// The desktop form runs helper programs from argument vectors only (xdg-open,
// the FileManager1 D-Bus call through gdbus or dbus-send); a path or address
// is always one argument and can never turn into an option or a command.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace pelk {

class TShell {
 public:
  virtual ~TShell() = default;
  // Opens a file, folder or address with its default application. Returns
  // whether the opener could be started. Main thread.
  virtual bool ShellOpen(const std::string& target) = 0;
  // Shows the file selected in its folder. True when the file manager took the
  // request; when no file manager answers, opens the folder and returns false.
  // Main thread; may wait a few seconds for the D-Bus answer.
  virtual bool ShowFileInFolder(const std::string& path) = 0;
};

// The seam below TDesktopShell: how helper programs are found and started.
class TCommandRunner {
 public:
  virtual ~TCommandRunner() = default;
  virtual bool HasProgram(const std::string& name) = 0;
  // Starts without waiting.
  virtual bool Spawn(const std::vector<std::string>& argv) = 0;
  // Starts and waits for the exit code (-1 when it could not run or hung).
  virtual int Run(const std::vector<std::string>& argv) = 0;
};

// Runs real programs through the platform layer.
std::shared_ptr<TCommandRunner> MakeSystemCommandRunner();

class TDesktopShell : public TShell {
 public:
  explicit TDesktopShell(std::shared_ptr<TCommandRunner> runner = MakeSystemCommandRunner());
  bool ShellOpen(const std::string& target) override;
  bool ShowFileInFolder(const std::string& path) override;

 private:
  std::shared_ptr<TCommandRunner> runner_;
};

// "file://" + the absolute path with every byte but letters, digits, "-._~"
// and "/" percent-encoded. The result holds no quote, comma or backslash, so
// it is safe inside the D-Bus tools' argument syntax.
std::string FileUriFromPath(std::string_view absolutePath);

}  // namespace pelk
