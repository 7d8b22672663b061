// The live pipeline end to end on the local test station with real-size generated models
// (whisper base dimensions, NLLB-200 600M dimensions in int8): per recognition run, the time
// from the last sample of its audio reaching the session to its last transcript line drawn,
// split into whisper's own compute, the waits for the previous run, for the compute threads a
// translation held and for a translation's line, and the pipeline's share (everything else);
// the translation times; the longest block of the UI thread; the threads that computed;
// resident memory minute by minute and at each run's start.
//
// usage: live_bench [--seconds N] [--whisper-model FILE] [--nllb-model DIR --spm FILE]
//                   [--whisper-threads N] [--threshold WORDS]
// Default run: 10 minutes, with the resident memory after 1 minute and at the end, sampled as
// they come and at the same point of a run (aim: flat within 5 MB); --seconds N makes a
// shorter or longer run. Models are generated once into the cache and
// reused; the NLLB model's own pieces are weighted up so that its random output is text. Random
// weights make whisper run its temperature fallbacks and decode to the token limit, so its
// compute is far above a real model's; it is reported as measured, beside the audio length of
// the run.

#include "app/live/LiveSession.h"
#include "platform/ComputeThreads.h"
#include "platform/ProcessMemory.h"
#include "platform/UiThread.h"
#include "store/DataModule.h"
#include "store/Setting.h"
#include "tools/station/LocalStation.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

#include <whisper.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace lumenote;
using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

void Run(const std::string& command) {
  if (std::system(command.c_str()) != 0) {
    std::fprintf(stderr, "failed: %s\n", command.c_str());
    std::exit(1);
  }
}

fs::path WhisperBaseModel() {
  const fs::path model = fs::path(LUMENOTE_CACHE_DIR) / "test-data/whisper/ggml-bench-base.bin";
  if (fs::exists(model)) return model;
  std::fprintf(stderr, "generating the base-size whisper model into %s\n", model.c_str());
  Run("/usr/bin/python3 '" LUMENOTE_SOURCE_DIR "/tools/whisper-model/make_whisper_model.py' --size base '" +
      model.string() + "'");
  return model;
}

std::pair<fs::path, fs::path> NllbRealSizeModel() {
  const fs::path entry = fs::path(LUMENOTE_CACHE_DIR) / "bench" / "nllb-real-int8-text";
  if (fs::exists(entry / "model/model.bin") && fs::exists(entry / "tokenizer.model")) {
    return {entry / "model", entry / "tokenizer.model"};
  }
  const fs::path staging = entry.string() + ".tmp-" + std::to_string(getpid());
  fs::remove_all(staging);
  fs::create_directories(staging);
  std::fprintf(stderr, "generating the real-size NLLB model into %s (takes a few minutes)\n", entry.c_str());
  Run("/usr/bin/python3 '" LUMENOTE_SOURCE_DIR "/tools/nllb-model/make_nllb_model.py' --out '" +
      (staging / "model").string() + "' --spm-out '" + (staging / "tokenizer.model").string() +
      "' --dtype int8 --layers 12 --d-model 1024 --heads 16 --ffn 4096 --vocab-size 256206"
      " --piece-scale 4 --eos-scale 6");
  std::error_code error;
  fs::rename(staging, entry, error);
  if (error) fs::remove_all(staging);
  return {entry / "model", entry / "tokenizer.model"};
}

double ProcessCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The machine's load averages over 1, 5 and 15 minutes, as the kernel writes them.
std::string LoadAverage() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

long ResidentKiB() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return 0;
}

