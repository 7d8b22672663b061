/*
 * Runs the recogniser on speech files and on buffers fed to its live loop. The tests check on
 * which thread each event arrives and what SaveAsSrt writes. They check which format errors
 * Transcribe throws before any thread starts, and how aborts, handler exceptions and deactivation
 * end a run. They also check how the live loop merges, restarts and skips chunks. Most tests share
 * one instance activated once per suite: each sets handlers, starts a run and pumps the UI with
 * ServeUiUntil, because OnProgress and OnSegment arrive on the UI thread while OnFinish runs on
 * the worker.
 */
#include "speech/FMXWhisper.h"
#include "speech/WaveReader.h"

#include "platform/UiThread.h"
#include "tests/common/TestSupport.h"
#include "tests/speech/SpeechFixtures.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <set>
#include <thread>

namespace lumenote {
namespace {

using namespace lumenote::test;
using namespace std::chrono_literals;

constexpr auto kRunTimeout = 120s;

// One active recogniser shared by the run tests: activation is the slow part.
class WhisperRun : public ::testing::Test {
 protected:
  // Activation loads the model once for every test in the suite.
  static void SetUpTestSuite() {
    whisper_ = new TFMXWhisper();
    whisper_->SetModel(TestWhisperModel().string());
    whisper_->SetThreads(2);
    whisper_->SetActive(true);
  }
  static void TearDownTestSuite() {
    delete whisper_;
    whisper_ = nullptr;
  }
  // Handlers capture the finished test's locals by reference. The run must be stopped and waited
  // for, and the handlers cleared, before those locals go, or a late event would write into them.
  void TearDown() override {
    whisper_->StopTranscribeBuffer();
    EXPECT_TRUE(ServeUiUntil([] { return !whisper_->Running(); }, kRunTimeout));
    whisper_->OnSegment = nullptr;
    whisper_->OnProgress = nullptr;
    whisper_->OnAbort = nullptr;
    whisper_->OnFinish = nullptr;
  }

  // Starts a file run and serves the UI until its worker has ended.
  static void TranscribeAndWait(const std::filesystem::path& file) {
    whisper_->SetInputAudio(file.string());
    whisper_->Transcribe();
    // An ASSERT inside a void helper only returns from it; the calling test goes on checking
    // whatever the run left.
    ASSERT_TRUE(ServeUiUntil([] { return !whisper_->Running(); }, kRunTimeout));
  }

  // Builds the byte-exact SRT SaveAsSrt must write. It starts with the byte order mark. Each
  // segment then gets a number from 1, a from --> to time line and its text, every line ending in
  // CRLF, with a blank line after each entry.
  static std::string ExpectedSrt(const TSegmentList& segments) {
    std::string srt = "\xEF\xBB\xBF";
    int number = 0;
    for (const auto& s : segments) {
      srt += std::to_string(++number) + "\r\n" + FormatSrtTime(s->Fromtime) + " --> " + FormatSrtTime(s->ToTime) +
             "\r\n" + s->Text + "\r\n\r\n";
    }
    return srt;
  }

