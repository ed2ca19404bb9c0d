#pragma once
// The list's column layout (order, width, shown) and where it is kept: one
// text value per column under "GridSettings", named by the column's name, so
// a layout survives columns being added in a later version. A stored value
// that does not read keeps that column's default.
//
// Threads: main thread.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QHeaderView;

namespace pelk {
class TSettingsStore;
}

namespace pelk::app {

struct TColumnState {
  std::string Name;   // "TreeListColURL"
  int Position = 0;   // visual order, from 0
  int Width = 100;
  bool Visible = true;
  bool operator==(const TColumnState&) const = default;
};

inline constexpr std::string_view kGridSettingsKey = "GridSettings";

// "position;width;shown" and back.
std::string EncodeColumnState(const TColumnState& state);
std::optional<TColumnState> DecodeColumnState(std::string_view name, std::string_view text);

// The design layout of the list (testing mode adds the video-address column).
std::vector<TColumnState> DefaultColumnLayout(bool testing);
// Stored values over `defaults`; positions are made a permutation again.
std::vector<TColumnState> LoadColumnLayout(const TSettingsStore& store, std::vector<TColumnState> defaults);
bool SaveColumnLayout(TSettingsStore& store, const std::vector<TColumnState>& layout);

// Between a header and the states, by logical column (model column order).
// A hidden section has no width of its own: `previous` gives the one it comes back with.
std::vector<TColumnState> ReadHeaderLayout(const QHeaderView& header, const std::vector<TColumnState>& previous);
void ApplyHeaderLayout(QHeaderView& header, const std::vector<TColumnState>& layout);

}  // namespace pelk::app
