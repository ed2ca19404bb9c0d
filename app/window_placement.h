#pragma once
// Where the main window goes at start: the stored bounds, kept on the screens
// that exist now (a monitor unplugged since must not hide the window), else
// centred on the primary screen.
//
// Threads: main thread; plain functions.
#include <optional>
#include <vector>

#include <QRect>
#include <QSize>

namespace pelk::app {

// `screens`: the available geometry of every screen, the primary first.
// The window keeps at least its minimum size and at most the size of the
// screen it lands on; it lands on the screen it overlaps most, moved inside
// it; without overlap (or without stored bounds) it is centred on the primary.
QRect PlaceWindow(const std::optional<QRect>& stored, QSize designSize, QSize minimumSize,
                  const std::vector<QRect>& screens);

}  // namespace pelk::app
