// The Recordings and My Clips lists: durations measured by the probe, files it cannot measure,
// and the ways a list is refreshed.
#include "app/FormMain.h"
#include "platform/UiThread.h"
#include "store/DataModule.h"
#include "tests/app/WindowFixture.h"
#include "tests/speech/SpeechFixtures.h"

#include <QShortcut>

#include <gtest/gtest.h>

#include <cmath>
#include <map>

namespace lumenote {
namespace {

using test::MainWindowTest;

// A 16 kHz mono 16-bit WAV file of the given length.
void WriteWave(const std::filesystem::path& file, double seconds) {
  const std::vector<int16_t> samples(static_cast<size_t>(seconds * 16000), 1000);
  test::WriteFileBytes(file, test::Riff(test::Chunk("fmt ", test::FmtPayload(1, 1, 16000, 16)) +
                                        test::Chunk("data", test::Pcm16(samples))));
}

// Each record's Radio text with its duration as the list shows it.
std::map<std::string, std::string> ShownDurations(const TLibraryPage& page) {
  std::map<std::string, std::string> shown;
  const QAbstractItemModel& model = *page.ListView()->model();
  for (int row = 0; row < model.rowCount(); ++row) {
    const QModelIndex index = model.index(row, 0);
    shown[index.data(TRecordingListModel::RadioRole).toString().toStdString()] =
        index.data(TRecordingListModel::DurationRole).toString().toStdString();
  }
  return shown;
}

TEST_F(MainWindowTest, DurationsComeFromTheProbeAndAnUnreadableFileShowsUnknown) {
  const auto recordings = root_ / "Recordings";
  WriteWave(recordings / "a.wav", 2.0);
  WriteWave(recordings / "b.wav", 0.5);
  test::WriteFileBytes(recordings / "junk.wav", "this is no media file");
  {
    TdmApp catalogue(root_ / "Data" / "Lumenote.sqlite");
    // Rows alternate between files the probe measures and files it cannot open, so that a
    // duration carried over from the row before would show.
    for (const auto& [radio, file] : {std::pair{"A", "a.wav"}, {"Missing", "missing.wav"},
                                      {"B", "b.wav"}, {"Junk", "junk.wav"}}) {
      catalogue.FinishRecording(catalogue.InsertRecording(radio, std::string("../Recordings/") + file));
    }
    catalogue.InsertRecording("Never finished", "../Recordings/a.wav");
    catalogue.InsertClip("Clip", "../Recordings/b.wav", 0, Now());
    catalogue.InsertClip("Gone", "../Clips/gone.mp4", 1, Now());
  }
  TFormMain& form = CreateWindow();

  const std::map<std::string, std::string> expected = {{"A", "Duration:00:00:02.000"},
                                                       {"Missing", "Duration:unknown"},
                                                       {"B", "Duration:00:00:00.500"},
                                                       {"Junk", "Duration:unknown"}};
  EXPECT_EQ(ShownDurations(*form.itemRecordings), expected);
  ASSERT_EQ(form.RecordingList().size(), 4u);
  for (const auto& record : form.RecordingList()) {
    if (record->Radio() == "Missing" || record->Radio() == "Junk") {
      EXPECT_TRUE(std::isnan(record->AudioDuration())) << record->Radio();
    }
  }
  const std::map<std::string, std::string> clips = {{"Clip Clip 1", "Duration:00:00:00.500"},
                                                    {"Gone Clip 2", "Duration:unknown"}};
  EXPECT_EQ(ShownDurations(*form.itemClips), clips);
  form.tbcMain->setCurrentWidget(form.itemRecordings);
  WaitForLists();
  Photograph("recordings-durations");
}

TEST_F(MainWindowTest, ListsRefreshFromTheMenuWithF5AndWhenTheirPageIsShown) {
  WriteWave(root_ / "Recordings" / "a.wav", 1.0);
  TFormMain& form = CreateWindow();
  EXPECT_TRUE(form.RecordingList().empty());
  auto addRecording = [&](const std::string& radio) {
    dmApp().FinishRecording(dmApp().InsertRecording(radio, "../Recordings/a.wav"));
  };
  auto shownRows = [&] {
    EXPECT_TRUE(test::RunEventsUntil([&] { return !form.RecordingsLoading(); }, std::chrono::seconds(20)));
    return form.itemRecordings->lvRecordings->model()->rowCount();
  };

  // Showing the page.
  addRecording("One");
  EXPECT_EQ(shownRows(), 0) << "nothing refreshes on its own";
  form.tbcMain->setCurrentWidget(form.itemRecordings);
  EXPECT_EQ(shownRows(), 1);

  // The pop-up menu's Refresh.
  addRecording("Two");
  form.itemRecordings->pmRecording->actions().value(0)->trigger();
  EXPECT_EQ(shownRows(), 2);

  // F5 refreshes the list of the page in view, and only there.
  QShortcut* f5 = nullptr;
  for (QShortcut* shortcut : form.findChildren<QShortcut*>()) {
    if (shortcut->key() == QKeySequence(Qt::Key_F5)) f5 = shortcut;
  }
  ASSERT_NE(f5, nullptr);
  addRecording("Three");
  emit f5->activated();
  EXPECT_EQ(shownRows(), 3);
  addRecording("Four");
  form.tbcMain->setCurrentWidget(form.itemSetting);
  emit f5->activated();
  EXPECT_EQ(shownRows(), 3);

  // The clips' menu entry reloads the clips.
  dmApp().InsertClip("Radio", "../Recordings/a.wav", 0, Now());
  form.itemClips->pmClip->actions().value(0)->trigger();
  EXPECT_TRUE(test::RunEventsUntil([&] { return !form.ClipsLoading(); }, std::chrono::seconds(20)));
  EXPECT_EQ(form.itemClips->lvClips->model()->rowCount(), 1);
}

}  // namespace
}  // namespace lumenote
