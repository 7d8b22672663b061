#include "app/CoverPicture.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace lumenote {

QImage BuiltInCoverPicture() {
  constexpr int kWidth = 640;
  constexpr int kHeight = 360;
  QImage image(kWidth, kHeight, QImage::Format_ARGB32_Premultiplied);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);

  QLinearGradient sky(0, 0, 0, kHeight);
  sky.setColorAt(0.0, QColor(8, 14, 30));
  sky.setColorAt(1.0, QColor(24, 48, 92));
  painter.fillRect(image.rect(), sky);

  // The mast: a slim triangle standing on the bottom edge, a dot at its tip.
  const QPointF tip(kWidth / 2.0, kHeight * 0.55);
  QPainterPath mast;
  mast.moveTo(tip);
  mast.lineTo(tip.x() - 34, kHeight);
  mast.lineTo(tip.x() + 34, kHeight);
  mast.closeSubpath();
  painter.fillPath(mast, QColor(58, 96, 150));
  painter.setBrush(QColor(96, 140, 200));
  painter.setPen(Qt::NoPen);
  painter.drawEllipse(tip, 9, 9);

  // Waves: arcs on both sides of the tip, fading outwards.
  painter.setBrush(Qt::NoBrush);
  for (int ring = 1; ring <= 3; ++ring) {
    const double radius = 26.0 * ring;
    painter.setPen(QPen(QColor(96, 140, 200, 220 - 50 * ring), 6, Qt::SolidLine, Qt::RoundCap));
    const QRectF circle(tip.x() - radius, tip.y() - radius, 2 * radius, 2 * radius);
    painter.drawArc(circle, -40 * 16, 80 * 16);   // right
    painter.drawArc(circle, 140 * 16, 80 * 16);   // left
  }
  painter.end();
  return image;
}

}  // namespace lumenote
