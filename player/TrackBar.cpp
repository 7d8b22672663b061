/*
 * A horizontal QSlider that reports mouse presses and releases through callbacks, hands right
 * clicks to OnRightClick with the value under the pointer, and makes a left click off the handle
 * jump straight there instead of paging. ValueAt maps a pointer x to a value using the style's
 * groove and handle rectangles.
 */
#include "player/TrackBar.h"

#include <QMouseEvent>
#include <QStyle>
#include <QStyleOptionSlider>

namespace lumenote {

TTrackBar::TTrackBar(QWidget* parent) : QSlider(Qt::Horizontal, parent) {}

QRect TTrackBar::HandleRect() const {
  QStyleOptionSlider option;
  initStyleOption(&option);
  return style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, this);
}

int TTrackBar::ValueAt(int x) const {
  QStyleOptionSlider option;
  initStyleOption(&option);
  const QRect groove =
      style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderGroove, this);
  const QRect handle = HandleRect();
  const int span = groove.width() - handle.width();
  // Offsets by half the handle, so the handle's centre lands under the pointer.
  const int position = x - groove.x() - handle.width() / 2;
  return QStyle::sliderValueFromPosition(minimum(), maximum(), position, span, option.upsideDown);
}

void TTrackBar::mousePressEvent(QMouseEvent* event) {
  // Called for every button before anything else, so the form knows a press began before any value
  // change.
  if (OnMouseDown) OnMouseDown(event->button());
  const QPoint at = event->position().toPoint();
  if (event->button() == Qt::RightButton && OnRightClick) {
    OnRightClick(ValueAt(at.x()));
    event->accept();
    return;
  }
  // On the handle itself, QSlider's own handling starts a drag.
  if (event->button() == Qt::LeftButton && !HandleRect().contains(at)) {
    setValue(ValueAt(at.x()));
    event->accept();
    return;
  }
  QSlider::mousePressEvent(event);
}

void TTrackBar::mouseReleaseEvent(QMouseEvent* event) {
  // The base ends the drag first, then OnMouseUp runs.
  QSlider::mouseReleaseEvent(event);
  if (OnMouseUp) OnMouseUp(event->button());
}

}  // namespace lumenote
