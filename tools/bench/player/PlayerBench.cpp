// CPU cost of playing the local station: our player (with the cover image delivered to a view)
// against ffplay -nodisp playing the same mount for the same time, in the same run.
//
// usage: lumenote_player_bench [seconds] [rounds]   (defaults 60 and 3)
//        lumenote_player_bench --under-load [rounds] [busy nice]   (the sound under load, UnderLoad.h)
// Both play through SDL's "disk" driver into /dev/null, so no sound card is needed and both
// pay the same for the device. Each round plays both, in alternating order; the figures are the
// rounds' medians, because a shared or virtual machine makes single rounds vary a lot.
// Start-up is left out of both figures the same way: each is the CPU time used from kWarmUp
// after the start (process start for ffplay, OpenMovie for ours) to the end of the run.
#include "media/player/AVPlayer.h"
#include "media/player/AVView.h"
#include "tools/bench/player/UnderLoad.h"
#include "tools/station/LocalStation.h"

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QTimer>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace {

double Seconds(const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; }

// Both players are measured from this long after they were started.
constexpr int kWarmUp = 2;

// CPU seconds a child process has used so far (all its threads), from /proc; -1 when gone.
double ChildCpuSeconds(pid_t child) {
  QFile stat(QString("/proc/%1/stat").arg(child));
  if (!stat.open(QIODevice::ReadOnly)) return -1;
  const QString line = QString::fromUtf8(stat.readAll());
  const QStringList fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
  if (fields.size() < 13) return -1;
  return (fields[11].toDouble() + fields[12].toDouble()) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double OwnCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
}

// CPU seconds of each of our threads by name, from /proc: shows where the player's time goes.
std::map<std::string, double> ThreadCpuSeconds() {
  std::map<std::string, double> result;
  const double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
  const QString tasks = "/proc/self/task";
  for (const QString& tid : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    QFile stat(tasks + "/" + tid + "/stat");
    if (!stat.open(QIODevice::ReadOnly)) continue;
    const QString line = QString::fromUtf8(stat.readAll());
    const int open = line.indexOf('('), close = line.lastIndexOf(')');
    const QStringList fields = line.mid(close + 2).split(' ');
    if (open < 0 || close < 0 || fields.size() < 13) continue;
    // utime and stime are fields 14 and 15 of the line, 12 and 13 after the name.
    result[line.mid(open + 1, close - open - 1).toStdString()] +=
        (fields[11].toDouble() + fields[12].toDouble()) / ticks;
  }
  return result;
}

void PrintThreadCpu(const std::map<std::string, double>& before, const std::map<std::string, double>& after) {
  for (const auto& [name, seconds] : after) {
    const auto old = before.find(name);
    const double used = seconds - (old != before.end() ? old->second : 0.0);
    if (used > 0) std::printf("  thread %-16s %.2f s\n", name.c_str(), used);
  }
}

// The application waits in its event loop, not in a polling wait.
void RunEventLoopFor(int seconds) {
  QEventLoop loop;
  QTimer::singleShot(std::chrono::seconds(seconds), &loop, &QEventLoop::quit);
  loop.exec();
}

double PlayWithOurPlayer(const std::string& url, int seconds) {
  using namespace lumenote;
  TAVPlayer player;
  TAVView view;
  view.resize(640, 360);
  view.show();  // painted as in the main window
  view.SetPlayer(&player);
  QImage cover(480, 480, QImage::Format_ARGB32);
  cover.fill(QColor(30, 60, 90));
  player.SetCoverImage(cover);
  bool started = false;
  int covers = 0;
  player.OnStart = [&](TObject*) { started = true; };
  player.OnVideoDisplay = [&](TObject*, AVFrame*) { ++covers; };
  const auto opened = std::chrono::steady_clock::now();
  player.OpenMovie(url, false, false);
  // Warm up as ffplay does, and at least until the station has started.
  while (!started || std::chrono::steady_clock::now() - opened < std::chrono::seconds(kWarmUp)) {
    if (std::chrono::steady_clock::now() - opened > std::chrono::seconds(20)) {
      std::fprintf(stderr, "the station did not start\n");
      std::exit(1);
    }
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  }
  const auto threadsBefore = ThreadCpuSeconds();
  const double before = OwnCpuSeconds();
  RunEventLoopFor(seconds - kWarmUp);
  const double used = OwnCpuSeconds() - before;
  PrintThreadCpu(threadsBefore, ThreadCpuSeconds());
  player.CloseMovie();
  std::printf("player: %d cover deliveries in %d s\n", covers, seconds);
  std::fflush(stdout);
  return used;
}

// ffplay never meets an end on a live stream: it plays for the time asked, then is stopped.
double PlayWithFfplay(const std::string& url, int seconds) {
  const pid_t child = fork();
  if (child == 0) {
    execlp("ffplay", "ffplay", "-nodisp", "-loglevel", "quiet", url.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  sleep(static_cast<unsigned>(kWarmUp));
  const double before = ChildCpuSeconds(child);
  sleep(static_cast<unsigned>(seconds - kWarmUp));
  const double after = ChildCpuSeconds(child);
  kill(child, SIGTERM);
  int status = 0;
  waitpid(child, &status, 0);
  if (before < 0 || after < 0 || (WIFEXITED(status) && WEXITSTATUS(status) == 127)) {
    std::fprintf(stderr, "ffplay could not be started\n");
    std::exit(1);
  }
  return after - before;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "--under-load") {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    setenv("SDL_AUDIODRIVER", "disk", 1);
    QApplication app(argc, argv);
    return lumenote::bench::RunUnderLoad(argc - 2, argv + 2);
  }
  const int seconds = std::max(kWarmUp + 1, argc > 1 ? std::atoi(argv[1]) : 60);
  const int rounds = std::max(1, argc > 2 ? std::atoi(argv[2]) : 3);
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  setenv("SDL_AUDIODRIVER", "disk", 1);
  setenv("SDL_DISKAUDIOFILE", "/dev/null", 1);
  QApplication app(argc, argv);
  lumenote::TLocalStation station;
  station.Start();
  const std::string url = station.Mp3Url();
  std::vector<double> ours, theirs, ratios;
  for (int round = 0; round < rounds; ++round) {
    if (round % 2 == 0) {
      ours.push_back(PlayWithOurPlayer(url, seconds));
      theirs.push_back(PlayWithFfplay(url, seconds));
    } else {
      theirs.push_back(PlayWithFfplay(url, seconds));
      ours.push_back(PlayWithOurPlayer(url, seconds));
    }
    ratios.push_back(theirs.back() > 0 ? ours.back() / theirs.back() : 0.0);
    std::printf("round %d: player %.2f s, ffplay -nodisp %.2f s, ratio %.2f\n", round + 1, ours.back(),
                theirs.back(), ratios.back());
    std::fflush(stdout);
  }
  std::printf("CPU seconds over %d s of the station after %d s of start-up, median of %d rounds: "
              "player %.2f, ffplay -nodisp %.2f\n",
              seconds - kWarmUp, kWarmUp, rounds, Median(ours), Median(theirs));
  std::printf("ratio player/ffplay: %.2f (aim: <= 1.2)\n", Median(ratios));
  return 0;
}
