// The window when a station or a recording fails, with the local test station: an address that
// holds options, a recording the station refuses, a recordings folder that cannot be made, a
// source that stops mid-recording or mid-play, a station that failed picked again, and a station
// change while recording. Each says so on the status line and loses nothing.
#include "app/FormMain.h"
#include "media/player/SDLMixer.h"
#include "platform/RuntimeFiles.h"
#include "store/DataModule.h"
#include "store/Setting.h"
#include "tests/app/WindowFixture.h"
#include "tools/station/LocalStation.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <map>

namespace lumenote {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The rows of the station list.
constexpr int kMp3Station = 0;  // "Speech"
constexpr int kAacStation = 1;  // "Speech AAC": serves two listeners, the player and the captions
// This row's address is the MP3 mount followed by quoted text shaped as command-line options that
// would write ../Data/victim.bin; the first test checks that no such file appears.
constexpr int kHostileStation = 2;
constexpr const char* kMp3Mount = "speech.mp3";

// Each test gets a fresh runtime folder and window from the base fixtures, but the station is
// shared by the whole suite, so a test that stops a mount relies on TearDown to start it again.
class StationFailureWindowTest : public test::StationWindowTest {
 protected:
  static void SetUpTestSuite() {
    TLocalStation::TOptions options;
    // With two places on the AAC mount, playing it fills both (the player and the captions), which
    // is how the refused-recording test gets its 403.
    options.AacMaxListeners = 2;
    StartStation(options);
  }

  void SetUp() override {
    StationWindowTest::SetUp();
    // Written before CreateStationWindow, so the window's list holds these rows in this order,
    // matching kMp3Station, kAacStation and kHostileStation.
    WriteStations({{"Speech", Station().Mp3Url()},
                   {"Speech AAC", Station().AacUrl()},
                   {"Hostile", Station().Mp3Url() + "\" -f wav -y \"../Data/victim.bin"}});
    // A player from an earlier test still holding the mixer device would show here; every test
    // starts with no users.
    ASSERT_EQ(MixerDeviceUsers(), 0);
  }

  void TearDown() override {
    // Only MainWindowTest::TearDown is called, because StationWindowTest has none: the window goes
    // and settings reset, while the station lives on for the suite.
    MainWindowTest::TearDown();
    Station().StartSource(kMp3Mount);  // for the next test, when this one stopped it
  }

  // The window with the recogniser on one compute thread (the tests share two cores).
  TFormMain& CreateStationWindow() {
    TFormMain& form = CreateWindow();
    TFMXWhisper& recogniser = form.Live().wisTran;
    // The recogniser is made inactive before the thread count changes and active again after it,
    // so it runs on with one thread.
    recogniser.SetActive(false);
    recogniser.SetThreads(1);
    recogniser.SetActive(true);
    return form;
  }

