/*
 * Paints and edits the job list's cells using only the model's roles. paint chooses by column: the
 * progress cell always gets the item background plus a clamped progress bar, and the status cell
 * gets elided text and an icon only for OK or Error; every other case uses the default painter.
 * createEditor builds a format combo, a folder editor or the default editor, then reports the
 * opening through EditingChanged, and destroyEditor reports the closing. setEditorData and
 * setModelData tell the editors apart by type, so they must stay in step with createEditor.
 */
#include "app/job_list_delegate.h"

#include <QApplication>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QStyleOptionProgressBar>
#include <QToolButton>

#include "app/job_list_model.h"
#include "jobs/job_record.h"

namespace pelk::app {
namespace {

// The folder cell's editor: the path and a button for the browser.
class TFolderEditor final : public QWidget {
 public:
  // The edit takes the spare width and the button keeps its own size. The edit is the focus proxy,
  // so the view's focus lands in the text, and the filled background hides the cell painted
  // beneath.
  TFolderEditor(QWidget* parent, std::function<bool(QWidget*, std::string&)> browse)
      : QWidget(parent), browse_(std::move(browse)) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    edit_ = new QLineEdit(this);
    auto* button = new QToolButton(this);
    button->setText("...");
    layout->addWidget(edit_, 1);
    layout->addWidget(button);
    setFocusProxy(edit_);
    setAutoFillBackground(true);
    connect(button, &QToolButton::clicked, this, [this] {
      std::string folder = edit_->text().toStdString();
      // The browser starts from the typed path. The text changes only when the browser returns
      // true, and nothing happens when no browser was given.
      if (browse_ && browse_(this, folder)) edit_->setText(QString::fromStdString(folder));
    });
  }
  // Public so that setEditorData and setModelData can read and write the path directly.
  QLineEdit* edit_;

 private:
  std::function<bool(QWidget*, std::string&)> browse_;
};

TJobStatus StatusOf(const QModelIndex& index) {
  return static_cast<TJobStatus>(index.data(TJobListModel::StatusRole).toInt());
}

}  // namespace

// For a cell whose right edge is 199 and a 16-pixel icon, the strip runs from x 181 to x 198 over
// the cell's full height.
QRect StatusIconStrip(const QRect& cell, int iconWidth) {
  return QRect(QPoint(cell.right() - iconWidth - 2, cell.top()), QPoint(cell.right() - 1, cell.bottom()));
}

TJobListDelegate::TJobListDelegate(QObject* parent)
    : QStyledItemDelegate(parent),
      play_(":/resources/play_small.svg"),
      error_(":/resources/error_small.svg") {}

void TJobListDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  switch (index.column()) {
    case TJobListModel::colProgress: PaintProgress(painter, option, index); return;
    case TJobListModel::colStatus: {
      const TJobStatus status = StatusOf(index);
      // Any other status keeps the default text-only painting.
      if (status == TJobStatus::OK || status == TJobStatus::Error) {
        PaintStatus(painter, option, index);
        return;
      }
      break;
    }
    default: break;
  }
  QStyledItemDelegate::paint(painter, option, index);
}

void TJobListDelegate::PaintProgress(QPainter* painter, const QStyleOptionViewItem& option,
                                     const QModelIndex& index) const {
  QStyleOptionViewItem cell = option;
  initStyleOption(&cell, index);
  // The background and selection are drawn with the text cleared, so the model's display text does
  // not show under the bar.
  cell.text.clear();
  const QWidget* widget = option.widget;
  QStyle* style = widget ? widget->style() : QApplication::style();
  style->drawControl(QStyle::CE_ItemViewItem, &cell, painter, widget);

  QStyleOptionProgressBar bar;
  bar.rect = option.rect.adjusted(2, 3, -2, -3);
  bar.minimum = 0;
  bar.maximum = 100;
  // Out-of-range values are pinned: 130 draws a full bar reading 100%, and -5 draws an empty one
  // at 0%.
  bar.progress = std::clamp(index.data(TJobListModel::ProgressRole).toInt(), 0, 100);
  bar.text = QString::number(bar.progress) + '%';
  bar.textVisible = true;
  bar.textAlignment = Qt::AlignCenter;
  bar.state = QStyle::State_Enabled | QStyle::State_Horizontal;
  bar.palette = option.palette;
  if (index.data(TJobListModel::SecondStyleRole).toBool())
    bar.palette.setColor(QPalette::Highlight, QColor(0x2e, 0xa0, 0x43));  // downloaded, conversion to come
  style->drawControl(QStyle::CE_ProgressBar, &bar, painter, widget);
}

