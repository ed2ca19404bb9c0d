/*
 * Presents the scheduler's rows as a flat Qt table without copying them. Each observer notice from
 * the scheduler becomes the matching begin or end row signal, and data reads the row by position
 * on every call. Edits to name, format and folder are checked against the editing rule again and
 * passed to the scheduler by job id. Changes that touch only progress, rate or size are collected
 * per job in pending_ and reported by a timer at most every kProgressIntervalMs. Any other change
 * becomes a dataChanged at once, over the columns it touches.
 */
#include "app/job_list_model.h"

#include <filesystem>

#include <QTimerEvent>
#include <utility>

#include "app/action_rules.h"
#include "app/queue_texts.h"
#include "core/ascii.h"
#include "core/file_utils.h"
#include "jobs/batch_file.h"
#include "core/language.h"

namespace pelk::app {
namespace {

int ToInt(std::size_t n) { return static_cast<int>(n); }

struct TColumnInfo {
  const char* Name;
  const char* CaptionKey;
  const char* Caption;  // design caption, when there is no key
};
// Indexed by TColumn, so the entries must keep the enum's order and count.
constexpr TColumnInfo kColumns[TJobListModel::colCount] = {
    {"TreeListColURL", "cSDSURL", "URL"},
    {"TreeListColName", "cSDSName", "Name"},
    {"TreeListColProgress", "cSDSProgress", "Progress"},
    {"TreeListColStatus", "cSDSStatus", "Status"},
    {"TreeListColFileSize", "cSDSFileSize", "File size"},
    {"TreeListColEstimatedTime", "cSDSEstimatedTime", "Estimated time"},
    {"TreeListColSpeed", "cSDSDownloadSpeed", "Download speed"},
    {"TreeListColFormat", nullptr, "Output format"},
    {"TreeListColFolder", nullptr, "Output folder"},
    {"TreeListColVideoURL", nullptr, "Video URL"},
};

// Translates a column into the editing rule's column kinds; every column not listed counts as
// Other.
TEditColumn EditColumnOf(int column) {
  switch (column) {
    case TJobListModel::colLink: return TEditColumn::Link;
    case TJobListModel::colName: return TEditColumn::Name;
    case TJobListModel::colFormat: return TEditColumn::Format;
    case TJobListModel::colFolder: return TEditColumn::Folder;
    default: return TEditColumn::Other;
  }
}

QString Q(const std::string& s) { return QString::fromStdString(s); }

bool StartsWithAny(std::string_view word, std::initializer_list<std::string_view> prefixes) {
  for (const auto prefix : prefixes)
    if (word.starts_with(prefix)) return true;
  return false;
}

}  // namespace

// Example: an untitled row that answered 200 stays yellow, while an untitled row that answered 404
// turns red, because the status rule comes later.
QColor TestingRowColor(const TTreeViewRecord& row, const TLangLookup& lang) {
  // Later rules win.
  QColor color(166, 202, 240);
  // An empty lookup falls back to GetLangString.
  if (IsUntitled(row.Name, lang ? lang : TLangLookup(GetLangString))) color = QColor(255, 255, 0);
  const std::string_view word = StoredStatusWord(row);
  // Only the first three characters of the stored status word are compared, so "404 Not Found"
  // turns red and "200 OK" keeps the earlier colour.
  if (!StartsWithAny(word.substr(0, 3), {"200", "302", "303", "301"})) color = QColor(255, 0, 0);
  // A word starting with "ski" is first made red by the line above, then blue here.
  if (StartsWithNoCase(word, "ski")) color = QColor(0, 0, 255);
  return color;
}

const char* TJobListModel::ColumnName(int column) {
  // Out-of-range columns give an empty name and a null key.
  return column >= 0 && column < colCount ? kColumns[column].Name : "";
}
const char* TJobListModel::ColumnCaptionKey(int column) {
  return column >= 0 && column < colCount ? kColumns[column].CaptionKey : nullptr;
}
QString TJobListModel::ColumnCaption(int column) {
  if (column < 0 || column >= colCount) return {};
  // A key whose translation is empty falls back to the English caption, as do the columns that
  // have no key.
  if (const char* key = kColumns[column].CaptionKey) {
    const std::string text = GetLangString(key);
    if (!text.empty()) return Q(text);
  }
  return QString::fromLatin1(kColumns[column].Caption);
}

TJobListModel::TJobListModel(TScheduler& scheduler, TLangLookup lang, QObject* parent)
    : QAbstractTableModel(parent), scheduler_(scheduler), lang_(std::move(lang)) {
  // The model observes the scheduler from construction until the destructor unregisters it, so the
  // scheduler must outlive the model.
  scheduler_.AddObserver(*this);
}

TJobListModel::~TJobListModel() { scheduler_.RemoveObserver(*this); }

int TJobListModel::rowCount(const QModelIndex& parent) const {
  // A flat table: no index has children.
  return parent.isValid() ? 0 : ToInt(scheduler_.RowCount());
}

int TJobListModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : colCount; }

