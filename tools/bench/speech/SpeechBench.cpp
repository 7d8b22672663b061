// Speech benchmark: a file run through TFMXWhisper against whisper.cpp's whisper_full called
// directly on the same samples with the same model and parameters, in the same process. Rounds
// alternate between the two; prints the best and the median time of each and the wrapper's
// overhead as a ratio of the best times (the least disturbed by other work on the machine).
//
// usage: speech_bench [--rounds N] [--threads N] [--model FILE] [--wav FILE] [--no-fallback 1]
// --no-fallback 1 sets NoFallback: a random-weight model then decodes each window once instead of
// again at every temperature step, which keeps a base-size run short.
// Without --model/--wav it uses (and on first use generates) the test model and test speech in
// the cache.

#include "platform/ComputeThreads.h"
#include "platform/UiThread.h"
#include "speech/FMXWhisper.h"
#include "speech/WaveReader.h"

#include <QCoreApplication>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace {

using lumenote::TFMXWhisper;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

void Run(const std::string& command) {
  if (std::system(command.c_str()) != 0) {
    std::fprintf(stderr, "command failed: %s\n", command.c_str());
    std::exit(1);
  }
}

// The tests' model: named after the generator's text, so that a changed generator makes a new one.
fs::path CachedModel() {
  const fs::path generator = LUMENOTE_SOURCE_DIR "/tools/whisper-model/make_whisper_model.py";
  std::ifstream in(generator, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const fs::path model = fs::path(LUMENOTE_CACHE_DIR) / "test-data/whisper" /
                         ("ggml-test-random-" + std::to_string(std::hash<std::string>{}(text)) + ".bin");
  if (!fs::exists(model)) Run("/usr/bin/python3 '" + generator.string() + "' '" + model.string() + "'");
  return model;
}

// About 12 s of synthetic speech, 16 kHz mono 16-bit.
fs::path CachedSpeech() {
  const fs::path dir = fs::path(LUMENOTE_CACHE_DIR) / "test-data/speech";
  const fs::path wav = dir / "bench-speech-12s.wav";
  if (!fs::exists(wav)) {
    fs::create_directories(dir);
    const fs::path raw = dir / "bench-espeak.part.wav";
    Run("espeak-ng -v en -s 150 -w '" + raw.string() +
        "' 'The quick brown fox jumps over the lazy dog. Radio stations talk all day long.' 2>/dev/null");
    const std::string part = (dir / "bench-speech.part.wav").string();
    std::string inputs;
    for (int i = 0; i < 2; ++i) inputs += "'" + raw.string() + "' ";
    Run("sox " + inputs + "-t wav -r 16000 -c 1 -b 16 -e signed-integer '" + part + "'");
    fs::rename(part, wav);
    fs::remove(raw);
  }
  return wav;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

double Best(const std::vector<double>& values) { return *std::min_element(values.begin(), values.end()); }

double Seconds(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);  // the wrapper's events take the hop to this (UI) thread
  int rounds = 5;
  // One compute thread by default: ggml's workers spin at their barriers, so on a busy machine
  // more threads than free cores turn into noise that hides the wrapper's own cost.
  int threads = 1;
  fs::path model;
  fs::path wav;
  bool noFallback = false;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    if (option == "--rounds") rounds = std::max(1, std::atoi(argv[i + 1]));
    if (option == "--threads") threads = std::max(1, std::atoi(argv[i + 1]));
    if (option == "--model") model = argv[i + 1];
    if (option == "--wav") wav = argv[i + 1];
    if (option == "--no-fallback") noFallback = std::atoi(argv[i + 1]) != 0;
  }
  if (model.empty()) model = CachedModel();
  if (wav.empty()) wav = CachedSpeech();

  TFMXWhisper wrapper;
  wrapper.SetModel(model.string());
  wrapper.SetInputAudio(wav.string());
  wrapper.SetThreads(threads);
  wrapper.SetNoFallback(noFallback);
  wrapper.SetActive(true);
  int segments = 0;
  std::atomic<bool> finished{false};
  wrapper.OnSegment = [&](TFMXWhisper*, double, double, const std::string&, const std::string&) { ++segments; };
  wrapper.OnProgress = [](TFMXWhisper*, int) {};
  wrapper.OnFinish = [&](TFMXWhisper*) { finished = true; };

  // The direct peer: its own context on the same model, the wrapper's parameters without callbacks.
  whisper_context_params contextParams = whisper_context_default_params();
  contextParams.use_gpu = wrapper.UseGPU();
  contextParams.flash_attn = wrapper.FlashAttention();  // the library's default differs
  whisper_context* direct = whisper_init_from_file_with_params(model.string().c_str(), contextParams);
  if (direct == nullptr) {
    std::fprintf(stderr, "cannot load %s\n", model.string().c_str());
    return 1;
  }
  whisper_full_params params = wrapper.FullParams();
  // The same compute threads as the wrapper's runs get from the process's budget.
  params.n_threads = wrapper.ThreadsInUse();
  params.new_segment_callback = nullptr;
  params.progress_callback = nullptr;
  params.encoder_begin_callback = nullptr;
  params.abort_callback = nullptr;
  const lumenote::TWaveReader reader(wav.string());
  const std::vector<float> samples = lumenote::MonoSamples16(*reader.DataChunk());

  std::vector<double> directTimes;
  std::vector<double> wrapperTimes;
  for (int round = 0; round < rounds; ++round) {
    auto start = Clock::now();
    whisper_full(direct, params, samples.data(), static_cast<int>(samples.size()));
    directTimes.push_back(Seconds(start));
    const int directSegments = whisper_full_n_segments(direct);

    segments = 0;
    finished = false;
    start = Clock::now();
    wrapper.Transcribe();  // reads the WAV file too, as the application's file run does
    lumenote::ServeUiUntil([&] { return !wrapper.Running(); });
    wrapperTimes.push_back(Seconds(start));
    if (!finished || segments != directSegments) {
      std::fprintf(stderr, "round %d: wrapper gave %d segments, direct %d\n", round, segments, directSegments);
    }
  }
  whisper_free(direct);

  const double ratio = Best(wrapperTimes) / Best(directTimes);
  std::printf("speech file run, %.1f s of audio, %d rounds, Threads %d, threads in use %d (%d cores)\n",
              samples.size() / 16000.0, rounds, threads, wrapper.ThreadsInUse(), lumenote::ComputeCores());
  std::printf("  whisper_full direct   : best %8.3f s, median %8.3f s\n", Best(directTimes), Median(directTimes));
  std::printf("  TFMXWhisper.Transcribe: best %8.3f s, median %8.3f s\n", Best(wrapperTimes), Median(wrapperTimes));
  std::printf("  wrapper / direct      : %8.3f (overhead %+.1f%%, goal within 5%%)\n", ratio, (ratio - 1.0) * 100.0);
  return 0;
}