  // Calls the list's click handler directly with the row's model index rather than sending a mouse
  // event.
  static void Pick(TFormMain& form, int row) { form.lvDirItemClick(form.itemHome->lvDir->model()->index(row, 0)); }
  static bool Started(TFormMain& form) {
    // A station counts as started only when the loading indicator has stopped and the radio player
    // reports playing.
    return !form.itemHome->itemPlay->aiLoading->Running() && form.Live().plyRadio.Playing();
  }
  static void PlayStation(TFormMain& form, int row) {
    Pick(form, row);
    // An ASSERT in this helper ends only the helper; the failure message carries the open-error
    // label so the reason shows in the output.
    ASSERT_TRUE(test::RunEventsUntil([&] { return Started(form); }, 30s))
        << "the player never started: " << form.lblOpenError->text().toStdString();
  }
  // Records until the converter has written some seconds of audio.
  static void RecordFor(TFormMain& form, double seconds) {
    // UpdateActions runs first so that actRecord's enabled state reflects the station now playing
    // before it is checked.
    form.UpdateActions();
    ASSERT_TRUE(form.actRecord->isEnabled());
    form.actRecord->trigger();
    ASSERT_TRUE(form.Recorder().Recording());
    // This waits on the converter's written duration, not on wall time: RecordFor(form, 2.0)
    // returns only once more than 2 s of audio has been converted, however slow the machine is.
    ASSERT_TRUE(test::RunEventsUntil([&] { return form.Recorder().cnvRecord.ConvertedDuration() > seconds; }, 30s))
        << form.Recorder().cnvRecord.LastErrorMessage();
  }
  static std::string Status(TFormMain& form, TStatusCause cause) {
    const TStatusMessage* message = form.StatusLine().Find(cause);
    // When the status line holds no message for the cause, the result is empty, and the waits
    // below use that to mean nothing has been said yet.
    return message != nullptr ? message->Text : std::string();
  }
  // The page's label shows one message at a time, so tests compare it with Status for a given
  // cause.
  static std::string Shown(TFormMain& form) { return form.itemHome->itemPlay->lblStatus->text().toStdString(); }
  // The switch is released and says so.
  static void ExpectReleased(TFormMain& form) {
    // UpdateActions runs first so the action's text and the switch's checked state are current
    // before they are checked.
    form.UpdateActions();
    EXPECT_FALSE(form.itemHome->itemPlay->btnRecord->isChecked());
    EXPECT_EQ(form.actRecord->text(), "Record");
    EXPECT_FALSE(form.itemHome->itemPlay->lblRecord->isVisible());
  }
  std::vector<TRecordingRow> ListedRecordings() {
    // Making the recordings page current and refreshing it makes the list load again; WaitForLists
    // holds until it is in, and only then is the catalogue queried.
    form_->tbcMain->setCurrentWidget(form_->itemRecordings);
    form_->actRefreshRecording->trigger();
    WaitForLists();
    return dmApp().QueryRecordings();
  }
  std::vector<std::string> RecordingFiles() const {
    std::vector<std::string> files;
    // This reads the folder itself, so a file the recorder wrote but the catalogue never listed
    // still counts; directory_iterator throws if the folder is missing.
    for (const auto& entry : fs::directory_iterator(root_ / "Recordings")) files.push_back(entry.path().string());
    return files;
  }
};

// Every file of the runtime folder with its size and time of last change.
using TFolderState = std::map<std::string, std::pair<uintmax_t, fs::file_time_type>>;
// Keys are paths relative to root, so two snapshots compare file by file; size together with last
// write time catches a rewrite even when the size stays the same.
TFolderState FolderState(const fs::path& root) {
  TFolderState state;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    // Only regular files are recorded; folders are not compared.
    if (!entry.is_regular_file()) continue;
    state[fs::relative(entry.path(), root).string()] = {entry.file_size(), entry.last_write_time()};
  }
  return state;
}

