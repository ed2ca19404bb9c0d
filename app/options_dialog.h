#pragma once
// The options dialog: language, theme, tray and the automatic switches;
// "update now"; the connection (direct or through a proxy) with a connection
// test; converter priority, the thread limits, the download settings
// (connections per file, per website, retries) and the temporary folder.
//
// Language and theme are previewed at once and put back by Cancel. Every
// other edit waits for OK, which first checks everything (temporary folder,
// port) and applies nothing when one check fails; then it publishes the new
// running settings as one snapshot (jobs keep the one they started with) and
// saves them. "Reset to defaults" and the connection test change the running
// settings at once, as they always did; only OK stores.
//
// The connection test downloads the maker's home page on a worker; OK, Cancel
// or closing the dialog while it runs cancels it and waits for it.
//
// Threads: main thread only.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/forms.h"
#include "app/theme.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QTabWidget;
class QToolButton;

namespace pelk {
class Dispatcher;
class TDownloaderThread;
class TSettingsStore;
struct TRunningSettings;
}  // namespace pelk

namespace pelk::app {

class TImageButton;

// The port field: empty is 0; otherwise decimal digits only, 0 to 65535.
std::optional<int> ParseProxyPort(std::string_view text);

struct TOptionsHooks {
  // What the connection test downloads; empty: the maker's home page.
  std::string TestURL;
  // "Update now"; empty: RunServicesUpdateNow (app/updater_form.h).
  std::function<void(QWidget* owner)> UpdateNow;
  // "Empty temp folder" after the user agreed, given the folder in the field;
  // empty: every plain file directly inside it goes. The main window keeps
  // the files its rows still hold.
  std::function<void(const std::string& folder)> EmptyTempFolder;
};

class TOptionsForm : public TReelcastGradientFormWithOKCancelButtons {
  Q_OBJECT
 public:
  TOptionsForm(QWidget* owner, TSettingsStore& store, Dispatcher& dispatcher, TOptionsHooks hooks = {});
  ~TOptionsForm() override;

  void ApplyLanguage() override;
  void ApplyTheme() override;

  // Shows the dialog modally; true when OK applied and saved the settings.
  bool Execute();

  // The first check OK would fail, as the message it shows; empty when all pass.
  std::string Validate() const;
  bool ConnectionTestRunning() const { return test_ != nullptr; }
  // Fills every control from the running settings.
  void FillControls();

  QTabWidget* pcMain;
  QWidget* tsGeneral;
  QWidget* tsAutoUpdater;
  QWidget* tsConnectionSettings;
  QWidget* tsAdvanced;
  // General
  QLabel* lLang;
  QComboBox* icbLanguages;
  QLabel* lTheme;
  QComboBox* cbTheme;
  QCheckBox* cbMinimizeToTray;
  QCheckBox* cbYouTubeHQ;
  QCheckBox* cbAutoRemoveDownloaded;
  QCheckBox* cbAutoDownload;
  QCheckBox* cbAutoShutdown;
  // Auto-updater
  QPushButton* btUpdate;
  // Connection
  QRadioButton* rbDirect;
  QRadioButton* rbUseProxy;
  QLabel* lHost;
  QLineEdit* edtHost;
  QLabel* lPort;
  QLineEdit* edtPort;
  QCheckBox* cbAuth;
  QLabel* lUsername;
  QLineEdit* edtUser;
  QLabel* lPassword;
  QLineEdit* edtPassword;
  QPushButton* btnTest;
  // Advanced
  QLabel* lConvPri;
  QComboBox* cbConverterPriority;
  QLabel* lDownloadThreads;
  QSpinBox* seDownloadThreads;
  QLabel* lConverterThreads;
  QSpinBox* seConverterThreads;
  QLabel* lConnections;
  QSpinBox* seConnections;
  QLabel* lConnectionsPerHost;
  QSpinBox* seConnectionsPerHost;
  QLabel* lRetryCount;
  QSpinBox* seRetryCount;
  QLabel* lTempFolder;
  QLineEdit* edtTempFolder;
  QToolButton* btnTempFolder;
  TImageButton* IBtnEmptyTemp;
  QPushButton* btnDefaults;

 public slots:
  void accept() override;
  void reject() override;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void UpdateEnabling();
  void icbLanguagesChange();
  void cbThemeChange();
  void btnTestClick();
  void btnDefaultsClick();
  void EmptyTempFolder();
  void TempFolderClick();
  // The connection fields over `s`; false (message shown) for a bad port.
  bool TakeConnection(TRunningSettings& s);
  void EndConnectionTest();
  void StopConnectionTest();
  void RevertPreview();

  TSettingsStore& store_;
  Dispatcher& dispatcher_;
  TOptionsHooks hooks_;
  std::string openLanguage_;
  TReelcastTheme openTheme_;
  std::unique_ptr<TDownloaderThread> test_;
  std::string testFile_;
  bool testPassed_ = false;
  bool testCancelled_ = false;
  bool filling_ = false;
  bool shown_ = false;
};

}  // namespace pelk::app
