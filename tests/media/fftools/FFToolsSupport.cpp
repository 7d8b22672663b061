/*
 * Builds the cached test media once by calling espeak-ng and the system ffmpeg, and runs the
 * library's ffmpeg_main in-process with a TConvertCallbacks table whose procedures write into the
 * calling RecordedRun. The libav log callback is process-wide, so a thread_local pointer set
 * around the ffmpeg_main call ties each log line to the run on the same thread. That keeps
 * concurrent runs' event lists apart. Probe and FrameRgb read results back through command-line
 * ffprobe and ffmpeg.
 */
#include "tests/media/fftools/FFToolsSupport.h"

#include "tests/common/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <sstream>

extern "C" {
#include <libavutil/log.h>
}

namespace lumenote::test {

namespace fs = std::filesystem;

// Single quotes make a path with spaces one shell word.
std::string Quote(const fs::path& p) { return "'" + p.string() + "'"; }

int DebianFFmpeg(const std::string& args) {
  // -nostdin keeps ffmpeg off the terminal, -y lets it overwrite a target, and 2>&1 folds its
  // errors into the captured output.
  return RunCommand("ffmpeg -nostdin -hide_banner -loglevel error -y " + args + " 2>&1");
}

namespace {

// Makes `target` with `make(tmp)` unless it is already in the cache.
void Cached(const fs::path& target, const std::function<int(const fs::path&)>& make) {
  // An existing file counts as cached. The target only appears through the rename after a
  // successful make, so a failed make leaves just the tmp_ file; the failed ASSERT returns before
  // the rename.
  if (fs::exists(target)) return;
  fs::create_directories(target.parent_path());
  fs::path tmp = target.parent_path() / ("tmp_" + target.filename().string());
  ASSERT_EQ(make(tmp), 0) << "could not make " << target;
  fs::rename(tmp, target);
}

const char kSpeech[] =
    "Good evening, this is the local radio station. The weather stays mild tonight, with a "
    "light wind from the west.";

// Cues change on 10-second marks, where x264 puts its key frames anyway, so the segmenter can cut
// at exactly 60 seconds as it does for a recording whose key frames are not moved by new text.
const char kSrt[] =
    "1\r\n00:00:00,000 --> 00:00:50,000\r\nGood evening from the radio\r\n\r\n"
    "2\r\n00:01:00,000 --> 00:01:50,000\r\nThe weather stays mild tonight\r\n\r\n";

FFToolsMedia MakeMedia() {
  fs::path dir = CacheDir() / "fftools";
  // Aggregate initialisation, so the paths must follow FFToolsMedia's field order.
  FFToolsMedia m{dir / "speech.mp3", dir / "recording_120s.wav", dir / "recording_6s.wav",
                 dir / "picture_1080p.jpg", dir / "picture_small.jpg", dir / "subtitles_10s_marks.srt"};
  fs::path speech_wav = dir / "speech.wav";
  // The spoken WAV is made first because the MP3 and both recordings are derived from it.
  Cached(speech_wav, [](const fs::path& tmp) {
    return RunCommand("espeak-ng -w " + Quote(tmp) + " \"" + std::string(kSpeech) + "\"");
  });
  Cached(m.speech_mp3, [&](const fs::path& tmp) {
    return DebianFFmpeg("-i " + Quote(speech_wav) + " -c:a libmp3lame -b:a 64k -f mp3 " + Quote(tmp));
  });
  // Returns a maker for Cached. seconds is copied because the outer call has returned by the time
  // the maker runs; -stream_loop -1 repeats the speech and -t cuts it to length.
  auto recording = [&](int seconds) {
    return [&, seconds](const fs::path& tmp) {
      return DebianFFmpeg("-stream_loop -1 -i " + Quote(speech_wav) + " -t " +
                          std::to_string(seconds) + " -ar 16000 -ac 1 -c:a pcm_s16le -f wav " +
                          Quote(tmp));
    };
  };
  Cached(m.recording_2min, recording(120));
  Cached(m.recording_short, recording(6));
  Cached(m.picture_1080p, [](const fs::path& tmp) {
    // Dark and without yellow, so burnt-in subtitles are easy to tell.
    return DebianFFmpeg("-f lavfi -i \"color=c=0x203048:size=1920x1080,drawgrid=w=120:h=120:c=0x6080a0\" -frames:v 1 -f image2 -c:v mjpeg " + Quote(tmp));
  });
  Cached(m.picture_small, [](const fs::path& tmp) {
    return DebianFFmpeg("-f lavfi -i testsrc2=size=320x240 -frames:v 1 -f image2 -c:v mjpeg " + Quote(tmp));
  });
  Cached(m.srt, [](const fs::path& tmp) {
    WriteFileBytes(tmp, kSrt);
    return 0;
  });
  return m;
}

// Non-null only while RecordedRun::Run is inside ffmpeg_main on this thread.
thread_local RecordedRun* current_run = nullptr;

void LogCallback(void* avcl, int level, const char* fmt, va_list vl) {
  RecordedRun* run = current_run;
  // Lines from threads with no run, and any level above AV_LOG_WARNING (a larger number means less
  // severe), are dropped.
  if (!run || level > AV_LOG_WARNING) return;
  char line[2048];
  vsnprintf(line, sizeof line, fmt, vl);
  std::string text(line);
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  if (!text.empty()) RecordLog(run, level, text);
}

RecordedRun* Of(void* opaque) { return static_cast<RecordedRun*>(opaque); }

}  // namespace

void RecordLog(RecordedRun* run, int level, const std::string& text) {
  std::lock_guard lock(run->mutex_);
  run->events.push_back("log:" + std::to_string(level) + ":" + text);
}

const FFToolsMedia& Media() {
  // Function-local static: the media are made once, on first use, even with runs on several
  // threads.
  static const FFToolsMedia media = MakeMedia();
  return media;
}

int RecordedRun::Run(const std::vector<std::string>& args) {
  // One process-wide log callback; lines are told apart by the thread that runs them.
  static std::once_flag once;
  std::call_once(once, [] { av_log_set_callback(LogCallback); });
  // argv[0] is a program name. storage owns the strings that argv points into, so it must outlive
  // ffmpeg_main, and argv ends with a null pointer like a C argv.
  std::vector<std::string> storage{"fftools-test"};
  storage.insert(storage.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : storage) argv.push_back(a.data());
  argv.push_back(nullptr);

  TConvertCallbacks cb{};
  cb.Converter = this;
  cb.Param2 = 1;
  // The hook's action is written only when nonzero, so 0 leaves *action as the caller set it; the
  // procedure always returns 1.
  cb.GetStateProc = [](void* o, int32_t* action) -> int32_t {
    RecordedRun* r = Of(o);
    int a = r->state ? r->state(*r) : 0;
    if (a) *action = a;
    return 1;
  };
  cb.ProgressProc = [](void* o, double converted, double total) {
    RecordedRun* r = Of(o);
    r->progress_calls++;
    r->last_converted = converted;
    r->last_total = total;
  };
  // Every frame must arrive as packed BGRA with rows of exactly width times 4 bytes; a true result
  // from on_video sets *modified.
  cb.VideoFrameProc = [](void* o, AVFrame* frame, double ts, int32_t* modified) {
    RecordedRun* r = Of(o);
    r->video_frames++;
    EXPECT_EQ(frame->format, AV_PIX_FMT_BGRA);
    EXPECT_EQ(frame->linesize[0], frame->width * 4);
    if (r->on_video && r->on_video(frame, ts)) *modified = 1;
  };
  cb.AudioFrameProc = [](void* o, AVFrame* frame) {
    RecordedRun* r = Of(o);
    r->audio_format = frame->format;
    r->audio_rate = frame->sample_rate;
    r->audio_channels = frame->ch_layout.nb_channels;
    // Byte size of the frame's samples with no alignment padding, e.g. 1152 mono s16 samples give
    // 2304 bytes, all held in data[0] for a packed format.
    int size = av_samples_get_buffer_size(nullptr, frame->ch_layout.nb_channels, frame->nb_samples,
                                          static_cast<AVSampleFormat>(frame->format), 1);
    r->audio.emplace_back(reinterpret_cast<const char*>(frame->data[0]), size);
  };
  cb.CompleteProc = [](void* o) {
    RecordedRun* r = Of(o);
    // Taken because RecordLog appends to events from the log callback.
    std::lock_guard lock(r->mutex_);
    r->complete_calls++;
    r->events.push_back("complete");
  };
  cb.ErrorProc = [](void* o) {
    RecordedRun* r = Of(o);
    std::lock_guard lock(r->mutex_);
    r->error_calls++;
    r->events.push_back("error");
  };
  // Set just before the call and cleared after, so libav lines logged outside a run on this thread
  // are ignored.
  current_run = this;
  int result = ffmpeg_main(static_cast<int>(storage.size()), argv.data(), &cb);
  current_run = nullptr;
  return result;
}

// Frames are joined in arrival order, giving the same byte layout as a raw s16le decode.
std::string RecordedRun::AudioBytes() const {
  std::string all;
  for (const std::string& a : audio) all += a;
  return all;
}

bool RecordedRun::HasErrorLine() const {
  for (const std::string& e : events)
    if (e.rfind("log:16:", 0) == 0 || e.rfind("log:8:", 0) == 0) return true;
  return false;
}

std::map<std::string, std::string> Probe(const fs::path& file) {
  std::string out;
  // The exit status is ignored, so a missing file gives an empty map, and the tests' operator[]
  // lookups then give empty strings.
  RunCommand("ffprobe -v error -show_format -show_streams -of flat " + Quote(file), &out);
  std::map<std::string, std::string> facts;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string value = line.substr(eq + 1);
    // A value that starts with a quote loses its first and last characters.
    if (value.size() >= 2 && value.front() == '"') value = value.substr(1, value.size() - 2);
    facts[line.substr(0, eq)] = value;
  }
  return facts;
}

std::string FrameRgb(const fs::path& file, double seconds) {
  std::string out;
  // -ss before -i seeks the input; the output is width times height times 3 bytes, or empty when
  // ffmpeg fails.
  RunCommand("ffmpeg -nostdin -v error -ss " + std::to_string(seconds) + " -i " + Quote(file) +
                 " -frames:v 1 -f rawvideo -pix_fmt rgb24 -",
             &out);
  return out;
}

}  // namespace lumenote::test
