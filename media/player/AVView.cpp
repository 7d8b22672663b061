/*
 * A widget that shows one TAVPlayer's pictures. SetPlayer registers the view with the player and
 * leaves a destroy listener that clears FPlayer, so a player that goes away first leaves no
 * dangling pointer. Frames arrive through DisplayFrame and are copied into FBitmap, and
 * SetVideoSize and ClearBitmap resize or blank it. paintEvent then draws FBitmap in the chosen
 * wrap mode, or as nine parts when margins are set, and finally calls OnPaint.
 */
#include "media/player/AVView.h"

#include "media/avlib/AVLibrary.h"
#include "media/player/AVPlayer.h"
#include "media/player/FrameCopy.h"

#include <QPainter>

#include <cmath>

namespace lumenote {
namespace {

// Rounds halves to even, then clears the lowest bit: picture sizes stay even.
double EvenSize(double value) { return static_cast<double>(static_cast<int64_t>(std::nearbyint(value)) & ~int64_t{1}); }

}  // namespace

TAVView::TAVView(QWidget* parent) : QWidget(parent) {
  LoadAVLibraries();
  // With the opaque-paint attribute off, Qt paints what lies behind the widget, so an empty
  // bitmap, for which paintEvent draws nothing, still leaves a clean area.
  setAttribute(Qt::WA_OpaquePaintEvent, false);
}

// Detaching unregisters the view and removes its listener, so the player never calls back into a
// freed view.
TAVView::~TAVView() { SetPlayer(nullptr); }

// Setting the same player again is a no-op, which keeps it from being registered twice. The
// listener is keyed by this, so the view can remove exactly its own listener later.
void TAVView::SetPlayer(TAVPlayer* player) {
  if (player == FPlayer) return;
  if (FPlayer != nullptr) {
    FPlayer->RemoveDestroyListener(this);
    FPlayer->UnRegisterView(this);
  }
  FPlayer = player;
  if (FPlayer != nullptr) {
    FPlayer->RegisterView(this);
    FPlayer->AddDestroyListener(this, [this] { FPlayer = nullptr; });
  }
}

// Each setter stores its value and asks Qt for a repaint. Nothing is drawn here.
void TAVView::SetWrapMode(TImageWrapMode mode) {
  FWrapMode = mode;
  update();
}

void TAVView::SetBackgroundColor(TAlphaColor color) {
  FBackgroundColor = color;
  update();
}

void TAVView::SetDisableInterpolation(bool value) {
  FDisableInterpolation = value;
  update();
}

void TAVView::SetOpacity(double value) {
  FOpacity = value;
  update();
}

void TAVView::SetBitmapMargins(const QMargins& margins) {
  FBitmapMargins = margins;
  update();
}

// Views only take RGB frames. A frame with a nonzero opaque key equal to the last one skips the
// copy while a bitmap exists.
void TAVView::DisplayFrame(const AVFrame* AFrame) {
  if (FPlayer != nullptr && !FPlayer->RGBMode()) throw EAVPlayerError("TAVView only support RGB Mode");
  // The same picture again changes nothing: the view repaints when Qt or the application asks.
  const auto key = reinterpret_cast<uintptr_t>(AFrame->opaque);
  if (key != 0 && key == FPictureKey && !FBitmap.isNull()) return;
  const AVCodecContext* video = FPlayer != nullptr ? FPlayer->VideoCodecCtx() : nullptr;
  // The flag tells CopyFrameToImage whether the video decoder context's own pixel format is BGRA.
  CopyFrameToImage(AFrame, FBitmap, video != nullptr && video->pix_fmt == AV_PIX_FMT_BGRA);
  FPictureKey = key;
  update();
}

void TAVView::SetVideoSize(int Width, int Height) {
  if (Width <= 0 || Height <= 0) {
    FBitmap = QImage();
    // Resetting the key makes the next frame copy even if it carries the previous key.
    FPictureKey = 0;
  } else if (FBitmap.width() != Width || FBitmap.height() != Height) {
    FBitmap = QImage(Width, Height, QImage::Format_ARGB32_Premultiplied);
    FBitmap.fill(QColor::fromRgba(FBackgroundColor));
    FPictureKey = 0;
  }
  update();
}

void TAVView::ClearBitmap(TAlphaColor Color) {
  if (!FBitmap.isNull()) FBitmap.fill(QColor::fromRgba(Color));
  FPictureKey = 0;
  update();
}

// For example, a 720x576 bitmap with SAR 16/15 has an aspect of 1.3333. In a 700x600 area, w
// becomes 800, which exceeds 700, so w becomes 700 and h becomes EvenSize(525) = 524, centred 38
// pixels down.
QRectF TAVView::FitWithSar(const QRectF& local) const {
  double sar = 0;
  if (FPlayer != nullptr) {
    const AVRational r = FPlayer->SAR();
    if (r.num != 0 && r.den != 0) sar = av_q2d(r);
  }
  // A missing or invalid SAR counts as square pixels.
  if (sar <= 0) sar = 1;
  if (local.width() * local.height() == 0 || FBitmap.isNull()) return local;
  const double aspect = sar * FBitmap.width() / FBitmap.height();
  double h = local.height();
  double w = EvenSize(h * aspect);
  if (w > local.width()) {
    w = local.width();
    h = EvenSize(w / aspect);
  }
  return QRectF(local.x() + (local.width() - w) / 2, local.y() + (local.height() - h) / 2, w, h);
}

void TAVView::DrawBitmap(QPainter& painter, const QRectF& local) {
  painter.setOpacity(FOpacity);
  painter.setRenderHint(QPainter::SmoothPixmapTransform, !FDisableInterpolation);
  const QSizeF size = FBitmap.size();
  switch (FWrapMode) {
    case TImageWrapMode::Original:
      painter.save();
      painter.setClipRect(local);
      painter.drawImage(local.topLeft(), FBitmap);
      painter.restore();
      break;
    case TImageWrapMode::Fit:
      painter.drawImage(FitWithSar(local), FBitmap);
      break;
    case TImageWrapMode::Stretch:
      painter.drawImage(local, FBitmap);
      break;
    case TImageWrapMode::Tile:
      painter.save();
      painter.setClipRect(local);
      for (double y = local.top(); y < local.bottom(); y += size.height())
        for (double x = local.left(); x < local.right(); x += size.width())
          painter.drawImage(QPointF(x, y), FBitmap);
      painter.restore();
      break;
    case TImageWrapMode::Center:
      painter.save();
      painter.setClipRect(local);
      painter.drawImage(QPointF(local.x() + (local.width() - size.width()) / 2,
                                local.y() + (local.height() - size.height()) / 2),
                        FBitmap);
      painter.restore();
      break;
  }
  // The opacity goes back to 1 so that OnPaint draws fully opaque.
  painter.setOpacity(1.0);
}

// The corners keep their size, the edges stretch along one axis and the centre stretches along
// both. No background is filled on this path.
void TAVView::DrawNinePart(QPainter& painter, const QRectF& local) {
  painter.setOpacity(FOpacity);
  painter.setRenderHint(QPainter::SmoothPixmapTransform, !FDisableInterpolation);
  const QMargins& m = FBitmapMargins;
  // Column and row edges of the three parts, in the bitmap and in the area.
  const double sx[4] = {0, double(m.left()), double(FBitmap.width() - m.right()), double(FBitmap.width())};
  const double sy[4] = {0, double(m.top()), double(FBitmap.height() - m.bottom()), double(FBitmap.height())};
  const double dx[4] = {local.left(), local.left() + m.left(), local.right() - m.right(), local.right()};
  const double dy[4] = {local.top(), local.top() + m.top(), local.bottom() - m.bottom(), local.bottom()};
  for (int row = 0; row < 3; ++row) {
    for (int column = 0; column < 3; ++column) {
      const QRectF source(QPointF(sx[column], sy[row]), QPointF(sx[column + 1], sy[row + 1]));
      const QRectF target(QPointF(dx[column], dy[row]), QPointF(dx[column + 1], dy[row + 1]));
      // A part whose source or target is inverted, because the margins exceed the bitmap or the
      // area, is skipped.
      if (source.isValid() && target.isValid()) painter.drawImage(target, FBitmap, source);
    }
  }
  painter.setOpacity(1.0);
}

void TAVView::paintEvent(QPaintEvent*) {
  // Without a bitmap nothing is drawn, and OnPaint is not called either.
  if (FBitmap.isNull()) return;
  QPainter painter(this);
  const QRectF local(0, 0, width(), height());
  if (FBitmapMargins.isNull()) {
    painter.fillRect(local, QColor::fromRgba(FBackgroundColor));
    DrawBitmap(painter, local);
  } else {
    DrawNinePart(painter, local);
  }
  if (OnPaint) OnPaint(this, painter, local);
}

}  // namespace lumenote
