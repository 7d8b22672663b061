#pragma once
// A combo box of the named colours, each with its swatch; its value is a TAlphaColor.

#include "store/Setting.h"

#include <QComboBox>

namespace lumenote {

class TColorComboBox : public QComboBox {
 public:
  explicit TColorComboBox(QWidget* parent = nullptr);

  // The colour of the selected item; 0 (transparent black) when nothing is selected.
  TAlphaColor Color() const;
  // Selects the item of that colour. A colour without a name gets an item of its own
  // ("#AARRGGBB") so that the value shown is the value held.
  void SetColor(TAlphaColor value);
};

}  // namespace lumenote
