#pragma once
// The add-link dialog: one page link, recognised while the user types (from
// the address alone, no request made), the list of supported websites with an
// example link each, and behind "More >>" a title, a format and a folder of
// its own for this link. A listing link (a user page, a channel) is expanded
// into its videos on a worker after OK, with a Cancel.
//
// The dialog adds nothing to the list: Execute returns the jobs and the
// window adds them.
//
// Threads: main thread only.
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "app/forms.h"
#include "services/recognition.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QToolButton;
class QWidget;

namespace pelk {
class Dispatcher;
class TCredentialsProvider;
class TRCWebsites;
struct TListingOutcome;
}  // namespace pelk

namespace pelk::app {

// One job to add. An empty Title, Format or Folder means the window's own
// (the title the engine finds, the panel's format, the global folder).
struct TAddURLJob {
  std::string Link;
  std::string Title;
  std::string Format;
  std::string Folder;
  bool operator==(const TAddURLJob&) const = default;
};

struct TAddURLOptions {
  // The definitions to recognise with; null takes the current set at creation.
  std::shared_ptr<const TRCWebsites> Definitions;
  // The main window's output folder, offered when "Set different output
  // folder" is ticked with an empty field.
  std::string MainOutputFolder;
  // Asked when a listing needs a login; not owned. Null: no login.
  TCredentialsProvider* Credentials = nullptr;
  // The pause between listing pages; empty: the engine's own. Tests pass none.
  std::function<bool(std::stop_token)> WaitBetweenPages;
};

// The example link shown while " Auto recognize" is selected.
inline constexpr const char* kDefaultExampleLink = "https://video.example.com/watch?v=aqz2KE4bpKQ";

class TfrmAddURL : public TReelcastGradientFormWithOKCancelButtons {
  Q_OBJECT
 public:
  TfrmAddURL(QWidget* owner, Dispatcher& dispatcher, TAddURLOptions options = {});
  ~TfrmAddURL() override;

  void ApplyLanguage() override;

  // The format drop-down's items (the catalogue's display names).
  void SetFormats(const std::vector<std::string>& names);
  // Editing a row: the link, and each per-link value that is not empty with
  // its box ticked; the group is expanded when any is. Call before Execute
  // (the clipboard is then not consulted). A format not in the list is added.
  void SetJob(const TAddURLJob& job);

  // Shows the dialog modally. OK gives the link's job, or for a listing one
  // job per listed video (the listed title unless a title was set); Cancel, a
  // cancelled expansion or a listing that lists nothing gives nothing.
  std::optional<std::vector<TAddURLJob>> Execute();

  // What the dialog holds now: the trimmed link and each per-link value whose
  // box is ticked and whose trimmed text is not empty.
  TAddURLJob Job() const;
  // The website recognised for the link now; empty when none.
  const std::optional<TRecognizedLink>& Recognized() const { return recognized_; }

  bool Expanded() const { return expanded_; }
  void SetExpanded(bool expanded);

  // Turns what the expander read into jobs (the per-link values of `base`
  // kept, the listed title used when no title was set). Empty on an error
  // that read nothing.
  static std::vector<TAddURLJob> JobsFromListing(const TAddURLJob& base, const TListingOutcome& outcome);

  QLabel* dxLayoutControlExampleURL;
  QLabel* lExampleLink;
  QLabel* dxLayoutControlListOfWebsites;
  QComboBox* cbServices;
  QLabel* dxLayoutControlURL;
  QLineEdit* edtLink;
  QLabel* stStatus;
  QToolButton* dxLayoutSetFilenameGroup;  // the "More >>" / "Less <<" expander
  QWidget* grpMore;
  QCheckBox* cbSetFormat;
  QComboBox* edtFormat;
  QCheckBox* cbSetTitle;
  QLineEdit* edtTitle;
  QCheckBox* cbSetOutputFolder;
  QLineEdit* edtOutputFolder;
  QToolButton* btnOutputFolder;

 protected:
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void edtLinkChange();
  void cbServicesChange();
  void FillServices();
  void FitHeight();
  void ShowStatus();
  std::optional<std::vector<TAddURLJob>> ExpandListing(const TAddURLJob& base);

  Dispatcher& dispatcher_;
  TAddURLOptions options_;
  std::optional<TRecognizedLink> recognized_;
  bool expanded_ = false;
  bool opened_ = false;
};

}  // namespace pelk::app
