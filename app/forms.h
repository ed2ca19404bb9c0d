#pragma once
// The dialog base classes every dialog derives from.
//
//   TReelcastForm                             re-texting (ApplyLanguage), centred over its owner
//   TReelcastGradientForm                     + the gradient panel pnlMain and ApplyTheme
//   TReelcastGradientFormWithOKButton         + a content area and a bottom group with btnOK
//   TReelcastGradientFormWithOKCancelButtons  + btnCancel left of btnOK
//
// ApplyLanguage and ApplyTheme only set values, so running them again is
// harmless: each class's constructor runs the version it knows (C++ calls no
// override from a constructor), and the window is fully texted and painted
// when its construction ends. Afterwards a language or theme change reaches
// every open window through the queued notices of TAppEvents.
//
// Threads: main thread only.
#include <QDialog>

#include "app/widgets.h"

class QHBoxLayout;
class QPushButton;
class QVBoxLayout;

namespace pelk::app {

class TReelcastForm : public QDialog {
  Q_OBJECT
 public:
  explicit TReelcastForm(QWidget* owner = nullptr);

  // Gives the window the tooltip font's face and size (keeping style and
  // colour). Derived windows set their texts after calling this.
  virtual void ApplyLanguage();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  bool placed_ = false;
};

class TReelcastGradientForm : public TReelcastForm {
  Q_OBJECT
 public:
  explicit TReelcastGradientForm(QWidget* owner = nullptr);

  // Window colour := EndColor; pnlMain from StartColor to EndColor.
  virtual void ApplyTheme();

  TKPanelMvGrad* pnlMain;
};

class TReelcastGradientFormWithOKButton : public TReelcastGradientForm {
  Q_OBJECT
 public:
  explicit TReelcastGradientFormWithOKButton(QWidget* owner = nullptr);

  void ApplyLanguage() override;

  // Derived windows put their controls here.
  QVBoxLayout* ContentLayout() const { return content_; }
  // The bottom group: a stretch, then the buttons at the right. Extra buttons
  // inserted at index 0 sit at the bottom left.
  QHBoxLayout* BottomGroup() const { return bottom_; }

  QPushButton* btnOK;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  QVBoxLayout* content_;
  QHBoxLayout* bottom_;
};

class TReelcastGradientFormWithOKCancelButtons : public TReelcastGradientFormWithOKButton {
  Q_OBJECT
 public:
  explicit TReelcastGradientFormWithOKCancelButtons(QWidget* owner = nullptr);

  void ApplyLanguage() override;

  QPushButton* btnCancel;
};

// Language text as a QString.
QString LangText(const char* key);
// Language text, or `fallback` (UTF-8) when `key` is null or the language
// has no text for it.
QString LangTextOr(const char* key, const char* fallback);

}  // namespace pelk::app