// Processor seconds of each thread of the process, by thread id, with its name.
struct TThreadCpu {
  std::string name;
  double seconds = 0;
};
std::map<int, TThreadCpu> ThreadCpu() {
  std::map<int, TThreadCpu> threads;
  const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
  for (const auto& entry : fs::directory_iterator("/proc/self/task")) {
    std::ifstream in(entry.path() / "stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    TThreadCpu cpu;
    cpu.name = stat.substr(open + 1, close - open - 1);
    std::vector<std::string> fields;
    std::string field;
    for (char c : stat.substr(close + 2)) {
      if (c == ' ') {
        fields.push_back(field);
        field.clear();
      } else {
        field += c;
      }
    }
    if (fields.size() > 12) cpu.seconds = (std::atof(fields[11].c_str()) + std::atof(fields[12].c_str())) / tick;
    threads[std::stoi(entry.path().filename().string())] = cpu;
  }
  return threads;
}

// One recognition run of the live loop: it starts when the loop makes the run's whisper state
// (whisper logs "whisper_init_state") and its compute ends at the last abort check whisper makes
// before the next run (whisper checks after every computation step of its passes). The waits
// are the recogniser thread's time spent waiting for compute threads, counted from its start,
// read at both points: a translation under way holds the threads it would compute with.
struct TRun {
  Clock::time_point start, end;
  Clock::duration waitAtStart{}, waitAtEnd{};
  int64_t chunkStart = -1;  // its first sample among all handed (-1: it gave no segment)
  long residentKiB = 0;     // just after its state was made: the same point of every run
};

std::mutex gRunLock;
std::vector<TRun> gRuns;  // guarded by gRunLock (the recogniser's thread adds)

void WhisperLog(ggml_log_level level, const char* text, void*) {
  if (std::strncmp(text, "whisper_init_state: kv self size", 32) == 0) {
    const auto now = Clock::now();
    const auto waited = ComputeWaitOfThisThread();  // whisper logs on the recogniser's thread
    std::lock_guard<std::mutex> guard(gRunLock);
    gRuns.push_back({now, now, waited, waited, -1, ResidentKiB()});
  }
  if (level >= GGML_LOG_LEVEL_WARN) std::fputs(text, stderr);
}

void RunComputed() {
  std::lock_guard<std::mutex> guard(gRunLock);
  if (!gRuns.empty()) gRuns.back().end = Clock::now();
}

// An abort check: on the recogniser's thread.
void RunChecked() {
  const auto waited = ComputeWaitOfThisThread();
  std::lock_guard<std::mutex> guard(gRunLock);
  if (gRuns.empty()) return;
  gRuns.back().end = Clock::now();
  gRuns.back().waitAtEnd = waited;
}

// Where the run's audio began: a recogniser that fell behind skips older audio, so a run
// recognises less than was handed since the previous one.
void RunChunkStart(int64_t firstSample) {
  std::lock_guard<std::mutex> guard(gRunLock);
  if (!gRuns.empty() && gRuns.back().chunkStart < 0) gRuns.back().chunkStart = firstSample;
}

struct TChunk {
  Clock::time_point lastSample;  // the buffer that completed it reached the session
  size_t samples = 0;
};

struct TLineTimes {
  Clock::time_point segment;  // the recogniser's segment reached the session
  Clock::time_point drawn{};  // the overlay painted with it
  Clock::time_point handed{};  // the session handed the line out (after translations before it)
};

struct TOptions {
  int seconds = 600;
  fs::path whisperModel;
  fs::path nllbModel, spm;
  int whisperThreads = 0;
  int threshold = 18;
};

TOptions ParseOptions(int argc, char** argv) {
  TOptions options;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    if (option == "--seconds") options.seconds = std::max(10, std::atoi(argv[i + 1]));
    else if (option == "--whisper-model") options.whisperModel = argv[i + 1];
    else if (option == "--nllb-model") options.nllbModel = argv[i + 1];
    else if (option == "--spm") options.spm = argv[i + 1];
    else if (option == "--whisper-threads") options.whisperThreads = std::atoi(argv[i + 1]);
    else if (option == "--threshold") options.threshold = std::atoi(argv[i + 1]);
  }
  if (options.whisperModel.empty()) options.whisperModel = WhisperBaseModel();
  if (options.nllbModel.empty()) std::tie(options.nllbModel, options.spm) = NllbRealSizeModel();
  return options;
}

class TBench {
 public:
  explicit TBench(const TOptions& options) : FOptions(options) {}

