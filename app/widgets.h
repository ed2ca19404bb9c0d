#pragma once
// The painted controls every window shares: gradient panels, a transparent
// panel and a picture button. They paint themselves; no style sheets, so a
// theme change is one repaint and never a cascade through child widgets.
//
// Threads: main thread only, as every widget.
#include <QColor>
#include <QPixmap>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QWidget>

class QAction;
class QRubberBand;

namespace pelk::app {

enum class TGradientStyle { gsHorizontal, gsVertical, gsVerticalCenter, gsHorizontalCenter, gsElliptic, gsRectangle };
enum class TWhoToMove { mwNone, mwSelf, mwParent };

// A panel filled with a stepped gradient, then its caption. Drawn into an
// off-screen picture and copied in one step, so resizing never flickers.
// With MoveWho set, a left-button drag moves the panel or its window.
class TKPanelMvGrad : public QWidget {
  Q_OBJECT
 public:
  explicit TKPanelMvGrad(QWidget* parent = nullptr);
  ~TKPanelMvGrad() override;

  QColor BeginColor() const { return begin_; }
  void SetBeginColor(const QColor& c);
  QColor EndColor() const { return end_; }
  void SetEndColor(const QColor& c);
  TGradientStyle GradientStyle() const { return style_; }
  void SetGradientStyle(TGradientStyle s);
  TWhoToMove MoveWho() const { return moveWho_; }
  void SetMoveWho(TWhoToMove who) { moveWho_ = who; }
  QString Caption() const { return caption_; }
  void SetCaption(const QString& caption);

  // The gradient alone, as it is painted (tests look at its pixels).
  static void PaintGradient(QPainter& painter, const QRect& area, const QColor& begin, const QColor& end,
                            TGradientStyle style);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  QWidget* MoveTarget();

  QColor begin_{0x00, 0x80, 0x80};  // teal
  QColor end_{0x00, 0x80, 0x00};    // green
  TGradientStyle style_ = TGradientStyle::gsVertical;
  TWhoToMove moveWho_ = TWhoToMove::mwNone;
  QString caption_;
  QPoint dragStart_;
  QRect dragFrom_;
  QRubberBand* outline_ = nullptr;  // a top-level outline, owned here
  bool dragging_ = false;
};

// A two-colour linear gradient over the client area (the main window's toolbar).
class TZqGradientPanel2 : public QWidget {
  Q_OBJECT
 public:
  explicit TZqGradientPanel2(QWidget* parent = nullptr);

  QColor StartColor() const { return start_; }
  void SetStartColor(const QColor& c);
  QColor EndColor() const { return end_; }
  void SetEndColor(const QColor& c);
  Qt::Orientation Direction() const { return direction_; }
  void SetDirection(Qt::Orientation d);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QColor start_ = Qt::white;
  QColor end_ = QColor(0x00, 0x00, 0x80);  // navy
  Qt::Orientation direction_ = Qt::Vertical;
};

// A panel that, when transparent, lets whatever lies below it show through
// (Qt composes child widgets over their parent's paint, so transparent means
// simply not filling the background).
class TZqPanel : public QWidget {
  Q_OBJECT
 public:
  explicit TZqPanel(QWidget* parent = nullptr);
  bool Transparent() const { return transparent_; }
  void SetTransparent(bool transparent);

 private:
  bool transparent_ = false;
};

enum class TImageButtonPicture { ibpCool, ibpHot, ibpDisabled };

// A transparent button sized to its picture: the cool picture normally, the
// hot one under an enabled mouse pointer, the disabled one when disabled (each
// falling back to the cool picture when empty). A click triggers its action;
// the action's enabled state, hint and text follow into the button, and the
// accessible name is the action's hint, the description the button's own hint.
class TImageButton : public TZqPanel {
  Q_OBJECT
 public:
  explicit TImageButton(QWidget* parent = nullptr);

  void SetCoolPicture(const QPixmap& p);
  void SetHotPicture(const QPixmap& p);
  void SetDisabledPicture(const QPixmap& p);
  // The picture shown now.
  const QPixmap& Picture() const;
  TImageButtonPicture CurrentPictureType() const { return current_; }
  QAction* Action() const { return action_; }
  void SetAction(QAction* action);

  QSize sizeHint() const override;

 signals:
  void Entered();
  void Left();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void SyncFromAction();
  void SetCurrent(TImageButtonPicture type);

  QPixmap cool_, hot_, disabled_;
  TImageButtonPicture current_ = TImageButtonPicture::ibpCool;
  QPointer<QAction> action_;
  bool hovered_ = false;
};

// Theme colour value (red + green * 256 + blue * 65536) as a QColor.
QColor ToQColor(std::uint32_t themeColor);

}  // namespace pelk::app
