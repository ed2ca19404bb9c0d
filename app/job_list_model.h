#pragma once
// The batch list as a Qt item model, sitting directly on the scheduler's list:
// every notice of the scheduler's observer becomes the model's own begin/end
// signal, so views read rows straight from the scheduler (no copy, no widget
// per row). The columns here are the list's basic ones; the main window adds
// its painting and editing on top.
//
// Threads: the main thread, as the scheduler.
#include <QAbstractTableModel>

#include "jobs/job_record.h"
#include "jobs/scheduler.h"
#include "jobs/scheduler_view.h"

namespace pelk::app {

class TJobListModel final : public QAbstractTableModel, private TJobListObserver {
  Q_OBJECT

 public:
  enum TColumn { colLink, colName, colProgress, colStatus, colCount };

  // Follows `scheduler` until destroyed; `lang` words the statuses.
  TJobListModel(TScheduler& scheduler, TLangLookup lang, QObject* parent = nullptr);
  ~TJobListModel() override;

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  // The job a row shows; 0 for none.
  TJobId JobAt(int row) const;

 private:
  void AboutToInsert(std::size_t first, std::size_t last) override;
  void Inserted() override;
  void AboutToRemove(std::size_t first, std::size_t last) override;
  void Removed() override;
  void AboutToMove(std::size_t from, std::size_t count, std::size_t to) override;
  void Moved() override;
  void AboutToReset() override;
  void Reset() override;
  void Changed(std::size_t index, TRowFields fields) override;

  TScheduler& scheduler_;
  TLangLookup lang_;
};

}  // namespace pelk::app
