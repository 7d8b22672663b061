// Live decode cost: CPU time per second of audio of our converter against Debian's ffmpeg,
// decoding the same local station the same way (16 kHz mono s16 to a WAV), measured in one run.
//
//   lumenote_bench_converter [seconds]     default 30 seconds of audio per decoder
//
// All decoders run at the same time on the same mount. Ours runs without a UI thread, so its
// events run in place on the worker and the process's CPU time is the decode's; ffmpeg's is the
// CPU time of its reaped process.
//
// The steady-state figure leaves every start-up out: ours is the CPU time between the buffer that
// completes the first kWarmUpSeconds of audio and the last buffer; ffmpeg's is the difference
// between a run of the full length and one of kWarmUpSeconds, both decoding meanwhile.
#include "media/converter/AVConverter.h"
#include "tools/station/ChildProcess.h"
#include "tools/station/LocalStation.h"

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace lumenote;

double Seconds(const timeval& time) { return time.tv_sec + time.tv_usec / 1e6; }

double CpuSeconds(int who) {
  rusage usage{};
  getrusage(who, &usage);
  return Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
}

// Seconds of 16 kHz mono 16-bit audio in a WAV (its size less a 44-byte header is close enough).
constexpr int kWarmUpSeconds = 5;

double WavSeconds(const fs::path& file) {
  std::error_code error;
  const auto size = fs::file_size(file, error);
  return error || size < 44 ? 0 : static_cast<double>(size - 44) / 32000.0;
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::max(kWarmUpSeconds + 5, std::atoi(argv[1])) : 30;
  try {
    TLocalStation station;
    station.Start();
    char pattern[] = "/tmp/lumenote-bench-converter-XXXXXX";
    const fs::path dir = mkdtemp(pattern);
    const std::string limit = std::to_string(seconds);

    // Debian's ffmpeg, started first: the full length, and the warm-up length alone.
    auto startFfmpeg = [&](int length, const std::string& name) {
      return std::make_unique<TChildProcess>(TChildProcess::TOptions{
          {"/usr/bin/ffmpeg", "-nostdin", "-nostats", "-loglevel", "error", "-t",
           std::to_string(length), "-i", station.Mp3Url(), "-ac", "1", "-ar", "16000",
           "-sample_fmt", "s16", (dir / (name + ".wav")).string()},
          dir / (name + ".log")});
    };
    auto ffmpeg = startFfmpeg(seconds, "ffmpeg");
    auto ffmpegWarmUp = startFfmpeg(kWarmUpSeconds, "ffmpeg-warmup");

    const double selfBefore = CpuSeconds(RUSAGE_SELF);
    double ourAudio = 0;
    double ourSteady = 0;  // CPU seconds per audio second after the warm-up
    {
      TAVConverter converter;
      converter.InputFiles().Add(station.Mp3Url());
      converter.ConvertOptions().SetRecordingTime(static_cast<int64_t>(seconds) * 1000000);
      converter.ConvertOptions().AudioOptions().SetAudioChannels(1);
      converter.ConvertOptions().AudioOptions().SetAudioSampleRate(16000);
      converter.ConvertOptions().AudioOptions().SetAudioSampleFmt(sfS16);
      converter.OutputFiles().Add((dir / "ours.wav").string());
      int64_t bytes = 0;
      // CPU time read when the audio passes a whole second from the warm-up on.
      int64_t nextSample = kWarmUpSeconds * 32000LL;
      double warmCpu = 0, warmAudio = 0, lastCpu = 0, lastAudio = 0;
      converter.OnAudioBuffer = [&](TObject*, const void*, int32_t size) {
        bytes += size;
        if (bytes < nextSample) return;
        nextSample += 32000;
        lastCpu = CpuSeconds(RUSAGE_SELF);
        lastAudio = static_cast<double>(bytes) / 32000.0;
        if (warmAudio == 0) warmCpu = lastCpu, warmAudio = lastAudio;
      };
      converter.Convert();
      while (converter.State() != csNone) std::this_thread::sleep_for(std::chrono::milliseconds(200));
      ourAudio = static_cast<double>(bytes) / 32000.0;
      ourSteady = lastAudio > warmAudio ? (lastCpu - warmCpu) / (lastAudio - warmAudio) : 0;
      if (!converter.LastErrorMessage().empty())
        std::fprintf(stderr, "converter: %s\n", converter.LastErrorMessage().c_str());
    }
    const double ourCpu = CpuSeconds(RUSAGE_SELF) - selfBefore;

    if (ffmpeg->Wait() != 0 || ffmpegWarmUp->Wait() != 0)
      throw std::runtime_error("ffmpeg failed, see the logs in " + dir.string());
    const double theirCpu = ffmpeg->CpuSeconds();
    const double theirAudio = WavSeconds(dir / "ffmpeg.wav");
    const double theirWarmAudio = WavSeconds(dir / "ffmpeg-warmup.wav");
    const double theirSteady = theirAudio > theirWarmAudio
                                   ? (theirCpu - ffmpegWarmUp->CpuSeconds()) / (theirAudio - theirWarmAudio)
                                   : 0;
    std::error_code ignored;
    fs::remove_all(dir, ignored);
    if (ourAudio <= 0 || theirAudio <= 0 || ourSteady <= 0 || theirSteady <= 0)
      throw std::runtime_error("no audio decoded");

    const double ours = ourCpu / ourAudio;
    const double theirs = theirCpu / theirAudio;
    std::printf("live decode of %s (16 kHz mono s16 to WAV)\n", station.Mp3Url().c_str());
    std::printf("  converter: %.1f s audio, %.3f s CPU, %.2f ms CPU per audio second\n", ourAudio,
                ourCpu, ours * 1000);
    std::printf("  ffmpeg:    %.1f s audio, %.3f s CPU, %.2f ms CPU per audio second\n", theirAudio,
                theirCpu, theirs * 1000);
    std::printf("  ratio converter/ffmpeg, whole runs: %.3f\n", ours / theirs);
    std::printf("  steady state after %d s: converter %.2f ms, ffmpeg %.2f ms CPU per audio second\n",
                kWarmUpSeconds, ourSteady * 1000, theirSteady * 1000);
    std::printf("  steady-state ratio converter/ffmpeg: %.3f\n", ourSteady / theirSteady);
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "lumenote_bench_converter: %s\n", e.what());
    return 1;
  }
}
