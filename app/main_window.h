#pragma once
// A first, small main window: the themed toolbar with picture buttons that
// reach the About box and the output-folder chooser, and the start-up check
// of the data files, which shows the error window when one is missing. The
// batch list and the rest of the window come later.
//
// Threads: main thread only.
#include <memory>

#include <QMainWindow>

class QAction;
class QLabel;

namespace pelk::app {

class TApplicationContext;
class TDebugWindowSink;
class TImageButton;
class TZqGradientPanel2;

class TMainForm : public QMainWindow {
  Q_OBJECT
 public:
  explicit TMainForm(TApplicationContext& context);
  ~TMainForm() override;

  void ApplyLanguage();
  void ApplyTheme();

  QAction* actAbout;
  QAction* actSelectOutputFolder;
  TZqGradientPanel2* pnlToolbar;
  QLabel* lOutputFolder;

 protected:
  void showEvent(QShowEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void actAboutExecute();
  void actSelectOutputFolderExecute();
  void CheckDataFiles();

  TApplicationContext& context_;
  std::shared_ptr<TDebugWindowSink> debugSink_;
  bool firstShow_ = true;
  bool painted_ = false;
};

}  // namespace pelk::app
