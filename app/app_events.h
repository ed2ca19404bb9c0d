#pragma once
// The program's two broadcast notices to its windows: the language changed
// (re-text) and the theme changed (re-paint). Both arrive as queued calls, so
// the code that changed the language or theme finishes its own handler first,
// the way the window messages 1027 and 1028 did.
//
// Threads: main thread only.
#include <QObject>

namespace pelk::app {

class TAppEvents : public QObject {
  Q_OBJECT
 public:
  static TAppEvents& Instance();

  void PostLanguageChanged();
  void PostThemeChanged();

 signals:
  void LanguageChanged();
  void ThemeChanged();

 private:
  TAppEvents() = default;
};

}  // namespace pelk::app