QVariant TJobListModel::data(const QModelIndex& index, int role) const {
  // A row number past the scheduler's count gives an empty value instead of reading outside the
  // list.
  if (!index.isValid() || index.row() >= rowCount()) return {};
  const TTreeViewRecord& row = scheduler_.Row(static_cast<std::size_t>(index.row()));
  // Roles are sorted out first. The custom roles and the background answer for any column, only
  // display, edit and tooltip go on to the per-column text, and every other role is empty.
  switch (role) {
    case ProgressRole: return row.Progress;
    case SecondStyleRole: return row.IsDownloaded && !row.IsConverted;
    case StatusRole: return static_cast<int>(row.Status);
    case JobIdRole: return QVariant::fromValue<qulonglong>(row.Id);
    case Qt::BackgroundRole: return Testing ? QVariant(TestingRowColor(row, lang_)) : QVariant();
    case Qt::DisplayRole:
    case Qt::EditRole:
    case Qt::ToolTipRole: break;
    default: return {};
  }
  switch (index.column()) {
    case colLink: return Q(row.Link);
    case colName: return Q(row.Name);
    case colProgress: return row.Progress;
    case colStatus: return Q(GetStatusDisplayText(row, lang_));
    // A size of 0 or less leaves the cell blank.
    case colFileSize: return row.FileSize > 0 ? Q(FormatFileSize(row.FileSize)) : QString();
    case colEstimatedTime: return Q(TimeLeftText(row.Rate));
    case colSpeed: return Q(SpeedText(row.Rate));
    // The panel's format shows only when the row has none and PanelFormat is set. Otherwise the
    // row's own value is shown, even when it is empty.
    case colFormat: return Q(!row.Format.empty() || !PanelFormat ? row.Format : PanelFormat());
    case colFolder: return Q(!row.Folder.empty() || !OutputFolder ? row.Folder : OutputFolder());
    case colVideoURL: return Q(row.VideoURL);
    default: return {};
  }
}

QVariant TJobListModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
  return ColumnCaption(section);
}

bool TJobListModel::Editable(const TTreeViewRecord& row, int column) const {
  return CellEditable(row, EditColumnOf(column), [&row] {
    std::error_code ec;
    // The error_code form keeps a failing check from throwing; a failure counts as no file.
    return std::filesystem::is_regular_file(row.TempFilePath, ec);
  });
}

Qt::ItemFlags TJobListModel::flags(const QModelIndex& index) const {
  if (!index.isValid() || index.row() >= rowCount()) return Qt::NoItemFlags;
  Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
  // Only the editable columns need the rule (which may look at the disk).
  const int c = index.column();
  // Link never gets the editable flag here, and setData has no case for it either.
  if ((c == colName || c == colFormat || c == colFolder) &&
      Editable(scheduler_.Row(static_cast<std::size_t>(index.row())), c))
    f |= Qt::ItemIsEditable;
  return f;
}

bool TJobListModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  if (!index.isValid() || role != Qt::EditRole || index.row() >= rowCount()) return false;
  const TTreeViewRecord& row = scheduler_.Row(static_cast<std::size_t>(index.row()));
  // Checked again at commit time, because the job may have changed while the editor was open.
  if (!Editable(row, index.column())) return false;
  const std::string text = value.toString().toStdString();
  const TJobId id = row.Id;
  switch (index.column()) {
    case colName: scheduler_.EditJob(id, [&](TJobFields& f) { f.Name = text; }); return true;
    case colFormat: scheduler_.SetJobFormat(id, text); return true;
    case colFolder: scheduler_.EditJob(id, [&](TJobFields& f) { f.Folder = text; }); return true;
    default: return false;
  }
}