// Opening the Hostile row must fail without ../Data/victim.bin (relative to bin/, the working
// directory, so root_/Data/victim.bin) appearing, and without any file outside the program's own
// appearing or changing.
TEST_F(StationFailureWindowTest, AnAddressHoldingOptionsCreatesAndChangesNoFileOutsideTheProgramsOwn) {
  TFormMain& form = CreateStationWindow();
  const TFolderState before = FolderState(root_.path());
  Pick(form, kHostileStation);
  // Both the station open and the captions have to report failure before the folder is compared,
  // so every part that tried the address has finished.
  ASSERT_TRUE(test::RunEventsUntil([&] { return form.StationFailed(); }, 30s)) << "the open did not fail";
  ASSERT_TRUE(test::RunEventsUntil([&] { return !Status(form, scCaptions).empty(); }, 30s));
  // csNone: the live converter never started on this address.
  EXPECT_EQ(form.Live().cnvRadio.State(), csNone);
  // One more second of serving lets any delayed write land before the folder is checked.
  ServeFor(1s);
  EXPECT_FALSE(fs::exists(root_ / "Data" / "victim.bin"));
  // The program's own files may change (the catalogue, the live converter's capture file and
  // the device's sound); no other file may appear or change.
  const auto own = [](const std::string& file) {
    // rfind(prefix, 0) == 0 is a prefix test, so any file whose name starts with
    // Data/Lumenote.sqlite counts as the catalogue's own.
    return file.rfind("Data/Lumenote.sqlite", 0) == 0 || file == "bin/capture.wav" || file == "device.raw";
  };
  TFolderState after = FolderState(root_.path());
  for (const auto& [file, state] : after) {
    if (own(file)) continue;
    const auto found = before.find(file);
    // This is an ASSERT so that a new file ends the test here; otherwise the next line would read
    // found->second through the end iterator.
    ASSERT_NE(found, before.end()) << "a new file: " << file;
    EXPECT_EQ(found->second, state) << "changed: " << file;
  }
  EXPECT_EQ(Status(form, scStation), "Hostile could not be opened");
  EXPECT_EQ(Status(form, scCaptions).rfind("No captions: ", 0), 0u) << Status(form, scCaptions);
  // The page label shows only one message, so the station message and the captions message are
  // both accepted.
  EXPECT_TRUE(Shown(form) == Status(form, scStation) || Shown(form) == Status(form, scCaptions)) << Shown(form);
  // errors_ collects what the program sent to the error reporter that MainWindowTest::SetUp
  // installed; this failure must appear only on the status line.
  EXPECT_TRUE(errors_.isEmpty()) << errors_.join("\n").toStdString();
}

// With the AAC mount's two listener places taken by the player and the captions, the recorder's
// own connection is turned away with 403.
TEST_F(StationFailureWindowTest, ARecordingTheStationRefusesReleasesTheSwitchSaysWhyAndListsNothing) {
  TFormMain& form = CreateStationWindow();
  PlayStation(form, kAacStation);  // the player and the captions take the mount's two places
  form.UpdateActions();
  form.actRecord->trigger();
  // Busy stays true until the recorder has given up, so the switch is checked only after that.
  ASSERT_TRUE(test::RunEventsUntil([&] { return !form.Recorder().Busy(); }, 30s));
  ExpectReleased(form);
  const std::string said = Status(form, scRecording);
  EXPECT_EQ(said.rfind("Recording of Speech AAC failed: ", 0), 0u) << said;
  EXPECT_NE(said.find("403"), std::string::npos) << said;
  EXPECT_EQ(Shown(form), said);
  EXPECT_TRUE(form.Live().plyRadio.Playing()) << "the station itself plays on";
  Photograph("recording-refused");
  // Nothing on disk and nothing in the catalogue: a refused recording leaves no empty file behind.
  EXPECT_TRUE(RecordingFiles().empty());
  EXPECT_TRUE(ListedRecordings().empty());
}

TEST_F(StationFailureWindowTest, ARecordingsFolderThatIsAFileReleasesTheSwitchAndSaysWhy) {
  // A plain file named Recordings takes the folder's place, so the recorder cannot make the
  // folder.
  fs::remove_all(root_ / "Recordings");
  test::WriteFileBytes(root_ / "Recordings", "not a folder");
  TFormMain& form = CreateStationWindow();
  PlayStation(form, kMp3Station);
  form.UpdateActions();
  form.actRecord->trigger();
  // There is no wait: the failure is found inside trigger itself, so the switch is already
  // released before any events run.
  ExpectReleased(form);
  EXPECT_FALSE(form.Recorder().Busy());
  // In the message the folder path is followed by a slash, for example <root>/Recordings/.
  EXPECT_EQ(Shown(form), "Recording of Speech failed: the folder " + (root_ / "Recordings").string() +
                             "/ cannot be made (a file of that name is in the way)");
  // The file that is in the way is left unchanged.
  EXPECT_EQ(test::ReadFileBytes(root_ / "Recordings"), "not a folder");
  EXPECT_TRUE(dmApp().QueryRecordings().empty());
}

