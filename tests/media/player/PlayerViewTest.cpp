// Pictures on the view: the cover image on audio-only input, the view's size through open and
// close, rotated video shown upright, text subtitles, and the view's own painting.
#include "media/player/AVPlayer.h"
#include "media/player/AVView.h"
#include "platform/UiThread.h"
#include "tests/common/TestSupport.h"
#include "tests/media/player/PlayerFixtures.h"

#include <gtest/gtest.h>

#include <QPainter>

#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

namespace lumenote {
namespace {

using namespace std::chrono_literals;
using test::PlayerMedia;

TEST(PlayerViewTest, TheCoverReachesABoundViewAboutEightTimesASecond) {
  TAVPlayer player;
  TAVView view;
  view.SetPlayer(&player);
  player.SetCoverImage(test::TestCover());
  EXPECT_EQ(view.Bitmap().size(), QSize(64, 48)) << "assigning the cover sizes the bound views";
  // Forcing the view to 0x0 after the cover sized it lets the OnStart check show that opening the
  // movie sizes the view to the cover again.
  view.SetVideoSize(0, 0);
  int deliveries = 0;
  // Each delivery must come on the UI thread with the cover's width, so the rate below counts
  // cover frames only.
  player.OnVideoDisplay = [&](TObject*, AVFrame* frame) {
    EXPECT_TRUE(IsUiThread());
    EXPECT_EQ(frame->width, 64);
    ++deliveries;
  };
  bool sizeAtStart = false;
  player.OnStart = [&](TObject*) { sizeAtStart = view.Bitmap().size() == QSize(64, 48); };
  player.OpenMovie(PlayerMedia().Mp3.string(), false, true);
  EXPECT_TRUE(sizeAtStart) << "the view is sized to the cover at open";
  // The rate is measured only from the first delivery on, so the time the open takes is left out;
  // over 2 s, 12 to 20 new deliveries give the accepted 6 to 10 per second.
  ASSERT_TRUE(test::WaitFor([&] { return deliveries > 0; }, 5s));
  const int first = deliveries;
  test::ServeFor(2000ms);
  const double perSecond = (deliveries - first) / 2.0;
  EXPECT_GE(perSecond, 6.0);
  EXPECT_LE(perSecond, 10.0);
  // Comparing a pixel shows that the delivered frame really carries the cover's picture.
  EXPECT_EQ(view.Bitmap().pixel(10, 10), test::TestCover().pixel(10, 10));
  EXPECT_GT(player.FPS(), 0.0);
  player.CloseMovie();
  EXPECT_TRUE(view.Bitmap().isNull()) << "closing empties the view";
}

TEST(PlayerViewTest, AnUnchangedCoverIsNotRepaintedButTheViewPaintsWhenAsked) {
  TAVPlayer player;
  TAVView view;
  // The view is given a size and shown so that painting goes through the window; update() on a
  // hidden widget does not paint.
  view.resize(200, 150);
  view.show();
  view.SetPlayer(&player);
  player.SetCoverImage(test::TestCover());
  int deliveries = 0, paints = 0;
  player.OnVideoDisplay = [&](TObject*, AVFrame*) { ++deliveries; };
  view.OnPaint = [&](TAVView*, QPainter&, const QRectF&) { ++paints; };
  player.OpenMovie(PlayerMedia().Mp3.string(), false, true);
  ASSERT_TRUE(test::WaitFor([&] { return deliveries > 0; }, 5s));
  // After 300 ms of settling the baselines are taken; from then on deliveries keep counting while
  // the unchanged cover adds no OnPaint.
  test::ServeFor(300ms);
  const int deliveredBefore = deliveries, paintedBefore = paints;
  test::ServeFor(1000ms);
  EXPECT_GE(deliveries - deliveredBefore, 5) << "the cover is still delivered";
  EXPECT_EQ(paints, paintedBefore) << "but an unchanged picture is not painted again";
  view.update();  // what the live window does for a new caption line
  // The wait proves that a paint asked for explicitly still comes, even though the delivered
  // frames did not cause one.
  ASSERT_TRUE(test::WaitFor([&] { return paints > paintedBefore; }, 2s));
  // Another cover is shown at once.
  QImage other(64, 48, QImage::Format_ARGB32);
  other.fill(QColor(200, 20, 20));
  // A new cover of the same size but another colour must reach the bitmap within 2 s, with no
  // pause or reopen.
  player.SetCoverImage(other);
  ASSERT_TRUE(test::WaitFor([&] { return view.Bitmap().pixel(10, 10) == other.pixel(10, 10); }, 2s));
  // Paused nothing is delivered; the view still paints when asked, also after a seek.
  player.Pause();
  test::ServeFor(200ms);
  for (const char* when : {"paused", "after a seek"}) {
    SCOPED_TRACE(when);
    const int painted = paints;
    view.update();
    EXPECT_TRUE(test::WaitFor([&] { return paints > painted; }, 2s));
    // The seek happens at the end of the first pass, so the second pass checks painting after a
    // seek while still paused.
    player.SetPosition(0.5);
  }
}

TEST(PlayerViewTest, ATranslucentCoverKeepsItsColoursOnTheView) {
  QImage cover(32, 32, QImage::Format_ARGB32);
  // At alpha 128, premultiplying stores about 200 x 128/255 = 100 for red, so reading back 200
  // shows the view converts both ways.
  cover.fill(QColor(200, 100, 50, 128));
  TAVPlayer player;
  TAVView view;
  view.SetPlayer(&player);
  player.SetCoverImage(cover);
  int deliveries = 0;
  player.OnVideoDisplay = [&](TObject*, AVFrame*) { ++deliveries; };
  player.OpenMovie(PlayerMedia().Mp3.string(), false, true);
  ASSERT_TRUE(test::WaitFor([&] { return deliveries > 0; }, 5s));
  // The view keeps premultiplied pixels: read back, they are the cover's straight colours.
  const QColor got = view.Bitmap().pixelColor(16, 16);
  EXPECT_EQ(got.alpha(), 128);
  // The tolerance of 2 allows for rounding when a half-transparent channel is premultiplied and
  // converted back.
  EXPECT_NEAR(got.red(), 200, 2);
  EXPECT_NEAR(got.green(), 100, 2);
  EXPECT_NEAR(got.blue(), 50, 2);
}

TEST(PlayerViewTest, ACoverOfSizeZeroDeliversNothing) {
  TAVPlayer player;
  TAVView view;
  view.SetPlayer(&player);
  int deliveries = 0;
  player.OnVideoDisplay = [&](TObject*, AVFrame*) { ++deliveries; };
  // No cover is set here, and over 500 ms of playing the AAC fixture not a single frame may be
  // delivered.
  player.OpenMovie(PlayerMedia().Aac.string(), false, true);
  test::ServeFor(500ms);
  EXPECT_EQ(deliveries, 0);
}

TEST(PlayerViewTest, RotatedVideoIsShownUpright) {
  // ffmpeg's own autorotation tells which way is up.
  test::TempDir temp;
  const auto reference = temp / "upright.png";
  // The reference frame comes from the ffmpeg command line, which applies the stream's rotation;
  // its 240x320 size shows that it stands upright.
  ASSERT_EQ(test::RunCommand("ffmpeg -nostdin -loglevel error -y -i \"" + PlayerMedia().Rotated.string() +
                             "\" -frames:v 1 \"" + reference.string() + "\""),
            0);
  const QImage expected(QString::fromStdString(reference.string()));
  ASSERT_EQ(expected.size(), QSize(240, 320));

  TAVPlayer player;
  TAVView view;
  view.SetPlayer(&player);
  int pictures = 0;
  player.OnVideoDisplay = [&](TObject*, AVFrame*) { ++pictures; };
  player.OpenMovie(PlayerMedia().Rotated.string(), true, true);
  ASSERT_TRUE(test::WaitFor([&] { return pictures > 0; }, 5s));
  // The player must report the upright size of 240x320 that the reference has.
  EXPECT_EQ(player.VideoWidth(), 240);
  EXPECT_EQ(player.VideoHeight(), 320);
  ASSERT_EQ(view.Bitmap().size(), QSize(240, 320));
  // Points near the top, bottom, left and right are compared in red and blue, within 40 to allow
  // for decoding and scaling differences.
  for (const QPoint p : {QPoint(120, 40), QPoint(120, 280), QPoint(40, 160), QPoint(200, 160)}) {
    const QColor got = view.Bitmap().pixelColor(p);
    const QColor want = expected.pixelColor(p);
    EXPECT_NEAR(got.red(), want.red(), 40) << p.x() << "," << p.y();
    EXPECT_NEAR(got.blue(), want.blue(), 40) << p.x() << "," << p.y();
    // Every checked pixel of the video must be opaque on the view.
    EXPECT_EQ(got.alpha(), 255);
  }
}

TEST(PlayerViewTest, TextSubtitlesArriveThroughOnSubtitle) {
  TAVPlayer player;
  std::mutex lock;
  std::vector<std::string> lines;
  bool onUiThread = false;
  // The callback runs on another thread, so the lines and the flag are guarded by the mutex; each
  // entry joins the plain text and the ASS form with a bar.
  player.OnSubtitle = [&](TObject*, const std::string& text, const std::string& ass) {
    std::lock_guard guard(lock);
    onUiThread = onUiThread || IsUiThread();
    lines.push_back(text + "|" + ass);
  };
  player.OpenMovie(PlayerMedia().Subtitled.string(), false, true);
  // At least three lines are awaited, because the current subtitle is raised again on each display
  // pass and not only once.
  ASSERT_TRUE(test::WaitFor([&] {
    std::lock_guard guard(lock);
    return lines.size() >= 3;
  }, 20s)) << "raised on every display pass while current";
  // The lock is held to the end of the test so that the refresh thread, which is still running,
  // cannot change the lines while they are read.
  std::lock_guard guard(lock);
  EXPECT_NE(lines.front().find("Hello subtitle"), std::string::npos) << lines.front();
  EXPECT_FALSE(onUiThread) << "OnSubtitle comes on the refresh thread";
}

TEST(PlayerViewTest, PaintsTheBitmapFittedAndRaisesThePaintEvent) {
  TAVView view;
  view.resize(200, 100);
  int paints = 0;
  QRectF paintedRect;
  view.OnPaint = [&](TAVView* sender, QPainter& canvas, const QRectF& rect) {
    EXPECT_EQ(sender, &view);
    EXPECT_TRUE(canvas.isActive());
    paintedRect = rect;
    ++paints;
  };
  // grab() renders the widget offscreen; with no video size set, the bitmap is empty and OnPaint
  // is not raised.
  view.grab();
  EXPECT_EQ(paints, 0) << "an empty bitmap paints nothing";

  view.SetVideoSize(64, 48);
  // The bitmap is filled with the opaque colour checked at the centre below; the blue background
  // shows only where the fitted picture leaves room.
  view.ClearBitmap(0xFF20C040);
  view.SetBackgroundColor(0xFF0000FF);
  // 64x48 in 200x100: as high as the view, 133.3 rounded to 133, lowest bit cleared: 132.
  EXPECT_EQ(view.FitWithSar(QRectF(0, 0, 200, 100)), QRectF(34, 0, 132, 100));
  // In 60x100: 60 x 48/64 = 45, made even 44, and y = (100 - 44) / 2 = 28.
  EXPECT_EQ(view.FitWithSar(QRectF(0, 0, 60, 100)), QRectF(0, 28, 60, 44)) << "too wide: fit the width, 45 made even";
  const QImage shot = view.grab().toImage();
  EXPECT_EQ(paints, 1);
  // The rect passed to OnPaint is the whole view, not the fitted picture rect.
  EXPECT_EQ(paintedRect, QRectF(0, 0, 200, 100));
  EXPECT_EQ(shot.pixelColor(100, 50), QColor(0x20, 0xC0, 0x40));
  // x = 5 lies left of the picture, which starts at x = 34.
  EXPECT_EQ(shot.pixelColor(5, 50), QColor(0, 0, 255)) << "the background outside the picture";

  // Stretch fills the whole view with the bitmap, so the same point now shows the picture's
  // colour.
  view.SetWrapMode(TImageWrapMode::Stretch);
  EXPECT_EQ(view.grab().toImage().pixelColor(5, 50), QColor(0x20, 0xC0, 0x40));
}

TEST(PlayerViewTest, ABitmapWithMarginsIsDrawnInNineParts) {
  // 30x30: 10-pixel corners and edges of their own colours around a grey middle.
  QImage bitmap(30, 30, QImage::Format_ARGB32);
  const auto part = [](int v) { return v < 10 ? 0 : v < 20 ? 1 : 2; };
  const QColor colours[3][3] = {{Qt::red, Qt::green, Qt::blue},
                                {Qt::cyan, Qt::gray, Qt::magenta},
                                {Qt::yellow, Qt::white, Qt::darkRed}};
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 30; ++x) bitmap.setPixelColor(x, y, colours[part(y)][part(x)]);
  TAVView view;
  view.resize(200, 100);
  view.SetVideoSize(30, 30);
  // The pixels are painted straight into the view's own image, which SetVideoSize has just made
  // 30x30.
  QPainter(&const_cast<QImage&>(view.Bitmap())).drawImage(0, 0, bitmap);
  // Margins of 10 on each side split off the corners and edges; the corners keep their size while
  // the edges and the middle stretch to the 200x100 view.
  view.SetBitmapMargins(QMargins(10, 10, 10, 10));
  int paints = 0;
  view.OnPaint = [&](TAVView*, QPainter&, const QRectF&) { ++paints; };
  const QImage shot = view.grab().toImage();
  EXPECT_EQ(paints, 1);
  struct Probe {
    QPoint at;
    QColor want;
  };
  // In the 200x100 view the corners cover x 0-9 and 190-199 and y 0-9 and 90-99, so x = 194 and y
  // = 94 fall inside corners, while x = 12 and y = 12 lie just past them.
  const Probe probes[] = {
      {{5, 5}, Qt::red},      {{100, 5}, Qt::green},   {{194, 5}, Qt::blue},     // top: corners keep size
      {{5, 50}, Qt::cyan},    {{100, 50}, Qt::gray},   {{194, 50}, Qt::magenta},  // middle stretches
      {{5, 94}, Qt::yellow},  {{100, 94}, Qt::white},  {{194, 94}, Qt::darkRed},
      {{12, 50}, Qt::gray},   {{195, 12}, Qt::magenta},                           // just past the corners
  };
  for (const Probe& p : probes) EXPECT_EQ(shot.pixelColor(p.at), p.want) << p.at.x() << "," << p.at.y();
}

TEST(PlayerViewTest, DisplayFrameNeedsRGBMode) {
  TAVPlayer player;
  // With RGB mode off, DisplayFrame must throw EAVPlayerError with the message below for the empty
  // frame.
  player.SetRGBMode(false);
  TAVView view;
  view.SetPlayer(&player);
  AVFrame* frame = av_frame_alloc();
  try {
    view.DisplayFrame(frame);
    ADD_FAILURE() << "no exception";
  } catch (const EAVPlayerError& e) {
    EXPECT_STREQ(e.what(), "TAVView only support RGB Mode");
  }
  // The frame is freed after either outcome, since the test allocated it.
  av_frame_free(&frame);
}

TEST(PlayerViewTest, AViewUnbindsWhenItsPlayerGoes) {
  TAVView view;
  {
    TAVPlayer player;
    view.SetPlayer(&player);
    EXPECT_EQ(view.Player(), &player);
  }
  EXPECT_EQ(view.Player(), nullptr);
}

TEST(PlayerViewTest, AVideoStreamSwitchShowsTheOtherPicture) {
  TAVPlayer player;
  TAVView view;
  view.SetPlayer(&player);
  player.OpenMovie(PlayerMedia().TwoPictures.string(), false, true);
  ASSERT_EQ(player.VideoStreamCount(), 2);
  // The picture's colour is judged by the hue at its centre, within 10 degrees; a null bitmap
  // counts as neither colour.
  const auto colourIs = [&](Qt::GlobalColor colour) {
    return !view.Bitmap().isNull() && std::abs(view.Bitmap().pixelColor(32, 24).hue() - QColor(colour).hue()) < 10;
  };
  ASSERT_TRUE(test::WaitFor([&] { return colourIs(Qt::red); }, 5s));
  // A second of playing before the switch gives the position check below its meaning: the position
  // must still be past 0.8 s afterwards.
  test::ServeFor(1000ms);
  player.SetVideoStreamIndex(1);
  EXPECT_TRUE(test::WaitFor([&] { return colourIs(Qt::blue); }, 5s));
  EXPECT_EQ(player.VideoStreamIndex(), 1);
  EXPECT_GT(player.Position(), 0.8) << "the switch keeps the position";
}

TEST(PlayerViewTest, AVideoStreamSwitchThatFailsIsReportedAndPlaybackGoesOn) {
  // Stream 0 is FFV1, which has no hardware decoding and plays in software; stream 1 is MPEG-4,
  // whose hardware decoding needs a VA-API device that this machine does not have.
  test::TempDir temp;
  const auto movie = temp / "mixed.mkv";
  // Six seconds of a red and a blue picture stream plus a sine audio track, with -c:v:0 and -c:v:1
  // giving each video stream its own codec.
  ASSERT_EQ(test::RunCommand("ffmpeg -nostdin -loglevel error -y "
                             "-f lavfi -i color=c=red:size=64x48:rate=25:duration=6 "
                             "-f lavfi -i color=c=blue:size=64x48:rate=25:duration=6 "
                             "-f lavfi -i sine=frequency=440:sample_rate=44100:duration=6 "
                             "-map 0 -map 1 -map 2 -c:v:0 ffv1 -c:v:1 mpeg4 -c:a aac \"" +
                             movie.string() + "\""),
            0);
  TAVPlayer player;
  // Hardware decoding is turned on so that switching to the MPEG-4 stream tries to create the
  // hardware device.
  player.SetHardwareAccelerated(true);
  std::vector<std::string> errors;  // the log lines come on the workers
  std::mutex lock;
  player.OnLog = [&](TObject*, int32_t level, const std::string& text) {
    std::lock_guard guard(lock);
    // Only error-level messages and worse are kept; in ffmpeg the more severe levels have the
    // smaller numbers.
    if (level <= AV_LOG_ERROR) errors.push_back(text);
  };
  player.OpenMovie(movie.string(), false, true);
  ASSERT_EQ(player.VideoStreamCount(), 2);
  ASSERT_EQ(player.VideoStreamIndex(), 0);
  ASSERT_TRUE(test::WaitFor([&] { return player.Position() > 0.5; }, 5s));
  player.SetVideoStreamIndex(1);
  const auto reported = [&] {
    std::lock_guard guard(lock);
    return !errors.empty();
  };
  ASSERT_TRUE(test::WaitFor(reported, 5s));
  EXPECT_EQ(player.LastErrorMessage(), "Failed to create hw device");
  // After the failed switch no video stream is selected, which reads as index -1.
  EXPECT_EQ(player.VideoStreamIndex(), -1);
  // The read thread lives on: the sound keeps coming, and seeks are carried out.
  const double at = player.Position();
  EXPECT_TRUE(test::WaitFor([&] { return player.Position() > at + 1.0; }, 5s));
  player.SetPosition(0.5);
  // The seek to 0.5 s counts as done once the position lies between 0.7 and 2.0, which leaves room
  // for playing on after the seek.
  EXPECT_TRUE(test::WaitFor([&] { const double p = player.Position(); return p > 0.7 && p < 2.0; }, 5s));
  EXPECT_TRUE(player.Playing());
  std::lock_guard guard(lock);
  // Exactly one error line shows the failure was reported once and not again on later passes.
  EXPECT_EQ(errors.size(), 1u);
}

TEST(PlayerViewTest, FitKeepsTheSampleAspectRatioOfThePicture) {
  TAVPlayer player;
  TAVView view;
  view.SetPlayer(&player);
  player.OpenMovie(PlayerMedia().WideSar.string(), false, true);
  // Both the sample aspect ratio and the first picture must be present before fitting is checked,
  // since the fit depends on them.
  ASSERT_TRUE(test::WaitFor([&] { return player.SAR().num != 0 && !view.Bitmap().isNull(); }, 5s));
  EXPECT_EQ(player.SAR().num, 2);
  EXPECT_EQ(player.SAR().den, 1);
  ASSERT_EQ(view.Bitmap().size(), QSize(160, 120));
  // 160x120 pixels twice as wide as high show as 320x120: a square area is filled across.
  EXPECT_EQ(view.FitWithSar(QRectF(0, 0, 400, 400)), QRectF(0, 125, 400, 150));
  // A wide area is filled from top to bottom: 100 x 8/3 = 266.7, rounded and made even.
  EXPECT_EQ(view.FitWithSar(QRectF(10, 0, 1000, 100)), QRectF(377, 0, 266, 100));
  player.CloseMovie();
  // With the movie closed and the view unbound, there is no picture to fit and FitWithSar returns
  // its argument.
  view.SetPlayer(nullptr);
  EXPECT_EQ(view.FitWithSar(QRectF(0, 0, 400, 400)), QRectF(0, 0, 400, 400)) << "no picture: unchanged";
}

}  // namespace
}  // namespace lumenote
