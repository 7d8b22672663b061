/*
 * Draws a 270-degree arc in a fixed 48x48 square that ignores the mouse. A 50 ms timer turns the
 * arc 30 degrees and repaints, and the timer's activity is the running state.
 */
#include "app/ActivityIndicator.h"

#include <QPainter>

namespace lumenote {

TActivityIndicator::TActivityIndicator(QWidget* parent) : QWidget(parent) {
  setFixedSize(48, 48);
  setAttribute(Qt::WA_TransparentForMouseEvents);
  FTimer.setInterval(50);
  QObject::connect(&FTimer, &QTimer::timeout, this, [this] {
    FAngle = (FAngle + 30) % 360;
    update();
  });
}

void TActivityIndicator::SetRunning(bool value) {
  if (value == Running()) return;
  if (value) {
    FTimer.start();
  } else {
    FTimer.stop();
  }
  update();
}

void TActivityIndicator::paintEvent(QPaintEvent*) {
  if (!Running()) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(QColor(230, 230, 230), 5, Qt::SolidLine, Qt::RoundCap));
  const QRectF circle = QRectF(rect()).adjusted(6, 6, -6, -6);
  // Qt angles are in sixteenths of a degree; negating FAngle makes the arc turn clockwise.
  painter.drawArc(circle, -FAngle * 16, 270 * 16);
}

}  // namespace lumenote
