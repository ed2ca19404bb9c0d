/*
 * Places the main window: stored bounds land on the screen they overlap most, sized to fit that
 * screen and moved inside it. Without stored bounds or any overlap, the window is centred on the
 * first screen.
 */
#include "app/window_placement.h"

#include <algorithm>

namespace pelk::app {
namespace {

long long Area(const QRect& r) { return r.isEmpty() ? 0 : static_cast<long long>(r.width()) * r.height(); }

QSize Fit(QSize size, QSize minimum, const QRect& screen) {
  size = size.expandedTo(minimum);
  return size.boundedTo(screen.size());
}

}  // namespace

QRect PlaceWindow(const std::optional<QRect>& stored, QSize designSize, QSize minimumSize,
                  const std::vector<QRect>& screens) {
  if (screens.empty()) return QRect(QPoint(0, 0), stored ? stored->size().expandedTo(minimumSize) : designSize);
  const QRect& primary = screens.front();
  if (stored && stored->isValid()) {
    const QRect* best = nullptr;
    long long bestArea = 0;
    for (const QRect& screen : screens) {
      const long long area = Area(screen.intersected(*stored));
      // The comparison is strict, so a tie keeps the earlier screen and a screen with no overlap
      // is never picked.
      if (area > bestArea) {
        bestArea = area;
        best = &screen;
      }
    }
    if (best) {
      QRect r(stored->topLeft(), Fit(stored->size(), minimumSize, *best));
      // Fit keeps the width within the screen, so the clamp range is never empty; e.g. screen
      // 0..1919, width 800, left 1500 clamps to 1120.
      r.moveLeft(std::clamp(r.left(), best->left(), best->right() - r.width() + 1));
      r.moveTop(std::clamp(r.top(), best->top(), best->bottom() - r.height() + 1));
      return r;
    }
  }
  QRect r(QPoint(0, 0), Fit(stored && stored->isValid() ? stored->size() : designSize, minimumSize, primary));
  r.moveCenter(primary.center());
  return r;
}

}  // namespace pelk::app
