// Memento segment rendering: wall time of our fftools library against Debian's ffmpeg running
// the same segment command (a still picture, a recording, burnt-in subtitles, H.264 and AAC,
// cut into 60-second segments), measured in one run on the same generated media.
//
//   lumenote_bench_fftools [seconds] [runs] [--preview]
//     seconds   length of the generated recording (default 120)
//     runs      rounds; each round runs both, in alternating order (default 1)
//     --preview also time our library with a VideoFrameProc bound, as the clip converter does
//
// Build it in Release for measuring.
#include "media/converter/ConvertArguments.h"
#include "media/fftools/fftools.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Two cues with CRLF line endings, one from 0 to 50 s and one from 60 to 110 s. With the default
// 120-second recording and 60-second segments, each of the two segments gets exactly one subtitle.
const char kSrt[] =
    "1\r\n00:00:00,000 --> 00:00:50,000\r\nGood evening from the radio\r\n\r\n"
    "2\r\n00:01:00,000 --> 00:01:50,000\r\nThe weather stays mild tonight\r\n\r\n";

// Returns std::system's raw status. Callers only compare it with 0, so any nonzero value,
// including a signal, counts as failure.
int Shell(const std::string& command) { return std::system(command.c_str()); }

// Single quotes make the shell take the temporary directory path as one word.
std::string Quote(const fs::path& p) {
  std::string quoted = "'";
  quoted += p.string();
  quoted += '\'';
  return quoted;
}

// Lays out root so that kCommand's relative paths resolve from root/ffmpeg and root/fftools:
// ../Data/Clip and ../Recordings. The && chain stops at the first failing tool and returns false.
bool MakeMedia(const fs::path& root, int seconds) {
  fs::create_directories(root / "Data/Clip");
  fs::create_directories(root / "Recordings");
  const std::string ffmpeg = "ffmpeg -nostdin -hide_banner -loglevel error -y ";
  // Opened in binary mode so the CRLF endings of kSrt reach the file unchanged.
  FILE* srt = fopen((root / "Recordings/src.srt").c_str(), "wb");
  if (!srt) return false;
  fwrite(kSrt, 1, strlen(kSrt), srt);
  fclose(srt);
  // The short spoken clip is looped endlessly and cut with -t. For example, seconds 120 gives a
  // 120 s, 16 kHz mono PCM recording. The still is a single 1920x1080 grid frame.
  return Shell("espeak-ng -w " + Quote(root / "speech.wav") +
               " \"Good evening, this is the local radio station with the evening news.\"") == 0 &&
         Shell(ffmpeg + "-stream_loop -1 -i " + Quote(root / "speech.wav") + " -t " +
               std::to_string(seconds) + " -ar 16000 -ac 1 -c:a pcm_s16le " +
               Quote(root / "Recordings/rec.wav")) == 0 &&
         Shell(ffmpeg + "-f lavfi -i \"color=c=0x203048:size=1920x1080,drawgrid=w=120:h=120:c=0x6080a0\" "
                        "-frames:v 1 " + Quote(root / "Data/Clip/Brindle.jpg")) == 0;
}

// The wizard's segment command of a subtitled template entry, as the converter receives it.
const char kCommand[] =
    "-loop 1 -i \"../Data/Clip/Brindle.jpg\" -i \"../Recordings/rec.wav\" -vf "
    "\"subtitles=../Recordings/src.srt:force_style='Fontsize=18,Alignment=2,PrimaryColour=&H00FFFF&'\" "
    "-c:v libx264 -tune stillimage -c:a aac -b:a 192k -pix_fmt yuv420p -shortest -s 1920x1080 "
    "-f segment -segment_time 60 -reset_timestamps 1 \"1_%d.mp4\"";

// Sums user and system time. With RUSAGE_CHILDREN it counts only children already waited for, so
// it only includes a Shell run after std::system has returned.
double CpuSeconds(int who) {
  rusage usage{};
  getrusage(who, &usage);
  return usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec +
         usage.ru_stime.tv_usec / 1e6;
}

// Wall and CPU seconds of one run.
struct Timing {
  double wall = 0, cpu = 0;
};

