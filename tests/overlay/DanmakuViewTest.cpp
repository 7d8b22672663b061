// The overlay painted into an image with a QPainter, as a view's paint event would: which lines
// survive a paint, where they are drawn, and that hidden lines count but take no room.

#include "overlay/DanmakuView.h"

#include <gtest/gtest.h>

#include <QFont>
#include <QFontMetricsF>
#include <QImage>
#include <QPainter>

#include <string>
#include <thread>
#include <vector>

namespace lumenote {
namespace {

constexpr uint32_t kRed = 0xFFFF0000;
constexpr uint32_t kGreen = 0xFF00FF00;
constexpr uint32_t kBlue = 0xFF0000FF;
constexpr int32_t kFontSize = 20;

// A black canvas of the given size with the overlay painted once.
class Canvas {
 public:
  Canvas(int width, int height) : image(width, height, QImage::Format_ARGB32_Premultiplied) {
    image.fill(Qt::black);
  }
  void PaintWith(TDanmakuView& view) {
    QPainter painter(&image);
    view.Paint(painter, QRectF(0, 0, image.width(), image.height()));
  }
  // The rows in [top, bottom) that hold a pixel mostly of the colour's channel.
  bool HasColour(uint32_t colour, int top, int bottom, int left = 0, int right = -1) const {
    if (right < 0) right = image.width();
    for (int y = std::max(0, top); y < std::min(bottom, image.height()); ++y) {
      for (int x = left; x < right; ++x) {
        if (Matches(image.pixel(x, y), colour)) return true;
      }
    }
    return false;
  }
  QImage image;

