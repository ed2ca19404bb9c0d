#pragma once
// How the list paints and edits its cells: the progress bar (green while a
// downloaded job waits for its conversion), the status text with the play or
// error icon at the right edge, the format list and the folder field with its
// browse button. Painting reads the model's roles only; nothing per row is
// kept here.
//
// Threads: main thread.
#include <functional>
#include <string>
#include <vector>

#include <QIcon>
#include <QStyledItemDelegate>

namespace pelk::app {

// The strip of a status cell that reacts to the pointer: from the right edge
// minus the icon width minus 2 to the right edge minus 1.
QRect StatusIconStrip(const QRect& cell, int iconWidth);

class TJobListDelegate final : public QStyledItemDelegate {
  Q_OBJECT
 public:
  explicit TJobListDelegate(QObject* parent = nullptr);

  static constexpr int kIconSize = 16;
  // The catalogue's format display names for the format editor.
  std::function<std::vector<std::string>()> FormatNames;
  // The folder browser: starts at `folder`; true with the choice.
  std::function<bool(QWidget* owner, std::string& folder)> BrowseFolder;
  // Tells the window an editor opened or closed (Delete belongs to it meanwhile).
  std::function<void(bool editing)> EditingChanged;

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  void setEditorData(QWidget* editor, const QModelIndex& index) const override;
  void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override;
  void destroyEditor(QWidget* editor, const QModelIndex& index) const override;

 private:
  void PaintProgress(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const;
  void PaintStatus(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const;

  QIcon play_;
  QIcon error_;
};

}  // namespace pelk::app
