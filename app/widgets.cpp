/*
 * Self-painted widgets shared by the windows. TKPanelMvGrad builds a stepped gradient from many
 * solid stripes or shapes in an off-screen pixmap and can be dragged with a rubber-band outline.
 * TZqGradientPanel2 paints a smooth Qt linear gradient, and TZqPanel switches background filling
 * on or off. TImageButton picks one of three pixmaps from current_, which enter, leave and
 * enabled-state events update; it mirrors its QAction through the action's changed signal and
 * installs a logging accessibility factory once per process.
 */
#include "app/widgets.h"

#include <algorithm>

#include <QAccessible>
#include <QAction>
#include <QEnterEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QRubberBand>

#include "app/theme.h"
#include "core/debug_log.h"

namespace pelk::app {
namespace {

// Sees every accessibility query for a picture button and notes it in the
// debug log; returning null leaves building the answer to Qt's widget support,
// which reads the accessible name and description the button sets.
QAccessibleInterface* NoteImageButtonQuery(const QString&, QObject* object) {
  // The factory returns null for every object, so its only effect is the debug line.
  if (qobject_cast<TImageButton*>(object)) DebugLog("WMGetMSAAObject");
  return nullptr;
}

QColor Blend(const QColor& a, const QColor& b, int step, int steps) {
  // Guards the division by steps - 1 below; with one step or fewer the begin colour is returned.
  if (steps <= 1) return a;
  // Integer linear interpolation: step 0 gives x and step steps-1 gives y. For red going from 0 to
  // 255 over 256 steps, step 128 gives 255 * 128 / 255 = 128.
  auto mix = [&](int x, int y) { return x + (y - x) * step / (steps - 1); };
  return QColor(mix(a.red(), b.red()), mix(a.green(), b.green()), mix(a.blue(), b.blue()));
}

}  // namespace

QColor ToQColor(std::uint32_t themeColor) {
  // Red is the low byte: 0xD8E9EC becomes (0xEC, 0xE9, 0xD8).
  return QColor(ThemeRed(themeColor), ThemeGreen(themeColor), ThemeBlue(themeColor));
}

// Opaque paint event: paintEvent covers every pixel, so Qt skips clearing the background first.
TKPanelMvGrad::TKPanelMvGrad(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_OpaquePaintEvent); }

void TKPanelMvGrad::SetBeginColor(const QColor& c) {
  begin_ = c;
  update();
}
void TKPanelMvGrad::SetEndColor(const QColor& c) {
  end_ = c;
  update();
}
void TKPanelMvGrad::SetGradientStyle(TGradientStyle s) {
  style_ = s;
  update();
}
void TKPanelMvGrad::SetCaption(const QString& caption) {
  caption_ = caption;
  update();
}

void TKPanelMvGrad::PaintGradient(QPainter& painter, const QRect& area, const QColor& begin, const QColor& end,
                                  TGradientStyle style) {
  const int w = area.width();
  const int h = area.height();
  if (w <= 0 || h <= 0) return;
  // No pen, so the ellipses and rectangles below are filled without an outline.
  painter.setPen(Qt::NoPen);
  // Stripe i covers [i * size / steps, (i + 1) * size / steps): integer edges
  // that tile the area exactly whatever its size.
  auto stripes = [&](int size, int steps, auto&& fill) {
    for (int i = 0; i < steps; ++i) {
      // With size 10 and 256 steps, stripes 0 to 24 have from == to == 0 and are skipped, and
      // stripe 25 covers pixel 0; each pixel takes the colour of the first stripe that reaches it.
      const int from = i * size / steps;
      const int to = (i + 1) * size / steps;
      if (to > from) fill(from, to, Blend(begin, end, i, steps));
    }
  };
  switch (style) {
    case TGradientStyle::gsHorizontal:
      stripes(w, 256, [&](int a, int b, const QColor& c) { painter.fillRect(area.x() + a, area.y(), b - a, h, c); });
      break;
    case TGradientStyle::gsVertical:
      stripes(h, 256, [&](int a, int b, const QColor& c) { painter.fillRect(area.x(), area.y() + a, w, b - a, c); });
      break;
    case TGradientStyle::gsVerticalCenter: {
      // Half is rounded up and is at least 1, and it is also the step count, so each stripe is one
      // pixel. Stripes are mirrored from both edges toward the middle: for h = 5, stripe 0 fills
      // rows 0 and 4, and stripe 2 fills row 2 twice in the end colour.
      const int half = std::max(1, (h + 1) / 2);
      stripes(half, half, [&](int a, int b, const QColor& c) {
        painter.fillRect(area.x(), area.y() + a, w, b - a, c);
        painter.fillRect(area.x(), area.y() + h - b, w, b - a, c);
      });
      break;
    }
    case TGradientStyle::gsHorizontalCenter: {
      const int half = std::max(1, (w + 1) / 2);
      stripes(half, half, [&](int a, int b, const QColor& c) {
        painter.fillRect(area.x() + a, area.y(), b - a, h, c);
        painter.fillRect(area.x() + w - b, area.y(), b - a, h, c);
      });
      break;
    }
    case TGradientStyle::gsElliptic:
    case TGradientStyle::gsRectangle: {
      // The area is first filled with the begin colour. Each shape shrinks by i * size / (2 *
      // steps) on each side, and the loop stops once a shape becomes empty, so a small area draws
      // fewer steps.
      const int steps = style == TGradientStyle::gsElliptic ? 156 : 256;
      painter.fillRect(area, begin);
      for (int i = 0; i < steps; ++i) {
        const int dx = i * w / (2 * steps);
        const int dy = i * h / (2 * steps);
        const QRect r = area.adjusted(dx, dy, -dx, -dy);
        if (r.isEmpty()) break;
        painter.setBrush(Blend(begin, end, i, steps));
        if (style == TGradientStyle::gsElliptic) {
          painter.drawEllipse(r);
        } else {
          painter.drawRect(r);
        }
      }
      break;
    }
  }
}