  static TFMXWhisper* whisper_;
  // Each test gets its own temporary directory; the recogniser is static and outlives them.
  TempDir dir_;
};

TFMXWhisper* WhisperRun::whisper_ = nullptr;

TEST_F(WhisperRun, FileRunRaisesEventsOnTheirThreadsAndSavesSrt) {
  std::vector<int> progress;
  int segmentEvents = 0;
  // allOnUi and segmentEvents are touched only on the UI thread, so they need no atomics; the
  // finish flags are written on the worker.
  bool allOnUi = true;
  std::atomic<bool> finishOnWorker{false};
  std::atomic<int> finishCalls{0};
  TSegmentList segments;
  const auto srt = dir_ / "src.srt";
  whisper_->OnProgress = [&](TFMXWhisper* sender, int percent) {
    allOnUi = allOnUi && IsUiThread() && sender == whisper_;
    progress.push_back(percent);
  };
  whisper_->OnSegment = [&](TFMXWhisper* sender, TDateTime from, TDateTime to, const std::string& lang,
                            const std::string&) {
    allOnUi = allOnUi && IsUiThread() && sender == whisper_;
    EXPECT_LE(from, to);
    EXPECT_FALSE(lang.empty());
    ++segmentEvents;
  };
  whisper_->OnFinish = [&](TFMXWhisper* sender) {
    finishOnWorker = !IsUiThread() && sender == whisper_;
    ++finishCalls;
    // SaveAsSrt fills segments as it writes the file.
    whisper_->SaveAsSrt(srt.string(), segments);
  };
  TranscribeAndWait(SpeechWav16kMono());

  EXPECT_TRUE(allOnUi);
  EXPECT_TRUE(finishOnWorker);
  EXPECT_EQ(finishCalls, 1);
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.front(), 0);
  ASSERT_GE(segmentEvents, 1);
  // SaveAsSrt hands back one entry per OnSegment event.
  ASSERT_EQ(static_cast<int>(segments.size()), segmentEvents);
  EXPECT_TRUE(segments.front()->Translation.empty());
  EXPECT_EQ(ReadFileBytes(srt), ExpectedSrt(segments));
  EXPECT_TRUE(whisper_->LastError().empty());

