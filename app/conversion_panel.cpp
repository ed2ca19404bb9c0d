/*
 * Builds the "Convert" group: a format list above a grid of eight parameter lists, two per row,
 * and a rich-text link for the advanced lists. FillFormats loads format names from the shared
 * catalogue. SelectFormat, or the user choosing a format, runs FillParameters, which finds each
 * list's parameter by name and category in that format. It shows that parameter's items, or a
 * single "not applicable" entry when the format has none. Choosing an item writes its text back
 * into the catalogue with SetValue. filling_ blocks those writes while lists are refilled, and
 * exists_, the check box and the batch lock decide which controls are enabled.
 */
#include "app/conversion_panel.h"

#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QLayout>
#include <QVBoxLayout>

#include "app/forms.h"
#include "convert/video_settings.h"
#include "core/debug_log.h"
#include "core/language.h"

namespace pelk::app {
namespace {

// Caption language key, whether a colon is added after it, and the category and parameter names
// used to look the parameter up.
struct TListInfo {
  const char* CaptionKey;
  bool AddColon;
  const char* Category;
  const char* Parameter;
};
// In the panel's order; which catalogue parameter feeds which list is fixed.
constexpr TListInfo kLists[TConversionPanel::kListCount] = {
    {"cSConvertWidthHeight", false, "Video", "Frame size"},
    {"cSVideoFrameRate", false, "Video", "Frame rate (FPS)"},
    {"cSAudioQuality", true, "Audio", "Bitrate (Kbps)"},
    {"cSVideoQuality", true, "Video", "Bitrate (Kbps)"},
    {"cSVideoEncoder", true, "Video", "Video Encoder"},
    {"cSAudioEncoder", true, "Audio", "Audio Encoder"},
    {"cSAudioSamplingRate", true, "Audio", "Sampling rate (Hz)"},
    {"cSAudioChanells", true, "Audio", "Channels"},
};

QString Q(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

TConversionPanel::TConversionPanel(TVideoSettings& catalogue, QWidget* parent)
    : QGroupBox(parent), catalogue_(catalogue) {
  setObjectName("gbConvert");
  setCheckable(true);
  setChecked(true);
  auto* outer = new QVBoxLayout(this);
  auto* grid = new QGridLayout();
  grid->setHorizontalSpacing(8);
  grid->setVerticalSpacing(4);
  formatLabel_ = new QLabel(this);
  format_ = new QComboBox(this);
  format_->setObjectName("cbOutputFormat");
  format_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  format_->setMinimumContentsLength(18);
  grid->addWidget(formatLabel_, 0, 0);
  grid->addWidget(format_, 0, 1, 1, 3);
  for (int i = 0; i < kListCount; ++i) {
    labels_[i] = new QLabel(this);
    lists_[i] = new QComboBox(this);
    lists_[i]->setObjectName(QStringLiteral("cbParam%1").arg(i));
    lists_[i]->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    lists_[i]->setMinimumContentsLength(10);
    // Row 0 holds the format list. List 0 goes to row 1, column 1 and list 1 to row 1, column 3,
    // with labels in columns 0 and 2; list 7 ends on row 4.
    const int row = 1 + i / 2, column = (i % 2) * 2;
    grid->addWidget(labels_[i], row, column);
    grid->addWidget(lists_[i], row, column + 1);
    // activated comes from a user choice only, not from setCurrentIndex, so programmatic refills
    // do not reach ParameterChosen.
    connect(lists_[i], &QComboBox::activated, this, [this, i] { ParameterChosen(i); });
  }
  grid->setColumnStretch(1, 1);
  grid->setColumnStretch(3, 1);
  outer->addLayout(grid);
  advancedLink_ = new QLabel(this);
  advancedLink_->setObjectName("lAdvOptions");
  advancedLink_->setTextFormat(Qt::RichText);
  advancedLink_->setCursor(Qt::PointingHandCursor);
  // The link's href is ignored; any click on it emits AdvancedLinkClicked.
  connect(advancedLink_, &QLabel::linkActivated, this, [this] { emit AdvancedLinkClicked(); });
  outer->addWidget(advancedLink_, 0, Qt::AlignRight);

  connect(format_, &QComboBox::activated, this, [this] {
    FillParameters();
    emit FormatChosen();
  });
  connect(this, &QGroupBox::toggled, this, [this](bool on) {
    UpdateEnabled();
    // Ticking re-applies the current format.
    if (on) FillParameters();
    emit ConvertToggled(on);
  });
  ApplyLanguage();
}

void TConversionPanel::FillFormats() {
  // The previous index is restored if still in range: with keep 3, five formats keep 3, and two
  // formats give -1 (no selection).
  const int keep = format_->currentIndex();
  filling_ = true;
  format_->clear();
  for (const auto& format : catalogue_.Formats) format_->addItem(Q(format.GetDisplayName()));
  format_->setCurrentIndex(keep < format_->count() ? keep : -1);
  filling_ = false;
}

void TConversionPanel::ApplyLanguage() {
  setTitle(LangText("cSConvertCheckBox"));
  formatLabel_->setText(LangText("cSConvertFormat"));
  for (int i = 0; i < kListCount; ++i) {
    QString caption = LangText(kLists[i].CaptionKey);
    if (kLists[i].AddColon) caption += ':';
    labels_[i]->setText(caption);
  }
  // The link's wording follows advancedOpen_, which is why SetAdvancedOpen calls ApplyLanguage
  // again. The caption is HTML-escaped before it goes into the markup.
  const char* key = advancedOpen_ ? "cSHideAdvancedOptionsL" : "cSShowAdvancedOptionsL";
  advancedLink_->setText(QStringLiteral("<a href=\"#\" style=\"color:#0000ff; font-weight:bold; "
                                        "text-decoration:underline\">%1</a>")
                             .arg(LangText(key).toHtmlEscaped()));
}

void TConversionPanel::SelectFormat(int index) {
  // With an empty catalogue the selection and the lists are left as they are.
  if (catalogue_.Formats.empty()) return;
  // An out-of-range index, such as a stored -1 or one from a longer catalogue, picks the first
  // format marked IsDefault, else format 0.
  if (index < 0 || index >= static_cast<int>(catalogue_.Formats.size())) {
    index = 0;
    for (std::size_t i = 0; i < catalogue_.Formats.size(); ++i)
      if (catalogue_.Formats[i].IsDefault) {
        index = static_cast<int>(i);
        break;
      }
  }
  format_->setCurrentIndex(index);
  FillParameters();
}

int TConversionPanel::SelectedFormat() const { return format_->currentIndex(); }

std::string TConversionPanel::SelectedFormatText() const { return format_->currentText().toStdString(); }

std::array<std::string, TConversionPanel::kListCount> TConversionPanel::ShownParameterTexts() const {
  std::array<std::string, kListCount> texts;
  for (int i = 0; i < kListCount; ++i) texts[i] = lists_[i]->currentText().toStdString();
  return texts;
}

bool TConversionPanel::Convert() const { return isChecked(); }
void TConversionPanel::SetConvert(bool convert) { setChecked(convert); }

void TConversionPanel::FillParameters() {
  const int index = format_->currentIndex();
  // A -1 index becomes Formats.size(), past every format. The null checks below cover a null
  // result.
  TVideoFormat* format = catalogue_.GetFormat(index < 0 ? catalogue_.Formats.size() : static_cast<std::size_t>(index));
  if (format) catalogue_.CurrentFormatName = format->Name;
  filling_ = true;
  for (int i = 0; i < kListCount; ++i) {
    QComboBox* list = lists_[i];
    list->clear();
    const TVideoSettingsParam* param = format ? FindParam(*format, kLists[i].Parameter, kLists[i].Category) : nullptr;
    // exists_ is read by ParameterChosen and UpdateEnabled, so a "not applicable" list stays
    // disabled and never writes back.
    exists_[i] = param != nullptr;
    if (!param) {
      list->addItem(LangText("cSNotApplicable"));
      list->setCurrentIndex(0);
      continue;
    }
    for (const auto& item : param->Items) list->addItem(Q(item.Name));
    // Selected wins when set, else ItemIndex: with no Selected and ItemIndex 2, the third item is
    // shown.
    list->setCurrentIndex(static_cast<int>(param->Selected.value_or(static_cast<std::size_t>(param->ItemIndex))));
  }
  filling_ = false;
  UpdateEnabled();
  const TVideoFormat* current = catalogue_.GetCurrentFormat();
  DebugLog("LoadConvOptionsValues() format = " + (current ? current->Name : std::string()));
}

void TConversionPanel::ParameterChosen(int list) {
  // Ignored while lists are being refilled, or for a list that shows "not applicable".
  if (filling_ || !exists_[list]) return;
  const int index = format_->currentIndex();
  TVideoFormat* format = index < 0 ? nullptr : catalogue_.GetFormat(static_cast<std::size_t>(index));
  if (!format) return;
  // The parameter is looked up again from the format now selected; the chosen item's text is what
  // gets written.
  if (TVideoSettingsParam* param = FindParam(*format, kLists[list].Parameter, kLists[list].Category))
    param->SetValue(lists_[list]->currentText().toStdString());
}

void TConversionPanel::UpdateEnabled() {
  // Controls are enabled only when Convert is ticked and no batch holds the lock. A list also
  // needs its parameter: ticked, unlocked but missing means disabled.
  const bool on = isChecked() && !locked_;
  format_->setEnabled(on);
  formatLabel_->setEnabled(on);
  for (int i = 0; i < kListCount; ++i) {
    lists_[i]->setEnabled(on && exists_[i]);
    labels_[i]->setEnabled(on && exists_[i]);
  }
}

int TConversionPanel::SetAdvancedOpen(bool open) {
  // Measured before the change, so the difference below is the growth.
  const int before = sizeHint().height();
  advancedOpen_ = open;
  // Lists from kAlwaysShown (2) up to 7 are the six advanced ones; lists 0 and 1 stay visible.
  for (int i = kAlwaysShown; i < kListCount; ++i) {
    lists_[i]->setVisible(open);
    labels_[i]->setVisible(open);
  }
  ApplyLanguage();
  // The layout learns of hidden rows only at its next pass: measure after one.
  if (QLayout* box = layout()) box->activate();
  // For example, a hint of 300 before and 220 after returns -80.
  return sizeHint().height() - before;
}

void TConversionPanel::SetBatchLocked(bool locked) {
  locked_ = locked;
  // Disabling the group disables every child. UpdateEnabled still records each control's own state
  // for when the group is enabled again.
  setEnabled(!locked);
  UpdateEnabled();
  // On unlock, the lists are refilled from the catalogue if Convert is ticked.
  if (!locked && isChecked()) FillParameters();
}

}  // namespace pelk::app