TJobId TJobListModel::JobAt(int row) const {
  // Out-of-range rows give 0.
  return row >= 0 && row < rowCount() ? scheduler_.Row(static_cast<std::size_t>(row)).Id : 0;
}

void TJobListModel::Retranslate() { emit headerDataChanged(Qt::Horizontal, 0, colCount - 1); }

void TJobListModel::AboutToInsert(std::size_t first, std::size_t last) {
  beginInsertRows({}, ToInt(first), ToInt(last));
}
void TJobListModel::Inserted() { endInsertRows(); }
void TJobListModel::AboutToRemove(std::size_t first, std::size_t last) {
  beginRemoveRows({}, ToInt(first), ToInt(last));
}
void TJobListModel::Removed() { endRemoveRows(); }
void TJobListModel::AboutToMove(std::size_t from, std::size_t count, std::size_t to) {
  // Rows from through from+count-1 move. For example, from 2 with count 3 moves rows 2 to 4 toward
  // position to.
  beginMoveRows({}, ToInt(from), ToInt(from + count - 1), {}, ToInt(to));
}
void TJobListModel::Moved() { endMoveRows(); }
void TJobListModel::AboutToReset() { beginResetModel(); }
void TJobListModel::Reset() { endResetModel(); }

void TJobListModel::Changed(std::size_t index, TRowFields fields) {
  constexpr TRowFields kFrequent = rfProgress | rfRate | rfSize;
  // A change is held back only when every set bit is a frequent one. Progress plus rate waits for
  // the timer, while progress plus status is emitted at once; any pending progress for that row
  // still waits.
  if ((fields & ~kFrequent) == 0) {
    pending_[scheduler_.Row(index).Id] |= fields;
    // One timer serves all held changes: the first one starts it, and FlushProgress stops it.
    if (flushTimer_ == 0) flushTimer_ = startTimer(kProgressIntervalMs);
    return;
  }
  EmitChanged(index, fields);
}

void TJobListModel::timerEvent(QTimerEvent* event) {
  // Timers not started here go to the base class.
  if (event->timerId() != flushTimer_) return QAbstractTableModel::timerEvent(event);
  FlushProgress();
}

// Stopping the timer makes it one-shot, so the next held change starts it again. std::exchange
// empties pending_ before any signal goes out, so changes that arrive while views repaint land in
// a fresh map.
void TJobListModel::FlushProgress() {
  if (flushTimer_ != 0) {
    killTimer(flushTimer_);
    flushTimer_ = 0;
  }
  // Rows are found by job id: they may have moved, or gone, meanwhile.
  for (const auto& [id, fields] : std::exchange(pending_, {}))
    if (const auto index = scheduler_.IndexOf(id)) EmitChanged(*index, fields);
}

void TJobListModel::EmitChanged(std::size_t index, TRowFields fields) {
  // Finds the narrowest span covering every touched column. Progress plus rate gives left 2
  // (progress) and right 6 (speed), so the status and size columns between them are refreshed too.
  int left = colCount, right = -1;
  const auto touch = [&](TRowFields mask, int column) {
    if (!(fields & mask)) return;
    left = std::min(left, column);
    right = std::max(right, column);
  };
  touch(rfLink, colLink);
  touch(rfName, colName);
  touch(rfProgress | rfState, colProgress);  // the bar's style follows the downloaded flag
  touch(rfStatus, colStatus);
  touch(rfSize, colFileSize);
  touch(rfRate, colEstimatedTime);
  touch(rfRate, colSpeed);
  touch(rfFormat, colFormat);
  touch(rfFolder, colFolder);
  touch(rfVideoURL, colVideoURL);
  // When no mapped bit is set, nothing is emitted.
  if (right < 0) return;
  emit dataChanged(this->index(ToInt(index), left), this->index(ToInt(index), right));
}

}  // namespace pelk::app
