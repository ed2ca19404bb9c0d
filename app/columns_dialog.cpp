/*
 * Lists the columns in their stored visual order, one checkable row per captioned column, with the
 * row's logical column index kept in Qt::UserRole. Up and Down go through MoveCurrent, which moves
 * the current row by one. Layout then reads the rows back in list order. The row index becomes the
 * Position and the check state becomes Visible of that logical column. Columns that were never
 * listed keep what the copied layout already held, and widths are never changed.
 */
#include "app/columns_dialog.h"

#include <algorithm>

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/forms.h"

namespace pelk::app {

TColumnsDialog::TColumnsDialog(QWidget* owner, std::vector<QString> captions, std::vector<TColumnState> layout)
    : QDialog(owner), layout_(std::move(layout)) {
  setObjectName("ColumnsDialog");
  setWindowTitle(LangText("cSactCustomizeColumns"));
  list_ = new QListWidget(this);
  // Logical indices sorted by Position. stable_sort keeps logical order for equal positions, so
  // positions {2,0,0} give the order {1,2,0}.
  std::vector<std::size_t> order(layout_.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return layout_[a].Position < layout_[b].Position; });
  for (const std::size_t logical : order) {
    // A caption list shorter than the layout, or an empty caption, leaves that column out of the
    // dialog.
    if (logical >= captions.size() || captions[logical].isEmpty()) continue;
    auto* item = new QListWidgetItem(captions[logical], list_);
    item->setData(Qt::UserRole, static_cast<int>(logical));
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    item->setCheckState(layout_[logical].Visible ? Qt::Checked : Qt::Unchecked);
  }
  auto* up = new QPushButton(LangText("cSactMoveUp"), this);
  auto* down = new QPushButton(LangText("cSactMoveDown"), this);
  connect(up, &QPushButton::clicked, this, [this] { MoveCurrent(-1); });
  connect(down, &QPushButton::clicked, this, [this] { MoveCurrent(1); });
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  auto* side = new QVBoxLayout();
  side->addWidget(up);
  side->addWidget(down);
  side->addStretch(1);
  auto* top = new QHBoxLayout();
  top->addWidget(list_, 1);
  top->addLayout(side);
  auto* layoutBox = new QVBoxLayout(this);
  layoutBox->addLayout(top);
  layoutBox->addWidget(buttons);
}

void TColumnsDialog::MoveCurrent(int by) {
  const int row = list_->currentRow();
  const int to = row + by;
  // Nothing current (row -1) or a move past either end does nothing; for example, Up on row 0
  // gives to = -1.
  if (row < 0 || to < 0 || to >= list_->count()) return;
  // takeItem only detaches the item, so the same item, with its UserRole index and check state, is
  // inserted at the new row.
  QListWidgetItem* item = list_->takeItem(row);
  list_->insertItem(to, item);
  list_->setCurrentRow(to);
}

std::vector<TColumnState> TColumnsDialog::Layout() const {
  std::vector<TColumnState> layout = layout_;
  // Listed columns get positions 0..count-1 from their rows; an unlisted column's Position stays
  // as it was.
  for (int position = 0; position < list_->count(); ++position) {
    const QListWidgetItem* item = list_->item(position);
    const auto logical = static_cast<std::size_t>(item->data(Qt::UserRole).toInt());
    if (logical >= layout.size()) continue;
    layout[logical].Position = position;
    layout[logical].Visible = item->checkState() == Qt::Checked;
  }
  return layout;
}

}  // namespace pelk::app