 private:
  static bool Matches(QRgb pixel, uint32_t colour) {
    const int channels[3] = {qRed(pixel), qGreen(pixel), qBlue(pixel)};
    const int wanted[3] = {qRed(colour), qGreen(colour), qBlue(colour)};
    for (int i = 0; i < 3; ++i) {
      if ((wanted[i] > 0) != (channels[i] > 96)) return false;
    }
    return true;
  }
};

// The height of one line at kFontSize on an image device, measured the way the view measures.
double LineHeight() {
  QImage probe(1, 1, QImage::Format_ARGB32_Premultiplied);
  QPainter painter(&probe);
  QFont font = painter.font();
  font.setPixelSize(kFontSize);
  return QFontMetricsF(font, painter.device()).height();
}

std::vector<std::string> Texts(const TDanmakuView& view) {
  std::vector<std::string> texts;
  for (const TSubtitle& line : view.Lines()) texts.push_back(line.Text);
  return texts;
}

TEST(DanmakuView, TenLinesInAViewThreeHighLeaveTheNewestThreeDrawnOldestOnTop) {
  const double h = LineHeight();
  Canvas canvas(240, static_cast<int>(3 * h + h / 2));
  TDanmakuView view;
  const uint32_t colours[] = {kRed, kGreen, kBlue};
  for (int i = 0; i < 10; ++i) view.AddSubtitle("Line " + std::to_string(i), colours[i % 3], kFontSize, true);
  EXPECT_EQ(view.Count(), 10u) << "adding never drops; only a paint does";

  canvas.PaintWith(view);

  EXPECT_EQ(Texts(view), (std::vector<std::string>{"Line 7", "Line 8", "Line 9"}));
  // Line 7 is green (7 % 3 == 1), 8 blue, 9 red: each in its own band from the top.
  const int band = static_cast<int>(h);
  EXPECT_TRUE(canvas.HasColour(kGreen, 0, band));
  EXPECT_TRUE(canvas.HasColour(kBlue, band, 2 * band));
  EXPECT_TRUE(canvas.HasColour(kRed, 2 * band, 3 * band));
  EXPECT_FALSE(canvas.HasColour(kRed, 0, 2 * band));
  EXPECT_FALSE(canvas.HasColour(kGreen, band, canvas.image.height()));
}

TEST(DanmakuView, ALineTallerThanTheViewIsDroppedAndNothingIsDrawn) {
  Canvas canvas(240, 30);
  TDanmakuView view;
  view.AddSubtitle("Too tall", kRed, 100, true);
  canvas.PaintWith(view);
  EXPECT_EQ(view.Count(), 0u);
  EXPECT_FALSE(canvas.HasColour(kRed, 0, canvas.image.height()));
}

TEST(DanmakuView, HiddenLinesCountTowardsTheDropButTakeNoRoom) {
  const double h = LineHeight();
  struct Case {
    bool showTranscribe, showTranslate;
    std::vector<uint32_t> drawnTopDown;  // colours of the drawn lines, band by band
    std::vector<uint32_t> notDrawn;
  };
  // Four lines in a view three high: the oldest goes whatever is shown. Transcript lines are
  // red and blue, translation lines green.
  const Case cases[] = {
      {true, false, {kRed}, {kGreen, kBlue}},
      {false, true, {kGreen, kGreen}, {kRed, kBlue}},
      {true, true, {kGreen, kRed, kGreen}, {kBlue}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "transcribe " << c.showTranscribe << " translate " << c.showTranslate);
    Canvas canvas(240, static_cast<int>(3 * h + h / 2));
    TDanmakuView view;
    view.SetShowTranscribe(c.showTranscribe);
    view.SetShowTranslate(c.showTranslate);
    view.AddSubtitle("oldest transcript", kBlue, kFontSize, true);
    view.AddSubtitle("translation one", kGreen, kFontSize, false);
    view.AddSubtitle("transcript", kRed, kFontSize, true);
    view.AddSubtitle("translation two", kGreen, kFontSize, false);
    canvas.PaintWith(view);

    EXPECT_EQ(Texts(view), (std::vector<std::string>{"translation one", "transcript", "translation two"}));
    const int band = static_cast<int>(h);
    for (std::size_t i = 0; i < c.drawnTopDown.size(); ++i) {
      const int top = static_cast<int>(i) * band;
      EXPECT_TRUE(canvas.HasColour(c.drawnTopDown[i], top, top + band)) << "band " << i;
    }
    // Below the drawn bands nothing is drawn: hidden lines leave no gap.
    const int drawnBottom = static_cast<int>(c.drawnTopDown.size() * h) + 1;
    EXPECT_FALSE(canvas.HasColour(kGreen, drawnBottom, canvas.image.height()));
    EXPECT_FALSE(canvas.HasColour(kRed, drawnBottom, canvas.image.height()));
    for (uint32_t colour : c.notDrawn) {
      EXPECT_FALSE(canvas.HasColour(colour, 0, canvas.image.height())) << std::hex << colour;
    }
  }
}

TEST(DanmakuView, ALineWiderThanTheViewStaysOnOneLineCentredPastBothEdges) {
  const double h = LineHeight();
  Canvas canvas(120, static_cast<int>(3 * h));
  TDanmakuView view;
  view.AddSubtitle(std::string(80, 'W'), kRed, kFontSize, true);
  canvas.PaintWith(view);
  const int band = static_cast<int>(h);
  EXPECT_TRUE(canvas.HasColour(kRed, 0, band, 0, 3));
  EXPECT_TRUE(canvas.HasColour(kRed, 0, band, canvas.image.width() - 3));
  EXPECT_FALSE(canvas.HasColour(kRed, band + 1, canvas.image.height())) << "the text wrapped";
}

TEST(DanmakuView, ClearRemovesEveryLineAndPaintLeavesThePainterAsItWas) {
  Canvas canvas(120, 100);
  TDanmakuView view;
  view.AddSubtitle("one", kRed, kFontSize, true);
  view.AddSubtitle("two", kGreen, kFontSize, false);
  QPainter painter(&canvas.image);
  const QFont before = painter.font();
  painter.setOpacity(0.25);
  view.Paint(painter, QRectF(0, 0, 120, 100));
  EXPECT_EQ(painter.font(), before);
  EXPECT_DOUBLE_EQ(painter.opacity(), 0.25);
  view.Clear();
  EXPECT_EQ(view.Count(), 0u);
}

TEST(DanmakuView, LinesAddedFromAnotherThreadWhilePaintingAreKept) {
  TDanmakuView view;
  std::thread writer([&] {
    for (int i = 0; i < 200; ++i) view.AddSubtitle("line", kRed, 1, i % 2 == 0);
  });
  Canvas canvas(120, 100000);
  for (int i = 0; i < 20; ++i) canvas.PaintWith(view);
  writer.join();
  canvas.PaintWith(view);
  EXPECT_EQ(view.Count(), 200u);
}

}  // namespace
}  // namespace lumenote