void TKPanelMvGrad::paintEvent(QPaintEvent*) {
  // The buffer is sized in device pixels and tagged with the ratio, so painting uses logical
  // coordinates and stays sharp on high-DPI screens.
  QPixmap buffer(size() * devicePixelRatioF());
  buffer.setDevicePixelRatio(devicePixelRatioF());
  {
    QPainter p(&buffer);
    PaintGradient(p, rect(), begin_, end_, style_);
    if (!caption_.isEmpty()) {
      p.setPen(palette().color(QPalette::WindowText));
      p.setFont(font());
      p.drawText(rect(), Qt::AlignCenter, caption_);
    }
  }
  QPainter(this).drawPixmap(0, 0, buffer);
}

QWidget* TKPanelMvGrad::MoveTarget() {
  switch (moveWho_) {
    case TWhoToMove::mwSelf: return this;
    // mwParent moves the top-level window, which is not always the direct parent.
    case TWhoToMove::mwParent: return window();
    case TWhoToMove::mwNone: break;
  }
  return nullptr;
}

// The outline shows where the panel or window will land; it moves only on
// release, as dragging a full window repaint by repaint would be slow.
void TKPanelMvGrad::mousePressEvent(QMouseEvent* event) {
  QWidget* target = MoveTarget();
  if (event->button() != Qt::LeftButton || !target) return QWidget::mousePressEvent(event);
  dragging_ = true;
  dragStart_ = event->globalPosition().toPoint();
  // For a window the frame geometry is used, so the outline includes the title bar; a child
  // widget's rectangle is mapped to global coordinates.
  dragFrom_ = target->isWindow() ? target->frameGeometry() : QRect(target->mapToGlobal(QPoint(0, 0)), target->size());
  // Created without a parent, so it is a top-level widget that the destructor must delete; it is
  // reused across drags.
  if (!outline_) outline_ = new QRubberBand(QRubberBand::Rectangle);
  outline_->setGeometry(dragFrom_);
  outline_->show();
  // Grabbing the mouse keeps move and release events coming here even after the pointer leaves the
  // panel.
  grabMouse();
}

void TKPanelMvGrad::mouseMoveEvent(QMouseEvent* event) {
  if (!dragging_) return QWidget::mouseMoveEvent(event);
  if (outline_) outline_->setGeometry(dragFrom_.translated(event->globalPosition().toPoint() - dragStart_));
}

void TKPanelMvGrad::mouseReleaseEvent(QMouseEvent* event) {
  if (!dragging_) return QWidget::mouseReleaseEvent(event);
  dragging_ = false;
  releaseMouse();
  if (outline_) outline_->hide();
  QWidget* target = MoveTarget();
  if (!target) return;
  const QPoint delta = event->globalPosition().toPoint() - dragStart_;
  // The whole pointer delta is applied once on release; a delta in global coordinates holds for a
  // window's position and for a child's position in its parent alike.
  target->move(target->pos() + delta);
}

// The outline has no Qt parent, so it would not be deleted otherwise.
TKPanelMvGrad::~TKPanelMvGrad() { delete outline_; }

TZqGradientPanel2::TZqGradientPanel2(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_OpaquePaintEvent); }

void TZqGradientPanel2::SetStartColor(const QColor& c) {
  start_ = c;
  update();
}
void TZqGradientPanel2::SetEndColor(const QColor& c) {
  end_ = c;
  update();
}
void TZqGradientPanel2::SetDirection(Qt::Orientation d) {
  direction_ = d;
  update();
}

void TZqGradientPanel2::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const QRectF r = rect();
  // Vertical runs top to bottom; any other direction runs left to right.
  QLinearGradient g(r.topLeft(), direction_ == Qt::Vertical ? r.bottomLeft() : r.topRight());
  g.setColorAt(0, start_);
  g.setColorAt(1, end_);
  p.fillRect(r, g);
}

