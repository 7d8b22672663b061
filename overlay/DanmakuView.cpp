#include "overlay/DanmakuView.h"

#include <QColor>
#include <QFont>
#include <QFontMetricsF>
#include <QPainter>
#include <QString>

namespace lumenote {
namespace {

// The font a line is measured and drawn with: the painter's font at the line's pixel size.
QFont LineFont(const QPainter& canvas, const TSubtitle& line) {
  QFont font = canvas.font();
  font.setPixelSize(line.FontSize > 0 ? line.FontSize : 1);
  return font;
}

float LineHeight(const QPainter& canvas, const TSubtitle& line) {
  const QFontMetricsF metrics(LineFont(canvas, line), canvas.device());
  return static_cast<float>(metrics.height());
}

bool Shown(const TSubtitle& line, bool showTranscribe, bool showTranslate) {
  return line.Transcribe ? showTranscribe : showTranslate;
}

}  // namespace

void TDanmakuView::AddSubtitle(const std::string& AText, uint32_t AColor, int32_t FontSize,
                               bool IsTranscribe) {
  std::lock_guard<std::mutex> guard(FMutex);
  FSubtitles.push_back(TSubtitle{AText, AColor, FontSize, IsTranscribe});
}

void TDanmakuView::Clear() {
  std::lock_guard<std::mutex> guard(FMutex);
  FSubtitles.clear();
}

std::size_t TDanmakuView::Count() const {
  std::lock_guard<std::mutex> guard(FMutex);
  return FSubtitles.size();
}

std::vector<TSubtitle> TDanmakuView::Lines() const {
  std::lock_guard<std::mutex> guard(FMutex);
  return FSubtitles;
}

void TDanmakuView::DropOverflow(QPainter& Canvas, const QRectF& ARect) {
  // Newest first: the first line that makes the stack taller than the view goes, with every
  // older one. Hidden lines count like shown ones.
  float running = 0;
  for (std::size_t i = FSubtitles.size(); i-- > 0;) {
    running = static_cast<float>(static_cast<double>(running) + LineHeight(Canvas, FSubtitles[i]));
    if (running > ARect.height()) {
      FSubtitles.erase(FSubtitles.begin(), FSubtitles.begin() + static_cast<std::ptrdiff_t>(i) + 1);
      return;
    }
  }
}

void TDanmakuView::Paint(QPainter& Canvas, const QRectF& ARect) {
  std::lock_guard<std::mutex> guard(FMutex);
  Canvas.save();
  DropOverflow(Canvas, ARect);
  const bool showTranscribe = FShowTranscribe;
  const bool showTranslate = FShowTranslate;
  Canvas.setOpacity(1.0);
  float y = 0;
  for (const TSubtitle& line : FSubtitles) {
    if (!Shown(line, showTranscribe, showTranslate)) continue;
    Canvas.setFont(LineFont(Canvas, line));
    Canvas.setPen(QColor::fromRgba(line.Color));
    const float height = LineHeight(Canvas, line);
    const QRectF band(ARect.left(), ARect.top() + y, ARect.width(), height);
    y = static_cast<float>(static_cast<double>(y) + height);
    // Not wrapped and not clipped: a line wider than the band runs past both of its edges.
    Canvas.drawText(band, Qt::AlignHCenter | Qt::AlignVCenter | Qt::TextDontClip | Qt::TextSingleLine,
                    QString::fromStdString(line.Text));
  }
  Canvas.restore();
}

}  // namespace lumenote
