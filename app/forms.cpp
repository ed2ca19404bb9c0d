/*
 * Implements the dialog base classes. Each level adds to its parent's layout in its constructor
 * and runs its own ApplyLanguage or ApplyTheme once. The TAppEvents connections later call the
 * virtual versions, so the most derived override re-texts or repaints the whole window. Placement
 * happens once, on the first show the program itself causes.
 */
#include "app/forms.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <QToolTip>
#include <QVBoxLayout>

#include "app/app_events.h"
#include "app/styles.h"
#include "app/theme.h"
#include "app/widgets.h"
#include "core/language.h"

namespace pelk::app {

QString LangText(const char* key) { return QString::fromStdString(GetLangString(key)); }

// A null key or an empty translation gives the fallback: LangTextOr(nullptr, "Close") returns
// "Close".
QString LangTextOr(const char* key, const char* fallback) {
  if (key) {
    const std::string text = GetLangString(key);
    if (!text.empty()) return QString::fromStdString(text);
  }
  return QString::fromUtf8(fallback);
}

TReelcastForm::TReelcastForm(QWidget* owner) : QDialog(owner) {
  setWindowFlag(Qt::WindowContextHelpButtonHint, false);
  // this is the connection's context, so the connection ends when the window is destroyed.
  connect(&TAppEvents::Instance(), &TAppEvents::LanguageChanged, this, [this] { ApplyLanguage(); });
  TReelcastForm::ApplyLanguage();
}

void TReelcastForm::ApplyLanguage() {
  // Starts from the current font so weight and style survive; only the families and the point size
  // are replaced.
  QFont f = font();
  const QFont tip = QToolTip::font();
  f.setFamilies(tip.families());
  f.setPointSizeF(tip.pointSizeF());
  setFont(f);
}

void TReelcastForm::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // A show sent by the window system, such as a restore, never moves the window, and after the
  // first placement the user's position is kept.
  if (placed_ || event->spontaneous()) return;
  placed_ = true;
  // Centred over the owner; without one, over the screen's work area.
  const QWidget* owner = parentWidget() ? parentWidget()->window() : nullptr;
  QRect over;
  if (owner && owner->isVisible()) {
    over = owner->frameGeometry();
  } else if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    over = screen->availableGeometry();
  }
  // Worked: an owner frame at (100,100) sized 800x600 has centre (499,399), so a 460x220 window
  // moves to (269,289). With no valid rectangle the window stays where it is.
  if (over.isValid()) move(over.center() - QPoint(width() / 2, height() / 2));
}

TReelcastGradientForm::TReelcastGradientForm(QWidget* owner) : TReelcastForm(owner) {
  pnlMain = new TKPanelMvGrad(this);
  pnlMain->setObjectName("pnlMain");
  pnlMain->SetGradientStyle(TGradientStyle::gsVertical);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->addWidget(pnlMain);
  connect(&TAppEvents::Instance(), &TAppEvents::ThemeChanged, this, [this] { ApplyTheme(); });
  TReelcastGradientForm::ApplyTheme();
}

void TReelcastGradientForm::ApplyTheme() {
  const TReelcastTheme& theme = CurrentTheme();
  QPalette pal = palette();
  // The window's own colour matches the gradient's end, so any area around pnlMain blends with it.
  pal.setColor(QPalette::Window, ToQColor(theme.EndColor));
  setPalette(pal);
  pnlMain->SetBeginColor(ToQColor(theme.StartColor));
  pnlMain->SetEndColor(ToQColor(theme.EndColor));
}

TReelcastGradientFormWithOKButton::TReelcastGradientFormWithOKButton(QWidget* owner) : TReelcastGradientForm(owner) {
  auto* layout = new QVBoxLayout(pnlMain);
  TRCStyles::ApplyLayoutLook(layout);
  content_ = new QVBoxLayout;
  // The content keeps the spacing ApplyLayoutLook gave the outer layout, and its stretch of 1
  // gives it all spare height above the buttons.
  content_->setSpacing(layout->spacing());
  layout->addLayout(content_, 1);
  bottom_ = new QHBoxLayout;
  bottom_->addStretch(1);
  btnOK = new QPushButton(pnlMain);
  btnOK->setObjectName("btnOK");
  btnOK->setDefault(true);
  bottom_->addWidget(btnOK);
  layout->addLayout(bottom_);
  connect(btnOK, &QPushButton::clicked, this, &QDialog::accept);
  TReelcastGradientFormWithOKButton::ApplyLanguage();
}

void TReelcastGradientFormWithOKButton::ApplyLanguage() {
  TReelcastGradientForm::ApplyLanguage();
  btnOK->setText(LangText("cSbtnOK"));
}

void TReelcastGradientFormWithOKButton::showEvent(QShowEvent* event) {
  // The layout's needed size becomes the window's minimum, so no text of a
  // longer translation is ever cut off by shrinking the window.
  if (layout()) setMinimumSize(minimumSize().expandedTo(layout()->minimumSize()));
  TReelcastGradientForm::showEvent(event);
}

TReelcastGradientFormWithOKCancelButtons::TReelcastGradientFormWithOKCancelButtons(QWidget* owner)
    : TReelcastGradientFormWithOKButton(owner) {
  btnCancel = new QPushButton(pnlMain);
  btnCancel->setObjectName("btnCancel");
  // Inserted at btnOK's index, so Cancel sits directly left of OK and after the stretch.
  BottomGroup()->insertWidget(BottomGroup()->indexOf(btnOK), btnCancel);
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
  TReelcastGradientFormWithOKCancelButtons::ApplyLanguage();
}

void TReelcastGradientFormWithOKCancelButtons::ApplyLanguage() {
  TReelcastGradientFormWithOKButton::ApplyLanguage();
  btnCancel->setText(LangText("cSbtnCancel"));
}

}  // namespace pelk::app
