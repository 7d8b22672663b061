// Decoding speed of the nllb engine on a random-weight model with the real NLLB-200-600M
// dimensions (1024 wide, 16 heads, 4096 feed-forward, 12+12 layers, 256206 tokens, int8),
// printed beside the bound set by memory bandwidth: each decoding step reads every decoder
// weight and the output projection once, so no step can be faster than those bytes over the
// machine's copy bandwidth, measured here in the same run.
//
// It also prints the memory the process holds once the model is loaded beside the peak of the
// loading (both before the bandwidth measurement's own buffers exist): loading should not hold
// the weights twice at any moment.
//
// usage: nllb_bench [--steps N] [--rounds R] [--threads N] [--model DIR --spm FILE]
// The model is generated once into the cache (~/.cache/lumenote/bench/) and reused.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <utility>
#include <vector>

#include "translate/nllb/Engine.h"
#include "translate/nllb/Kernels.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using lumenote::nllb::Engine;

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// Processor time of every thread of the process so far.
double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

long StatusKiB(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::strlen(field));
  return 0;
}

// The generated model folder and tokenizer, generated into the cache when missing.
std::pair<fs::path, fs::path> RealSizeModel() {
  const fs::path entry = fs::path(LUMENOTE_CACHE_DIR) / "bench" / "nllb-real-int8";
  const auto model = entry / "model";
  const auto spm = entry / "tokenizer.model";
  if (fs::exists(model / "model.bin") && fs::exists(spm)) return {model, spm};
  const auto staging = fs::path(entry.string() + ".tmp");
  fs::remove_all(staging);
  fs::create_directories(staging);
  std::fprintf(stderr, "generating the real-size model into %s (takes a few minutes)\n", entry.c_str());
  const std::string command = std::string("/usr/bin/python3 '") + LUMENOTE_SOURCE_DIR +
                              "/tools/nllb-model/make_nllb_model.py' --out '" + (staging / "model").string() +
                              "' --spm-out '" + (staging / "tokenizer.model").string() +
                              "' --dtype int8 --layers 12 --d-model 1024 --heads 16 --ffn 4096 --vocab-size 256206";
  if (std::system(command.c_str()) != 0) {
    std::fprintf(stderr, "the generator failed\n");
    std::exit(1);
  }
  fs::rename(staging, entry);
  return {model, spm};
}

// Bytes copied per second by `threads` threads, each copying its share of a buffer far larger
// than the caches; the best of a few rounds.
double CopyBandwidth(int threads) {
  const size_t bytes = size_t{512} << 20;
  std::vector<char> from(bytes, 1);
  std::vector<char> to(bytes, 0);
  double best = 0;
  for (int round = 0; round < 5; ++round) {
    const auto start = Clock::now();
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
      workers.emplace_back([&, t] {
        const size_t begin = bytes * t / threads;
        const size_t end = bytes * (t + 1) / threads;
        std::memcpy(to.data() + begin, from.data() + begin, end - begin);
      });
    for (auto& w : workers) w.join();
    best = std::max(best, static_cast<double>(bytes) / Seconds(start));
  }
  return best + (to[bytes / 2] == 7 ? 1 : 0);  // keeps the copy observable
}

struct Run {
  double tokens_per_second;
  size_t tokens;
  double seconds;
  double cpu_seconds;
};

