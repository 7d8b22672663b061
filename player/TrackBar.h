#pragma once
// TTrackBar: a horizontal slider whose left click on the groove puts the value where the user
// clicked (a plain slider only steps a page towards it), and which reports mouse presses and
// releases before it acts on them. A right click reports the value where it was made.
//
// UI thread only.

#include <QSlider>

#include <functional>

namespace lumenote {

class TTrackBar : public QSlider {
 public:
  explicit TTrackBar(QWidget* parent = nullptr);

  // The value a click at x (widget coordinates) stands for.
  int ValueAt(int x) const;

  std::function<void(Qt::MouseButton button)> OnMouseDown;
  std::function<void(Qt::MouseButton button)> OnMouseUp;
  // A right click, with the value at the clicked place; the value itself does not move.
  std::function<void(int value)> OnRightClick;

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  QRect HandleRect() const;
};

}  // namespace lumenote
