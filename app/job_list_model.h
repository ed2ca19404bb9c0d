#pragma once
// The batch list as a Qt item model, sitting directly on the scheduler's list:
// every notice of the scheduler's observer becomes the model's own begin/end
// signal, so views read rows straight from the scheduler (no copy, no widget
// per row). Every column of the list is here, in design order; which are
// shown, and how wide, is the view's business (app/column_layout.h).
//
// Edits go back through the scheduler (a name, a folder, a format), under the
// editing rules of app/action_rules.h.
//
// Progress, size and rate changes of running jobs arrive many times a second;
// they are gathered by job id and told to the views at most every
// kProgressInterval, so a busy batch repaints a few times a second instead of
// once per report. Every other change is told at once.
//
// Threads: the main thread, as the scheduler.
#include <functional>
#include <string>
#include <unordered_map>

#include <QAbstractTableModel>
#include <QColor>

#include "jobs/job_record.h"
#include "jobs/scheduler.h"
#include "jobs/scheduler_view.h"

namespace pelk::app {

// Testing mode's row colours: light blue, yellow when untitled, red when the
// answer is none of 200, 301, 302, 303, blue for skipped links.
QColor TestingRowColor(const TTreeViewRecord& row, const TLangLookup& lang);

class TJobListModel final : public QAbstractTableModel, private TJobListObserver {
  Q_OBJECT

 public:
  enum TColumn {
    colLink,
    colName,
    colProgress,
    colStatus,
    colFileSize,
    colEstimatedTime,
    colSpeed,
    colFormat,
    colFolder,
    colVideoURL,  // testing mode only
    colCount
  };
  enum TRole {
    ProgressRole = Qt::UserRole + 1,  // int 0..100
    SecondStyleRole,                  // bool: downloaded, not yet converted (the green bar)
    StatusRole,                       // int: the TJobStatus
    JobIdRole,                        // qulonglong
  };
  // "TreeListColURL", ...: the column's name where its layout is stored.
  static const char* ColumnName(int column);
  // Its caption key ("cSDSURL"); null for the two captioned in English only.
  static const char* ColumnCaptionKey(int column);
  static QString ColumnCaption(int column);

  // Follows `scheduler` until destroyed; `lang` words the statuses.
  TJobListModel(TScheduler& scheduler, TLangLookup lang, QObject* parent = nullptr);
  ~TJobListModel() override;

  // What a row without a format or folder of its own shows: the panel's
  // format and the global output folder. Empty: the cell stays blank.
  std::function<std::string()> PanelFormat;
  std::function<std::string()> OutputFolder;
  // Testing mode colours the rows by the answer each link gave.
  bool Testing = false;

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  // Name, format and folder, while CellEditable allows it at this moment.
  bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
  // The job a row shows; 0 for none.
  TJobId JobAt(int row) const;
  // Headers are worded again (a language change).
  void Retranslate();
  static constexpr int kProgressIntervalMs = 100;
  // Tells the views of the gathered progress changes now.
  void FlushProgress();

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

  bool Editable(const TTreeViewRecord& row, int column) const;

  void EmitChanged(std::size_t index, TRowFields fields);

  TScheduler& scheduler_;
  TLangLookup lang_;
  std::unordered_map<TJobId, TRowFields> pending_;  // progress changes not yet told
  int flushTimer_ = 0;

 protected:
  void timerEvent(QTimerEvent* event) override;
};

}  // namespace pelk::app