  int Main() {
    const fs::path work = fs::temp_directory_path() / ("live_bench-" + std::to_string(getpid()));
    fs::create_directories(work);
    fs::current_path(work);
    TLocalStation station;
    station.Start();
    CreateCatalogueTables(work / "Lumenote.sqlite");
    TdmApp module(work / "Lumenote.sqlite");
    module.DataModuleCreate();
    SetDmApp(&module);
    module.transLang.SetModel(FOptions.nllbModel.string());
    module.transLang.SetSpmModel(FOptions.spm.string());
    AppSetting().SetSourceLang("eng_Latn");
    AppSetting().SetTargetLang("fra_Latn");
    AppSetting().SetTranslationTh(FOptions.threshold);
    {
      TLiveSession session;
      RunSession(session, station);
    }
    SetDmApp(nullptr);
    fs::current_path(fs::temp_directory_path());
    fs::remove_all(work);
    return 0;
  }

 private:
  void RunSession(TLiveSession& session, TLocalStation& station) {
    auto loadStart = Clock::now();
    session.ActivateTranslator();
    const double translatorLoad = Ms(Clock::now() - loadStart) / 1000;
    loadStart = Clock::now();
    session.ActivateRecogniser(FOptions.whisperModel.string());
    if (FOptions.whisperThreads > 0) {
      session.wisTran.SetThreads(FOptions.whisperThreads);
      session.wisTran.SetActive(false);
      session.wisTran.SetActive(true);
    }
    std::printf("models loaded: translator %.1f s, recogniser %.1f s; resident %.0f MB\n", translatorLoad,
                Ms(Clock::now() - loadStart) / 1000, ResidentKiB() / 1024.0);
    std::printf("recogniser threads: %d; chunk length %d s; translation threshold %d words\n",
                session.wisTran.FullParams().n_threads, AppSetting().TranscribeBufferDuration(),
                AppSetting().TranslationTh());
    whisper_log_set(&WhisperLog, nullptr);  // after activation: its own state is not a run
    Instrument(session);
    const auto cpuBefore = ThreadCpu();
    const double processCpuBefore = ProcessCpuSeconds();
    FStart = Clock::now();
    FLoadAtStart = LoadAverage();
    session.SetCurrentUrl(station.Mp3Url());
    session.StartStation();
    session.cnvRadio.OnAudioBuffer = [this, &session](TObject* sender, const void* buffer, int32_t size) {
      AudioBuffer(session, sender, buffer, size);
    };

    QTimer ticker;  // the UI thread's heartbeat: a late tick is a blocked UI thread
    Clock::time_point lastTick = Clock::now();
    QObject::connect(&ticker, &QTimer::timeout, [&] {
      const auto now = Clock::now();
      FLongestBlock = std::max(FLongestBlock, now - lastTick - std::chrono::milliseconds(10));
      lastTick = now;
    });
    ticker.start(10);
    std::vector<long> rssByMinute;
    ServeUiUntil([&] {
      if (Clock::now() - FStart >= std::chrono::minutes(rssByMinute.size() + 1)) rssByMinute.push_back(ResidentKiB());
      return Clock::now() - FStart >= std::chrono::seconds(FOptions.seconds);
    });
    ticker.stop();
    FTranslationsUnderWay = session.PendingTranslations();
    FStop = Clock::now();
    const long rssEnd = ResidentKiB();
    const auto cpuAfter = ThreadCpu();
    const double processCpu = ProcessCpuSeconds() - processCpuBefore;
    const auto shutdownStart = Clock::now();
    session.Shutdown();
    const double shutdown = Ms(Clock::now() - shutdownStart);

    Report();
    std::printf("longest UI-thread block: %.1f ms (longest handler: %s %.1f ms; longest paint %.1f ms)\n",
                Ms(FLongestBlock), FLongestHandlerName, Ms(FLongestHandler), Ms(FLongestPaint));
    ReportThreads(cpuBefore, cpuAfter, processCpu, session.wisTran.ThreadsInUse(),
                  session.wisTran.FullParams().n_threads);
    const std::string end = FOptions.seconds % 60 == 0 ? std::to_string(FOptions.seconds / 60) + " min"
                                                       : std::to_string(FOptions.seconds) + " s";
    const long rssAt1 = rssByMinute.empty() ? 0 : rssByMinute.front();
    std::printf("resident memory by minute (MB):");
    for (long kib : rssByMinute) std::printf(" %.1f", kib / 1024.0);
    std::printf("\nresident memory: after 1 min %.1f MB, after %s %.1f MB (%+.1f MB)\n", rssAt1 / 1024.0,
                end.c_str(), rssEnd / 1024.0, (rssEnd - rssAt1) / 1024.0);
    ReportMemoryBetweenRuns();
    std::printf("load average (1, 5, 15 min): at the start %s, at the end %s\n", FLoadAtStart.c_str(),
                LoadAverage().c_str());
    const auto& steps = session.ShutdownTimes();
    std::printf("shutdown: %.0f ms (recogniser %.0f, live converter %.0f, translation %.0f, player %.0f)\n", shutdown,
                Ms(steps.Recogniser), Ms(steps.Converter), Ms(steps.Translation), Ms(steps.Player));
  }

