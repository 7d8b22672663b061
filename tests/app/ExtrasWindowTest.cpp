// The window's history panel, station editor, media-key service and guiding hints: empty lists
// say what fills them, a station that cannot be opened shows the player's error.
#include "app/FormMain.h"
#include "platform/RuntimeFiles.h"
#include "platform/UiThread.h"
#include "tests/app/WindowFixture.h"
#include "tests/common/UserAccess.h"

#include <QListWidget>
#include <QSortFilterProxyModel>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <optional>

namespace lumenote {
namespace {

using namespace std::chrono_literals;
using test::MainWindowTest;
using test::RefusingAddress;

// The fixture replaces the station directory with two stations, Nowhere and Elsewhere, which share
// one picture from the runtime Data folder. It writes them after the base SetUp and before any
// test calls CreateWindow, so the window lists these two instead of the usual directory.
class ExtrasWindowTest : public MainWindowTest {
 protected:
  void SetUp() override {
    MainWindowTest::SetUp();
    const std::string picture = (root_ / "Data" / "station-npr.png").string();
    nlohmann::json directory = nlohmann::json::array();
    directory.push_back({{"name", "Nowhere"}, {"image", picture}, {"url", RefusingAddress()}});
    directory.push_back({{"name", "Elsewhere"}, {"image", picture}, {"url", "http://127.0.0.1:1/x"}});
    // The file written is kStationFile under root_, and it holds the array as compact JSON from
    // dump().
    test::WriteFileBytes(RuntimePath(root_.path(), kStationFile), directory.dump());
  }
};

// The page's hint as assistive technology finds it from the top of the window.
std::optional<test::TAccessibleNode> HintOnTheBus(TFormMain& form, const QString& text) {
  // Walks the whole accessible tree and returns the first static-text node whose name matches
  // exactly. A hidden hint is still returned, so a test can check its invisible flag rather than
  // its absence.
  for (const auto& node : test::AccessibleTree(form)) {
    if (node.role == QAccessible::StaticText && node.name == text) return node;
  }
  // No static-text node carries this text.
  return std::nullopt;
}

TEST_F(ExtrasWindowTest, EmptyPagesSayWhatFillsThem) {
  TFormMain& form = CreateWindow();
  // The lists load off the UI thread, so each tab switch is followed by WaitForLists before the
  // page is read.
  form.tbcMain->setCurrentWidget(form.itemRecordings);
  WaitForLists();
  const QString recordingsHint = "No recordings yet: pick a station and press Record.";
  EXPECT_EQ(form.itemRecordings->EmptyHint()->text(), recordingsHint);
  std::optional<test::TAccessibleNode> recordings = HintOnTheBus(form, recordingsHint);
  ASSERT_TRUE(recordings.has_value()) << "the hint is on the accessibility bus";
  EXPECT_FALSE(recordings->invisible);
  // While the list has no rows, its accessible description is the hint itself.
  EXPECT_EQ(QAccessible::queryAccessibleInterface(form.itemRecordings->lvRecordings)->text(QAccessible::Description),
            recordingsHint)
      << "the empty list is described by its hint";
  Photograph("recordings-empty");
  form.tbcMain->setCurrentWidget(form.itemClips);
  WaitForLists();
  const QString clipsHint = "No clips yet: press Make Memento on a recording.";
  std::optional<test::TAccessibleNode> clips = HintOnTheBus(form, clipsHint);
  ASSERT_TRUE(clips.has_value());
  EXPECT_FALSE(clips->invisible);
  Photograph("clips-empty");

  // A recording listed: the hint goes, and the list no longer claims to be empty.
  dmApp().FinishRecording(dmApp().InsertRecording("Radio", "../Recordings/a.wav"));
  // Selecting the tab again reloads the list, which now finds the one finished recording.
  form.tbcMain->setCurrentWidget(form.itemRecordings);
  WaitForLists();
  ASSERT_EQ(form.itemRecordings->lvRecordings->model()->rowCount(), 1);
  recordings = HintOnTheBus(form, recordingsHint);
  ASSERT_TRUE(recordings.has_value());
  // Once a row exists, the hint stays in the tree but is marked invisible.
  EXPECT_TRUE(recordings->invisible);
  EXPECT_EQ(QAccessible::queryAccessibleInterface(form.itemRecordings->lvRecordings)->text(QAccessible::Description),
            "");
}

TEST_F(ExtrasWindowTest, AStationThatCannotBeOpenedShowsThePlayersErrorAndCannotRecord) {
  TFormMain& form = CreateWindow();
  TPlayerPage& page = *form.itemHome->itemPlay;
  // Row 0 is Nowhere. Picking it starts the loading indicator at once, before the open has failed.
  form.lvDirItemClick(form.itemHome->lvDir->model()->index(0, 0));
  EXPECT_TRUE(page.aiLoading->Running());
  // The failure arrives later, so events are run for up to 30 s until StationFailed holds.
  ASSERT_TRUE(test::RunEventsUntil([&] { return form.StationFailed(); }, 30s));
  EXPECT_FALSE(page.aiLoading->Running());
  EXPECT_TRUE(form.lblOpenError->isVisible());
  const std::string shown = form.lblOpenError->text().toStdString();
  EXPECT_NE(shown.find("Can not open file"), std::string::npos) << shown;
  // UpdateActions is called so that actRecord reflects the failure before it is read.
  form.UpdateActions();
  EXPECT_FALSE(form.actRecord->isEnabled());
  Photograph("station-refused");

  // Picking another station starts the indicator again and hides the error.
  form.actBack->trigger();
  form.lvDirItemClick(form.itemHome->lvDir->model()->index(1, 0));
  EXPECT_FALSE(form.lblOpenError->isVisible());
  EXPECT_TRUE(page.aiLoading->Running());
  // While the second station still loads, the media-key service reports stopped.
  EXPECT_EQ(form.Mpris().PlaybackStatus(), TPlaybackStatus::psStopped);
}

TEST_F(ExtrasWindowTest, TheHistoryPanelIsToggledAndFedByTheSessionsLines) {
  TFormMain& form = CreateWindow();
  form.lvDirItemClick(form.itemHome->lvDir->model()->index(0, 0));
  EXPECT_FALSE(form.pnlHistory->isVisible());
  form.actHistory->trigger();
  EXPECT_TRUE(form.pnlHistory->isVisible());
  // The session's line callback must be set once a station is picked; calling an empty
  // std::function would throw.
  ASSERT_TRUE(form.Live().OnLine);
  // Times are fractions of a day, so second(s) divides seconds by kSecondsPerDay.
  const auto second = [](double s) { return s / kSecondsPerDay; };
  // Three lines are fed straight into the session's callback. The second shares the first's start
  // of 1 s and ends at 3 s.
  form.Live().OnLine(&form.Live(), TLiveLine{{"Hello from the radio", 0xFFFFFFFF, 20, true}, second(1), second(2)});
  form.Live().OnLine(&form.Live(), TLiveLine{{"Bonjour de la radio", 0xFFFFFF00, 20, false}, second(1), second(3)});
  form.Live().OnLine(&form.Live(), TLiveLine{{"Second line", 0xFFFFFFFF, 20, true}, second(2), second(3)});
  // Rows are read from the panel's filtered model, in the order they were fed.
  const QAbstractItemModel& rows = form.pnlHistory->Filtered();
  ASSERT_EQ(rows.rowCount(), 3);
  EXPECT_EQ(rows.index(0, 0).data(THistoryModel::TextRole).toString(), "Hello from the radio");
  EXPECT_EQ(rows.index(1, 0).data(THistoryModel::TextRole).toString(), "Bonjour de la radio");
  // Each row is stamped with the station that is playing, Nowhere.
  EXPECT_EQ(rows.index(0, 0).data(THistoryModel::StationRole).toString(), "Nowhere");
  // The from and to times must come through unchanged as day fractions.
  EXPECT_DOUBLE_EQ(rows.index(1, 0).data(THistoryModel::FromRole).toDouble(), second(1)) << "the session's times are kept";
  EXPECT_DOUBLE_EQ(rows.index(1, 0).data(THistoryModel::ToRole).toDouble(), second(3));
  Photograph("player-history");
  form.actHistory->trigger();
  EXPECT_FALSE(form.pnlHistory->isVisible());
}

TEST_F(ExtrasWindowTest, TheStationEditorIsReachedFromHomeAndTheListFollowsItsSaves) {
  TFormMain& form = CreateWindow();
  ASSERT_TRUE(form.btnStations->isVisible());
  // The button creates the editor as a child of the window, which findChild then finds.
  form.btnStations->click();
  auto* editor = form.findChild<TStationEditor*>();
  ASSERT_NE(editor, nullptr);
  ASSERT_EQ(editor->lstStations->count(), 2);
  editor->lstStations->setCurrentRow(1);
  // Moving row 1 up saves the directory, and the home list reloads with Elsewhere first.
  editor->btnUp->click();
  WaitForLists();  // the list is read again off the UI thread
  EXPECT_EQ(form.itemHome->lvDir->model()->index(0, 0).data().toString(), "Elsewhere");
  // After the removal, one station is left in the home list.
  editor->btnRemove->click();
  WaitForLists();
  EXPECT_EQ(form.itemHome->lvDir->model()->rowCount(), 1);
  editor->btnClose->click();
  Photograph("home-stations");
}

TEST_F(ExtrasWindowTest, TheMediaKeysNextAndPreviousStepThroughTheStationsWrappingRound) {
  const std::string picture = (root_ / "Data" / "station-npr.png").string();
  const std::vector<std::string> urls = {RefusingAddress(), "http://127.0.0.1:1/x", "http://127.0.0.1:1/third"};
  nlohmann::json directory = nlohmann::json::array();
  for (const char* name : {"Nowhere", "Elsewhere", "Third"}) {
    // urls[directory.size()] picks each name's address as the array grows: Nowhere gets index 0,
    // Elsewhere 1 and Third 2.
    directory.push_back({{"name", name}, {"image", picture}, {"url", urls[directory.size()]}});
  }
  test::WriteFileBytes(RuntimePath(root_.path(), kStationFile), directory.dump());
  // The three-station file is written before the window is created, so it replaces the fixture's
  // two.
  TFormMain& form = CreateWindow();
  TMprisAdaptor& mpris = form.Mpris();
  ASSERT_TRUE(mpris.CanStep()) << "three stations";
  // press runs one media-key handler and returns the address the live session then has.
  const auto press = [&](const std::function<void()>& key) {
    key();
    return form.Live().currentUrl();
  };
  // With no station playing, Next starts at row 0 and shows the player tab.
  EXPECT_EQ(press(mpris.OnNext), urls[0]) << "from no station, the first";
  EXPECT_EQ(form.itemHome->tbcRadio->currentWidget(), form.itemHome->itemPlay);
  EXPECT_EQ(press(mpris.OnNext), urls[1]);
  EXPECT_EQ(form.itemHome->lvDir->currentIndex().row(), 1) << "the station playing is the one selected";
  EXPECT_EQ(press(mpris.OnNext), urls[2]);
  // From index 2, Next wraps round to 0, and Previous from 0 goes back to 2.
  EXPECT_EQ(press(mpris.OnNext), urls[0]) << "wraps round";
  EXPECT_EQ(press(mpris.OnPrevious), urls[2]) << "and back";
  EXPECT_EQ(press(mpris.OnPrevious), urls[1]);

  // One station left: nothing to step to.
  directory.erase(directory.begin() + 1, directory.end());
  // Only Nowhere is kept. The home list is reloaded from the rewritten file, after which there is
  // nothing to step to.
  test::WriteFileBytes(RuntimePath(root_.path(), kStationFile), directory.dump());
  form.itemHome->LoadStations(kStationFile);
  WaitForLists();
  EXPECT_FALSE(mpris.CanStep());
}

}  // namespace
}  // namespace lumenote
