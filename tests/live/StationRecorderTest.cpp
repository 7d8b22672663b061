// The station recorder: file names made safe, the elapsed-time label, and real recordings of the
// local test station into a real catalogue.

#include "app/live/StationRecorder.h"

#include "app/live/LiveSession.h"

#include "platform/UiThread.h"
#include "store/DataModule.h"
#include "tests/live/LiveFixtures.h"
#include "tools/station/LocalStation.h"

#include <gtest/gtest.h>

#include <string>

namespace lumenote {
namespace {

using namespace std::chrono_literals;
using test::WaitFor;

// "yyyyMMdd_HHmmss.wav"
bool IsDateStampWav(const std::string& text) {
  // Length 19 is 8 date digits, '_', 6 time digits and ".wav"; the loop then needs every other
  // place before index 15 to hold a digit.
  if (text.size() != 19 || text.substr(15) != ".wav" || text[8] != '_') return false;
  for (int i = 0; i < 15; ++i) {
    if (i != 8 && (text[i] < '0' || text[i] > '9')) return false;
  }
  return true;
}

// Reserved device names gain a leading underscore only on an exact match with a digit 1 to 9 (COM0
// and CON.txt stay), outer blanks and dots are trimmed while inner ones stay, forbidden signs are
// dropped, and a name left empty becomes "Untitled".
TEST(StationRecorder, SanitizeFileNameTable) {
  struct Case {
    std::string name, expected;
  };
  const Case cases[] = {
      {"Radio: One?", "Radio One"},
      {"...", "Untitled"},
      {"con", "_con"},
      {"Com7", "_Com7"},
      {"lpt9", "_lpt9"},
      {"COM0", "COM0"},
      {"CON.txt", "CON.txt"},
      {"  .Jazz. FM..  ", "Jazz. FM"},
      {"a\"*/:<>?\\|b", "ab"},
      {"tab\there", "tab\there"},  // control characters inside stay
      {"\t\n ", "Untitled"},
      {"Ra\xC3\xA9" "dio \xE8\xAA\x9E", "Ra\xC3\xA9" "dio \xE8\xAA\x9E"},
  };
  // Streaming the input name labels any failing row.
  for (const Case& c : cases) EXPECT_EQ(SanitizeFileName(c.name), c.expected) << c.name;
}

TEST(StationRecorder, RecordingFileNamesFitTheFileSystemWithTheirDateStamp) {
  const TDateTime when = FromQDateTime(QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7)));
  // The stamp follows the sanitized name with no separator, and the folder is prepended exactly as
  // given.
  EXPECT_EQ(RecordingFileName("Radio: One?", when, "../Recordings/"), "../Recordings/Radio One20260304_050607.wav");
  const std::string ascii(300, 'a');
  // The stem plus its 19-byte stamp is held to 255 bytes, so 300 letters become 236 (236 + 19 =
  // 255); the folder is not counted.
  EXPECT_EQ(RecordingFileName(ascii, when, "dir/"), "dir/" + std::string(236, 'a') + "20260304_050607.wav");
  std::string wide;  // 300 characters of three bytes each
  for (int i = 0; i < 300; ++i) wide += "\xE8\xAA\x9E";
  const std::string cut = RecordingFileName(wide, when, "");
  // 255 - 19 leaves 236 bytes, which is not a multiple of 3, so the cut stops at 234 rather than
  // split a character.
  EXPECT_EQ(cut, wide.substr(0, 234) + "20260304_050607.wav");  // 78 whole characters
  EXPECT_LE(cut.size(), 255u);
}

TEST(StationRecorder, FormatElapsedTableFromRealStartTimes) {
  struct Case {
    int64_t hours, minutes, seconds, milliseconds;
    const char* expected;
  };
  const Case cases[] = {
      {1, 2, 3, 0, "01:02:03"}, {1, 0, 0, 0, "01:00:00"},  {25, 0, 0, 0, "25:00:00"},
      {0, 0, 59, 500, "00:01:00"}, {0, 0, 1, 499, "00:00:01"}, {0, 0, 2, 500, "00:00:02"},
      {0, 0, 0, 0, "00:00:00"},  {100, 59, 59, 999, "101:00:00"},
  };
  const TDateTime now = Now();
  // Each start moves by an uneven step, so the rounding is tried wherever the floating-point error
  // of the subtraction falls, not at one start only.
  for (int start = 0; start < 200; ++start) {
    const TDateTime a = now + start * 0.01234567;  // today's date-time and many after it
    for (const Case& c : cases) {
      // Rows show rounding to the nearest second with halves going up (59.5 s gives 00:01:00) and
      // hours that neither wrap at 24 nor stop at two digits.
      const TDateTime b = a + EncodeTime(c.hours, c.minutes, c.seconds, c.milliseconds);
      ASSERT_EQ(FormatElapsed(a, b), c.expected) << "start " << start;
      // Swapping the arguments gives the same label, so only the size of the difference counts.
      ASSERT_EQ(FormatElapsed(b, a), c.expected) << "either order";
    }
  }
}

