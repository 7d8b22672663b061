#pragma once
// TAVView: the widget a player's pictures and cover image go to. It keeps one bitmap (a QImage
// in BGRA byte order with premultiplied alpha, which paints without a conversion), paints it fitted to its area over a background colour according to its
// wrap mode, and then raises OnPaint so that the application can draw over the picture.
//
// UI thread only: the player calls DisplayFrame, SetVideoSize and ClearBitmap there.

#include "media/player/PlayerTypes.h"

#include <QImage>
#include <QMargins>
#include <QWidget>

#include <cstdint>
#include <functional>

class QPainter;

namespace lumenote {

class TAVPlayer;

enum class TImageWrapMode { Original, Fit, Stretch, Tile, Center };

class TAVView : public QWidget, public IAVView {
 public:
  using TPaintEvent = std::function<void(TAVView* Sender, QPainter& Canvas, const QRectF& ARect)>;

  explicit TAVView(QWidget* parent = nullptr);
  ~TAVView() override;

  // Binding: unregisters from the old player, registers with the new one; when the bound
  // player is destroyed the view unbinds itself.
  TAVPlayer* Player() const { return FPlayer; }
  void SetPlayer(TAVPlayer* player);

  TImageWrapMode WrapMode() const { return FWrapMode; }
  void SetWrapMode(TImageWrapMode mode);
  TAlphaColor BackgroundColor() const { return FBackgroundColor; }
  void SetBackgroundColor(TAlphaColor color);
  bool DisableInterpolation() const { return FDisableInterpolation; }
  void SetDisableInterpolation(bool value);
  double Opacity() const { return FOpacity; }
  void SetOpacity(double value);
  int SlideshowTag() const { return FSlideTag; }
  void SetSlideshowTag(int value) { FSlideTag = value; }
  const QImage& Bitmap() const { return FBitmap; }
  // Margins of the bitmap for nine-part drawing: the corners keep their size, the edges stretch
  // along the area's sides and the middle fills the rest. None (the default) uses WrapMode.
  QMargins BitmapMargins() const { return FBitmapMargins; }
  void SetBitmapMargins(const QMargins& margins);

  // IAVView
  void DisplayFrame(const AVFrame* AFrame) override;
  void SetVideoSize(int Width, int Height) override;
  void ClearBitmap(TAlphaColor Color) override;

  // The rectangle a picture takes in local, keeping the player's sample aspect ratio: as high
  // as local (or as wide, when that is too wide), even sizes, centred.
  QRectF FitWithSar(const QRectF& local) const;

  TPaintEvent OnPaint;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void DrawBitmap(QPainter& painter, const QRectF& local);
  void DrawNinePart(QPainter& painter, const QRectF& local);

  TAVPlayer* FPlayer = nullptr;  // not owned
  int FSlideTag = 0;
  TAlphaColor FBackgroundColor = 0xFF000000;
  TImageWrapMode FWrapMode = TImageWrapMode::Fit;
  bool FDisableInterpolation = true;
  double FOpacity = 1.0;
  QImage FBitmap;
  // The key of the picture the bitmap holds (see IAVView::DisplayFrame), 0 when none.
  uintptr_t FPictureKey = 0;
  QMargins FBitmapMargins;
};

}  // namespace lumenote