TEST_F(StationFailureWindowTest, ASourceThatStopsMidRecordingKeepsTheAudioAndListsIt) {
  TFormMain& form = CreateStationWindow();
  PlayStation(form, kMp3Station);
  RecordFor(form, 2.0);
  // The mount stops while more than 2 s have been recorded; TearDown starts it again for the next
  // test.
  Station().StopSource(kMp3Mount);
  ASSERT_TRUE(test::RunEventsUntil([&] { return !form.Recorder().Busy(); }, 30s));
  ExpectReleased(form);
  const std::string said = Status(form, scRecording);
  EXPECT_EQ(said.rfind("Recording of Speech stopped: ", 0), 0u) << said;
  // The message must end with " saved": the audio already written is kept.
  EXPECT_EQ(said.substr(said.size() - 6), " saved") << said;
  const std::vector<TRecordingRow> rows = ListedRecordings();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].filename, form.Recorder().FileName());
  ASSERT_EQ(form.RecordingList().size(), 1u);
  // The threshold of 1.5 s stays below the 2 s that RecordFor waited for.
  EXPECT_GT(form.RecordingList()[0]->AudioDuration(), 1.5f);
}

TEST_F(StationFailureWindowTest, AStationThatDropsMidPlaySaysSoAndPlaysAgainFromTheLine) {
  TFormMain& form = CreateStationWindow();
  TPlayerPage& page = *form.itemHome->itemPlay;
  PlayStation(form, kMp3Station);
  // The stop is noticed only later, so the test waits for the station message rather than checking
  // at once.
  Station().StopSource(kMp3Mount);
  ASSERT_TRUE(test::RunEventsUntil([&] { return !Status(form, scStation).empty(); }, 30s));
  EXPECT_EQ(Status(form, scStation), "Speech stopped: the stream ended");
  EXPECT_EQ(Shown(form), "Speech stopped: the stream ended");
  EXPECT_TRUE(page.btnStatusAction->isVisible());
  // The status line offers its own action button for starting the station again.
  EXPECT_EQ(page.btnStatusAction->text(), "Play again");
  EXPECT_TRUE(form.StationEnded());
  Photograph("station-dropped");

  // The source is back before the click, so the reopen can succeed.
  Station().StartSource(kMp3Mount);
  page.btnStatusAction->click();
  // This is checked straight after the click, without serving events: the reopen starts at once
  // and shows the loading indicator.
  EXPECT_TRUE(page.aiLoading->Running());
  ASSERT_TRUE(test::RunEventsUntil([&] { return Started(form); }, 30s));
  EXPECT_FALSE(form.StationEnded());
  // A successful reopen clears the station message from the status line.
  EXPECT_EQ(form.StatusLine().Find(scStation), nullptr);
  EXPECT_EQ(form.Live().cnvRadio.State(), csRunning);
  EXPECT_TRUE(errors_.isEmpty()) << errors_.join("\n").toStdString();
}

