#pragma once
// A circular activity indicator: a turning arc while running, nothing while stopped.

#include <QTimer>
#include <QWidget>

namespace lumenote {

class TActivityIndicator : public QWidget {
 public:
  explicit TActivityIndicator(QWidget* parent = nullptr);

  bool Running() const { return FTimer.isActive(); }
  void SetRunning(bool value);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QTimer FTimer;  // turns the arc
  int FAngle = 0;
};

}  // namespace lumenote
