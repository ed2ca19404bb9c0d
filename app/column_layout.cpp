/*
 * Keeps the job list's column layout: each column's visual position, width and visibility. Each
 * column is stored as one string "position;width;visible" under the grid key, named by its model
 * column. LoadColumnLayout starts from DefaultColumnLayout, overlays every stored value that
 * decodes and renumbers the positions. ReadHeaderLayout captures the header's current state,
 * SaveColumnLayout commits all columns in one batch, and ApplyHeaderLayout pushes a layout onto a
 * header.
 */
#include "app/column_layout.h"

#include <algorithm>
#include <charconv>
#include <numeric>

#include <QHeaderView>

#include "app/job_list_model.h"
#include "core/settings_store.h"

namespace pelk::app {
namespace {

// Indexed by model column; only the first four are shown before anything is stored.
constexpr int kDesignWidths[TJobListModel::colCount] = {241, 145, 82, 99, 100, 100, 100, 100, 100, 100};
constexpr bool kShownAtFirst[TJobListModel::colCount] = {true, true, true, true, false, false, false, false, false, false};

// The whole text must be an integer: "12x" and "" both give nullopt.
std::optional<int> Number(std::string_view text) {
  int value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

std::string EncodeColumnState(const TColumnState& state) {
  return std::to_string(state.Position) + ";" + std::to_string(state.Width) + ";" + (state.Visible ? "1" : "0");
}

// E.g. "2;150;1" gives position 2, width 150, shown; fewer than two ';', a negative number or a
// third field other than 0/1 gives nullopt.
std::optional<TColumnState> DecodeColumnState(std::string_view name, std::string_view text) {
  const auto first = text.find(';');
  const auto second = first == std::string_view::npos ? first : text.find(';', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  const auto position = Number(text.substr(0, first));
  const auto width = Number(text.substr(first + 1, second - first - 1));
  const std::string_view shown = text.substr(second + 1);
  if (!position || !width || *position < 0 || *width < 0 || (shown != "0" && shown != "1")) return std::nullopt;
  // A column dragged to nothing is given back a usable width.
  return TColumnState{std::string(name), *position, std::clamp(*width, 16, 4000), shown == "1"};
}

std::vector<TColumnState> DefaultColumnLayout(bool testing) {
  std::vector<TColumnState> layout;
  for (int c = 0; c < TJobListModel::colCount; ++c)
    layout.push_back({TJobListModel::ColumnName(c), c, kDesignWidths[c],
                      kShownAtFirst[c] || (testing && c == TJobListModel::colVideoURL)});
  return layout;
}

std::vector<TColumnState> LoadColumnLayout(const TSettingsStore& store, std::vector<TColumnState> layout) {
  for (auto& column : layout) {
    // Columns with no stored value, or one that does not decode, keep their defaults.
    if (!store.RegValueExists(kGridSettingsKey, column.Name)) continue;
    if (auto stored = DecodeColumnState(column.Name, store.RegReadString(kGridSettingsKey, column.Name, "")))
      column = *stored;
  }
  // Stored positions may clash or leave gaps (a column added since): order by
  // them, keeping the design order among equals, and number again.
  std::vector<std::size_t> order(layout.size());
  std::iota(order.begin(), order.end(), 0);
  // E.g. stored positions {0, 0, 5} sort stably to columns 0, 1, 2 and become positions 0, 1, 2.
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return layout[a].Position < layout[b].Position; });
  for (std::size_t i = 0; i < order.size(); ++i) layout[order[i]].Position = static_cast<int>(i);
  return layout;
}

bool SaveColumnLayout(TSettingsStore& store, const std::vector<TColumnState>& layout) {
  TSettingsBatch batch;
  for (const auto& column : layout) batch.SetString(kGridSettingsKey, column.Name, EncodeColumnState(column));
  return store.Commit(batch);
}

std::vector<TColumnState> ReadHeaderLayout(const QHeaderView& header, const std::vector<TColumnState>& previous) {
  std::vector<TColumnState> layout;
  for (int c = 0; c < header.count(); ++c) {
    const bool hidden = header.isSectionHidden(c);
    const auto index = static_cast<std::size_t>(c);
    // A hidden section's width comes from the previous layout, or 100 when it has no entry for
    // that column.
    const int width = !hidden ? header.sectionSize(c) : index < previous.size() ? previous[index].Width : 100;
    // Position is the section's visual index, the same meaning ApplyHeaderLayout gives it.
    layout.push_back({TJobListModel::ColumnName(c), header.visualIndex(c), width, !hidden});
  }
  return layout;
}

void ApplyHeaderLayout(QHeaderView& header, const std::vector<TColumnState>& layout) {
  // Only columns present in both the header and the layout are touched.
  const int count = std::min<int>(header.count(), static_cast<int>(layout.size()));
  std::vector<int> byPosition(static_cast<std::size_t>(count), -1);
  for (int c = 0; c < count; ++c) {
    const auto& column = layout[static_cast<std::size_t>(c)];
    header.resizeSection(c, column.Width);
    header.setSectionHidden(c, !column.Visible);
    // A position outside 0..count-1 leaves that column where the header has it.
    if (column.Position >= 0 && column.Position < count) byPosition[static_cast<std::size_t>(column.Position)] = c;
  }
  for (int position = 0; position < count; ++position) {
    const int logical = byPosition[static_cast<std::size_t>(position)];
    // Slots are filled from the left, and each move only shifts sections at or after the slot, so
    // columns already placed stay put.
    if (logical >= 0 && header.visualIndex(logical) != position)
      header.moveSection(header.visualIndex(logical), position);
  }
}

}  // namespace pelk::app