  void Instrument(TLiveSession& session) {
    session.wisTran.OnAbort = [](TFMXWhisper*, bool&) { RunChecked(); };
    session.wisTran.OnSegment = [this, &session](TFMXWhisper* sender, TDateTime from, TDateTime to,
                                                 const std::string& lang, const std::string& text) {
      const auto start = Clock::now();
      const int pendingBefore = session.PendingTranslations();
      RunComputed();
      RunChunkStart(sender->LiveChunkStart());
      FSegmentTimes.push_back(start);
      session.wisTranSegment(sender, from, to, lang, text);
      if (session.PendingTranslations() > pendingBefore) FTranslationStarts.push_back(start);
      NoteHandler("segment", Clock::now() - start);
    };
    session.OnLine = [this](TLiveSession*, const TSubtitle& line) {
      FView.AddSubtitle(line.Text, line.Color, line.FontSize, line.Transcribe);
      if (line.Transcribe) {
        const auto now = Clock::now();
        FTranscriptLines.push_back({FSegmentTimes.empty() ? now : FSegmentTimes[FLinesSeen], {}, now});
        ++FLinesSeen;
      } else if (!FTranslationStarts.empty()) {
        FTranslationTimes.push_back(Ms(Clock::now() - FTranslationStarts.front()));
        FTranslationStarts.pop_front();
      }
      // As a widget's update(): one paint soon after, on the UI thread.
      if (!FPaintQueued) {
        FPaintQueued = true;
        PostToUiThread([this] { PaintOverlay(); });
      }
    };
  }

  void AudioBuffer(TLiveSession& session, TObject* sender, const void* buffer, int32_t size) {
    const auto now = Clock::now();
    const size_t before = session.samples().size();
    session.cnvRadioAudioBuffer(sender, buffer, size);
    if (session.samples().size() < before + static_cast<size_t>(size / 2)) {
      FChunks.push_back({now, before + static_cast<size_t>(size / 2)});
    }
    NoteHandler("audio buffer", Clock::now() - now);
  }

  void NoteHandler(const char* name, Clock::duration took) {
    if (took <= FLongestHandler) return;
    FLongestHandler = took;
    FLongestHandlerName = name;
  }

  void PaintOverlay() {
    FPaintQueued = false;
    const auto start = Clock::now();
    QPainter painter(&FCanvas);
    FCanvas.fill(Qt::black);
    FView.Paint(painter, QRectF(0, 0, FCanvas.width(), FCanvas.height()));
    const auto drawn = Clock::now();
    FLongestPaint = std::max(FLongestPaint, drawn - start);
    for (; FDrawnLines < FTranscriptLines.size(); ++FDrawnLines) FTranscriptLines[FDrawnLines].drawn = drawn;
  }

