#pragma once
// The shared text styles: the batch list's row, header and selection styles
// (the main window paints its list with them) and the look every dialog layout
// takes. One instance from start-up to exit.
//
// Threads: main thread only.
#include <QColor>
#include <QFont>

class QLayout;

namespace pelk::app {

struct TRCStyle {
  QColor Color;      // background
  QColor TextColor;  // invalid: the palette's text colour
  QFont Font;
};

class TRCStyles {
 public:
  // Main thread, after the QApplication exists (fonts come from its settings).
  static TRCStyles& Instance();

  TRCStyle Background, ColumnHeader, Content, EvenRow, OddRow, Selection, Band, Blank, Inactive;
  // The second set, for the list's alternative style sheet.
  TRCStyle Background2, EvenRow2, OddRow2, Footer, Selection2, Preview, Header;

  // Gives every style's font the face and size of the tooltip font (the
  // language change calls it again: the tooltip font follows the platform).
  void ApplyFonts();

  // The layout look of the dialogs: margins and spacing of a content layout.
  static void ApplyLayoutLook(QLayout* layout);

 private:
  TRCStyles();
};

}  // namespace pelk::app