// With chkReconnect off, a dropped station stays ended; with it on, the window waits out a
// back-off, shows the wait and the attempt number, and reopens; actPlay cancels a pending reopen.
TEST_F(StationFailureWindowTest, ADroppedStationIsReopenedAfterTheBackOffOnlyWhenChosen) {
  TFormMain& form = CreateStationWindow();
  // Off, as it starts: a dropped station stays dropped.
  ASSERT_FALSE(form.chkReconnect->isChecked());
  PlayStation(form, kMp3Station);
  Station().StopSource(kMp3Mount);
  ASSERT_TRUE(test::RunEventsUntil([&] { return form.StationEnded(); }, 30s));
  Station().StartSource(kMp3Mount);
  // Three seconds with the source back show that nothing reopens on its own while the choice is
  // off.
  ServeFor(3s);
  EXPECT_FALSE(form.Reconnecting());
  EXPECT_TRUE(form.StationEnded()) << "not reopened while the choice is off";

  // On: reopened after the wait, which the status line shows. The first wait is made longer
  // here so that the source is back before it ends (a missing mount answers 404: no retry).
  form.chkReconnect->setChecked(true);
  form.ReconnectBackoff().SetFirst(4s);
  // Picking the row again opens the ended station anew, now with reconnecting on.
  PlayStation(form, kMp3Station);
  Station().StopSource(kMp3Mount);
  ASSERT_TRUE(test::RunEventsUntil([&] { return form.Reconnecting(); }, 30s));
  const std::string line = Status(form, scStation);
  EXPECT_EQ(line.rfind("Speech dropped: trying again in ", 0), 0u) << line;
  // The first wait after a drop is attempt 1.
  EXPECT_NE(line.find("(attempt 1)"), std::string::npos) << line;
  Station().StartSource(kMp3Mount);
  // The reopen is complete when the player plays and the ended state is cleared.
  ASSERT_TRUE(test::RunEventsUntil([&] { return Started(form) && !form.StationEnded(); }, 30s));
  EXPECT_FALSE(form.Reconnecting());
  EXPECT_EQ(form.StatusLine().Find(scStation), nullptr);

  // Pause ends a pending reconnect.
  Station().StopSource(kMp3Mount);
  ASSERT_TRUE(test::RunEventsUntil([&] { return form.Reconnecting(); }, 30s));
  // With a reopen pending, actPlay cancels it at once, without any events served.
  form.actPlay->trigger();
  EXPECT_FALSE(form.Reconnecting());
  form.chkReconnect->setChecked(false);
}

TEST_F(StationFailureWindowTest, AStationWhoseOpenFailedPlaysWhenPickedAgain) {
  TFormMain& form = CreateStationWindow();
  // The source is stopped before the pick, so the open itself fails rather than the station
  // dropping while it plays.
  Station().StopSource(kMp3Mount);
  Pick(form, kMp3Station);
  ASSERT_TRUE(test::RunEventsUntil([&] { return form.StationFailed(); }, 30s));
  EXPECT_TRUE(form.lblOpenError->isVisible());
  Station().StartSource(kMp3Mount);
  // The window goes back to the list and the same row is picked again; the earlier failure does
  // not stop a new open.
  form.actBack->trigger();
  Pick(form, kMp3Station);
  EXPECT_TRUE(form.itemHome->itemPlay->aiLoading->Running()) << "picked again, it is opened anew";
  ASSERT_TRUE(test::RunEventsUntil([&] { return Started(form); }, 30s));
  EXPECT_FALSE(form.StationFailed());
  EXPECT_FALSE(form.lblOpenError->isVisible());
  EXPECT_EQ(form.StatusLine().Find(scStation), nullptr);
}

// Picking another station while recording ends the recording at once: the switch is released
// before any events run, and saving finishes within ten seconds.
TEST_F(StationFailureWindowTest, AStationChangeWhileRecordingSavesTheRecordingAtOnce) {
  TFormMain& form = CreateStationWindow();
  PlayStation(form, kMp3Station);
  RecordFor(form, 2.0);
  form.actBack->trigger();
  Pick(form, kAacStation);
  ExpectReleased(form);
  EXPECT_FALSE(form.Recorder().Recording());
  ASSERT_TRUE(test::RunEventsUntil([&] { return !form.Recorder().Busy(); }, 10s));
  // After a station change the message says only saved, with no reason, unlike a source stop.
  EXPECT_EQ(Status(form, scRecording), "Recording of Speech saved");
  ASSERT_TRUE(test::RunEventsUntil([&] { return Started(form); }, 30s)) << "the new station starts";
  const std::vector<TRecordingRow> rows = ListedRecordings();
  ASSERT_EQ(rows.size(), 1u);
  // The row keeps the station it was recorded from, not the one now playing.
  EXPECT_EQ(rows[0].radio, "Speech");
  EXPECT_GT(form.RecordingList()[0]->AudioDuration(), 1.5f);
}

}  // namespace
}  // namespace lumenote
