// What the station says is on air, with the local test station sending ICY titles: shown on the
// player page, published as the desktop's track title (the station as artist) and marked in the
// history, cleaned, with repeats dropped.
#include "app/FormMain.h"
#include "media/player/SDLMixer.h"
#include "platform/RuntimeFiles.h"
#include "tests/app/WindowFixture.h"
#include "tools/station/LocalStation.h"


#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

namespace lumenote {
namespace {

using namespace std::chrono_literals;

// Each test plays the single station written in SetUp, so row 0 of the directory list is that
// station.
class OnAirWindowTest : public test::StationWindowTest {
 protected:
  void SetUp() override {
    StationWindowTest::SetUp();
    WriteStations({{"Speech", Station().Mp3Url()}});
  }
  // Collects the history rows that mark a title, each cut to begin at "On air: ". Whatever a row
  // shows before that drops out, so rows compare directly with the label's text.
  static QStringList HistoryMarkers(TFormMain& form) {
    QStringList markers;
    const QAbstractItemModel& model = form.pnlHistory->Model();
    for (int row = 0; row < model.rowCount(); ++row) {
      const QString text = model.index(row, 0).data().toString();
      if (text.contains(QStringLiteral("] On air: "))) markers << text.mid(text.indexOf(QStringLiteral("On air: ")));
    }
    return markers;
  }
};

TEST_F(OnAirWindowTest, TheTitleOnAirIsShownPublishedAndMarkedCleaned) {
  TFormMain& form = CreateWindow();
  TPlayerPage& page = *form.itemHome->itemPlay;
  form.lvDirItemClick(form.itemHome->lvDir->model()->index(0, 0));
  ASSERT_TRUE(test::RunEventsUntil([&] { return form.Live().plyRadio.Playing(); }, 30s));
  EXPECT_FALSE(page.lblOnAir->isVisible()) << "nothing said on air yet";

  // Cleaning turns each line break into one space and drops the control character, as the expected
  // label text below shows.
  Station().SetTitle("speech.mp3", "First\r\n2\n00:00:01,000 --> 00:00:09,000\x07");
  const QString first = QStringLiteral("On air: First 2 00:00:01,000 --> 00:00:09,000");
  ASSERT_TRUE(test::RunEventsUntil([&] { return page.lblOnAir->text() == first; }, 30s)) << page.lblOnAir->text().toStdString();
  EXPECT_TRUE(page.lblOnAir->isVisible());
  EXPECT_EQ(form.Mpris().TrackTitle(), "First 2 00:00:01,000 --> 00:00:09,000");

  Station().SetTitle("speech.mp3", std::string(1000, 'x'));
  ASSERT_TRUE(test::RunEventsUntil([&] { return page.lblOnAir->text().startsWith(QStringLiteral("On air: xxx")); }, 30s))
      << page.lblOnAir->text().toStdString();
  // The cap keeps kMaxChars - 1 of the 'x' characters and adds an ellipsis, whose size is measured
  // as a UTF-8 std::string.
  EXPECT_EQ(form.Mpris().TrackTitle().size(), TStreamTitle::kMaxChars - 1 + std::string("\u2026").size())
      << "the length is capped";

  // The same title again is no new marker.
  Station().SetTitle("speech.mp3", "First\r\n2\n00:00:01,000 --> 00:00:09,000\x07");
  ASSERT_TRUE(test::RunEventsUntil([&] { return page.lblOnAir->text() == first; }, 30s));
  // These words lack only the control character, so they clean to the same title and must add no
  // marker. ServeFor gives the station time to send them.
  Station().SetTitle("speech.mp3", "First\r\n2\n00:00:01,000 --> 00:00:09,000");
  ServeFor(1500ms);
  const QStringList markers = HistoryMarkers(form);
  // Three markers: the first title, the long one, then the first again after the long one. The
  // unchanged repeat adds none.
  ASSERT_EQ(markers.size(), 3) << markers.join('|').toStdString();
  EXPECT_EQ(markers[0], first);
  EXPECT_EQ(markers[2], first);
  EXPECT_FALSE(form.pnlHistory->Model().History().SrtText().find("On air") != std::string::npos)
      << "a title is never an SRT cue";
}

}  // namespace
}  // namespace lumenote
