/*
 * Measures how long the recogniser takes per second of audio with one thread against two, first
 * alone and then while a background thread keeps translating a fixed sentence. SpeechChunk decodes
 * up to kChunkSeconds of the speech file through ffmpeg into float samples, RecogniseSeconds times
 * one whisper_full pass over them, and TTranslationLoad keeps the translator busy during the
 * second pass. RunThreadsBesideTranslation loads both models and warms up once. It then gathers
 * one cost per thread count per round in each pass and prints the medians, the two-to-one ratio,
 * the translations finished during each count, and the load average before and after.
 */
#include "tools/bench/live/ThreadsBeside.h"

#include "platform/ComputeThreads.h"
#include "translate/FMXNllb.h"

#include <whisper.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace lumenote::bench {
namespace {

using Clock = std::chrono::steady_clock;
constexpr int kSampleRate = 16000;
constexpr int kChunkSeconds = 7;
constexpr double kTokensPerSecond = 3.5;  // what real speech gives

struct TWhisperDeleter {
  void operator()(whisper_context* context) const { whisper_free(context); }
};
using TWhisperContext = std::unique_ptr<whisper_context, TWhisperDeleter>;

// Reads the first three fields of /proc/loadavg, the 1, 5 and 15 minute averages.
std::string LoadAverage() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

// The first chunk of the speech file, as the live converter hands it over (16 kHz mono).
std::vector<float> SpeechChunk(const std::filesystem::path& speech) {
  const std::string command = "ffmpeg -v error -i '" + speech.string() + "' -t " + std::to_string(kChunkSeconds) +
                              " -ac 1 -ar 16000 -f s16le -";
  // The unique_ptr closes the pipe with pclose on every exit path, including the throw below.
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  if (!pipe) throw std::runtime_error("cannot run ffmpeg");
  std::vector<float> samples;
  int16_t block[4096];
  size_t read;
  while ((read = fread(block, sizeof block[0], std::size(block), pipe.get())) > 0)
    for (size_t i = 0; i < read; ++i) samples.push_back(block[i] / 32678.0f);
  // Fewer than kSampleRate samples means under one second of audio decoded, which is treated as
  // failure.
  if (samples.size() < kSampleRate) throw std::runtime_error("no speech decoded from " + speech.string());
  return samples;
}

// One live chunk as the realistic live run recognises it: the encoder sized to the chunk (its
// 10 s floor), a fixed language, one decoding pass capped at real speech's token count.
double RecogniseSeconds(whisper_context* context, const std::vector<float>& chunk, int threads) {
  whisper_full_params params = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
  params.n_threads = threads;
  params.language = "en";
  params.detect_language = false;
  params.no_context = true;
  params.single_segment = true;
  params.audio_ctx = 500;
  // For a full 7 s chunk of 112000 samples: 3.5 × 112000 / 16000 = 24.5, truncated to 24 tokens.
  params.max_tokens = static_cast<int>(kTokensPerSecond * chunk.size() / kSampleRate);
  params.temperature_inc = 0;
  params.print_progress = params.print_realtime = params.print_timestamps = params.print_special = false;
  const auto start = Clock::now();
  if (whisper_full(context, params, chunk.data(), static_cast<int>(chunk.size())) != 0)
    throw std::runtime_error("whisper_full failed");
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Translates one text after another on its own thread until stopped, counting them.
class TTranslationLoad {
 public:
  // Only a reference is kept, so the translator must outlive this object.
  explicit TTranslationLoad(const TFMXTranslator& translator) : FTranslator(translator) {}
  // Joins the worker before destruction, because destroying a still-joinable std::thread
  // terminates the program.
  ~TTranslationLoad() { Stop(); }
  void Start() {
    FStop = false;
    FThread = std::thread([this] {
      // The flag is checked only between translations, so Stop waits for the one in progress to
      // finish.
      while (!FStop) {
        FTranslator.Translate("The station plays the news of the day and then the weather for the region, "
                              "with the evening's programme after it.");
        ++FDone;
      }
    });
  }
  void Stop() {
    FStop = true;
    if (FThread.joinable()) FThread.join();
  }
  int Done() const { return FDone; }

 private:
  const TFMXTranslator& FTranslator;
  std::atomic<bool> FStop{false};
  std::atomic<int> FDone{0};
  std::thread FThread;
};

// Sorts a copy; with an even count it returns the upper of the two middle values, and 0 when
// empty.
double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

}  // namespace

int RunThreadsBesideTranslation(const TThreadsBesideOptions& options) {
  // Installs an empty log callback, silencing whisper's output.
  whisper_log_set([](ggml_log_level, const char*, void*) {}, nullptr);
  whisper_context_params contextParams = whisper_context_default_params();
  contextParams.use_gpu = false;
  TWhisperContext context(whisper_init_from_file_with_params(options.WhisperModel.c_str(), contextParams));
  if (!context) {
    std::fprintf(stderr, "cannot load %s\n", options.WhisperModel.c_str());
    return 1;
  }
  TFMXTranslator translator;
  translator.SetModel(options.NllbModel.string());
  translator.SetSpmModel(options.Spm.string());
  translator.SetSourceLang("eng_Latn");
  translator.SetTargetLang("fra_Latn");
  translator.SetActive(true);
  const std::vector<float> chunk = SpeechChunk(options.Speech);
  const double audio = static_cast<double>(chunk.size()) / kSampleRate;
  std::printf("recogniser threads beside a translation: %d rounds of a %.1f s chunk per count; the budget sees "
              "%d cores, which the translator leases\nload average at the start: %s\n",
              options.Rounds, audio, ComputeCores(), LoadAverage().c_str());
  // The result is discarded, so no timed round pays for the first call.
  RecogniseSeconds(context.get(), chunk, 2);  // warm-up

  // [beside][threads - 1]: compute per second of audio.
  std::vector<double> costs[2][2];
  int translations[2] = {0, 0};
  TTranslationLoad load(translator);
  for (int beside = 0; beside < 2; ++beside) {
    // The load runs only in the second pass; Stop after the first pass finds no joinable thread
    // and only sets the flag.
    if (beside) load.Start();
    for (int round = 0; round < options.Rounds; ++round) {
      for (int k = 0; k < 2; ++k) {
        // Even rounds run 1 then 2 threads, odd rounds 2 then 1.
        const int threads = round % 2 == 0 ? k + 1 : 2 - k;  // alternate which count goes first
        const int before = load.Done();
        costs[beside][threads - 1].push_back(RecogniseSeconds(context.get(), chunk, threads) / audio);
        // The difference in Done counts the translations completed while this recognition ran.
        if (beside && threads == 2) translations[1] += load.Done() - before;
        if (beside && threads == 1) translations[0] += load.Done() - before;
      }
    }
    load.Stop();
  }
  std::printf("\n%-22s %12s %12s %12s\n", "compute per s of audio", "1 thread", "2 threads", "2 / 1");
  const char* names[2] = {"alone", "beside a translation"};
  for (int beside = 0; beside < 2; ++beside) {
    const double one = Median(costs[beside][0]), two = Median(costs[beside][1]);
    std::printf("%-22s %12.3f %12.3f %12.2f\n", names[beside], one, two, two / one);
  }
  std::printf("translations finished during the runs beside: %d while 1 thread ran, %d while 2 ran\n",
              translations[0], translations[1]);
  // A tie in the medians keeps 1 thread.
  const bool twoWins = Median(costs[1][1]) < Median(costs[1][0]);
  std::printf("the thread choice beside a translation would keep: %d\nload average at the end: %s\n",
              twoWins ? 2 : 1, LoadAverage().c_str());
  return 0;
}

}  // namespace lumenote::bench
