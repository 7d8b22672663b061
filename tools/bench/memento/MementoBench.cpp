// Memento generation: wall time of the wizard's generation (its converter running the command
// list on our transcoder library, with the preview and the catalogue) against Debian's ffmpeg
// running the same command list, one command after another, in the same run on the same media.
//
//   lumenote_bench_memento [seconds] [rounds]
//     seconds  length of the generated recording (default 600)
//     rounds   rounds; each runs both, in alternating order (default 1)
//
// The recording is cut into one-minute segments, three per clip, in two template variants (Raw
// and Transcribe, the wizard's defaults). The recording is kept in ~/.cache/lumenote/bench for
// later runs. Build it in Release for measuring.
#include "memento/FormMemento.h"
#include "memento/job/SubtitleFiles.h"
#include "platform/FileWrite.h"
#include "platform/UiThread.h"
#include "store/DataModule.h"

#include <QAction>
#include <QApplication>
#include <QSpinBox>
#include <QTabWidget>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace lumenote;

int Shell(const std::string& command) { return std::system(command.c_str()); }

std::string Quote(const fs::path& p) { return "'" + p.string() + "'"; }

double Elapsed(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double ChildCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  return usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec +
         usage.ru_stime.tv_usec / 1e6;
}

double SelfCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec +
         usage.ru_stime.tv_usec / 1e6;
}

// A subtitle every three seconds over the whole recording, as the recogniser writes them.
std::string SourceSrt(int seconds) {
  TSegmentList segments;
  for (int at = 0; at < seconds; at += 3) {
    auto segment = std::make_unique<TSegment>();
    segment->Fromtime = EncodeTime(0, 0, at, 0);
    segment->ToTime = EncodeTime(0, 0, at + 3, 0);
    segment->Text = " Good evening, this is the local radio station.";
    segments.push_back(std::move(segment));
  }
  std::string srt = "\xEF\xBB\xBF";
  int number = 0;
  for (const auto& segment : segments) {
    srt += std::to_string(++number) + "\r\n" + SrtTimeLine(*segment) + "\r\n" + segment->Text + "\r\n\r\n";
  }
  return srt;
}

const char* const kFFmpeg = "ffmpeg -nostdin -hide_banner -loglevel error -y ";

fs::path BenchCache() {
  const char* xdg = std::getenv("XDG_CACHE_HOME");
  const char* home = std::getenv("HOME");
  const fs::path base = xdg && *xdg ? fs::path(xdg) : fs::path(home ? home : "/tmp") / ".cache";
  return base / "lumenote" / "bench";
}

// The spoken recording of `seconds`, made once and kept in the bench cache: written under a
// temporary name and renamed, so a run beside this one never reads half a file.
bool CachedRecording(int seconds, fs::path& recording) {
  const fs::path cache = BenchCache();
  recording = cache / ("memento-recording-" + std::to_string(seconds) + "s.wav");
  if (fs::is_regular_file(recording)) return true;
  fs::create_directories(cache);
  const std::string stem = "memento-" + std::to_string(getpid());
  const fs::path speech = cache / (stem + "-speech.wav");
  const fs::path partial = cache / (stem + "-recording.part.wav");
  const bool made =
      Shell("espeak-ng -w " + Quote(speech) +
            " \"Good evening, this is the local radio station with the evening news.\"") == 0 &&
      Shell(std::string(kFFmpeg) + "-stream_loop -1 -i " + Quote(speech) + " -t " +
            std::to_string(seconds) + " -ar 16000 -ac 1 -c:a pcm_s16le " + Quote(partial)) == 0;
  std::error_code error;
  fs::remove(speech, error);
  if (made) fs::rename(partial, recording, error);
  fs::remove(partial, error);
  return made && !error;
}

bool MakeRuntime(const fs::path& root, int seconds) {
  for (const char* folder : {"Data/Clip", "Recordings", "Clips", "bin", "bin-ffmpeg"}) {
    fs::create_directories(root / folder);
  }
  const std::string ffmpeg = kFFmpeg;
  WriteFileAtomically(root / "Recordings/src.srt", SourceSrt(seconds));
  CreateCatalogueTables(root / "Data/Lumenote.sqlite");
  fs::path recording;
  if (!CachedRecording(seconds, recording)) return false;
  std::error_code error;
  fs::create_symlink(recording, root / "Recordings/rec.wav", error);
  return !error &&
         Shell(ffmpeg + "-f lavfi -i \"color=c=0x203048:size=1920x1080,drawgrid=w=120:h=120:c=0x6080a0\" "
                        "-frames:v 1 " + Quote(root / "Data/Clip/Brindle.jpg")) == 0 &&
         Shell(ffmpeg + "-f lavfi -i \"color=c=0x402818:size=1920x1080,drawgrid=w=160:h=90:c=0xa08060\" "
                        "-frames:v 1 " + Quote(root / "Data/Clip/BrindleListen.jpg")) == 0;
}

