// Live decode cost: CPU time per second of audio of our converter against Debian's ffmpeg,
// decoding the same local station the same way (16 kHz mono s16 to a WAV), measured in one run.
//
//   lumenote_bench_converter [seconds] [rounds]     default 40 seconds of audio, 4 rounds
//
// Only the steady state counts: each side's CPU time is read over a window that opens once the
// first kWarmUpSeconds of audio are out (past the station's burst and every start-up) and closes
// kTailSeconds before the end (before any teardown). Both sides are read the same way: the sum of
// the on-CPU nanoseconds of the process's threads (/proc/<pid>/task/*/schedstat), ours at the
// buffers that cross the window's edges, ffmpeg's when its WAV grows past them (it writes in
// blocks of 32 KiB, so each growth is an exact audio position). Two readings per run, nothing
// per buffer, so the reading costs nothing measurable.
//
// The two decoders run one after the other, alternating which goes first from round to round,
// so neither competes with the other; the medians of the rounds are printed with every round.
#include "media/converter/AVConverter.h"
#include "tools/station/ChildProcess.h"
#include "tools/station/LocalStation.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace lumenote;

constexpr int kWarmUpSeconds = 8;  // the station bursts 64 KiB (4 s at 128 kbit/s) on connect
constexpr int kTailSeconds = 3;
constexpr int64_t kBytesPerSecond = 32000;  // 16 kHz mono 16-bit

// On-CPU seconds of the threads the process `pid` ("self": this one) has now.
double ProcessCpuSeconds(const std::string& pid) {
  double total = 0;
  std::error_code error;
  for (const auto& task : fs::directory_iterator("/proc/" + pid + "/task", error)) {
    std::ifstream stat(task.path() / "schedstat");
    unsigned long long nanoseconds = 0;
    if (stat >> nanoseconds) total += static_cast<double>(nanoseconds) / 1e9;
  }
  return total;
}

// CPU seconds and audio seconds read at the two edges of the steady-state window.
struct TWindow {
  double StartCpu = -1, StartAudio = 0, EndCpu = -1, EndAudio = 0;

  void Read(double cpu, int64_t audioBytes) {
    const double audio = static_cast<double>(audioBytes) / kBytesPerSecond;
    if (StartCpu < 0) StartCpu = cpu, StartAudio = audio;
    else EndCpu = cpu, EndAudio = audio;
  }
  bool Complete() const { return StartCpu > 0 && EndCpu > StartCpu && EndAudio > StartAudio; }
  double Audio() const { return EndAudio - StartAudio; }
  double MsPerAudioSecond() const { return (EndCpu - StartCpu) / Audio() * 1000; }
};

TWindow RunOurs(const TLocalStation& station, int seconds, const fs::path& dir) {
  TWindow window;
  fs::remove(dir / "ours.wav");
  TAVConverter converter;
  converter.InputFiles().Add(station.Mp3Url());
  converter.ConvertOptions().SetRecordingTime(static_cast<int64_t>(seconds) * 1000000);
  converter.ConvertOptions().AudioOptions().SetAudioChannels(1);
  converter.ConvertOptions().AudioOptions().SetAudioSampleRate(16000);
  converter.ConvertOptions().AudioOptions().SetAudioSampleFmt(sfS16);
  converter.OutputFiles().Add((dir / "ours.wav").string());
  int64_t bytes = 0;
  int64_t nextEdge = kWarmUpSeconds * kBytesPerSecond;
  const int64_t lastEdge = (seconds - kTailSeconds) * kBytesPerSecond;
  // Runs on the converter's worker (there is no UI thread to hand events to).
  converter.OnAudioBuffer = [&](TObject*, const void*, int32_t size) {
    bytes += size;
    if (bytes < nextEdge || nextEdge > lastEdge) return;
    window.Read(ProcessCpuSeconds("self"), bytes);
    nextEdge = nextEdge == lastEdge ? lastEdge + 1 : lastEdge;
  };
  converter.Convert();
  while (converter.State() != csNone) std::this_thread::sleep_for(std::chrono::milliseconds(200));
  if (!converter.LastErrorMessage().empty())
    throw std::runtime_error("converter: " + converter.LastErrorMessage());
  return window;
}