// One local station serves the whole suite; each test gets a fresh catalogue, status line and
// recorder.
class StationRecording : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    Station = new TLocalStation();
    Station->Start();
  }
  static void TearDownTestSuite() {
    delete Station;
    Station = nullptr;
  }
  void SetUp() override {
    // The trailing slash matters: the folder and the file name are joined by plain concatenation,
    // as in the "../Recordings/" case above.
    recorder.SetFolder((catalogue.Folder() / "Recordings").string() + "/");
    recorder.SetStatusLine(&status);
  }

  // Records for a while (serving the UI thread) and at least until audio reaches the file, then
  // stops and waits until the recording is finished.
  void Record(const std::string& station, std::chrono::milliseconds length) {
    ASSERT_TRUE(recorder.StartRecording(Station->Mp3Url(), station));
    EXPECT_TRUE(recorder.Recording());
    // A condition that never holds turns WaitFor into a sleep of the given length.
    WaitFor([] { return false; }, length);
    // A short length may pass before any audio is converted; stopping only after half a second of
    // converted audio keeps the file from being empty.
    WaitFor([&] { return recorder.cnvRecord.ConvertedDuration() > 0.5; }, 30s);
    ASSERT_EQ(recorder.cnvRecord.State(), csRunning) << recorder.cnvRecord.LastErrorMessage();
    recorder.StopRecording();
    EXPECT_FALSE(recorder.Recording());
    // StopRecording clears Recording() at once, but the converter may still be finishing the file;
    // Busy() covers that tail.
    ASSERT_TRUE(WaitFor([&] { return !recorder.Busy(); }, 10s));
    EXPECT_EQ(recorder.cnvRecord.State(), csNone);
  }

  static TLocalStation* Station;
  // Members are destroyed in reverse order, so the recorder, which holds a pointer to status, goes
  // before status and the catalogue.
  test::TInstalledCatalogue catalogue;
  TStatusLine status;
  TStationRecorder recorder;
};
TLocalStation* StationRecording::Station = nullptr;

TEST_F(StationRecording, TenSecondsGiveA16kMono16BitWavAndAFinishedRow) {
  Record("Radio: One?", 10s);
  const std::string file = recorder.FileName();
  // The file starts with the folder and the sanitized name, not the raw "Radio: One?".
  const std::string prefix = recorder.Folder() + "Radio One";
  EXPECT_EQ(file.substr(0, prefix.size()), prefix);
  EXPECT_TRUE(IsDateStampWav(file.substr(prefix.size()))) << file;
  const test::TWavInfo wav = test::ReadWavInfo(file);
  EXPECT_TRUE(wav.Complete);
  EXPECT_EQ(wav.SampleRate, 16000);
  EXPECT_EQ(wav.Channels, 1);
  EXPECT_EQ(wav.BitsPerSample, 16);
  EXPECT_NEAR(wav.Seconds(), 10.0, 1.0);
  const auto rows = dmApp().QueryRecordings();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].radio, "Radio: One?");
  EXPECT_EQ(rows[0].filename, file);
  // Timestamps count in days, so 5.0 / 86400 allows five seconds between the row and the
  // recorder's start time.
  EXPECT_NEAR(rows[0].timestamp, recorder.recordingTime(), 5.0 / 86400);
}

// The live converter holds the MP3 mount while a short recording joins it. The server's burst for
// a later listener starts inside an MP3 frame, where probing the stream's bytes alone takes 128 KiB
// (about 4 s of waiting); a 3-second recording then wrote nothing.
TEST_F(StationRecording, AShortRecordingOfTheMp3MountWhileTheLiveConverterPlaysIt) {
  TAVConverter live;
  StartConverter(live, Station->Mp3Url(), (catalogue.Folder() / "live.wav").string());
  ASSERT_TRUE(WaitFor([&] { return live.ConvertedDuration() > 1.0; }, 30s)) << live.LastErrorMessage();
  WaitFor([] { return false; }, 4s);  // the server now holds a whole burst for the next listener
  ASSERT_TRUE(recorder.StartRecording(Station->Mp3Url(), "Second Listener"));
  // Timing from the start call gives the wall time recorded, which bounds the file's length below.
  const auto started = std::chrono::steady_clock::now();
  WaitFor([] { return false; }, 3s);
  recorder.StopRecording();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  ASSERT_TRUE(WaitFor([&] { return !recorder.Busy(); }, 10s));
  EXPECT_EQ(recorder.cnvRecord.LastErrorMessage(), "");
  // The live converter still runs, so the second listener did not disturb it.
  EXPECT_EQ(live.State(), csRunning) << live.LastErrorMessage();
  live.Stop();
  ASSERT_TRUE(WaitFor([&] { return live.State() == csNone; }, 10s));
  const test::TWavInfo wav = test::ReadWavInfo(recorder.FileName());
  EXPECT_TRUE(wav.Complete);
  // The recording time and at most the server's burst (64 KiB, 4.1 s) before it.
  EXPECT_GE(wav.Seconds(), seconds - 1.0);
  // The upper bound leaves 0.4 s over the 4.1 s burst.
  EXPECT_LE(wav.Seconds(), seconds + 4.5);
}

