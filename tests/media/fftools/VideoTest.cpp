// The memento commands, verbatim: segment renderings of a still picture with the recording's
// audio and burnt-in subtitles, and the concat command that joins them into a clip.
#include "media/converter/ConvertArguments.h"
#include "tests/common/TestSupport.h"
#include "tests/media/fftools/FFToolsSupport.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace lumenote::test {
namespace {

namespace fs = std::filesystem;

const char kStyle[] = ":force_style='Fontsize=18,Alignment=2,PrimaryColour=&H00FFFF&'";
const char kRecording[] = "../Recordings/Radio_20260101_120000.wav";

// The program's folders around a work folder that becomes the current directory.
class MementoFolders {
 public:
  explicit MementoFolders(const fs::path& recording) {
    fs::create_directories(root_ / "Work");
    fs::create_directories(root_ / "Data" / "Clip");
    fs::create_directories(root_ / "Recordings");
    fs::create_directories(root_ / "Clips");
    fs::copy_file(Media().picture_1080p, root_ / "Data/Clip/Brindle.jpg");
    fs::copy_file(Media().picture_1080p, root_ / "Data/Clip/BrindleListen.jpg");
    fs::copy_file(recording, root_ / "Work" / kRecording);
    for (const char* srt : {"src.srt", "tgt.srt", "all.srt"})
      fs::copy_file(Media().srt, root_ / "Recordings" / srt);
    previous_ = fs::current_path();
    fs::current_path(root_ / "Work");
  }
  ~MementoFolders() { fs::current_path(previous_); }
  fs::path work() const { return root_ / "Work"; }

