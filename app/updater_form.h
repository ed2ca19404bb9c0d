#pragma once
// The definitions update window: a progress bar, a status line and Cancel
// over the updater of services/updater.h, and the two ways the program runs
// it: automatically once at start (with the version check) and "update now"
// from the options dialog (without it).
//
// An update needs a source: an update host and a trusted key. Without one the
// automatic update is skipped with a debug line (never an error box at every
// start) and "update now" says plainly that no update source is configured.
//
// The definitions in use are replaced only by an update that succeeded: the
// new set is read in full and swapped in, and jobs running keep the set they
// started with.
//
// Threads: main thread only.
#include <optional>
#include <string>

#include "app/forms.h"
#include "services/updater.h"

class QLabel;
class QProgressBar;
class QPushButton;

namespace pelk {
class Dispatcher;
class TSettingsStore;
}  // namespace pelk

namespace pelk::app {

class TServiceUpdaterForm : public TReelcastGradientForm, private TServicesUpdateView {
  Q_OBJECT
 public:
  // The update starts once the window has been painted; the window closes
  // itself when the update has finished (also after Cancel).
  TServiceUpdaterForm(QWidget* owner, TSettingsStore& store, Dispatcher& dispatcher, TServicesUpdateOptions options);
  ~TServiceUpdaterForm() override;

  void ApplyLanguage() override;

  TServicesUpdateOutcome Outcome() const;
  // Why it failed, for the debug log; empty on success.
  std::string Error() const;

  QProgressBar* ProgressBar;
  QLabel* lStatus;
  QPushButton* btnCancel;

 public slots:
  // Cancel, Escape and closing the window: the transfer is stopped and the
  // window closes when it has ended.
  void reject() override;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void OnProgress(std::int64_t received, std::int64_t total, const std::string& label) override;
  void OnFinished(TServicesUpdateOutcome outcome, const std::string& error) override;

  TServicesUpdater updater_;
  bool started_ = false;
  bool finished_ = false;
};

// Empty when the options name an update host and a trusted key, else what is
// missing, for the debug line.
std::string MissingUpdateSource(const TServicesUpdateOptions& options);

// The update at start. Nothing when skipped (no source); else the outcome,
// after the failure box for a failed download. A replaced file is loaded as
// the definitions in use.
std::optional<TServicesUpdateOutcome> RunAutomaticServicesUpdate(QWidget* owner, TSettingsStore& store,
                                                                 Dispatcher& dispatcher);

// "Update now": the message that no source is configured (and nothing), or
// the update without the version check, the failure box for a failed
// download, and the new definitions swapped in only on success.
std::optional<TServicesUpdateOutcome> RunServicesUpdateNow(QWidget* owner, TSettingsStore& store,
                                                           Dispatcher& dispatcher);

// Both entries run the window through this; tests give their own options.
std::optional<TServicesUpdateOutcome> RunServicesUpdateWindow(QWidget* owner, TSettingsStore& store,
                                                              Dispatcher& dispatcher,
                                                              const TServicesUpdateOptions& options,
                                                              bool automatic);

}  // namespace pelk::app
