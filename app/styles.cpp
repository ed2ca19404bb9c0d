/*
 * Holds one process-wide set of row, header and selection styles, built on the first call to
 * Instance as a function-local static. The constructor sets each style's colours and then calls
 * ApplyFonts. ApplyFonts gives every style the tooltip font's family and size. ApplyLayoutLook
 * sets the margins and spacing of a layout.
 */
#include "app/styles.h"

#include <QGuiApplication>
#include <QLayout>
#include <QPalette>
#include <QToolTip>

namespace pelk::app {
namespace {

constexpr QColor kWhite(255, 255, 255);
constexpr QColor kEvenBlue(228, 241, 250);
constexpr QColor kSkyBlue(0xA6, 0xCA, 0xF0);  // the system's "sky blue"
constexpr QColor kBandGrey(215, 214, 212);
constexpr QColor kOddBlue2(192, 220, 241);
constexpr QColor kSelection2(87, 103, 126);

}  // namespace

TRCStyles& TRCStyles::Instance() {
  static TRCStyles styles;
  return styles;
}

TRCStyles::TRCStyles() {
  // Chained assignments give several styles one colour; only Inactive and Selection2 set a text
  // colour.
  Background.Color = ColumnHeader.Color = OddRow.Color = kWhite;
  Content.Color = kWhite;
  EvenRow.Color = Blank.Color = Footer.Color = kEvenBlue;
  Selection.Color = kSkyBlue;
  Band.Color = kBandGrey;
  Inactive.Color = kWhite;
  Inactive.TextColor = Qt::gray;
  Background2.Color = EvenRow2.Color = Preview.Color = Header.Color = kWhite;
  OddRow2.Color = kOddBlue2;
  Selection2.Color = kSelection2;
  Selection2.TextColor = Qt::white;
  ApplyFonts();
}

void TRCStyles::ApplyFonts() {
  const QFont tip = QToolTip::font();
  for (TRCStyle* s : {&Background, &ColumnHeader, &Content, &EvenRow, &OddRow, &Selection, &Band, &Blank, &Inactive,
                      &Background2, &EvenRow2, &OddRow2, &Footer, &Selection2, &Preview, &Header}) {
    // Keep each style's own weight and slant; take only face and size.
    s->Font.setFamilies(tip.families());
    // The loop names the sixteen styles one by one, so a new style field must be added here to
    // follow the tooltip font.
    s->Font.setPointSizeF(tip.pointSizeF());
  }
}

void TRCStyles::ApplyLayoutLook(QLayout* layout) {
  if (!layout) return;
  // A null layout is ignored; otherwise every layout passed here gets the same 10-pixel margins
  // and 6-pixel spacing.
  layout->setContentsMargins(10, 10, 10, 10);
  layout->setSpacing(6);
}

}  // namespace pelk::app