 private:
  TempDir dir_;
  fs::path root_ = dir_.path();
  fs::path previous_;
};

// Template types: Raw, Transcribe, Translate, All.
std::string SegmentCommand(int type, int seconds) {
  static const char* const kSrt[] = {nullptr, "src.srt", "tgt.srt", "all.srt"};
  std::string picture = type == 0 ? "../Data/Clip/BrindleListen.jpg" : "../Data/Clip/Brindle.jpg";
  std::string command = "-loop 1 -i \"" + picture + "\" -i \"" + kRecording + "\"";
  if (type != 0)
    command += " -vf \"subtitles=../Recordings/" + std::string(kSrt[type]) + kStyle + "\"";
  command += " -c:v libx264 -tune stillimage -c:a aac -b:a 192k -pix_fmt yuv420p -shortest -s "
             "1920x1080 -f segment -segment_time " +
             std::to_string(seconds) + " -reset_timestamps 1 \"" + std::to_string(type) +
             "_%d.mp4\"";
  return command;
}

// The arguments after the program name, split exactly as the converter splits a task.
std::vector<std::string> Split(const std::string& text) {
  std::vector<std::string> argv = SplitArguments(text);
  argv.erase(argv.begin());
  return argv;
}

// Pixels of the subtitle colour (yellow) in the lower fifth of a 1920x1080 RGB frame.
int YellowPixelsAtBottom(const std::string& rgb) {
  const int w = 1920, h = 1080;
  if (rgb.size() != size_t(w) * h * 3) return -1;
  int count = 0;
  for (int y = h * 4 / 5; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      auto p = reinterpret_cast<const unsigned char*>(rgb.data()) + (size_t(y) * w + x) * 3;
      if (p[0] > 180 && p[1] > 180 && p[2] < 90) ++count;
    }
  return count;
}

void ExpectClipStreams(const fs::path& file, double duration) {
  SCOPED_TRACE(file.string());
  auto f = Probe(file);
  EXPECT_EQ(f["streams.stream.0.codec_name"], "h264");
  EXPECT_EQ(f["streams.stream.0.width"], "1920");
  EXPECT_EQ(f["streams.stream.0.height"], "1080");
  EXPECT_EQ(f["streams.stream.0.pix_fmt"], "yuv420p");
  EXPECT_EQ(f["streams.stream.1.codec_name"], "aac");
  ASSERT_FALSE(f["format.duration"].empty());
  EXPECT_NEAR(std::stod(f["format.duration"]), duration, 0.25);
}

TEST(FFToolsMemento, SegmentCommandOfEveryTemplateType) {
  MementoFolders folders(Media().recording_short);
  for (int type = 0; type < 4; ++type) {
    SCOPED_TRACE("template type " + std::to_string(type));
    RecordedRun run;
    EXPECT_EQ(run.Run(Split(SegmentCommand(type, 60))), 0);
    EXPECT_EQ(run.error_calls, 0);
    EXPECT_EQ(run.complete_calls, 1);
    EXPECT_GT(run.video_frames, 100);  // every frame previewed
    fs::path segment = folders.work() / (std::to_string(type) + "_0.mp4");
    ASSERT_TRUE(fs::exists(segment));
    EXPECT_FALSE(fs::exists(folders.work() / (std::to_string(type) + "_1.mp4")));
    ExpectClipStreams(segment, 6.0);
  }
  // The same picture without and with subtitles: only the subtitled ones show yellow text.
  EXPECT_EQ(YellowPixelsAtBottom(FrameRgb(folders.work() / "0_0.mp4", 2.0)), 0);
  for (int type = 1; type < 4; ++type)
    EXPECT_GT(YellowPixelsAtBottom(FrameRgb(folders.work() / (std::to_string(type) + "_0.mp4"), 2.0)),
              300)
        << "type " << type;
}

TEST(FFToolsMemento, TwoMinuteRecordingIntoSegmentsAndAClip) {
  MementoFolders folders(Media().recording_2min);
  RecordedRun segments;
  EXPECT_EQ(segments.Run(Split(SegmentCommand(1, 60))), 0);
  EXPECT_EQ(segments.error_calls, 0);
  EXPECT_NEAR(segments.last_total, 120.0, 0.1);
  EXPECT_NEAR(segments.last_converted, 120.0, 0.5);
  ExpectClipStreams(folders.work() / "1_0.mp4", 60.0);
  ExpectClipStreams(folders.work() / "1_1.mp4", 60.0);
  EXPECT_FALSE(fs::exists(folders.work() / "1_2.mp4"));
  // The second cue, timed from the recording's start, is in the second segment's picture.
  EXPECT_GT(YellowPixelsAtBottom(FrameRgb(folders.work() / "1_1.mp4", 10.0)), 300);

  WriteFileBytes(folders.work() / "concat1.txt", "file 1_0.mp4\r\nfile 1_1.mp4\r\n");
  RecordedRun concat;
  EXPECT_EQ(concat.Run(Split("-f concat -safe 0 -i concat1.txt -c copy -aspect 16:9 "
                             "\"../Clips/Clip_20260101_120000_1.mp4\"")),
            0);
  EXPECT_EQ(concat.error_calls, 0);
  EXPECT_EQ(concat.complete_calls, 1);
  fs::path clip = folders.work() / "../Clips/Clip_20260101_120000_1.mp4";
  ExpectClipStreams(clip, 120.0);
  EXPECT_EQ(Probe(clip)["streams.stream.0.display_aspect_ratio"], "16:9");
}

// Segments whose audio outlasts their video step the audio's DTS back where they are joined; the
// muxer refuses that unless the packet is moved past the previous one.
TEST(FFToolsMemento, ConcatOfSegmentsWithLongerAudioKeepsDtsRising) {
  TempDir dir;
  std::string list;
  for (int i = 0; i < 2; ++i) {
    fs::path piece = dir / ("piece" + std::to_string(i) + ".mp4");
    ASSERT_EQ(DebianFFmpeg("-f lavfi -i color=c=blue:s=160x90:r=25:d=2.96 "
                           "-f lavfi -i sine=f=440:sample_rate=16000:d=3 "
                           "-c:v libx264 -pix_fmt yuv420p -c:a aac " + Quote(piece)),
              0);
    list += "file '" + piece.string() + "'\r\n";
  }
  WriteFileBytes(dir / "concat.txt", list);
  fs::path joined = dir / "joined.mp4";
  RecordedRun concat;
  EXPECT_EQ(concat.Run({"-f", "concat", "-safe", "0", "-i", (dir / "concat.txt").string(), "-c",
                        "copy", joined.string()}),
            0);
  EXPECT_EQ(concat.error_calls, 0);
  EXPECT_EQ(concat.complete_calls, 1);
  EXPECT_NEAR(std::stod(Probe(joined)["format.duration"]), 6.0, 0.1);
}

TEST(FFToolsVideo, PreviewChangesAreEncodedOnlyWhenMarked) {
  for (bool mark : {true, false}) {
    SCOPED_TRACE(mark ? "marked" : "not marked");
    TempDir dir;
    fs::path out = dir / "painted.mp4";
    RecordedRun run;
    double last_stamp = -1;
    run.on_video = [&](AVFrame* f, double stamp) {
      EXPECT_GT(stamp, last_stamp);
      last_stamp = stamp;
      for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
          uint8_t* p = f->data[0] + y * f->linesize[0] + x * 4;
          p[0] = 0, p[1] = 0, p[2] = 255, p[3] = 255;  // B, G, R, A: red
        }
      return mark;
    };
    // The dark picture has no red of its own.
    EXPECT_EQ(run.Run({"-loop", "1", "-t", "1", "-i", Media().picture_1080p.string(), "-s",
                       "320x180", "-c:v", "libx264", "-pix_fmt", "yuv420p", out.string()}),
              0);
    EXPECT_EQ(run.video_frames, 25);
    std::string rgb;
    RunCommand("ffmpeg -nostdin -v error -ss 0.5 -i " + Quote(out) +
                   " -frames:v 1 -vf crop=32:32:16:16 -f rawvideo -pix_fmt rgb24 -",
               &rgb);
    ASSERT_EQ(rgb.size(), 32u * 32 * 3);
    int red = 0;
    for (size_t i = 0; i < rgb.size(); i += 3)
      if (uint8_t(rgb[i]) > 200 && uint8_t(rgb[i + 1]) < 60 && uint8_t(rgb[i + 2]) < 60) ++red;
    if (mark)
      EXPECT_GT(red, 900);
    else
      EXPECT_LT(red, 50);
  }
}

}  // namespace
}  // namespace lumenote::test