// The median of `rounds` timed decodings (after a warm-up that pages in every weight): other work
// on a shared machine slows single rounds down.
Run Decode(Engine& engine, const std::vector<int>& source, int tgt, int beam, int steps, int rounds) {
  lumenote::nllb::SearchOptions options;
  options.beam_size = beam;
  options.max_length = steps + 1;  // the language token counts
  engine.Generate(source, tgt, options);
  std::vector<Run> runs;
  for (int round = 0; round < rounds; ++round) {
    const double cpu_start = CpuSeconds();
    const auto start = Clock::now();
    const auto tokens = engine.Generate(source, tgt, options);
    const double seconds = Seconds(start);
    runs.push_back({static_cast<double>(tokens.size()) / seconds, tokens.size(), seconds, CpuSeconds() - cpu_start});
  }
  std::sort(runs.begin(), runs.end(), [](const Run& a, const Run& b) { return a.seconds < b.seconds; });
  return runs[runs.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  int steps = 64;
  int rounds = 3;
  int threads_wanted = 0;  // all
  fs::path model_dir;
  fs::path spm;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string arg = argv[i];
    if (arg == "--steps") steps = std::max(2, std::atoi(argv[i + 1]));
    if (arg == "--rounds") rounds = std::max(1, std::atoi(argv[i + 1]));
    if (arg == "--threads") threads_wanted = std::atoi(argv[i + 1]);
    if (arg == "--model") model_dir = argv[i + 1];
    if (arg == "--spm") spm = argv[i + 1];
  }
  if (model_dir.empty() || spm.empty()) std::tie(model_dir, spm) = RealSizeModel();

  const auto load_start = Clock::now();
  Engine engine(model_dir, spm);
  const double load_seconds = Seconds(load_start);
  const double loaded_resident = StatusKiB("VmRSS:") / 1024.0;
  const double loading_peak = StatusKiB("VmHWM:") / 1024.0;
  engine.SetThreads(threads_wanted);
  const auto& model = engine.GetModel();
  const double weight_bytes = static_cast<double>(model.DecoderBytesPerToken());
  const int threads = engine.Threads();
  // Measured before and after decoding, the better taken: other work lowers one measurement.
  const auto measure_bandwidth = [threads] { return std::max(CopyBandwidth(1), CopyBandwidth(threads)); };
  const double bandwidth_before = measure_bandwidth();

  const auto source = engine.SourceIds("The radio station plays jazz every evening after the news, and the weather "
                                       "forecast says it will rain tomorrow morning.",
                                       engine.TokenId("eng_Latn"));
  const int tgt = engine.TokenId("fra_Latn");
  std::printf("model: %d wide, %d heads, %zu+%zu layers, %d tokens; loaded in %.1f s\n", model.d_model, model.heads,
              model.encoder_layers.size(), model.decoder_layers.size(), model.vocab_size, load_seconds);
  std::printf("memory after loading: %.0f MB resident, loading peak %.0f MB (peak / resident = %.2f, goal at most 1.10)\n",
              loaded_resident, loading_peak, loading_peak / loaded_resident);
  std::printf("kernels: %s, threads in use: %d of %u hardware threads\n",
              lumenote::nllb::ActiveKernels() == lumenote::nllb::KernelIsa::kAvx512 ? "AVX-512" : lumenote::nllb::ActiveKernels() == lumenote::nllb::KernelIsa::kAvx2 ? "AVX2" : "portable",
              threads, std::max(1u, std::thread::hardware_concurrency()));
  std::printf("source tokens: %zu, decoding steps: %d, median of %d rounds\n", source.size(), steps, rounds);
  std::vector<std::pair<int, Run>> runs;
  for (int beam : {1, 4}) runs.emplace_back(beam, Decode(engine, source, tgt, beam, steps, rounds));
  const double bandwidth_after = measure_bandwidth();
  const double bandwidth = std::max(bandwidth_before, bandwidth_after);
  const double bound = bandwidth / weight_bytes;
  std::printf("weights read per decoding step: %.1f MB; copy bandwidth: %.2f GB/s (%.2f before decoding, %.2f after)\n",
              weight_bytes / 1e6, bandwidth / 1e9, bandwidth_before / 1e9, bandwidth_after / 1e9);
  std::printf("bandwidth bound: %.1f steps/s\n", bound);
  // On a machine shared with other work the wall clock also counts time the threads waited for
  // a core; the processor time spread over the threads shows what the engine itself needs.
  for (const auto& [beam, run] : runs) {
    const double unshared = static_cast<double>(run.tokens) / (run.cpu_seconds / threads);
    std::printf("%s: %zu tokens in %.2f s = %.1f tokens/s, bound/measured = %.2f; "
                "processor time %.2f s = %.1f tokens/s on unshared cores, bound/that = %.2f\n",
                beam == 1 ? "greedy" : "beam 4", run.tokens, run.seconds, run.tokens_per_second,
                bound / run.tokens_per_second, run.cpu_seconds, unshared, bound / unshared);
  }
  std::printf("memory at the end: %.0f MB resident (the peak now counts the bandwidth buffers)\n",
              StatusKiB("VmRSS:") / 1024.0);
  return 0;
}
