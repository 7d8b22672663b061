#pragma once
// Shared pieces of the fftools tests: generated media in the test cache, a run helper that
// records the callbacks and log lines of one ffmpeg_main call, and ffprobe/ffmpeg read-backs.
#include "media/fftools/fftools.h"

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace lumenote::test {

// Media made once with Debian's tools and kept in the cache.
struct FFToolsMedia {
  std::filesystem::path speech_mp3;      // a few seconds of espeak-ng speech, 22050 Hz MP3
  std::filesystem::path recording_2min;  // 16 kHz mono s16 WAV, 120 s
  std::filesystem::path recording_short; // 16 kHz mono s16 WAV, 6 s
  std::filesystem::path picture_1080p;   // 1920x1080 JPEG
  std::filesystem::path picture_small;   // 320x240 JPEG
  std::filesystem::path srt;             // cues covering most of the first two minutes
};
const FFToolsMedia& Media();

// One ffmpeg_main run with every callback recorded.
class RecordedRun {
 public:
  // Events in order: "log:<level>:<text>" for lines of this run's thread at warning or worse,
  // "error", "complete".
  std::vector<std::string> events;
  std::vector<std::string> audio;          // bytes of each AudioFrameProc frame
  int audio_format = -1, audio_rate = 0, audio_channels = 0;
  int video_frames = 0;
  int error_calls = 0, complete_calls = 0;
  double last_converted = 0, last_total = 0;
  int progress_calls = 0;

  // Hooks the test may set before Run.
  std::function<int(RecordedRun&)> state;  // returns the action to write (0, 1, 2)
  std::function<bool(AVFrame*, double)> on_video;  // returns true when it changed the pixels

  int Run(const std::vector<std::string>& args);
  std::string AudioBytes() const;
  bool HasErrorLine() const;

 private:
  std::mutex mutex_;
  friend void RecordLog(RecordedRun*, int, const std::string&);
};

// Runs `ffprobe -of flat` and returns its key=value lines (quotes removed).
std::map<std::string, std::string> Probe(const std::filesystem::path& file);
// Decodes one frame at `seconds` to packed RGB24 with Debian's ffmpeg.
std::string FrameRgb(const std::filesystem::path& file, double seconds);
// Runs Debian's ffmpeg with the given arguments (quiet); returns its exit status.
int DebianFFmpeg(const std::string& args);
std::string Quote(const std::filesystem::path& p);

}  // namespace lumenote::test