// Reads the lines ffmpeg appends to its progress file; gives each completed report's output time.
class TProgressReader {
 public:
  explicit TProgressReader(const fs::path& file) : FFile(file) {}
  ~TProgressReader() {
    if (FFd >= 0) close(FFd);
  }
  // The output seconds of the newest report completed since the last call, or -1.
  double NewReport() {
    if (FFd < 0) FFd = open(FFile.c_str(), O_RDONLY | O_CLOEXEC);
    if (FFd < 0) return -1;
    char chunk[4096];
    ssize_t got = 0;
    while ((got = read(FFd, chunk, sizeof chunk)) > 0) FPending.append(chunk, static_cast<size_t>(got));
    double report = -1;
    for (size_t end = 0; (end = FPending.find('\n')) != std::string::npos; FPending.erase(0, end + 1)) {
      const std::string line = FPending.substr(0, end);
      if (line.rfind("out_time_us=", 0) == 0) FOutTime = std::atof(line.c_str() + 12) / 1e6;
      if (line.rfind("progress=", 0) == 0) report = FOutTime;
    }
    return report;
  }

 private:
  fs::path FFile;
  int FFd = -1;
  std::string FPending;
  double FOutTime = 0;
};

// ffmpeg buffers its WAV until the end, so its audio position comes from its progress reports
// (four a second, a few lines each: nothing measurable).
TWindow RunFfmpeg(const TLocalStation& station, int seconds, const fs::path& dir) {
  const fs::path progress = dir / "ffmpeg.progress";
  fs::remove(progress);
  TChildProcess ffmpeg(TChildProcess::TOptions{
      {"/usr/bin/ffmpeg", "-nostdin", "-nostats", "-loglevel", "error", "-progress",
       progress.string(), "-stats_period", "0.25", "-y", "-t", std::to_string(seconds), "-i",
       station.Mp3Url(), "-ac", "1", "-ar", "16000", "-sample_fmt", "s16",
       (dir / "ffmpeg.wav").string()},
      dir / "ffmpeg.log"});
  const std::string pid = std::to_string(ffmpeg.Pid());
  TProgressReader reader(progress);
  TWindow window;
  double nextEdge = kWarmUpSeconds;
  const double lastEdge = seconds - kTailSeconds;
  // Polled from here, so the polling is not ffmpeg's CPU; read before reaping, while it runs.
  while (ffmpeg.Running()) {
    const double audio = reader.NewReport();
    if (audio >= nextEdge && nextEdge <= lastEdge) {
      window.Read(ProcessCpuSeconds(pid), static_cast<int64_t>(audio * kBytesPerSecond));
      nextEdge = nextEdge == lastEdge ? lastEdge + 1 : lastEdge;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  if (ffmpeg.Wait() != 0) throw std::runtime_error("ffmpeg failed, see " + dir.string());
  return window;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t middle = values.size() / 2;
  return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds =
      argc > 1 ? std::max(kWarmUpSeconds + kTailSeconds + 5, std::atoi(argv[1])) : 40;
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 4;
  char pattern[] = "/tmp/lumenote-bench-converter-XXXXXX";
  if (!mkdtemp(pattern)) return 1;
  const fs::path dir = pattern;
  int status = 0;
  try {
    TLocalStation station;
    station.Start();
    std::printf("live decode of %s (16 kHz mono s16 to WAV), %d s per run, steady state from %d s "
                "to %d s\n",
                station.Mp3Url().c_str(), seconds, kWarmUpSeconds, seconds - kTailSeconds);
    std::vector<double> ours, theirs, ratios;
    for (int round = 0; round < rounds; ++round) {
      const bool oursFirst = round % 2 == 0;
      TWindow our, their;
      if (oursFirst) our = RunOurs(station, seconds, dir);
      their = RunFfmpeg(station, seconds, dir);
      if (!oursFirst) our = RunOurs(station, seconds, dir);
      if (!our.Complete() || !their.Complete()) throw std::runtime_error("no audio decoded");
      ours.push_back(our.MsPerAudioSecond());
      theirs.push_back(their.MsPerAudioSecond());
      ratios.push_back(ours.back() / theirs.back());
      std::printf("  round %d (%s first): converter %.2f ms (audio %.1f-%.1f s), ffmpeg %.2f ms "
                  "(audio %.1f-%.1f s) CPU per audio second, ratio %.3f\n",
                  round + 1, oursFirst ? "converter" : "ffmpeg", ours.back(), our.StartAudio,
                  our.EndAudio, theirs.back(), their.StartAudio, their.EndAudio, ratios.back());
      std::fflush(stdout);
    }
    std::printf("  median steady state: converter %.2f ms, ffmpeg %.2f ms CPU per audio second\n",
                Median(ours), Median(theirs));
    std::printf("  steady-state ratio converter/ffmpeg (median of %d rounds): %.3f\n", rounds,
                Median(ratios));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "lumenote_bench_converter: %s\n", e.what());
    status = 1;
  }
  std::error_code ignored;
  fs::remove_all(dir, ignored);
  return status;
}
