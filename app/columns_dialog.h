#pragma once
// The list's column customisation (F11): every column in its shown order,
// ticked when shown, moved with Up and Down. The result is a layout the
// window applies to its header; nothing is stored here.
//
// Threads: main thread.
#include <vector>

#include <QDialog>
#include <QString>

#include "app/column_layout.h"

class QListWidget;

namespace pelk::app {

class TColumnsDialog final : public QDialog {
  Q_OBJECT
 public:
  // `captions` and `layout` by logical column; a column without a caption is
  // not offered (and keeps its place).
  TColumnsDialog(QWidget* owner, std::vector<QString> captions, std::vector<TColumnState> layout);
  // The layout as the user left it (widths as they were).
  std::vector<TColumnState> Layout() const;
  QListWidget* List() const { return list_; }
  void MoveCurrent(int by);

 private:
  std::vector<TColumnState> layout_;
  QListWidget* list_;
};

}  // namespace pelk::app