  void Report() {
    std::lock_guard<std::mutex> guard(gRunLock);
    const std::vector<TRun>& FRuns = gRuns;
    std::printf("\n%-4s %8s %6s %10s %10s %10s %10s %10s %10s %8s\n", "run", "audio s", "lines", "to drawn",
                "whisper", "queued", "threads", "held", "pipeline", "pickup");
    std::printf("%-4s %8s %6s %10s %10s %10s %10s %10s %10s %8s\n", "", "", "", "ms", "ms", "ms", "ms", "ms", "ms",
                "ms");
    size_t chunk = 0, line = 0;
    int64_t handed = 0;
    for (size_t r = 0; r < FRuns.size(); ++r) {
      const TRun& run = FRuns[r];
      // The chunks handed over before this run started are what it recognises, less what a
      // recogniser that fell behind skipped.
      size_t samples = 0;
      Clock::time_point lastSample{};
      for (; chunk < FChunks.size() && FChunks[chunk].lastSample < run.start; ++chunk) {
        samples += FChunks[chunk].samples;
        lastSample = FChunks[chunk].lastSample;
      }
      handed += static_cast<int64_t>(samples);
      if (run.chunkStart >= 0) samples = static_cast<size_t>(handed - run.chunkStart);
      const auto nextStart = r + 1 < FRuns.size() ? FRuns[r + 1].start : Clock::time_point::max();
      int lines = 0;
      const TLineTimes* last = nullptr;
      for (; line < FTranscriptLines.size() && FTranscriptLines[line].segment < nextStart; ++line) {
        ++lines;
        last = &FTranscriptLines[line];
      }
      // The recogniser's waits for compute threads: inside the run, and between the previous
      // run's last check and this run's start (its resume after its last line's handler).
      const double waitInRun = Ms(run.waitAtEnd - run.waitAtStart);
      const double waitBefore = r > 0 ? Ms(run.waitAtStart - FRuns[r - 1].waitAtEnd) : 0.0;
      const double whisper = Ms(run.end - run.start) - waitInRun;
      if (r + 1 == FRuns.size()) {
        std::printf("%-4zu %8.1f %6d %10s %10s %10s %10s %10s %10s %8s  (the last run: may be cut by the end)\n",
                    r + 1, samples / 16000.0, lines, "-", "-", "-", "-", "-", "-", "-");
        continue;
      }
      if (samples == 0 || !last || last->drawn == Clock::time_point{}) {
        std::printf("%-4zu %8.1f %6d %10s %10.0f %10s %10s %10s %10s %8s  (%s)\n", r + 1, samples / 16000.0, lines,
                    "-", whisper, "-", "-", "-", "-", "-", samples == 0 ? "no chunk" : "no line drawn yet");
        continue;
      }
      // A recogniser slower than the audio makes chunks wait for its previous run: that wait is
      // whisper's, not the pipeline's. A transcript line also waits behind a translation still
      // under way (the lines keep their order): that wait is the translator's.
      const double queued = r > 0 ? std::max(0.0, Ms(FRuns[r - 1].end - lastSample)) : 0.0;
      const double held = Ms(last->handed - last->segment);
      const double total = Ms(last->drawn - lastSample);
      // A wait for threads before this run counts only where the chunk was already complete.
      const double threadsBefore = std::min(waitBefore, std::max(0.0, Ms(run.start - lastSample) - queued));
      const double threads = waitInRun + threadsBefore;
      std::printf("%-4zu %8.1f %6d %10.0f %10.0f %10.0f %10.0f %10.0f %10.1f %8.1f\n", r + 1, samples / 16000.0,
                  lines, total, whisper, queued, threads, held, total - whisper - queued - threads - held,
                  Ms(run.start - lastSample) - queued - threadsBefore);
    }
    std::printf("(to drawn = whisper + queued + threads + held + pipeline; queued: the chunk waiting for the\n"
                " previous run; threads: the recogniser waiting for the compute threads a translation held;\n"
                " held: the run's last line waiting behind a translation under way; pickup: from the last\n"
                " sample, or the previous run's end, to the run's start, part of the pipeline)\n");
    // Each run makes its state afresh after the previous one freed its own: memory that grows
    // from run to run at this point is kept, not in use for the moment.
    std::printf("resident memory at each run's start (MB):");
    for (const TRun& run : FRuns) std::printf(" %.1f", run.residentKiB / 1024.0);
    std::printf("\n");
    std::printf("translations: %zu", FTranslationTimes.size());
    for (double t : FTranslationTimes) std::printf(" %.0f ms", t);
    std::printf("; still under way or queued at the end: %d", FTranslationsUnderWay);
    if (!FTranslationStarts.empty()) {
      std::printf(" (the oldest handed over %.0f s before the end)", Ms(FStop - FTranslationStarts.front()) / 1000);
    }
    std::printf("\n");
  }

