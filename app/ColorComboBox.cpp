/*
 * Lists every named colour except transparent, each with a 16-pixel swatch, its name as text and
 * its TAlphaColor as data. SetColor looks colours up by that data and appends a hex item for any
 * colour not listed.
 */
#include "app/ColorComboBox.h"

#include <QColor>
#include <QPixmap>

namespace lumenote {
namespace {

QIcon Swatch(TAlphaColor color) {
  QPixmap pixmap(16, 16);
  pixmap.fill(QColor::fromRgba(color));
  return QIcon(pixmap);
}

}  // namespace

TColorComboBox::TColorComboBox(QWidget* parent) : QComboBox(parent) {
  for (const QString& name : QColor::colorNames()) {
    if (name == QLatin1String("transparent")) continue;
    const TAlphaColor color = QColor::fromString(name).rgba();
    addItem(Swatch(color), name, QVariant::fromValue(color));
  }
}

TAlphaColor TColorComboBox::Color() const {
  return currentIndex() < 0 ? 0 : currentData().value<TAlphaColor>();
}

void TColorComboBox::SetColor(TAlphaColor value) {
  int index = findData(QVariant::fromValue(value));
  if (index < 0) {
    addItem(Swatch(value), QColor::fromRgba(value).name(QColor::HexArgb),
            QVariant::fromValue(value));
    // addItem puts the new item last, so its index is count() - 1.
    index = count() - 1;
  }
  setCurrentIndex(index);
}

}  // namespace lumenote