TZqPanel::TZqPanel(QWidget* parent) : QWidget(parent) { setAutoFillBackground(true); }

void TZqPanel::SetTransparent(bool transparent) {
  transparent_ = transparent;
  // Without background filling, the parent's painting shows through.
  setAutoFillBackground(!transparent);
  update();
}

TImageButton::TImageButton(QWidget* parent) : TZqPanel(parent) {
  // A static local with a comma expression installs the factory exactly once per process, when the
  // first button is constructed.
  static const bool factoryInstalled = (QAccessible::installFactory(NoteImageButtonQuery), true);
  (void)factoryInstalled;
  SetTransparent(true);
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::NoFocus);
}

void TImageButton::SetCoolPicture(const QPixmap& p) {
  cool_ = p;
  updateGeometry();
  update();
}
void TImageButton::SetHotPicture(const QPixmap& p) {
  hot_ = p;
  update();
}
void TImageButton::SetDisabledPicture(const QPixmap& p) {
  disabled_ = p;
  update();
}

// A null hot or disabled picture falls back to the cool one.
const QPixmap& TImageButton::Picture() const {
  switch (current_) {
    case TImageButtonPicture::ibpHot:
      if (!hot_.isNull()) return hot_;
      break;
    case TImageButtonPicture::ibpDisabled:
      if (!disabled_.isNull()) return disabled_;
      break;
    case TImageButtonPicture::ibpCool: break;
  }
  return cool_;
}

void TImageButton::SetAction(QAction* action) {
  // Connections from the previous action to this button are dropped so its changes no longer reach
  // the button; action_ is a QPointer and becomes null if the action is deleted.
  if (action_) disconnect(action_, nullptr, this, nullptr);
  action_ = action;
  if (action_) connect(action_, &QAction::changed, this, &TImageButton::SyncFromAction);
  SyncFromAction();
}

void TImageButton::SyncFromAction() {
  if (!action_) return;
  setEnabled(action_->isEnabled());
  setVisible(action_->isVisible());
  setAccessibleName(action_->toolTip());
  // The button's tooltip is replaced only while empty, so an explicit tooltip is kept; setToolTip
  // raises ToolTipChange, and changeEvent then updates the accessible description.
  setAccessibleDescription(toolTip());
  if (toolTip().isEmpty()) setToolTip(action_->toolTip());
}

void TImageButton::SetCurrent(TImageButtonPicture type) {
  // Skips the repaint when the picture does not change.
  if (current_ == type) return;
  current_ = type;
  update();
}

// 16x16 without a cool picture; the device-independent size divides out the pixmap's pixel ratio.
QSize TImageButton::sizeHint() const { return cool_.isNull() ? QSize(16, 16) : cool_.deviceIndependentSize().toSize(); }

void TImageButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const QPixmap& pic = Picture();
  if (pic.isNull()) return;
  const QSize s = pic.deviceIndependentSize().toSize();
  // Centred; a picture larger than the button gets a negative offset and is clipped.
  p.drawPixmap(QRect(QPoint((width() - s.width()) / 2, (height() - s.height()) / 2), s), pic);
}

void TImageButton::enterEvent(QEnterEvent* event) {
  // Recorded even while disabled, so enabling the button under the pointer shows the hot picture
  // (see changeEvent).
  hovered_ = true;
  if (isEnabled()) {
    SetCurrent(TImageButtonPicture::ibpHot);
    emit Entered();
  }
  TZqPanel::enterEvent(event);
}

void TImageButton::leaveEvent(QEvent* event) {
  // Left is emitted only if the hot picture was showing, so a button disabled while under the
  // pointer emits no Left.
  const bool wasHot = current_ == TImageButtonPicture::ibpHot;
  hovered_ = false;
  if (isEnabled()) SetCurrent(TImageButtonPicture::ibpCool);
  if (wasHot) emit Left();
  TZqPanel::leaveEvent(event);
}

void TImageButton::mouseReleaseEvent(QMouseEvent* event) {
  // The release must fall inside the button, so dragging off it before letting go triggers
  // nothing; presses are not tracked.
  if (event->button() == Qt::LeftButton && isEnabled() && rect().contains(event->position().toPoint()) && action_) {
    action_->trigger();
  }
  TZqPanel::mouseReleaseEvent(event);
}

void TImageButton::changeEvent(QEvent* event) {
  if (event->type() == QEvent::ToolTipChange) setAccessibleDescription(toolTip());
  if (event->type() == QEvent::EnabledChange) {
    // When enabled, the hot or cool picture is chosen by hovered_; when disabled, the disabled
    // picture is shown.
    SetCurrent(isEnabled() ? (hovered_ ? TImageButtonPicture::ibpHot : TImageButtonPicture::ibpCool)
                           : TImageButtonPicture::ibpDisabled);
  }
  TZqPanel::changeEvent(event);
}

}  // namespace pelk::app