void TJobListDelegate::PaintStatus(QPainter* painter, const QStyleOptionViewItem& option,
                                   const QModelIndex& index) const {
  QStyleOptionViewItem cell = option;
  initStyleOption(&cell, index);
  // The text is set aside and drawn by hand below, so it can be cut short before the icon.
  const QString text = cell.text;
  cell.text.clear();
  const QWidget* widget = option.widget;
  QStyle* style = widget ? widget->style() : QApplication::style();
  style->drawControl(QStyle::CE_ItemViewItem, &cell, painter, widget);

  const bool ok = StatusOf(index) == TJobStatus::OK;
  // OK's icon sits 4 pixels from the right edge and Error's sits 2. With the right edge at 199, an
  // OK icon spans x 180 to 195 and is centred vertically.
  const int gap = ok ? 4 : 2;
  const QRect iconRect(option.rect.right() - gap - kIconSize + 1, option.rect.center().y() - kIconSize / 2, kIconSize,
                       kIconSize);
  QRect textRect = option.rect.adjusted(2, 0, 0, 0);
  // The text ends 2 pixels left of the icon and is elided on the right to fit.
  textRect.setRight(iconRect.left() - 2);
  painter->save();
  painter->setPen(option.palette.color(option.state & QStyle::State_Selected ? QPalette::HighlightedText
                                                                              : QPalette::Text));
  painter->drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter,
                    option.fontMetrics.elidedText(text, Qt::ElideRight, textRect.width()));
  (ok ? play_ : error_).paint(painter, iconRect);
  painter->restore();
}

QWidget* TJobListDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                                        const QModelIndex& index) const {
  QWidget* editor = nullptr;
  if (index.column() == TJobListModel::colFormat) {
    auto* combo = new QComboBox(parent);
    // Without FormatNames the combo stays empty.
    if (FormatNames)
      for (const auto& name : FormatNames()) combo->addItem(QString::fromStdString(name));
    editor = combo;
  } else if (index.column() == TJobListModel::colFolder) {
    editor = new TFolderEditor(parent, BrowseFolder);
  } else {
    editor = QStyledItemDelegate::createEditor(parent, option, index);
  }
  // EditingChanged fires only when an editor was actually made.
  if (editor && EditingChanged) EditingChanged(true);
  return editor;
}

void TJobListDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const {
  if (auto* combo = qobject_cast<QComboBox*>(editor)) {
    // A value that is not in the list gives index -1, which leaves nothing selected.
    combo->setCurrentIndex(combo->findText(index.data(Qt::EditRole).toString()));
    return;
  }
  // TFolderEditor declares no Q_OBJECT, so it is recognised with dynamic_cast rather than
  // qobject_cast.
  if (auto* folder = dynamic_cast<TFolderEditor*>(editor)) {
    folder->edit_->setText(index.data(Qt::EditRole).toString());
    return;
  }
  QStyledItemDelegate::setEditorData(editor, index);
}

void TJobListDelegate::setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const {
  if (auto* combo = qobject_cast<QComboBox*>(editor)) {
    // With nothing selected, the model keeps its value.
    if (combo->currentIndex() >= 0) model->setData(index, combo->currentText());
    return;
  }
  if (auto* folder = dynamic_cast<TFolderEditor*>(editor)) {
    // The path is written exactly as typed, empty text included.
    model->setData(index, folder->edit_->text());
    return;
  }
  QStyledItemDelegate::setModelData(editor, model, index);
}

void TJobListDelegate::destroyEditor(QWidget* editor, const QModelIndex& index) const {
  QStyledItemDelegate::destroyEditor(editor, index);
  // Runs after the editor is gone and pairs with the true sent from createEditor.
  if (EditingChanged) EditingChanged(false);
}

}  // namespace pelk::app