struct Timing {
  double wall = 0;
  double cpu = 0;
  bool ok = false;
};

// The wizard from its chapter page: Next builds the command list and runs it; Finish is
// enabled once the last command has completed.
Timing Wizard(const fs::path& root, int seconds) {
  fs::current_path(root / "bin");
  TdmApp dataModule(kCatalogueFile);
  SetDmApp(&dataModule);
  Timing t;
  {
    const TRecording recording("Bench Station", Now(), static_cast<float>(seconds), "../Recordings/rec.wav");
    TFormMemento form;
    form.SetRecording(&recording);
    form.OnErrorReport = [](const QString& message) {
      fprintf(stderr, "wizard: %s\n", message.toLocal8Bit().constData());
    };
    form.show();
    form.tbcMain->setCurrentWidget(form.itemChapter);
    form.actAddRaw->trigger();
    form.actAddTranscribe->trigger();
    form.edtDuration->setValue(1);
    form.edtSegCount->setValue(3);
    form.UpdateActions();
    const double cpu = SelfCpuSeconds();
    const auto start = Clock::now();
    form.actNext->trigger();
    ServeUiUntil([&] { return form.IsConverted(); });
    t.wall = Elapsed(start);
    t.cpu = SelfCpuSeconds() - cpu;
    t.ok = form.Plan().has_value() && dataModule.QueryClips().size() >= form.Plan()->Groups.size();
  }
  SetDmApp(nullptr);
  return t;
}

// The command list the wizard wrote, run by Debian's ffmpeg, one command after another, in a
// working directory beside the wizard's.
Timing DebianFFmpeg(const fs::path& root) {
  std::ifstream list(root / "bin" / kCommandListFile, std::ios::binary);
  std::vector<std::string> commands;
  for (std::string line; std::getline(list, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) commands.push_back(line);
  }
  for (const auto& entry : fs::directory_iterator(root / "bin")) {
    if (entry.path().filename().string().rfind("concat", 0) == 0) {
      fs::copy_file(entry.path(), root / "bin-ffmpeg" / entry.path().filename(),
                    fs::copy_options::overwrite_existing);
    }
  }
  Timing t;
  t.ok = !commands.empty();
  const double cpu = ChildCpuSeconds();
  const auto start = Clock::now();
  for (const std::string& command : commands) {
    const int status = Shell("cd " + Quote(root / "bin-ffmpeg") +
                             " && ffmpeg -nostdin -hide_banner -loglevel error -y " + command);
    if (status != 0) {
      fprintf(stderr, "ffmpeg failed (%d): %s\n", status, command.c_str());
      t.ok = false;
    }
  }
  t.wall = Elapsed(start);
  t.cpu = ChildCpuSeconds() - cpu;
  return t;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  int seconds = argc > 1 ? std::max(10, std::atoi(argv[1])) : 600;
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 1;
  QApplication app(argc, argv);

  char pattern[] = "/tmp/lumenote-bench-memento-XXXXXX";
  if (!mkdtemp(pattern)) return 1;
  const fs::path root = pattern;
  const fs::path start = fs::current_path();
  if (!MakeRuntime(root, seconds)) {
    fprintf(stderr, "could not make the test media\n");
    return 1;
  }
  std::vector<double> ours, theirs, oursCpu, theirsCpu;
  bool ok = true;
  for (int r = 0; r < rounds; ++r) {
    // The wizard writes the command list, so it runs first in the first round; later rounds
    // alternate which runs first.
    Timing wizard, ffmpeg;
    if (r % 2 == 0) {
      wizard = Wizard(root, seconds);
      ffmpeg = DebianFFmpeg(root);
    } else {
      ffmpeg = DebianFFmpeg(root);
      wizard = Wizard(root, seconds);
    }
    ok = ok && wizard.ok && ffmpeg.ok;
    ours.push_back(wizard.wall);
    oursCpu.push_back(wizard.cpu);
    theirs.push_back(ffmpeg.wall);
    theirsCpu.push_back(ffmpeg.cpu);
    printf("round %d: wizard %.2f s (cpu %.2f), ffmpeg %.2f s (cpu %.2f)\n", r + 1, wizard.wall,
           wizard.cpu, ffmpeg.wall, ffmpeg.cpu);
    fflush(stdout);
  }
  printf("memento generation, %d s recording, 1-minute segments, 3 per clip, Raw + Transcribe, "
         "%d round(s), medians\n", seconds, rounds);
  printf("  ffmpeg (Debian)  wall %8.2f s   cpu %8.2f s\n", Median(theirs), Median(theirsCpu));
  printf("  wizard           wall %8.2f s   cpu %8.2f s   wall ratio %.3f   cpu ratio %.3f\n",
         Median(ours), Median(oursCpu), Median(ours) / Median(theirs),
         Median(oursCpu) / Median(theirsCpu));
  if (!ok) printf("  (a run failed: see above)\n");
  fs::current_path(start);
  fs::remove_all(root);
  return ok ? 0 : 1;
}