  // Debian's ffmpeg reads the file as SRT with one subtitle per segment.
  std::string format;
  std::string packets;
  ASSERT_EQ(RunCommand("ffprobe -v error -show_entries format=format_name -of csv=p=0 '" + srt.string() + "'", &format), 0);
  EXPECT_EQ(format, "srt\n");
  ASSERT_EQ(RunCommand("ffprobe -v error -show_entries packet=pts_time -of csv=p=0 '" + srt.string() + "'", &packets), 0);
  // ffprobe prints one pts_time line per packet, so the newline count is the subtitle count.
  EXPECT_EQ(std::count(packets.begin(), packets.end(), '\n'), segmentEvents);
}

TEST_F(WhisperRun, StereoFileIsAveragedToMono) {
  // Per frame: the channels summed, divided by 32678 (not 32768) and by the channel count.
  const auto file = dir_ / "stereo.wav";
  // Frames are (32678, 0), (-100, 100), (1000, 3000) and (-32768, -32768): the first gives 32678 /
  // 32678 / 2 = 0.5, the second 0, the third 4000 / 32678 / 2 and the fourth -65536 / 32678 / 2.
  WriteFileBytes(file, Riff(Chunk("fmt ", FmtPayload(1, 2, 16000, 16)) +
                            Chunk("data", Pcm16({32678, 0, -100, 100, 1000, 3000, -32768, -32768}))));
  const TWaveReader reader(file.string());
  const std::vector<float> samples = MonoSamples16(*reader.DataChunk());
  ASSERT_EQ(samples.size(), 4u);
  EXPECT_FLOAT_EQ(samples[0], 0.5f);
  EXPECT_FLOAT_EQ(samples[1], 0.0f);
  EXPECT_FLOAT_EQ(samples[2], 2000.0f / 32678.0f);
  EXPECT_FLOAT_EQ(samples[3], -32768.0f / 32678.0f);

  int segmentEvents = 0;
  std::atomic<bool> finished{false};
  whisper_->OnSegment = [&](TFMXWhisper*, TDateTime, TDateTime, const std::string&, const std::string&) {
    ++segmentEvents;
  };
  whisper_->OnFinish = [&](TFMXWhisper*) { finished = true; };
  // The stereo fixture must be recognised after the same averaging.
  TranscribeAndWait(SpeechWav16kStereo());
  EXPECT_TRUE(finished);
  EXPECT_GE(segmentEvents, 1);
}

TEST_F(WhisperRun, FileFormatErrorsAreThrownBeforeAnyThreadStarts) {
  const auto write = [&](const std::string& name, uint16_t channels, uint32_t rate, uint16_t bits) {
    const auto file = dir_ / name;
    WriteFileBytes(file, Riff(Chunk("fmt ", FmtPayload(1, channels, rate, bits)) +
                              Chunk("data", std::string(channels * bits / 8 * 100, '\0'))));
    return file.string();
  };
  struct Case {
    std::string input;
    bool diarize;
    const char* message;
  };
  // A path of spaces counts as no input. A missing file gets the reader's own std::runtime_error,
  // marked by a null message. Diarization needs stereo input.
  const Case cases[] = {
      {"  ", false, "No Input Audio file specified"},
      {write("rate.wav", 1, 44100, 16), false, "WAV file must be 16000 Hz"},
      {write("bits.wav", 1, 16000, 8), false, "WAV file must be 16-bit"},
      {write("three.wav", 3, 16000, 16), false, "WAV file must be mono or stereo"},
      {write("mono.wav", 1, 16000, 16), true, "WAV file must be stereo for diarization"},
      {(dir_ / "rate.wav").string() + ".missing", false, nullptr},
  };
  bool finished = false;
  whisper_->OnFinish = [&](TFMXWhisper*) { finished = true; };
  // The shared instance is reused, so diarize is set per case and reset after the loop.
  for (const Case& c : cases) {
    whisper_->SetInputAudio(c.input);
    whisper_->SetDiarize(c.diarize);
    try {
      whisper_->Transcribe();
      ADD_FAILURE() << c.input << ": started";
    } catch (const EWhisperError& e) {
      ASSERT_NE(c.message, nullptr) << e.what();
      EXPECT_STREQ(e.what(), c.message);
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(c.message, nullptr) << e.what();  // the reader's own error passes through
    }
    // A throwing Transcribe leaves no worker running.
    EXPECT_FALSE(whisper_->Running());
  }
  whisper_->SetDiarize(false);
  // The reader's messages pass through too.
  WriteFileBytes(dir_ / "text.wav", "plain text, no RIFF");
  whisper_->SetInputAudio((dir_ / "text.wav").string());
  try {
    whisper_->Transcribe();
    ADD_FAILURE() << "started";
  } catch (const EWaveError& e) {
    EXPECT_STREQ(e.what(), "Error read RIFF header");
  }
  // No case started a run, so OnFinish never came.
  EXPECT_FALSE(finished);
}

TEST_F(WhisperRun, RunWithoutSpeechFinishesAndSavesOnlyTheByteOrderMark) {
  // 50 ms is below what whisper.cpp recognises at all.
  const auto file = dir_ / "short.wav";
  // 1600 bytes are 800 samples, 50 ms at 16 kHz.
  WriteFileBytes(file, Riff(Chunk("fmt ", FmtPayload(1, 1, 16000, 16)) + Chunk("data", std::string(1600, '\0'))));
  const auto srt = dir_ / "empty.srt";
  // SaveAsSrt must replace this content, not append to it.
  WriteFileBytes(srt, "an older file that must be replaced");
  TSegmentList segments;
  whisper_->OnFinish = [&](TFMXWhisper* sender) { sender->SaveAsSrt(srt.string(), segments); };
  TranscribeAndWait(file);
  EXPECT_TRUE(segments.empty());
  EXPECT_EQ(ReadFileBytes(srt), "\xEF\xBB\xBF");
}

TEST_F(WhisperRun, OnAbortStopsTheRunWhichStillFinishes) {
  std::atomic<int> asked{0};
  std::atomic<bool> onWorker{true};
  int segmentEvents = 0;
  std::atomic<bool> finished{false};
  whisper_->OnAbort = [&](TFMXWhisper*, bool& abort) {
    EXPECT_FALSE(abort);
    onWorker = onWorker && !IsUiThread();
    ++asked;
    // Aborting at the first check ends the run before any segment, yet OnFinish is still raised on
    // the worker.
    abort = true;
  };
  whisper_->OnSegment = [&](TFMXWhisper*, TDateTime, TDateTime, const std::string&, const std::string&) {
    ++segmentEvents;
  };
  whisper_->OnFinish = [&](TFMXWhisper*) { finished = true; };
  TranscribeAndWait(SpeechWav16kMono());
  EXPECT_GE(asked, 1);
  EXPECT_TRUE(onWorker);
  EXPECT_TRUE(finished);
  EXPECT_EQ(segmentEvents, 0);
}

TEST_F(WhisperRun, HandlerExceptionStopsTheRunWithoutUnwindingThroughWhisper) {
  int segmentEvents = 0;
  std::atomic<bool> finished{false};
  whisper_->OnSegment = [&](TFMXWhisper*, TDateTime, TDateTime, const std::string&, const std::string&) {
    ++segmentEvents;
    // The exception is caught inside the recogniser, stops the run and becomes LastError; the long
    // file gives more segments that would otherwise follow.
    throw std::runtime_error("overlay is gone");
  };
  whisper_->OnFinish = [&](TFMXWhisper*) { finished = true; };
  TranscribeAndWait(SpeechWav16kLong());
  EXPECT_EQ(segmentEvents, 1);  // the run stopped at the first failure
  EXPECT_TRUE(finished);
  EXPECT_EQ(whisper_->LastError(), "overlay is gone");
}

TEST_F(WhisperRun, RunCannotDeactivateItsOwnInstance) {
  std::string refusal;
  whisper_->OnFinish = [&](TFMXWhisper* sender) {
    try {
      sender->SetActive(false);  // waiting for this very thread would never end
    } catch (const EWhisperError& e) {
      refusal = e.what();
    }
  };
  TranscribeAndWait(SpeechWav16kMono());
  // The refusal comes as an EWhisperError and the instance stays active.
  EXPECT_EQ(refusal, "A recogniser cannot be deactivated by its own run");
  EXPECT_TRUE(whisper_->Active());
}

TEST_F(WhisperRun, SaveAsSrtOutsideOnFinishIsRefused) {
  TSegmentList segments;
  const auto srt = dir_ / "outside.srt";
  // Outside OnFinish SaveAsSrt throws, creates no file and leaves segments empty.
  EXPECT_THROW(whisper_->SaveAsSrt(srt.string(), segments), EWhisperError);
  EXPECT_FALSE(std::filesystem::exists(srt));
  EXPECT_TRUE(segments.empty());
  EXPECT_TRUE(whisper_->DetectVoice(std::vector<float>(16000, 0.0f)));
}

TEST_F(WhisperRun, LiveLoopRecognisesChunksAndStops) {
  const TWaveReader reader(SpeechWav16kMono().string());
  const std::vector<float> speech = MonoSamples16(*reader.DataChunk());
  ASSERT_GE(speech.size(), 96000u);
  const auto piece = [&](int index) {  // two seconds each
    return std::vector<float>(speech.begin() + index * 32000, speech.begin() + (index + 1) * 32000);
  };
  // chunks is the number of the chunk in progress and indexes segmentsPerChunk and chunkStarts, so
  // the first chunk is index 1.
  int chunks = 0;  // every recognition starts with a progress of 0
  std::vector<int> segmentsPerChunk(8, 0);
  std::vector<int64_t> chunkStarts(8, -1);  // LiveChunkStart seen by each chunk's segments
  // OnAbort runs on the loop's worker; collecting thread ids shows whether every chunk ran on one
  // loop thread.
  std::set<std::thread::id> loopThreads;
  std::mutex threadsLock;
  bool fedTwo = false;
  bool restarted = false;
  whisper_->OnProgress = [&](TFMXWhisper*, int percent) {
    if (percent == 0) ++chunks;
  };
  whisper_->OnAbort = [&](TFMXWhisper*, bool&) {
    std::lock_guard<std::mutex> guard(threadsLock);
    loopThreads.insert(std::this_thread::get_id());
  };
  whisper_->OnSegment = [&](TFMXWhisper* sender, TDateTime, TDateTime, const std::string&, const std::string&) {
    ++segmentsPerChunk.at(static_cast<size_t>(chunks));
    int64_t& start = chunkStarts.at(static_cast<size_t>(chunks));
    if (start == -1) start = sender->LiveChunkStart();
    EXPECT_EQ(sender->LiveChunkStart(), start) << "the same for all of a chunk's segments";
    // The loop waits for this handler: whatever is fed now is pending together at its next cycle.
    if (chunks == 1 && !fedTwo) {
      fedTwo = true;
      // Fed during chunk 1's segment handler, pieces 1 and 2 are pending together and become the
      // single 4-second chunk 2.
      sender->TranscribeBuffer(piece(1));
      sender->TranscribeBuffer(piece(2));
    } else if (chunks == 2 && !restarted) {
      // Stopped and restarted before the loop could end: the same loop carries on.
      restarted = true;
      // Stopping and feeding again within the handler keeps the loop alive; piece 0 becomes chunk
      // 3 on the same thread.
      sender->StopTranscribeBuffer();
      sender->TranscribeBuffer(piece(0));
    }
  };

  // An empty buffer starts the loop without audio; 350 ms of serving must raise no progress.
  whisper_->TranscribeBuffer({});  // starts the loop, which skips empty cycles
  EXPECT_TRUE(whisper_->Running());
  ServeUiUntil([] { return false; }, 350ms);
  EXPECT_EQ(chunks, 0);

  whisper_->TranscribeBuffer(piece(0));
  ASSERT_TRUE(ServeUiUntil([&] { return segmentsPerChunk[3] > 0; }, kRunTimeout));
  EXPECT_EQ(chunks, 3);  // piece 0, pieces 1 and 2 as one chunk, piece 0 again
  // Chunk 2 holds 4 s against chunk 1's 2 s of the same speech.
  EXPECT_GE(segmentsPerChunk[2], segmentsPerChunk[1]);
  {
    std::lock_guard<std::mutex> guard(threadsLock);
    EXPECT_EQ(loopThreads.size(), 1u);
  }

  whisper_->StopTranscribeBuffer();
  ASSERT_TRUE(ServeUiUntil([] { return !whisper_->Running(); }, 5s));
  whisper_->StopTranscribeBuffer();  // with no loop: nothing changes
  EXPECT_FALSE(whisper_->Running());

  whisper_->TranscribeBuffer(piece(1));  // a new loop
  ASSERT_TRUE(ServeUiUntil([&] { return segmentsPerChunk[4] > 0; }, kRunTimeout));
  // A new loop keeps counting chunks on the same instance, from 3 to 4.
  EXPECT_EQ(chunks, 4);
  // Counted in samples handed since the instance was made (earlier tests may have handed some):
  // the merged chunk starts at piece 1, the counting goes on across loops.
  const int64_t first = chunkStarts[1];
  EXPECT_GE(first, 0);
  // Each start moves by the samples handed before it: chunk 2 after piece 0's 32000, chunk 3 after
  // 64000 more from pieces 1 and 2, chunk 4 after piece 0's 32000 again, giving first + 32000, +
  // 96000 and + 128000.
  EXPECT_EQ(std::vector<int64_t>(chunkStarts.begin() + 1, chunkStarts.begin() + 5),
            (std::vector<int64_t>{first, first + 32000, first + 96000, first + 128000}));
}

// A recogniser slower than the stream keeps only the newest audio: the chunk after a slow run
// starts LiveBacklogLimit seconds before the newest sample, or with the newest handed array when
// that alone is longer.
TEST_F(WhisperRun, LiveLoopSkipsAudioBeyondTheBacklogLimit) {
  const TWaveReader reader(SpeechWav16kMono().string());
  const std::vector<float> speech = MonoSamples16(*reader.DataChunk());
  ASSERT_GE(speech.size(), 96000u);
  const auto piece = [&](int index) {  // two seconds each
    return std::vector<float>(speech.begin() + index * 32000, speech.begin() + (index + 1) * 32000);
  };
  int chunks = 0;
  std::vector<int64_t> chunkStarts(8, -1);
  whisper_->OnProgress = [&](TFMXWhisper*, int percent) {
    if (percent == 0) ++chunks;
  };
  whisper_->OnSegment = [&](TFMXWhisper* sender, TDateTime, TDateTime, const std::string&, const std::string&) {
    int64_t& start = chunkStarts.at(static_cast<size_t>(chunks));
    // Only a chunk's first segment records its start and feeds audio, so a chunk with several
    // segments does not feed twice.
    if (start != -1) return;
    start = sender->LiveChunkStart();
    // The loop waits for this handler: what is fed now waits for the next chunk, as behind a slow run.
    if (chunks == 1) {
      whisper_->SetLiveBacklogLimit(3);
      for (int i : {1, 2, 0}) sender->TranscribeBuffer(piece(i));  // 6 s: the oldest 3 s go
    } else if (chunks == 2) {
      whisper_->SetLiveBacklogLimit(1);
      for (int i : {1, 2}) sender->TranscribeBuffer(piece(i));  // the newest 2 s array stays whole
    }
  };

  // Stderr is captured to find the skip messages.
  testing::internal::CaptureStderr();
  whisper_->TranscribeBuffer(piece(0));
  const bool done = ServeUiUntil([&] { return chunkStarts[3] != -1; }, kRunTimeout);
  const std::string debug = testing::internal::GetCapturedStderr();
  // The limit is reset before the assertion, so even a failure leaves the shared instance with a
  // wide backlog.
  whisper_->SetLiveBacklogLimit(30);
  ASSERT_TRUE(done);
  // Chunk 1 covers 32000 samples. 96000 more were fed, but the 3 s limit keeps only the newest
  // 48000. Chunk 2 therefore starts 32000 + 96000 - 48000 = 80000 later, and 3.0 s are skipped.
  EXPECT_EQ(chunkStarts[2] - chunkStarts[1], 32000 + 96000 - 48000);
  // With a 1 s limit the newest 2 s array alone is longer, so it stays whole. Chunk 3 starts after
  // chunk 2's 48000 plus the 64000 fed minus the 32000 kept, and 2.0 s are skipped.
  EXPECT_EQ(chunkStarts[3] - chunkStarts[2], 48000 + 64000 - 32000);
  EXPECT_NE(debug.find("TFMXWhisper: live recognition fell behind; 3.0 s of older audio skipped"), std::string::npos)
      << debug;
  EXPECT_NE(debug.find("TFMXWhisper: live recognition fell behind; 2.0 s of older audio skipped"), std::string::npos)
      << debug;
}

// Uses its own instance, since it deactivates and destroys it while a file run and a live loop
// both run.
TEST(WhisperLifetime, DestroyingOrDeactivatingDuringRunsWaitsForThem) {
  std::atomic<bool> finished{false};
  int segmentEvents = 0;
  {
    TFMXWhisper whisper;
    whisper.SetModel(TestWhisperModel().string());
    whisper.SetThreads(2);
    whisper.SetActive(true);
    whisper.OnSegment = [&](TFMXWhisper*, TDateTime, TDateTime, const std::string&, const std::string&) {
      ++segmentEvents;
    };
    whisper.OnFinish = [&](TFMXWhisper*) { finished = true; };
    whisper.SetInputAudio(SpeechWav16kLong().string());
    whisper.Transcribe();
    EXPECT_THROW(whisper.Transcribe(), EWhisperError);  // one file run at a time
    // A live loop may run beside the file run.
    whisper.TranscribeBuffer(std::vector<float>(48000, 0.01f));
    ServeUiUntil([&] { return segmentEvents > 0; }, kRunTimeout);
    whisper.SetActive(false);  // stops both runs and waits, serving the UI meanwhile
    EXPECT_FALSE(whisper.Running());
    EXPECT_FALSE(whisper.Active());
    // Feeding an inactive instance throws.
    EXPECT_THROW(whisper.TranscribeBuffer({}), EWhisperError);

    whisper.SetActive(true);
    whisper.Transcribe();
    whisper.TranscribeBuffer(std::vector<float>(48000, 0.01f));
  }  // destroyed while both run
  EXPECT_FALSE(finished);  // a stopped-by-shutdown run raises nothing more
}

}  // namespace
}  // namespace lumenote
