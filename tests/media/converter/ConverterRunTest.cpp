/*
 * Tests TAVConverter in four ways. TFrameConverter exposes its frame callbacks so they can be
 * driven by hand. Stop, Pause and Resume are checked on an idle converter. The progress arithmetic
 * is fed through ProgressProc. Full runs go through the library with lavfi sine sources, and
 * TEventLog records their events and checks them. The runs cover command lists, raw task text,
 * library failures, destroying or aborting a running converter, and when a newly bound audio
 * handler takes effect.
 */
#include "media/converter/AVConverter.h"
#include "tests/common/TestSupport.h"
#include "tests/media/converter/ConverterTestSupport.h"

#include <gtest/gtest.h>

#include <QImage>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
}

#include <chrono>
#include <cmath>
#include <filesystem>
#include <limits>
#include <thread>

namespace lumenote {
namespace {

namespace fs = std::filesystem;
using test::TEventLog;
using test::TempDir;
using test::WaitFor;
using test::WaitForRunEnd;

std::string Quoted(const fs::path& path) { return "\"" + path.string() + "\""; }

// std::to_string prints 0.5 as "0.500000", which the lavfi duration accepts.
std::string SineToWav(const fs::path& output, double seconds = 0.5) {
  return "-f lavfi -i sine=frequency=300:duration=" + std::to_string(seconds) + " " +
         Quoted(output);
}

// The library's video callback as the converter answers it, without a run.
class TFrameConverter : public TAVConverter {
 public:
  using TAVConverter::DoAudioBuffer;
  using TAVConverter::DoVideoBuffer;
};

TEST(ConverterFrames, ModifiedIsWrittenOnlyWhenTheHandlerChangedThePixels) {
  struct Case {
    const char* name;
    int linesize;  // 16 is packed for 4 pixels; 32 has padded rows
    bool handlerModifies;
    int32_t expectedModified;
  };
  const Case cases[] = {{"packed, modified", 16, true, 1},
                        {"packed, left alone", 16, false, 7},
                        {"padded, modified", 32, true, 1},
                        {"padded, left alone", 32, false, 7}};
  for (const Case& c : cases) {
    // Two rows of linesize bytes, every byte 0x40, so both the pixels and any padding start at
    // 0x40.
    std::vector<uint8_t> pixels(static_cast<size_t>(c.linesize) * 2, 0x40);
    AVFrame frame{};
    frame.data[0] = pixels.data();
    frame.linesize[0] = c.linesize;
    frame.width = 4;
    frame.height = 2;
    // BGRA takes 4 bytes per pixel, so 4 pixels fill exactly 16 bytes of a row.
    frame.format = AV_PIX_FMT_BGRA;
    TFrameConverter converter;
    converter.OnVideoBuffer = [&](TObject*, TAVBitmap& bitmap, double timeStamp, bool& modified) {
      EXPECT_EQ(timeStamp, 1.5);
      QImage image;
      bitmap.CopyDataToBitmap(image);
      // With every byte at 0x40, each channel of the last pixel reads 0x40.
      EXPECT_EQ(image.pixel(3, 1), qRgba(0x40, 0x40, 0x40, 0x40));
      if (!c.handlerModifies) return;
      image.fill(qRgba(1, 2, 3, 4));
      bitmap.CopyDataFromBitmap(image);
      modified = true;
    };
    // The sentinel 7 shows that DoVideoBuffer writes 1 when the handler changed pixels and leaves
    // the value untouched otherwise.
    int32_t modified = 7;
    converter.DoVideoBuffer(&frame, 1.5, &modified);
    EXPECT_EQ(modified, c.expectedModified) << c.name;
    // Changed pixels land in the frame's rows; padding stays untouched.
    const uint8_t expectedBlue = c.handlerModifies ? 3 : 0x40;
    // Byte linesize + 12 is the first byte of pixel 3 in row 1. In BGRA that is blue, which is 3
    // after filling with qRgba(1, 2, 3, 4).
    EXPECT_EQ(pixels[static_cast<size_t>(c.linesize) + 12], expectedBlue) << c.name;
    if (c.linesize > 16) {
      // With linesize 32, byte 20 lies in row 0's padding, bytes 16 to 31.
      EXPECT_EQ(pixels[20], 0x40) << c.name;
    }
  }
}

TEST(ConverterFrames, AudioBufferSizeIsTheFramesSampleBytes) {
  // 160 mono s16 samples of 2 bytes each give a 320-byte buffer.
  int16_t samples[160] = {};
  AVFrame frame{};
  frame.data[0] = reinterpret_cast<uint8_t*>(samples);
  frame.nb_samples = 160;
  frame.format = AV_SAMPLE_FMT_S16;
  av_channel_layout_default(&frame.ch_layout, 1);
  TFrameConverter converter;
  int32_t size = -1;
  const void* buffer = nullptr;
  converter.OnAudioBuffer = [&](TObject*, const void* data, int32_t bytes) {
    buffer = data;
    size = bytes;
  };
  converter.DoAudioBuffer(&frame);
  EXPECT_EQ(size, 320);
  EXPECT_EQ(buffer, samples);  // no copy
}

// Without a run, Stop, Pause and Resume leave csNone, and GetStateProc returns csNone without
// setting the action.
TEST(ConverterState, StopPauseResumeOnAnIdleConverterChangeNothing) {
  TAVConverter converter;
  converter.Stop();
  EXPECT_EQ(converter.State(), csNone);
  converter.Pause();
  EXPECT_EQ(converter.State(), csNone);
  converter.Resume();
  EXPECT_EQ(converter.State(), csNone);
  int32_t action = 0;
  EXPECT_EQ(converter.GetStateProc(&action), csNone);
  EXPECT_EQ(action, 0);
}

TEST(ConverterProgress, Table) {
  struct Case {
    const char* name;
    int64_t startTime;
    int64_t recordingTime;
    std::vector<std::pair<double, double>> reports;  // converted, total
    double expectedDuration;
    int32_t expectedProgress;
  };
  // Worked spans: start 2 s with total 10 gives span 8, so 4 s is 50%. Recording 5 s gives span 5,
  // so 2.5 s is 50% and 7.5 s is 150%. Duration stays the reported total throughout. A total of
  // NaN or 0 leaves both values at 0, and a smaller converted value never lowers the highest one
  // seen.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const int64_t unlimited = TAVConvertOptions::kNoRecordingLimit;
  const Case cases[] = {
      {"no total yet", 0, unlimited, {{3, nan}, {4, 0}}, 0, 0},
      {"half way", 0, unlimited, {{5, 10}}, 10, 50},
      {"converted never goes back", 0, unlimited, {{5, 10}, {3, 10}}, 10, 50},
      {"NaN converted counts as 0", 0, unlimited, {{nan, 10}}, 10, 0},
      {"start time narrows the span", 2000000, unlimited, {{4, 10}}, 10, 50},
      {"recording time narrows the span", 0, 5000000, {{2.5, 10}}, 10, 50},
      {"not clamped to 100", 0, 5000000, {{7.5, 10}}, 10, 150},
  };
  for (const Case& c : cases) {
    TAVConverter converter;
    converter.ConvertOptions().SetStartTime(c.startTime);
    converter.ConvertOptions().SetRecordingTime(c.recordingTime);
    for (const auto& [converted, total] : c.reports) converter.ProgressProc(converted, total);
    EXPECT_EQ(converter.Duration(), c.expectedDuration) << c.name;
    EXPECT_EQ(converter.Progress(), c.expectedProgress) << c.name;
  }
}

TEST(ConverterProgress, EveryFifthReportOverAllConvertersRaisesOnProgress) {
  TAVConverter first;
  TAVConverter second;
  int raised = 0;
  // The sender passed to OnProgress must be the converter that raised it.
  first.OnProgress = [&](TObject* sender) {
    EXPECT_EQ(sender, &first);
    ++raised;
  };
  second.OnProgress = [&](TObject*) { ++raised; };
  // Whatever the process-wide count was, ten consecutive reports hold exactly two fifths.
  for (int i = 0; i < 5; ++i) {
    first.ProgressProc(i, 10);
    second.ProgressProc(i, 10);
  }
  EXPECT_EQ(raised, 2);
}

// Five consecutive reports hit exactly one multiple of the shared count, so the throwing handler
// runs once, and ProgressProc must not let the exception escape.
TEST(ConverterProgress, HandlerExceptionDoesNotEndTheRun) {
  TAVConverter converter;
  converter.OnProgress = [](TObject*) { throw std::runtime_error("handler failed"); };
  EXPECT_NO_THROW(for (int i = 0; i < 5; ++i) converter.ProgressProc(i, 10));
}

// Convert without arguments builds the task from InputFiles. With none, the run fails with the
// converter's own message and returns to csNone.
TEST(ConverterRun, EmptyTaskWithoutInputFailsWithItsOwnMessage) {
  TAVConverter converter;
  TEventLog events;
  events.Bind(converter);
  converter.Convert();
  ASSERT_TRUE(WaitFor([&] {
    std::lock_guard lock(events.Lock);
    return !events.Errors.empty() && converter.State() == csNone;
  }));
  std::lock_guard lock(events.Lock);
  EXPECT_EQ(events.Errors, std::vector<std::string>{"At least one input file must be specified"});
  EXPECT_EQ(converter.ErrorMsg(), "At least one input file must be specified");
  EXPECT_EQ(events.UiEventsOffUi, 0);
}

TEST(ConverterRun, InputFormatsMismatchFailsTheBuiltTask) {
  TAVConverter converter;
  TEventLog events;
  events.Bind(converter);
  converter.InputFiles().Add("a.wav");
  converter.InputFiles().Add("b.wav");
  converter.ConvertOptions().InputFormats().Add("wav");
  converter.OutputFiles().Add("out.wav");
  converter.Convert();
  ASSERT_TRUE(WaitFor([&] {
    std::lock_guard lock(events.Lock);
    return !events.Errors.empty() && converter.State() == csNone;
  }));
  EXPECT_EQ(converter.ErrorMsg(), "Input Formats count not equal to input files count");
}

TEST(ConverterRun, CommandListRaisesTaskCompleteForEveryLineEvenWhenOneFails) {
  TempDir dir;
  TAVConverter converter;
  TEventLog events;
  events.Bind(converter, 3);
  TStringList commands;
  // Three tasks, each expected to raise OnTaskComplete with its index, the failing one included.
  commands.Add(SineToWav(dir / "first.wav"));
  commands.Add("");  // no inputs: this task fails before reaching the library
  commands.Add(SineToWav(dir / "third.wav"));
  converter.Convert(commands);
  WaitForRunEnd(converter, events);
  std::lock_guard lock(events.Lock);
  EXPECT_EQ(events.TaskIndexes, (std::vector<int32_t>{0, 1, 2}));
  // The library completes each task it ran; the middle one fails before reaching it.
  EXPECT_EQ(events.Sequence, (std::vector<std::string>{"complete", "task 0", "error", "task 1",
                                                       "complete", "task 2"}));
  EXPECT_EQ(events.WorkerEventsOnUi, 0);
  EXPECT_EQ(events.UiEventsOffUi, 0);
  ASSERT_FALSE(events.Errors.empty());
  EXPECT_EQ(converter.ErrorMsg(), "At least one input file must be specified");
  EXPECT_TRUE(fs::exists(dir / "first.wav"));
  EXPECT_TRUE(fs::exists(dir / "third.wav"));
}

// The task text goes through with its surrounding spaces. The options hold two formats for one
// input, which BuildArguments would reject, yet the run succeeds.
TEST(ConverterRun, TaskTextIsUsedAsItStandsAndTheOptionsPlayNoPart) {
  TempDir dir;
  TAVConverter converter;
  TEventLog events;
  events.Bind(converter);
  // Options that could not be built: a task text must not touch them.
  converter.InputFiles().Add("a.wav");
  converter.ConvertOptions().InputFormats().SetText("wav\nwav");
  converter.Convert("   " + SineToWav(dir / "out.wav") + "  ");
  WaitForRunEnd(converter, events);
  EXPECT_EQ(converter.ErrorMsg(), "");
  std::lock_guard lock(events.Lock);
  EXPECT_TRUE(events.Errors.empty()) << events.ErrorLogs.front();
  EXPECT_EQ(events.Completes, 1);
  EXPECT_TRUE(fs::exists(dir / "out.wav"));
}

// Failures inside the library: each ends with OnError carrying its last error line, then
// OnComplete, and the state back at csNone.
TEST(ConverterRun, LibraryFailuresReportTheLastErrorLine) {
  TempDir dir;
  // 4096 copies of one byte, which the library fails on as input.
  test::WriteFileBytes(dir / "garbage.mp3", std::string(4096, '\x5a'));
  struct Case {
    const char* name;
    std::string command;
  };
  const Case cases[] = {
      {"bad input", "-i " + Quoted(dir / "garbage.mp3") + " " + Quoted(dir / "a.wav")},
      {"unknown option", "-f lavfi -i sine=duration=1 -no_such_option 3 " + Quoted(dir / "b.wav")},
      {"missing file", "-i " + Quoted(dir / "missing.wav") + " " + Quoted(dir / "c.wav")},
  };
  for (const Case& c : cases) {
    TAVConverter converter;
    // At llError the first error log line must equal LastErrorMessage.
    converter.SetLogLevel(llError);
    TEventLog events;
    events.Bind(converter);
    converter.Convert(c.command);
    WaitForRunEnd(converter, events);
    std::lock_guard lock(events.Lock);
    ASSERT_EQ(events.Errors.size(), 1u) << c.name;
    EXPECT_EQ(events.Errors[0], "") << c.name;  // the converter itself caught nothing
    ASSERT_FALSE(events.ErrorLevelLines.empty()) << c.name;
    EXPECT_FALSE(events.ErrorLogs[0].empty()) << c.name;
    EXPECT_EQ(events.ErrorLogs[0], converter.LastErrorMessage()) << c.name;
    EXPECT_EQ(events.Sequence, (std::vector<std::string>{"error", "complete"})) << c.name;
    EXPECT_EQ(events.UiEventsOffUi, 0) << c.name;
    EXPECT_EQ(events.WorkerEventsOnUi, 0) << c.name;
  }
}

// Leaving the scope destroys the converter while its 600 s job is still running.
TEST(ConverterRun, DestroyingARunningConverterStopsAndWaitsForItsWorker) {
  TempDir dir;
  std::atomic<int> buffers{0};
  {
    TAVConverter converter;
    converter.OnAudioBuffer = [&](TObject*, const void*, int32_t) { ++buffers; };
    converter.Convert("-f lavfi -i sine=duration=600 -ar 16000 " + Quoted(dir / "long.wav"));
    ASSERT_TRUE(WaitFor([&] { return buffers.load() > 0; }));
    ASSERT_EQ(converter.State(), csRunning);
  }
  // The worker is gone with the converter (AddressSanitizer would report a use of the freed
  // object): no buffer arrives any more, and the stopped run closed its output properly.
  const int delivered = buffers.load();
  // If any worker were left, buffers would keep arriving during this pause.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(buffers.load(), delivered);
  const std::string wav = test::ReadFileBytes(dir / "long.wav");
  // More than the 44 bytes of a WAV header means data was written, and the RIFF and WAVE tags show
  // the header was kept.
  ASSERT_GT(wav.size(), 44u);
  EXPECT_EQ(wav.substr(0, 4), "RIFF");
  EXPECT_EQ(wav.substr(8, 4), "WAVE");
}

TEST(ConverterRun, DestroyingAConverterEndsACommandListWithoutRunningTheLaterTasks) {
  TempDir dir;
  TStringList commands;
  for (const char* name : {"one.mp3", "two.mp3", "three.mp3"})
    commands.Add("-f lavfi -i sine=duration=3600 -c:a libmp3lame " + Quoted(dir / name));
  std::atomic<bool> started{false};
  const auto before = std::chrono::steady_clock::now();
  {
    TAVConverter converter;
    converter.OnProgress = [&](TObject*) { started = true; };
    converter.Convert(commands);
    ASSERT_TRUE(WaitFor([&] { return started.load(); }));
  }
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(30));
  // The later tasks never start, so their outputs never appear.
  EXPECT_FALSE(fs::exists(dir / "two.mp3"));
  EXPECT_FALSE(fs::exists(dir / "three.mp3"));
}

// Abort ends a command list as destruction does, and the converter runs the next list in full.
TEST(ConverterRun, AbortEndsACommandListAndTheNextRunGoesAhead) {
  TempDir dir;
  TStringList commands;
  for (const char* name : {"one.mp3", "two.mp3"})
    commands.Add("-f lavfi -i sine=duration=3600 -c:a libmp3lame " + Quoted(dir / name));
  std::atomic<bool> started{false};
  std::vector<int32_t> completed;
  TAVConverter converter;
  converter.OnProgress = [&](TObject*) { started = true; };
  converter.OnTaskComplete = [&](TObject*, int32_t index) { completed.push_back(index); };
  converter.Convert(commands);
  ASSERT_TRUE(WaitFor([&] { return started.load(); }));
  // Abort returns with the run over; task 0 still reports completion and task 1 never starts.
  converter.Abort();
  EXPECT_FALSE(converter.Running());
  EXPECT_EQ(completed, std::vector<int32_t>{0});
  EXPECT_FALSE(fs::exists(dir / "two.mp3"));

  completed.clear();
  TStringList shortCommands;
  shortCommands.Add(SineToWav(dir / "a.wav"));
  shortCommands.Add(SineToWav(dir / "b.wav"));
  // The same converter then runs a new two-task list to the end.
  converter.Convert(shortCommands);
  ASSERT_TRUE(WaitFor([&] { return !converter.Running(); }));
  EXPECT_EQ(completed, (std::vector<int32_t>{0, 1}));
  EXPECT_TRUE(fs::exists(dir / "b.wav"));
}

// The frame callbacks are chosen when a task starts: a handler bound during a task gets the
// next task's buffers only.
TEST(ConverterRun, AudioHandlerBoundDuringATaskServesFromTheNextTask) {
  TempDir dir;
  TAVConverter converter;
  TEventLog events;
  events.Bind(converter, 2);
  std::atomic<bool> firstTaskDone{false};
  converter.OnTaskComplete = [&](TObject*, int32_t index) {
    if (index == 0) firstTaskDone = true;
    if (index == 1) events.Finished = true;
  };
  int early = 0, later = 0;
  converter.OnProgress = [&](TObject*) {
    // Installs the audio handler once, on the first progress event, which comes during the 60 s
    // first task.
    if (converter.OnAudioBuffer) return;
    converter.OnAudioBuffer = [&](TObject*, const void*, int32_t) {
      // A buffer that reaches the handler before task 0 completes counts as early; the test
      // requires none.
      ++(firstTaskDone ? later : early);
    };
  };
  TStringList commands;
  commands.Add(SineToWav(dir / "long.wav", 60));
  commands.Add(SineToWav(dir / "short.wav", 1));
  converter.Convert(commands);
  WaitForRunEnd(converter, events);
  ASSERT_TRUE(static_cast<bool>(converter.OnAudioBuffer)) << "no progress during the first task";
  EXPECT_EQ(early, 0);
  EXPECT_GT(later, 0);
}

}  // namespace
}  // namespace lumenote
