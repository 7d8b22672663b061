// The window's history panel, station editor, media-key service and guiding hints: empty lists
// say what fills them, a station that cannot be opened shows the player's error.
#include "app/FormMain.h"
#include "app/RuntimeFiles.h"
#include "platform/UiThread.h"
#include "tests/app/WindowFixture.h"

#include <QListWidget>
#include <QSortFilterProxyModel>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace lumenote {
namespace {

using namespace std::chrono_literals;
using test::MainWindowTest;

// A loopback address whose port refuses: taken from the kernel, then closed again.
std::string RefusingAddress() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  close(fd);
  return "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/live.mp3";
}

class ExtrasWindowTest : public MainWindowTest {
 protected:
  void SetUp() override {
    MainWindowTest::SetUp();
    const std::string picture = (root_ / "Data" / "station-npr.png").string();
    nlohmann::json directory = nlohmann::json::array();
    directory.push_back({{"name", "Nowhere"}, {"image", picture}, {"url", RefusingAddress()}});
    directory.push_back({{"name", "Elsewhere"}, {"image", picture}, {"url", "http://127.0.0.1:1/x"}});
    test::WriteFileBytes(RuntimePath(root_.path(), kStationFile), directory.dump());
  }
  QLabel* EmptyHint(QListView* view) { return view->viewport()->findChild<QLabel*>("lblEmptyHint"); }
};

TEST_F(ExtrasWindowTest, EmptyPagesSayWhatFillsThem) {
  TFormMain& form = CreateWindow();
  form.tbcMain->setCurrentWidget(form.itemRecordings);
  WaitForLists();
  QLabel* recordings = EmptyHint(form.itemRecordings->lvRecordings);
  ASSERT_NE(recordings, nullptr);
  EXPECT_TRUE(recordings->isVisible());
  EXPECT_EQ(recordings->text(), "No recordings yet: pick a station and press Record.");
  Photograph("recordings-empty");
  form.tbcMain->setCurrentWidget(form.itemClips);
  WaitForLists();
  QLabel* clips = EmptyHint(form.itemClips->lvClips);
  ASSERT_NE(clips, nullptr);
  EXPECT_TRUE(clips->isVisible());
  EXPECT_EQ(clips->text(), "No clips yet: press Make Memento on a recording.");
  Photograph("clips-empty");
}

TEST_F(ExtrasWindowTest, AStationThatCannotBeOpenedShowsThePlayersErrorAndCannotRecord) {
  TFormMain& form = CreateWindow();
  TPlayerPage& page = *form.itemHome->itemPlay;
  form.lvDirItemClick(form.itemHome->lvDir->model()->index(0, 0));
  EXPECT_TRUE(page.aiLoading->Running());
  ASSERT_TRUE(test::RunEventsUntil([&] { return form.StationFailed(); }, 30s));
  EXPECT_FALSE(page.aiLoading->Running());
  EXPECT_TRUE(form.lblOpenError->isVisible());
  const std::string shown = form.lblOpenError->text().toStdString();
  EXPECT_NE(shown.find("Can not open file"), std::string::npos) << shown;
  form.UpdateActions();
  EXPECT_FALSE(form.actRecord->isEnabled());
  Photograph("station-refused");

  // Picking another station starts the indicator again and hides the error.
  form.actBack->trigger();
  form.lvDirItemClick(form.itemHome->lvDir->model()->index(1, 0));
  EXPECT_FALSE(form.lblOpenError->isVisible());
  EXPECT_TRUE(page.aiLoading->Running());
  EXPECT_EQ(form.Mpris().PlaybackStatus(), TPlaybackStatus::psStopped);
}

TEST_F(ExtrasWindowTest, TheHistoryPanelIsToggledAndFedByTheSessionsLines) {
  TFormMain& form = CreateWindow();
  form.lvDirItemClick(form.itemHome->lvDir->model()->index(0, 0));
  EXPECT_FALSE(form.pnlHistory->isVisible());
  form.actHistory->trigger();
  EXPECT_TRUE(form.pnlHistory->isVisible());
  ASSERT_TRUE(form.Live().OnLine);
  form.Live().OnLine(&form.Live(), TSubtitle{"Hello from the radio", 0xFFFFFFFF, 20, true});
  form.Live().OnLine(&form.Live(), TSubtitle{"Bonjour de la radio", 0xFFFFFF00, 20, false});
  form.Live().OnLine(&form.Live(), TSubtitle{"Second line", 0xFFFFFFFF, 20, true});
  const QAbstractItemModel& rows = form.pnlHistory->Filtered();
  ASSERT_EQ(rows.rowCount(), 3);
  EXPECT_EQ(rows.index(0, 0).data(THistoryModel::TextRole).toString(), "Hello from the radio");
  EXPECT_EQ(rows.index(2, 0).data(THistoryModel::TextRole).toString(), "Bonjour de la radio");
  EXPECT_EQ(rows.index(0, 0).data(THistoryModel::StationRole).toString(), "Nowhere");
  Photograph("player-history");
  form.actHistory->trigger();
  EXPECT_FALSE(form.pnlHistory->isVisible());
}

TEST_F(ExtrasWindowTest, TheStationEditorIsReachedFromHomeAndTheListFollowsItsSaves) {
  TFormMain& form = CreateWindow();
  ASSERT_TRUE(form.btnStations->isVisible());
  form.btnStations->click();
  auto* editor = form.findChild<TStationEditor*>();
  ASSERT_NE(editor, nullptr);
  ASSERT_EQ(editor->lstStations->count(), 2);
  editor->lstStations->setCurrentRow(1);
  editor->btnUp->click();
  EXPECT_EQ(form.itemHome->lvDir->model()->index(0, 0).data().toString(), "Elsewhere");
  editor->btnRemove->click();
  EXPECT_EQ(form.itemHome->lvDir->model()->rowCount(), 1);
  editor->btnClose->click();
  Photograph("home-stations");
}

}  // namespace
}  // namespace lumenote
