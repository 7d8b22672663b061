// Sound under load. Two busy processes keep both cores at work (as a build or a transcription
// does) while the same file is played by our player (in this process, as the program plays
// it: a view bound, the cover image delivered) and by ffplay -nodisp -autoexit, alternating
// which goes first. Each capture is what SDL's "disk" driver received, compared with the
// file's decode by Debian's ffmpeg (see Dropouts.h). The machine's load average is printed
// with each round: the figures mean little without it.
#include "tools/bench/player/UnderLoad.h"

#include "media/player/AVPlayer.h"
#include "media/player/AVView.h"
#include "tools/bench/player/Dropouts.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace lumenote::bench {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr int kRate = 44100;  // the file's rate, and the device's for both players
constexpr auto kPlayLimit = 40s;

std::string Quoted(const fs::path& path) {
  std::string quoted(1, '\'');
  quoted += path.string();
  quoted += '\'';
  return quoted;
}

// 6 s of two chirps, one per side, 44100 Hz stereo MP3: no stretch of it repeats, so each
// 10 ms block has one place in the decode.
fs::path MakeFile(const fs::path& dir) {
  const fs::path file = dir / "chirps.mp3";
  const std::string command =
      "ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i "
      "\"aevalsrc=0.4*sin(2*PI*(300+100*t)*t)|0.3*sin(2*PI*(900-50*t)*t):s=44100:d=6\" "
      "-c:a libmp3lame -b:a 192k " + Quoted(file);
  if (std::system(command.c_str()) != 0) throw std::runtime_error("ffmpeg could not make the test file");
  return file;
}

std::vector<int16_t> ReadRaw(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<int16_t> samples(bytes.size() / 2);
  std::copy_n(bytes.data(), samples.size() * 2, reinterpret_cast<char*>(samples.data()));
  return samples;
}

std::vector<int16_t> DecodeReference(const fs::path& file, const fs::path& dir) {
  const fs::path raw = dir / "reference.raw";
  const std::string command = "ffmpeg -nostdin -hide_banner -loglevel error -y -i " + Quoted(file) +
                              " -f s16le -ac 2 -ar " + std::to_string(kRate) + " " + Quoted(raw);
  if (std::system(command.c_str()) != 0) throw std::runtime_error("ffmpeg could not decode the test file");
  return ReadRaw(raw);
}

// Two processes that spin until killed, at the niceness given (below 0, they take the cores
// from the players more often than the scheduler's fair share: a harsher load).
class TBusyLoad {
 public:
  explicit TBusyLoad(int niceness) {
    for (pid_t& child : FChildren) {
      child = fork();
      if (child == 0) {
        setpriority(PRIO_PROCESS, 0, niceness);
        volatile unsigned long spin = 0;
        for (;;) spin = spin + 1;
      }
    }
  }
  ~TBusyLoad() {
    for (pid_t child : FChildren) {
      if (child <= 0) continue;
      kill(child, SIGKILL);
      waitpid(child, nullptr, 0);
    }
  }
  TBusyLoad(const TBusyLoad&) = delete;
  TBusyLoad& operator=(const TBusyLoad&) = delete;

 private:
  pid_t FChildren[2]{};
};

double LoadAverage() {
  std::ifstream in("/proc/loadavg");
  double one = 0;
  in >> one;
  return one;
}

// Our player to the end of the file; the device opens anew, so the driver writes a new capture.
bool PlayWithOurPlayer(const fs::path& file, const fs::path& capture) {
  setenv("SDL_DISKAUDIOFILE", capture.c_str(), 1);
  TAVPlayer player;
  TAVView view;
  view.resize(640, 360);
  view.show();
  view.SetPlayer(&player);
  QImage cover(480, 480, QImage::Format_ARGB32);
  cover.fill(QColor(30, 60, 90));
  player.SetCoverImage(cover);
  bool finished = false;
  player.OnPlaybackFinished = [&](TObject*) { finished = true; };
  player.OpenMovie(file.string(), false, false);
  const auto started = std::chrono::steady_clock::now();
  while (!finished && std::chrono::steady_clock::now() - started < kPlayLimit)
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  // What the device still holds reaches the capture.
  QEventLoop loop;
  QTimer::singleShot(600ms, &loop, &QEventLoop::quit);
  loop.exec();
  player.CloseMovie();
  return finished;
}

// ffplay's environment: ours, its device SDL's disk driver writing to capture. Built before the
// fork: between fork and exec the child may only make calls that take no lock.
std::vector<std::string> FfplayEnvironment(const fs::path& capture) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    if (entry.rfind("SDL_AUDIODRIVER=", 0) != 0 && entry.rfind("SDL_DISKAUDIOFILE=", 0) != 0) env.push_back(entry);
  }
  env.push_back("SDL_AUDIODRIVER=disk");
  env.push_back("SDL_DISKAUDIOFILE=" + capture.string());
  return env;
}

