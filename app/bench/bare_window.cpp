// The start-up benchmark's reference: an empty top-level window of the size
// Pelk opens with, quitting at its first paint when PELK_QUIT_AT_FIRST_PAINT is set.
#include <QApplication>
#include <QPaintEvent>
#include <QTimer>
#include <QWidget>

namespace {

class TBareWindow : public QWidget {
 protected:
  void paintEvent(QPaintEvent*) override {
    if (!painted_ && qEnvironmentVariableIsSet("PELK_QUIT_AT_FIRST_PAINT")) {
      painted_ = true;
      QTimer::singleShot(0, qApp, &QApplication::quit);
    }
  }

 private:
  bool painted_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  TBareWindow window;
  window.resize(800, 500);
  window.show();
  return app.exec();
}
