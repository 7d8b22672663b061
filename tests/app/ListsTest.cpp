// The Recordings and My Clips lists: durations measured by the probe, files it cannot measure,
// and the ways a list is refreshed.
#include "app/FormMain.h"
#include "platform/UiThread.h"
#include "store/DataModule.h"
#include "tests/app/WindowFixture.h"
#include "tests/speech/SpeechFixtures.h"

#include <QShortcut>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <future>
#include <map>
#include <thread>

namespace lumenote {
namespace {

using namespace std::chrono_literals;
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
  WriteWave(recordings / "silent.wav", 0.0);
  {
    TdmApp catalogue(root_ / "Data" / "Lumenote.sqlite");
    // Rows alternate between files the probe measures and files it cannot open, so that a
    // duration carried over from the row before would show.
    for (const auto& [radio, file] : {std::pair{"A", "a.wav"}, {"Missing", "missing.wav"},
                                      {"B", "b.wav"}, {"Junk", "junk.wav"}}) {
      catalogue.FinishRecording(catalogue.InsertRecording(radio, std::string("../Recordings/") + file));
    }
    // Unfinished, with nothing to listen to: not listed (one with audio would be completed).
    catalogue.InsertRecording("Never finished", "../Recordings/silent.wav");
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

// The probe of a FIFO blocks in its read while a writer holds the other end and writes nothing:
// a file that does not answer, for as long as the test wants.
TEST(DurationLoader, ARefreshDuringASlowProbeReturnsAtOnceAndOnlyTheNewResultsArrive) {
  test::TempDir dir;
  const auto stalled = dir / "stalled.wav";
  ASSERT_EQ(mkfifo(stalled.c_str(), 0600), 0);
  WriteWave(dir / "a.wav", 1.5);
  std::vector<std::vector<float>> results;
  const auto keep = [&](std::vector<float> durations) { results.push_back(std::move(durations)); };

  TDurationLoader loader;
  loader.Load({stalled.string(), (dir / "a.wav").string()}, keep);
  // A writer can open the FIFO without blocking only once the probe has opened it for reading.
  int writer = -1;
  for (int i = 0; i < 3000 && writer < 0; ++i) {
    writer = open(stalled.c_str(), O_WRONLY | O_NONBLOCK);
    if (writer < 0) std::this_thread::sleep_for(10ms);
  }
  ASSERT_GE(writer, 0) << "the probe never opened the file: " << errno;

  // Should the refresh wait for the stalled probe, the watchdog frees it after a minute, so
  // that the test fails instead of hanging.
  std::promise<void> refreshReturned;
  bool waited = false;
  std::thread watchdog([&, returned = refreshReturned.get_future()] {
    waited = returned.wait_for(60s) == std::future_status::timeout;
    close(writer);  // end of file for the stalled probe
  });
  loader.Load({(dir / "a.wav").string()}, keep);
  refreshReturned.set_value();
  watchdog.join();
  EXPECT_FALSE(waited) << "the refresh waited for the probe it cancelled";

  ASSERT_TRUE(test::RunEventsUntil([&] { return !loader.Loading() && !loader.Busy(); }, 30s));
  test::RunEventsUntil([] { return false; }, 100ms);  // anything still queued for the UI thread
  ASSERT_EQ(results.size(), 1u) << "the cancelled load's result is dropped";
  EXPECT_EQ(results[0], std::vector<float>{1.5f});
}

}  // namespace
}  // namespace lumenote