bool PlayWithFfplay(const fs::path& file, const fs::path& capture) {
  std::vector<std::string> env = FfplayEnvironment(capture);
  std::vector<char*> envp;
  for (std::string& entry : env) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::string path = file.string();
  std::vector<std::string> args{"ffplay", "-nodisp", "-autoexit", "-loglevel", "quiet", path};
  std::vector<char*> argp;
  for (std::string& arg : args) argp.push_back(arg.data());
  argp.push_back(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    // Its status line would mix with the figures.
    const int null = open("/dev/null", O_WRONLY);
    if (null >= 0) {
      dup2(null, STDOUT_FILENO);
      dup2(null, STDERR_FILENO);
    }
    execvpe("ffplay", argp.data(), envp.data());
    _exit(127);
  }
  const auto started = std::chrono::steady_clock::now();
  int status = 0;
  while (waitpid(child, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() - started > kPlayLimit) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      return false;
    }
    std::this_thread::sleep_for(20ms);
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 127) throw std::runtime_error("ffplay could not be started");
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

struct TTally {
  int rounds = 0, departed = 0, dropouts = 0, unfinished = 0;
  double shiftMs = 0, worstCorrelation = 1;

  void Add(bool finished, const TDropouts& d) {
    ++rounds;
    if (!finished) ++unfinished;
    const bool bad = !d.Found || d.Lost || d.Count > 0;
    if (bad) ++departed;
    dropouts += d.Count + (d.Found ? 0 : 1);
    shiftMs += d.ShiftMs;
    worstCorrelation = std::min(worstCorrelation, d.Correlation);
  }
};

std::string Describe(const TDropouts& d) {
  if (!d.Found) return "no sound found";
  char text[96];
  std::snprintf(text, sizeof text, "%d dropouts, %5.0f ms shifted, corr %.3f%s", d.Count, d.ShiftMs,
                d.Correlation, d.Lost ? ", lost" : "");
  return text;
}

TDropouts Measure(bool finished, const fs::path& capture, const std::vector<int16_t>& reference) {
  if (!finished) return TDropouts{};
  return CountDropouts(ReadRaw(capture), reference, kRate);
}

void PrintTally(const char* name, const TTally& t) {
  std::printf("%-7s rounds departing from the file: %2d of %d; dropouts %3d; shifted %6.0f ms; "
              "worst correlation %.3f; unfinished %d\n",
              name, t.departed, t.rounds, t.dropouts, t.shiftMs, t.worstCorrelation, t.unfinished);
}

}  // namespace

int RunUnderLoad(int argc, char** argv) {
  const int rounds = std::max(1, argc > 0 ? std::atoi(argv[0]) : 30);
  const int niceness = argc > 1 ? std::atoi(argv[1]) : 0;
  char pattern[] = "/tmp/lumenote-underload-XXXXXX";
  if (mkdtemp(pattern) == nullptr) throw std::runtime_error("no temporary folder");
  const fs::path dir = pattern;
  const fs::path file = MakeFile(dir);
  const auto reference = DecodeReference(file, dir);
  const fs::path ours = dir / "ours.raw", theirs = dir / "ffplay.raw";
  TTally ourTally, theirTally;
  double loadSum = 0;
  {
    TBusyLoad load(niceness);
    std::this_thread::sleep_for(2s);  // let the load average feel the load
    for (int round = 0; round < rounds; ++round) {
      bool ourFinished = false, theirFinished = false;
      if (round % 2 == 0) {
        ourFinished = PlayWithOurPlayer(file, ours);
        theirFinished = PlayWithFfplay(file, theirs);
      } else {
        theirFinished = PlayWithFfplay(file, theirs);
        ourFinished = PlayWithOurPlayer(file, ours);
      }
      const TDropouts a = Measure(ourFinished, ours, reference);
      const TDropouts b = Measure(theirFinished, theirs, reference);
      ourTally.Add(ourFinished, a);
      theirTally.Add(theirFinished, b);
      const double loadNow = LoadAverage();
      loadSum += loadNow;
      std::printf("round %2d (load %.2f): player %s | ffplay %s\n", round + 1, loadNow, Describe(a).c_str(),
                  Describe(b).c_str());
      std::fflush(stdout);
    }
  }
  std::printf("6 s file, %d rounds each, two busy processes at nice %d, mean 1-min load average %.2f\n",
              rounds, niceness, loadSum / rounds);
  PrintTally("player", ourTally);
  PrintTally("ffplay", theirTally);
  std::printf("aim: player departs no more often than ffplay: %s\n",
              ourTally.departed <= theirTally.departed ? "met" : "NOT met");
  std::fflush(stdout);
  fs::remove_all(dir);
  return 0;
}

}  // namespace lumenote::bench