double Elapsed(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

Timing DebianFFmpeg(const fs::path& work) {
  fs::create_directories(work);
  // Children's totals accumulate over every round, so only the difference around this one command
  // is its own CPU time.
  double cpu = CpuSeconds(RUSAGE_CHILDREN);
  auto start = Clock::now();
  int status = Shell("cd " + Quote(work) + " && ffmpeg -nostdin -hide_banner -loglevel error -y " +
                     std::string(kCommand));
  // The timing is taken before the status check, so a failed run still yields a Timing that enters
  // the medians.
  Timing t{Elapsed(start), CpuSeconds(RUSAGE_CHILDREN) - cpu};
  if (status != 0) fprintf(stderr, "ffmpeg failed (%d)\n", status);
  return t;
}

// Runs the same command in this process, so the working directory is switched to work for
// kCommand's relative paths and restored afterwards. RUSAGE_SELF counts every thread of this
// process.
Timing OurLibrary(const fs::path& work, bool preview) {
  fs::create_directories(work);
  fs::path previous = fs::current_path();
  fs::current_path(work);
  // argv points into storage's strings, so storage must outlive ffmpeg_main. The trailing nullptr
  // mirrors a C argv and is not counted in the argc passed.
  std::vector<std::string> storage = lumenote::SplitArguments(kCommand);  // as the converter does
  std::vector<char*> argv;
  for (std::string& a : storage) argv.push_back(a.data());
  argv.push_back(nullptr);
  TConvertCallbacks callbacks{};
  callbacks.Param2 = 1;
  callbacks.GetStateProc = [](void*, int32_t*) -> int32_t { return 1; };
  callbacks.ProgressProc = [](void*, double, double) {};
  // An empty frame callback, so the preview round's extra cost is only handing each frame out.
  if (preview) callbacks.VideoFrameProc = [](void*, AVFrame*, double, int32_t*) {};
  callbacks.ErrorProc = [](void*) { fprintf(stderr, "fftools failed\n"); };
  double cpu = CpuSeconds(RUSAGE_SELF);
  auto start = Clock::now();
  ffmpeg_main(static_cast<int>(storage.size()), argv.data(), &callbacks);
  Timing t{Elapsed(start), CpuSeconds(RUSAGE_SELF) - cpu};
  fs::current_path(previous);
  return t;
}

// Picks the field through a pointer to member. For example, walls 2.9 and 3.1 sort to an even
// count, giving (2.9 + 3.1) / 2 = 3.0.
double Median(const std::vector<Timing>& timings, double Timing::*field) {
  std::vector<double> v;
  for (const Timing& t : timings) v.push_back(t.*field);
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = 120, runs = 1;
  bool preview = false;
  std::vector<int> numbers;
  // Anything but --preview is read with atoi in order: the first number is the seconds, the second
  // the runs.
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--preview") preview = true;
    else numbers.push_back(std::atoi(argv[i]));
  }
  // The value is clamped, so a non-numeric "abc" gives atoi 0 and then 5 seconds.
  if (numbers.size() > 0) seconds = std::max(5, numbers[0]);
  if (numbers.size() > 1) runs = std::max(1, numbers[1]);

  // Sets the log level of the in-process libraries only; the Debian ffmpeg gets its own -loglevel.
  av_log_set_level(AV_LOG_ERROR);
  char pattern[] = "/tmp/lumenote-bench-fftools-XXXXXX";
  if (!mkdtemp(pattern)) return 1;
  fs::path root = pattern;
  if (!MakeMedia(root, seconds)) {
    fprintf(stderr, "could not make the test media\n");
    return 1;
  }
  std::vector<Timing> theirs, ours, ours_preview;
  // Each round pushes exactly one entry to theirs and one to ours, whichever order it used, so
  // back() below is always this round's result.
  for (int r = 0; r < runs; ++r) {
    // Alternate the order so neither always runs on a warmer machine.
    if (r % 2 == 0) theirs.push_back(DebianFFmpeg(root / "ffmpeg"));
    ours.push_back(OurLibrary(root / "fftools", false));
    if (preview) ours_preview.push_back(OurLibrary(root / "fftools-preview", true));
    if (r % 2 == 1) theirs.push_back(DebianFFmpeg(root / "ffmpeg"));
    printf("round %d: ffmpeg %.2f s (cpu %.2f), fftools %.2f s (cpu %.2f)", r + 1, theirs.back().wall,
           theirs.back().cpu, ours.back().wall, ours.back().cpu);
    if (preview) printf(", fftools + VideoFrameProc %.2f s", ours_preview.back().wall);
    printf("\n");
    fflush(stdout);
  }
  auto wall = &Timing::wall;
  auto cpu = &Timing::cpu;
  printf("memento segment command, %d s recording, %d round(s), medians\n", seconds, runs);
  printf("  ffmpeg (Debian)          wall %8.2f s   cpu %8.2f s\n", Median(theirs, wall), Median(theirs, cpu));
  printf("  fftools                  wall %8.2f s   cpu %8.2f s   wall ratio %.3f   cpu ratio %.3f\n",
         Median(ours, wall), Median(ours, cpu), Median(ours, wall) / Median(theirs, wall),
         Median(ours, cpu) / Median(theirs, cpu));
  if (preview)
    printf("  fftools + VideoFrameProc wall %8.2f s   cpu %8.2f s   wall ratio %.3f\n",
           Median(ours_preview, wall), Median(ours_preview, cpu),
           Median(ours_preview, wall) / Median(theirs, wall));
  fs::remove_all(root);
  return 0;
}
