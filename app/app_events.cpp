/*
 * Keeps one lazily made event object and posts its two signals as queued calls.
 */
#include "app/app_events.h"

namespace pelk::app {

TAppEvents& TAppEvents::Instance() {
  static TAppEvents events;
  return events;
}

void TAppEvents::PostLanguageChanged() {
  // Queued: the signal fires only once control returns to the event loop.
  QMetaObject::invokeMethod(
      this, [this] { emit LanguageChanged(); }, Qt::QueuedConnection);
}

void TAppEvents::PostThemeChanged() {
  QMetaObject::invokeMethod(
      this, [this] { emit ThemeChanged(); }, Qt::QueuedConnection);
}

}  // namespace pelk::app
