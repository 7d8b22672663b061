/*
 * Draws the runtime folder's pictures with QPainter, each call returning a new QImage with no
 * shared state. DrawStationPicture paints a 256-pixel square: a rounded gradient tile in the given
 * colour, two faint rings, and the short name in white below them. DrawClipStill paints a
 * 1920x1080 frame: PaintBrindle fills it, a dark band covers the lower third, and the title sits
 * near the top. The listen variant also adds PaintSoundWaves arcs at the centre and a caption
 * inside the band.
 */
#include "tools/runtime/Pictures.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace lumenote::runtime {
namespace {

// With the 8-pixel inset on each side, the tile is a 240-pixel rounded square.
constexpr int kStationSize = 256;
constexpr int kStillWidth = 1920;
constexpr int kStillHeight = 1080;

// Brindle stripes: soft dark bands across a warm brown ground.
void PaintBrindle(QPainter& painter, const QRect& area) {
  QLinearGradient ground(area.topLeft(), area.bottomRight());
  ground.setColorAt(0.0, QColor(120, 82, 48));
  ground.setColorAt(1.0, QColor(58, 38, 24));
  painter.fillRect(area, ground);
  painter.setPen(Qt::NoPen);
  // The step is width/36 while the loop runs 40 times, so on a 1920-wide still the stripes are
  // 53.3 px apart and the last four start at x 1920 to 2080.
  for (int i = 0; i < 40; ++i) {
    QPainterPath stripe;
    const double x = area.left() + i * area.width() / 36.0;
    stripe.moveTo(x, area.top());
    // Each stripe is a closed band: it runs down one curve, across 44 px at the bottom, and back
    // up a second curve whose control points are mirrored, so the band's width swells and narrows.
    stripe.cubicTo(x + 60, area.top() + area.height() * 0.3, x - 50, area.top() + area.height() * 0.7,
                   x + 30, area.bottom());
    stripe.lineTo(x + 44, area.bottom());
    stripe.cubicTo(x - 22, area.top() + area.height() * 0.7, x + 78, area.top() + area.height() * 0.3,
                   x + 18, area.top());
    stripe.closeSubpath();
    // The alpha ranges from 70 to 129 and varies from stripe to stripe; for example, i=1 gives 107
    // and i=2 gives 70+74%60=84.
    painter.setBrush(QColor(30, 18, 10, 70 + (i * 37) % 60));
    painter.drawPath(stripe);
  }
}

void PaintSoundWaves(QPainter& painter, QPointF centre, double radius) {
  painter.setBrush(Qt::NoBrush);
  // Three arcs at a third, two thirds and all of the radius, with alpha 180, 130 and 80, so they
  // fade outwards.
  for (int ring = 1; ring <= 3; ++ring) {
    painter.setPen(QPen(QColor(255, 230, 160, 230 - ring * 50), 14, Qt::SolidLine, Qt::RoundCap));
    const double r = radius * ring / 3.0;
    const QRectF box(centre.x() - r, centre.y() - r, 2 * r, 2 * r);
    // Qt angles are in sixteenths of a degree. One arc spans -40° to 40° on the right and the
    // other 140° to 220° on the left.
    painter.drawArc(box, -40 * 16, 80 * 16);
    painter.drawArc(box, 140 * 16, 80 * 16);
  }
}

}  // namespace

QImage DrawStationPicture(const QString& shortName, const QColor& colour) {
  QImage image(kStationSize, kStationSize, QImage::Format_ARGB32);
  // Transparent fill keeps the corners outside the rounded rectangle see-through, which is why
  // this image uses ARGB32.
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  QLinearGradient tile(0, 0, 0, kStationSize);
  tile.setColorAt(0.0, colour.lighter(125));
  tile.setColorAt(1.0, colour.darker(130));
  painter.setBrush(tile);
  painter.setPen(Qt::NoPen);
  painter.drawRoundedRect(QRectF(8, 8, kStationSize - 16, kStationSize - 16), 36, 36);
  painter.setPen(QPen(QColor(255, 255, 255, 90), 6));
  painter.setBrush(Qt::NoBrush);
  painter.drawEllipse(QPointF(kStationSize / 2.0, kStationSize * 0.36), 42, 42);
  painter.drawEllipse(QPointF(kStationSize / 2.0, kStationSize * 0.36), 18, 18);
  QFont font(QStringLiteral("DejaVu Sans"));
  font.setBold(true);
  // A name of five or more characters drops from 56 px to 40 px so it fits the 232-pixel-wide text
  // box.
  font.setPixelSize(shortName.size() > 4 ? 40 : 56);
  painter.setFont(font);
  painter.setPen(Qt::white);
  painter.drawText(QRect(12, kStationSize / 2 + 10, kStationSize - 24, kStationSize / 2 - 30),
                   Qt::AlignCenter, shortName);
  return image;
}

QImage DrawClipStill(bool listen) {
  // There is no alpha and no fill here because PaintBrindle covers every pixel.
  QImage image(kStillWidth, kStillHeight, QImage::Format_RGB32);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  PaintBrindle(painter, image.rect());
  // A quiet band at the bottom keeps subtitles readable.
  painter.fillRect(QRect(0, kStillHeight * 2 / 3, kStillWidth, kStillHeight / 3),
                   QColor(0, 0, 0, 120));
  QFont font(QStringLiteral("DejaVu Sans"));
  font.setBold(true);
  font.setPixelSize(120);
  painter.setFont(font);
  painter.setPen(QColor(255, 240, 210));
  painter.drawText(QRect(0, 120, kStillWidth, 200), Qt::AlignCenter, QStringLiteral("Lumenote"));
  if (listen) {
    // The waves are centred at (960, 540) with an outer radius of 220, between the title and the
    // dark band that starts at y 720.
    PaintSoundWaves(painter, QPointF(kStillWidth / 2.0, kStillHeight * 0.5), 220);
    font.setPixelSize(64);
    font.setBold(false);
    painter.setFont(font);
    painter.drawText(QRect(0, kStillHeight * 2 / 3 + 60, kStillWidth, 160), Qt::AlignCenter,
                     QStringLiteral("Listen"));
  }
  return image;
}

}  // namespace lumenote::runtime