  // A sample taken while a run or a translation is under way holds its working buffers (tens of
  // MB, by phase); the same point of every run, just after its state was made, compares like
  // with like.
  void ReportMemoryBetweenRuns() const {
    std::lock_guard<std::mutex> guard(gRunLock);
    const auto first = std::find_if(gRuns.begin(), gRuns.end(),
                                    [this](const TRun& run) { return run.start - FStart >= std::chrono::minutes(1); });
    if (first == gRuns.end() || first == gRuns.end() - 1) {
      std::printf("resident memory at a run's start: no two runs after the first minute\n");
      return;
    }
    const TRun& last = gRuns.back();
    std::printf("resident memory at a run's start: the first after 1 min %.1f MB (at %.0f s), the last %.1f MB "
                "(at %.0f s): %+.1f MB\n",
                first->residentKiB / 1024.0, Ms(first->start - FStart) / 1000, last.residentKiB / 1024.0,
                Ms(last.start - FStart) / 1000, (last.residentKiB - first->residentKiB) / 1024.0);
  }

  // ggml starts its compute threads for every pass, so they are counted by the process's CPU
  // time; the lasting threads are listed by name.
  void ReportThreads(const std::map<int, TThreadCpu>& before, const std::map<int, TThreadCpu>& after,
                     double processCpu, int whisperThreads, int whisperProperty) {
    const double wall = FOptions.seconds;
    std::printf("compute threads: recogniser %d per pass (Threads %d), translator pool %u; cores %ld; process CPU %.0f%% of one core\n",
                whisperThreads, whisperProperty, std::max(1u, std::thread::hardware_concurrency()),
                sysconf(_SC_NPROCESSORS_ONLN), 100 * processCpu / wall);
    std::printf("lasting threads over 5%% of a core:");
    for (const auto& [id, cpu] : after) {
      const auto old = before.find(id);
      const double used = cpu.seconds - (old != before.end() ? old->second.seconds : 0);
      if (used / wall > 0.05) std::printf(" %s %.0f%%", cpu.name.c_str(), 100 * used / wall);
    }
    std::printf("\n");
  }

  TOptions FOptions;
  Clock::time_point FStart;
  std::string FLoadAtStart;
  std::vector<TChunk> FChunks;
  std::vector<Clock::time_point> FSegmentTimes;
  std::deque<Clock::time_point> FTranslationStarts;
  std::vector<double> FTranslationTimes;
  std::vector<TLineTimes> FTranscriptLines;
  size_t FLinesSeen = 0, FDrawnLines = 0;
  TDanmakuView FView;
  QImage FCanvas{712, 400, QImage::Format_ARGB32_Premultiplied};
  bool FPaintQueued = false;
  Clock::duration FLongestBlock{}, FLongestHandler{}, FLongestPaint{};
  const char* FLongestHandlerName = "none";
  int FTranslationsUnderWay = 0;
  Clock::time_point FStop;
};

}  // namespace

int main(int argc, char** argv) {
  KeepLargeBlocksMapped();  // as the program does
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  setenv("SDL_AUDIODRIVER", "dummy", 0);
  QApplication app(argc, argv);
  const TOptions options = ParseOptions(argc, argv);
  return TBench(options).Main();
}
