#pragma once
// The conversion panel of the main window: the "Convert" group with the output
// format list and the eight parameter lists of the catalogue, and the link
// that shows or hides the six advanced ones. The panel works on the window's
// catalogue (it does not own it): choosing a format or an item writes the
// user's choice there, which the next conversion takes along.
//
// Threads: main thread.
#include <array>
#include <string>

#include <QGroupBox>

class QComboBox;
class QLabel;
class QGridLayout;

namespace pelk {
class TVideoSettings;
}

namespace pelk::app {

class TConversionPanel final : public QGroupBox {
  Q_OBJECT
 public:
  static constexpr int kListCount = 8;
  static constexpr int kAlwaysShown = 2;  // width/height and frame rate

  TConversionPanel(TVideoSettings& catalogue, QWidget* parent = nullptr);

  // Fills the format list from the catalogue (no selection) and words every label.
  void FillFormats();
  void ApplyLanguage();
  // Selects the stored index, else the default format, else the first, and
  // fills the parameter lists for it.
  void SelectFormat(int index);
  int SelectedFormat() const;
  // "MP4 (*.mp4)" of the selected format; empty when none.
  std::string SelectedFormatText() const;
  // What each list shows, in the order of the error report.
  std::array<std::string, kListCount> ShownParameterTexts() const;
  bool Convert() const;
  void SetConvert(bool convert);

  bool AdvancedOpen() const { return advancedOpen_; }
  // Shows or hides the six advanced lists; returns the height the panel grew
  // by (negative when it shrank), for the window to follow.
  int SetAdvancedOpen(bool open);
  // The whole panel while a batch runs; at the end the lists follow "Convert".
  void SetBatchLocked(bool locked);

 signals:
  void ConvertToggled(bool convert);
  void FormatChosen();
  void AdvancedLinkClicked();

 private:
  void FillParameters();
  void ParameterChosen(int list);
  void UpdateEnabled();

  TVideoSettings& catalogue_;
  QComboBox* format_;
  QLabel* formatLabel_;
  std::array<QComboBox*, kListCount> lists_{};
  std::array<QLabel*, kListCount> labels_{};
  std::array<bool, kListCount> exists_{};
  QLabel* advancedLink_;
  bool advancedOpen_ = true;
  bool locked_ = false;
  bool filling_ = false;
};

}  // namespace pelk::app
