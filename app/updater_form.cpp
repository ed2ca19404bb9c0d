/*
 * The window owns a TServicesUpdater and receives its progress and completion through the private
 * TServicesUpdateView overrides. The update starts once, deferred until after the first show, and
 * Cancel only asks the updater to stop; the window closes only after OnFinished has run.
 * RunServicesUpdateWindow checks for an update source, runs the window modally, reads the outcome,
 * shows the failure box for a failed download, and loads the new definitions when the file was
 * replaced.
 */
#include "app/updater_form.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QShowEvent>
#include <QTimer>
#include <QVBoxLayout>

#include "app/message_dlg.h"
#include "app/styles.h"
#include "core/debug_log.h"
#include "core/language.h"
#include "services/definitions.h"

namespace pelk::app {

TServiceUpdaterForm::TServiceUpdaterForm(QWidget* owner, TSettingsStore& store, Dispatcher& dispatcher,
                                         TServicesUpdateOptions options)
    : TReelcastGradientForm(owner), updater_(store, dispatcher, std::move(options), this) {
  setObjectName("ServiceUpdaterForm");
  setWindowFlag(Qt::MSWindowsFixedSizeDialogHint, true);
  auto* layout = new QVBoxLayout(pnlMain);
  TRCStyles::ApplyLayoutLook(layout);
  auto* row = new QHBoxLayout;
  ProgressBar = new QProgressBar(pnlMain);
  ProgressBar->setTextVisible(false);
  ProgressBar->setRange(0, 0);  // busy until the size is known
  ProgressBar->setMinimumWidth(320);
  btnCancel = new QPushButton(pnlMain);
  // Being the default button, Cancel is also what Enter presses.
  btnCancel->setDefault(true);
  row->addWidget(ProgressBar, 1);
  row->addWidget(btnCancel);
  layout->addLayout(row);
  lStatus = new QLabel(pnlMain);
  layout->addWidget(lStatus);
  // The click goes through reject, so the button, Escape and closing the window all share one
  // path.
  connect(btnCancel, &QPushButton::clicked, this, &TServiceUpdaterForm::reject);
  // Qualified, because this is a call from the constructor; it names this class's version
  // explicitly.
  TServiceUpdaterForm::ApplyLanguage();
  // The fixed-size constraint makes the window follow the layout's size hint, so a longer status
  // text resizes the window.
  layout->setSizeConstraint(QLayout::SetFixedSize);
}

TServiceUpdaterForm::~TServiceUpdaterForm() = default;

void TServiceUpdaterForm::ApplyLanguage() {
  TReelcastGradientForm::ApplyLanguage();
  setWindowTitle(LangText("cSUpdatesCaption"));
  // The status is set only while it is empty, so a language change does not overwrite a label
  // already set by OnProgress.
  if (lStatus->text().isEmpty()) lStatus->setText(LangText("cSGettingUpdates"));
  btnCancel->setText(LangText("cSUpdatesCancelButton"));
}

TServicesUpdateOutcome TServiceUpdaterForm::Outcome() const { return updater_.Outcome(); }
std::string TServiceUpdaterForm::Error() const { return updater_.Error(); }

void TServiceUpdaterForm::showEvent(QShowEvent* event) {
  TReelcastGradientForm::showEvent(event);
  // Spontaneous show events come from the window system, for example on a restore; started_ makes
  // sure only the first show that the program itself triggers starts the update.
  if (started_ || event->spontaneous()) return;
  started_ = true;
  // Queued: the window is painted before the version check holds the loop.
  QTimer::singleShot(0, this, [this] {
    if (!finished_) updater_.Start();  // a Cancel before the first paint ends it unstarted
  });
}

void TServiceUpdaterForm::reject() {
  // Until the update has finished, Cancel is disabled so repeated presses don't cancel again, and
  // the window stays open until OnFinished arrives.
  if (finished_) return TReelcastGradientForm::reject();
  btnCancel->setEnabled(false);
  updater_.Cancel();
}

void TServiceUpdaterForm::OnProgress(std::int64_t received, std::int64_t total, const std::string& label) {
  // The bar counts in KiB: a file past 2 GiB would overflow its int range.
  const int max = static_cast<int>(std::min<std::int64_t>(total / 1024, INT32_MAX));
  // A total of zero or less leaves the bar busy. A total under 1024 bytes gives a maximum of 0, so
  // the range stays at (0, 0) and the bar also stays busy. The range is set only when it changes.
  if (total > 0 && ProgressBar->maximum() != max) ProgressBar->setRange(0, max);
  // The received count is clamped to the maximum: with a total of 2048 bytes (max 2), 5000 bytes
  // received gives 4 KiB, which is shown as 2.
  if (total > 0) ProgressBar->setValue(static_cast<int>(std::min<std::int64_t>(received / 1024, max)));
  lStatus->setText(QString::fromStdString(label));
}

void TServiceUpdaterForm::OnFinished(TServicesUpdateOutcome, const std::string&) {
  // Set before the deferred close, so a reject that comes later closes the window and a start that
  // is still pending does nothing.
  finished_ = true;
  // Queued: this runs inside the updater's own call.
  QTimer::singleShot(0, this, [this] { TReelcastGradientForm::done(QDialog::Accepted); });
}

namespace {

// "scheme://host[:port]" with a host name in it; the settings' fallback makes
// "https://" when the branding names no home page.
bool NamesAHost(std::string_view url) {
  const std::size_t scheme = url.find("://");
  if (scheme == std::string_view::npos) return false;
  const std::string_view rest = url.substr(scheme + 3);
  return !rest.substr(0, rest.find_first_of(":/?#")).empty();
}

// A language file may carry this text; it is newer than the files shipped.
std::string NoUpdateSourceText() {
  // The built-in English text is used when the language string is empty.
  std::string text = GetLangString("cSNoUpdateSource");
  return text.empty() ? std::string("No update source is configured, so the list of supported websites cannot be "
                                    "updated. An update needs an update host and a trusted key.")
                      : text;
}

}  // namespace

std::string MissingUpdateSource(const TServicesUpdateOptions& options) {
  std::string missing;
  // When both are missing the result is "no update host, no trusted key".
  if (!NamesAHost(options.HostURL)) missing = "no update host";
  if (options.PublicKeyHex.empty()) missing += std::string(missing.empty() ? "" : ", ") + "no trusted key";
  return missing;
}

std::optional<TServicesUpdateOutcome> RunServicesUpdateWindow(QWidget* owner, TSettingsStore& store,
                                                              Dispatcher& dispatcher,
                                                              const TServicesUpdateOptions& options,
                                                              bool automatic) {
  if (const std::string missing = MissingUpdateSource(options); !missing.empty()) {
    DebugLog("Service definitions update skipped: " + missing);
    // The automatic run writes only the debug line, so a start without a source shows no box.
    if (!automatic)
      MessageDlgZq(owner, NoUpdateSourceText(), {}, mbOK, TMsgDlgType::mtInformation);
    return std::nullopt;
  }
  TServicesUpdateOutcome outcome;
  {
    // Scoped, so the window and its updater are destroyed before any message box appears or the
    // definitions are reloaded.
    TServiceUpdaterForm form(owner, store, dispatcher, options);
    form.exec();
    outcome = form.Outcome();
    // The error is logged only when it is non-empty and the outcome is neither a replacement nor
    // already current.
    if (outcome != suoReplaced && outcome != suoAlreadyCurrent && !form.Error().empty())
      DebugLog("Service definitions update failed: " + form.Error());
  }
  // Of the outcomes, only a failed download shows a box; any other failure goes only to the debug
  // log.
  if (outcome == suoDownloadFailed)
    MessageDlgZq(owner, GetLangString("cSErrorFailedToUpdate"), GetLangString("cSDlgTypeError"), mbOK,
                 TMsgDlgType::mtError);
  if (outcome == suoReplaced) {
    // Built in full before it replaces the set in use; running jobs keep
    // theirs. A file that does not load leaves the set in use as it was.
    TError error;
    // A file that fails to load is only logged, and the function still returns suoReplaced.
    if (!InitializeRCWebsites(options.TargetFile, true, &error))
      DebugLog("The updated service definitions did not load: " + error.Message);
  }
  return outcome;
}

std::optional<TServicesUpdateOutcome> RunAutomaticServicesUpdate(QWidget* owner, TSettingsStore& store,
                                                                 Dispatcher& dispatcher) {
  // The same value is passed as the options flag and as `automatic`; the two entry points differ
  // only in it.
  return RunServicesUpdateWindow(owner, store, dispatcher, ServicesUpdateOptionsFromSettings(store, true), true);
}

std::optional<TServicesUpdateOutcome> RunServicesUpdateNow(QWidget* owner, TSettingsStore& store,
                                                           Dispatcher& dispatcher) {
  return RunServicesUpdateWindow(owner, store, dispatcher, ServicesUpdateOptionsFromSettings(store, false), false);
}

}  // namespace pelk::app