TEST_F(StationRecording, StationNamesRecordToSanitizedFileNamesAndTheCatalogueKeepsThem) {
  // 150 'L' then 150 'm', so the 236-byte cut lands inside the 'm' run and checks both parts.
  const std::string longName = std::string(150, 'L') + std::string(150, 'm');
  struct Case {
    std::string station, fileStart;
  };
  const Case cases[] = {
      {"Radio: One?", "Radio One"}, {"...", "Untitled"}, {"con", "_con"}, {longName, longName.substr(0, 236)}};
  std::vector<std::string> files;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fileStart);
    Record(c.station, 1500ms);
    const std::filesystem::path file = recorder.FileName();
    files.push_back(file.string());
    const std::string name = file.filename().string();
    EXPECT_EQ(name.substr(0, c.fileStart.size()), c.fileStart);
    EXPECT_TRUE(IsDateStampWav(name.substr(c.fileStart.size()))) << name;
    EXPECT_LE(name.size(), 255u);
    EXPECT_TRUE(test::ReadWavInfo(file).Complete) << file;
  }
  // Newest first; each row keeps the station's own name and the path as written.
  const auto rows = dmApp().QueryRecordings();
  ASSERT_EQ(rows.size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) {
    // Case 0 was recorded first, so it is the last row; its radio column keeps the raw name while
    // the file gets the sanitized stem.
    EXPECT_EQ(rows[3 - i].radio, cases[i].station);
    EXPECT_EQ(rows[3 - i].filename, files[i]);
  }
}

TEST_F(StationRecording, AStationPickEndsTheRecordingAtOnceAndSaysItWasSaved) {
  ASSERT_TRUE(recorder.StartRecording(Station->Mp3Url(), "Picked Away"));
  ASSERT_TRUE(WaitFor([&] { return recorder.cnvRecord.ConvertedDuration() > 0.5; }, 30s));
  // A station change must end the recording without the caller waiting on StopRecording.
  recorder.StopForStationChange();
  EXPECT_FALSE(recorder.Recording()) << "the switch is released with the pick";
  ASSERT_TRUE(WaitFor([&] { return !recorder.Busy(); }, 10s));
  EXPECT_EQ(dmApp().QueryRecordings().size(), 1u);
  EXPECT_TRUE(test::ReadWavInfo(recorder.FileName()).Complete);
  ASSERT_NE(status.Find(scRecording), nullptr);
  EXPECT_EQ(status.Find(scRecording)->Text, "Recording of Picked Away saved");
  EXPECT_TRUE(status.Find(scRecording)->News);
  recorder.StopRecording();  // a late release changes nothing
  EXPECT_EQ(dmApp().QueryRecordings().size(), 1u);
}

// Stopped before the station sent anything: no file is left and the row is never listed.
TEST_F(StationRecording, ARecordingWithoutAudioLeavesNoFileAndNoListedRow) {
  test::TSilentServer silent;
  ASSERT_TRUE(recorder.StartRecording(silent.Url(), "Silent"));
  // Waiting for the accepted connection makes sure the stop comes after the start reached the
  // server, while still no audio has arrived.
  ASSERT_TRUE(WaitFor([&] { return silent.Accepted() > 0; }, 10s));
  recorder.StopRecording();
  ASSERT_TRUE(WaitFor([&] { return !recorder.Busy(); }, 30s));
  // The path the recorder chose is left with no file at all.
  EXPECT_FALSE(std::filesystem::exists(recorder.FileName()));
  EXPECT_TRUE(dmApp().QueryRecordings().empty());
  ASSERT_NE(status.Find(scRecording), nullptr);
  EXPECT_EQ(status.Find(scRecording)->Text, "Recording of Silent had no audio; nothing was saved");
}

TEST_F(StationRecording, ShutdownStopsARunningRecordingAndMarksItFinished) {
  ASSERT_TRUE(recorder.StartRecording(Station->Mp3Url(), "Still On"));
  ASSERT_TRUE(WaitFor([&] { return recorder.cnvRecord.ConvertedDuration() > 1.5; }, 30s));
  ASSERT_EQ(recorder.cnvRecord.State(), csRunning);
  recorder.Shutdown();
  // No wait follows Shutdown: the converter is already csNone and the row is listed when it
  // returns.
  EXPECT_EQ(recorder.cnvRecord.State(), csNone);
  const auto rows = dmApp().QueryRecordings();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].radio, "Still On");
  const test::TWavInfo wav = test::ReadWavInfo(recorder.FileName());
  EXPECT_TRUE(wav.Complete);
  EXPECT_GE(wav.Seconds(), 1.5);
}

}  // namespace
}  // namespace lumenote
