#include "app/job_list_model.h"

#include <utility>

namespace pelk::app {
namespace {

int ToInt(std::size_t n) { return static_cast<int>(n); }

}  // namespace

TJobListModel::TJobListModel(TScheduler& scheduler, TLangLookup lang, QObject* parent)
    : QAbstractTableModel(parent), scheduler_(scheduler), lang_(std::move(lang)) {
  scheduler_.AddObserver(*this);
}

TJobListModel::~TJobListModel() { scheduler_.RemoveObserver(*this); }

int TJobListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : ToInt(scheduler_.RowCount());
}

int TJobListModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : colCount; }

QVariant TJobListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount() || role != Qt::DisplayRole) return {};
  const TTreeViewRecord& row = scheduler_.Row(static_cast<std::size_t>(index.row()));
  switch (index.column()) {
    case colLink: return QString::fromStdString(row.Link);
    case colName: return QString::fromStdString(row.Name);
    case colProgress: return row.Progress;
    case colStatus: return QString::fromStdString(GetStatusDisplayText(row, lang_));
    default: return {};
  }
}

TJobId TJobListModel::JobAt(int row) const {
  return row >= 0 && row < rowCount() ? scheduler_.Row(static_cast<std::size_t>(row)).Id : 0;
}

void TJobListModel::AboutToInsert(std::size_t first, std::size_t last) {
  beginInsertRows({}, ToInt(first), ToInt(last));
}
void TJobListModel::Inserted() { endInsertRows(); }
void TJobListModel::AboutToRemove(std::size_t first, std::size_t last) {
  beginRemoveRows({}, ToInt(first), ToInt(last));
}
void TJobListModel::Removed() { endRemoveRows(); }
void TJobListModel::AboutToMove(std::size_t from, std::size_t count, std::size_t to) {
  beginMoveRows({}, ToInt(from), ToInt(from + count - 1), {}, ToInt(to));
}
void TJobListModel::Moved() { endMoveRows(); }
void TJobListModel::AboutToReset() { beginResetModel(); }
void TJobListModel::Reset() { endResetModel(); }

void TJobListModel::Changed(std::size_t index, TRowFields fields) {
  int left = colCount, right = -1;
  const auto touch = [&](TRowFields mask, int column) {
    if (!(fields & mask)) return;
    left = std::min(left, column);
    right = std::max(right, column);
  };
  touch(rfLink, colLink);
  touch(rfName, colName);
  touch(rfProgress, colProgress);
  touch(rfStatus, colStatus);
  if (right < 0) return;
  emit dataChanged(this->index(ToInt(index), left), this->index(ToInt(index), right), {Qt::DisplayRole});
}

}  // namespace pelk::app
