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
//                   [--realistic] [--music] [--gate on|off] [--sized-encoder on|off]
//                   [--language CODE] [--guards on|off] [--measure-threads on|off]
//                   [--lines-at-once on|off] [--voice-model FILE]
//        live_bench --threads-beside-translation ROUNDS (see ThreadsBeside.h)
//
// --realistic takes a random model whose decoding goes on word after word and caps it at 3.5
// tokens per second of audio (what real speech gives), closing each chunk's line at its end as a
// trained model does, without temperature fallbacks: whisper then costs what a trained model
// would (one encoder pass per chunk, the decoding steps of real speech). It
// reports per chunk the time from the end of its last stretch of speech at the session to its
// last line drawn, split into waiting (for the rest of the chunk, the previous run and compute
// threads), the voice gate, the encoder (with the mel and any language detection before it), the
// decoder and the pipeline (the rest); and the recogniser's real-time factor (its compute over
// the audio). --music plays a station of generated music instead of the speech. The preferences
// (--gate, --sized-encoder, --language NLLB code or "detect", --guards, --measure-threads,
// --lines-at-once) are off unless given, so a run with none of them is today's pipeline.
// Default run: 10 minutes, with the resident memory after 1 minute and at the end, sampled as
// they come and at the same point of a run (aim: flat within 5 MB); --seconds N makes a
// shorter or longer run. Models are generated once into the cache and
// reused; the NLLB model's own pieces are weighted up so that its random output is text. Random
// weights make whisper run its temperature fallbacks and decode to the token limit, so its
// compute is far above a real model's; it is reported as measured, beside the audio length of
// the run.

#include "app/live/LivePreferences.h"
#include "app/live/LiveSession.h"
#include "platform/ComputeThreads.h"
#include "platform/ProcessMemory.h"
#include "platform/UiThread.h"
#include "store/DataModule.h"
#include "store/Setting.h"
#include "tools/bench/live/ThreadsBeside.h"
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

// The base-size model whose decoding goes on word after word (--loop): capped by the realistic
// mode, each chunk costs one encoder pass and the decoding steps of real speech.
fs::path WhisperBaseLoopingModel() {
  const fs::path model = fs::path(LUMENOTE_CACHE_DIR) / "test-data/whisper/ggml-bench-base-loop.bin";
  if (fs::exists(model)) return model;
  std::fprintf(stderr, "generating the looping base-size whisper model into %s\n", model.c_str());
  Run("/usr/bin/python3 '" LUMENOTE_SOURCE_DIR "/tools/whisper-model/make_whisper_model.py' --size base --loop '" +
      model.string() + "'");
  return model;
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
  int64_t firstSample = -1;    // its stretch's (or chunk's) first sample among all handed
};

constexpr double kRealisticTokensPerSecond = 3.5;

// About 16 s of plucked chords (sox), looped by the music station.
fs::path MusicFile() {
  const fs::path file = fs::path(LUMENOTE_CACHE_DIR) / "bench" / "music-16s.wav";
  if (fs::exists(file)) return file;
  fs::create_directories(file.parent_path());
  const char* const chords[] = {"pl G2 pl B2 pl D3 pl G3 pl D4 pl G4", "pl C3 pl E3 pl G3 pl C4 pl E4 pl G4",
                                "pl D3 pl A3 pl D4 pl F#4 pl A4 pl D5", "pl E2 pl B2 pl E3 pl G3 pl B3 pl E4"};
  std::string parts;
  for (int i = 0; i < 4; ++i) {
    const std::string part = file.string() + "." + std::to_string(i) + ".wav";
    Run(std::string("sox -n -r 44100 -c 2 -b 16 '") + part + "' synth 2 " + chords[i] +
        " delay 0 .05 .1 .15 .2 .25 remix - fade 0 2 .1 norm -3 channels 2");
    parts += "'" + part + "' ";
  }
  const std::string partial = file.string() + ".part" + std::to_string(getpid()) + ".wav";
  Run("sox " + parts + parts + "'" + partial + "'");
  fs::rename(partial, file);
  return file;
}

struct TOptions {
  int seconds = 600;
  fs::path whisperModel;
  fs::path nllbModel, spm;
  int whisperThreads = 0;
  int threshold = 18;
  bool realistic = false;
  bool music = false;
  bool gate = false;
  bool sizedEncoder = false;
  bool guards = false;
  bool measureThreads = false;
  bool linesAtOnce = false;
  std::string language = "detect";
  fs::path voiceModel = LUMENOTE_VOICE_MODEL;
  int threadsBesideRounds = 0;  // --threads-beside-translation: that measurement only
};

bool On(const char* value) { return std::strcmp(value, "on") == 0; }

TOptions ParseOptions(int argc, char** argv) {
  TOptions options;
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    if (option == "--realistic") {
      options.realistic = true;
      continue;
    }
    if (option == "--music") {
      options.music = true;
      continue;
    }
    if (i + 1 >= argc) break;  // an option without its value
    const char* value = argv[++i];
    if (option == "--seconds") options.seconds = std::max(10, std::atoi(value));
    else if (option == "--whisper-model") options.whisperModel = value;
    else if (option == "--nllb-model") options.nllbModel = value;
    else if (option == "--spm") options.spm = value;
    else if (option == "--whisper-threads") options.whisperThreads = std::atoi(value);
    else if (option == "--threshold") options.threshold = std::atoi(value);
    else if (option == "--gate") options.gate = On(value);
    else if (option == "--sized-encoder") options.sizedEncoder = On(value);
    else if (option == "--guards") options.guards = On(value);
    else if (option == "--measure-threads") options.measureThreads = On(value);
    else if (option == "--lines-at-once") options.linesAtOnce = On(value);
    else if (option == "--language") options.language = value;
    else if (option == "--voice-model") options.voiceModel = value;
    else if (option == "--threads-beside-translation") {
      options.threadsBesideRounds = std::max(1, std::atoi(value));
      options.realistic = true;
    }
  }
  if (options.whisperModel.empty()) options.whisperModel = options.realistic ? WhisperBaseLoopingModel() : WhisperBaseModel();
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
    TLocalStation::TOptions stationOptions;
    if (FOptions.music) stationOptions.SourceFile = MusicFile();
    TLocalStation station(stationOptions);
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
    // A trained model seldom falls back to higher temperatures; the random one would at every chunk.
    if (FOptions.realistic) session.wisTran.SetNoFallback(true);
    session.ActivateRecogniser(FOptions.whisperModel.string(), FOptions.voiceModel.string());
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
    TPreferences preferences;
    preferences.Set(kSkipMusicAndSilence, FOptions.gate);
    preferences.Set(kGuardAgainstLoops, FOptions.guards);
    preferences.Set(kEncoderSizedToChunk, FOptions.sizedEncoder);
    preferences.Set(kSpokenLanguage, FOptions.language);
    preferences.Set(kThreadsByMeasurement, FOptions.measureThreads);
    preferences.Set(kTranscriptLinesAtOnce, FOptions.linesAtOnce);
    session.ApplyPreferences(preferences);
    if (FOptions.realistic) session.wisTran.SetLiveTokensPerSecond(kRealisticTokensPerSecond);
    std::printf("station: %s; gate %s%s; encoder %s; language %s; guards %s; threads %s; lines %s; %s decoding\n",
                FOptions.music ? "music" : "speech", FOptions.gate ? "on" : "off",
                FOptions.gate && !session.wisTran.VoiceGateLoaded() ? " (no detector: ungated)" : "",
                FOptions.sizedEncoder ? "sized to the chunk" : "full window", FOptions.language.c_str(),
                FOptions.guards ? "on" : "off", FOptions.measureThreads ? "by measurement" : "fixed",
                FOptions.linesAtOnce ? "at once" : "in order", FOptions.realistic ? "realistic (3.5 tokens/s, no fallback)" : "unbounded");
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

    if (FOptions.realistic) {
      ReportRealistic();
      if (FOptions.measureThreads) ReportThreadChoice(session.wisTran.ThreadChoice(), session.wisTran.Threads());
    } else {
      Report();
    }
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
    session.wisTran.OnLiveChunkDone = [this](const TFMXWhisper::TLiveChunkReport& report) {
      std::lock_guard<std::mutex> guard(FReportLock);
      FReports.push_back(report);
    };
    session.wisTran.OnAbort = [](TFMXWhisper*, bool&) { RunChecked(); };
    session.wisTran.OnSegment = [this, &session](TFMXWhisper* sender, TDateTime from, TDateTime to,
                                                 const std::string& lang, const std::string& text) {
      const auto start = Clock::now();
      const int pendingBefore = session.PendingTranslations();
      RunComputed();
      RunChunkStart(sender->LiveChunkStart());
      FSegmentTimes.push_back(start);
      FSegmentChunkStarts.push_back(sender->LiveChunkStart());
      session.wisTranSegment(sender, from, to, lang, text);
      if (session.PendingTranslations() > pendingBefore) FTranslationStarts.push_back(start);
      NoteHandler("segment", Clock::now() - start);
    };
    session.OnLine = [this](TLiveSession*, const TSubtitle& line) {
      FView.AddSubtitle(line.Text, line.Color, line.FontSize, line.Transcribe);
      if (line.Transcribe) {
        const auto now = Clock::now();
        FTranscriptLines.push_back({FSegmentTimes.empty() ? now : FSegmentTimes[FLinesSeen], {}, now,
                                    FLinesSeen < FSegmentChunkStarts.size() ? FSegmentChunkStarts[FLinesSeen] : -1});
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
    FArrived += size / 2;
    FArrivals.push_back({FArrived, now});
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

  // When sample `index` (counted from the station's first) reached the session.
  Clock::time_point ArrivalOf(int64_t index) const {
    const auto at = std::lower_bound(FArrivals.begin(), FArrivals.end(), index + 1,
                                     [](const std::pair<int64_t, Clock::time_point>& a, int64_t v) { return a.first < v; });
    return at != FArrivals.end() ? at->second : Clock::time_point{};
  }

  static double Median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
  }

  // Per chunk: from the end of its last stretch of speech at the session to its last line drawn.
  void ReportRealistic() {
    std::lock_guard<std::mutex> guard(FReportLock);
    std::printf("\n%-5s %7s %7s %4s %5s %10s %8s %6s %8s %8s %9s %7s\n", "chunk", "audio s", "speech", "runs",
                "lines", "speech-to-", "waiting", "gate", "encoder", "decoder", "pipeline", "threads");
    std::printf("%-5s %7s %7s %4s %5s %10s %8s %6s %8s %8s %9s %7s\n", "", "", "s", "", "", "line ms", "ms", "ms",
                "ms", "ms", "ms", "");
    double compute = 0, audio = 0, gateMs = 0, encoderMs = 0;
    int recognitions = 0;
    std::vector<double> toLine;
    for (size_t c = 0; c < FReports.size(); ++c) {
      const auto& r = FReports[c];
      const double seconds = r.Samples / 16000.0;
      const double gate = Ms(r.Gate), encoder = Ms(r.Prepare + r.Encoder), decoder = Ms(r.Decoder);
      compute += (gate + encoder + decoder) / 1000;
      audio += seconds;
      gateMs += gate;
      encoderMs += Ms(r.Encoder);
      recognitions += r.Recognitions;
      // The chunk's lines: those whose stretch starts inside it.
      int lines = 0;
      Clock::time_point lastDrawn{};
      for (const auto& line : FTranscriptLines) {
        if (line.firstSample < r.FirstSample || line.firstSample >= r.FirstSample + r.Samples) continue;
        ++lines;
        lastDrawn = std::max(lastDrawn, line.drawn);
      }
      if (r.Stretches.empty() || lines == 0 || lastDrawn == Clock::time_point{}) {
        std::printf("%-5zu %7.1f %7.1f %4d %5d %10s %8s %6.1f %8.0f %8.0f %9s %7d\n", c + 1, seconds,
                    r.SpeechSamples / 16000.0, r.Recognitions, lines, "-", "-", gate, encoder, decoder, "-", r.Threads);
        continue;
      }
      const auto speechEnd = ArrivalOf(r.FirstSample + r.Stretches.back().End - 1);
      const double total = Ms(lastDrawn - speechEnd);
      const double waiting = Ms(r.Taken - speechEnd) + Ms(r.Waiting);
      toLine.push_back(total);
      std::printf("%-5zu %7.1f %7.1f %4d %5d %10.0f %8.0f %6.1f %8.0f %8.0f %9.0f %7d\n", c + 1, seconds,
                  r.SpeechSamples / 16000.0, r.Recognitions, lines, total, waiting, gate, encoder, decoder,
                  total - waiting - gate - encoder - decoder, r.Threads);
    }
    std::printf("(speech-to-line = waiting + gate + encoder + decoder + pipeline; waiting: for the rest of the chunk,\n"
                " the previous run and the compute threads; encoder: mel, language detection and encoder passes)\n");
    std::printf("chunks %zu, whisper runs %d, chunks without speech %lld; median speech-to-line %.0f ms over %zu chunks "
                "(chunk length %d s)\n",
                FReports.size(), recognitions,
                static_cast<long long>(std::count_if(FReports.begin(), FReports.end(),
                                                     [](const auto& r) { return r.Stretches.empty(); })),
                Median(toLine), toLine.size(), AppSetting().TranscribeBufferDuration());
    std::printf("real-time factor (gate + whisper compute over audio): %.3f; gate %.1f ms per chunk; "
                "encoder %.0f ms per run\n",
                audio > 0 ? compute / audio : 0.0, FReports.empty() ? 0.0 : gateMs / FReports.size(),
                recognitions ? encoderMs / recognitions : 0.0);
    std::printf("translations: %zu", FTranslationTimes.size());
    for (double t : FTranslationTimes) std::printf(" %.0f ms", t);
    std::printf("; still under way or queued at the end: %d\n", FTranslationsUnderWay);
  }

  // What the recogniser measured for each thread count, alone and beside a translation.
  static void ReportThreadChoice(const TThreadChoice& choice, int most) {
    for (bool contended : {false, true}) {
      std::printf("thread choice %s:", contended ? "beside a translation" : "alone");
      for (int threads = 1; threads <= std::min(most, ComputeCores()); ++threads)
        std::printf(" %d thread%s %.3f s per audio s;", threads, threads == 1 ? "" : "s", choice.MeanCost(threads, contended));
      std::printf(" chosen %d\n", choice.Best(contended));
    }
  }

  std::mutex FReportLock;
  std::vector<TFMXWhisper::TLiveChunkReport> FReports;  // guarded by FReportLock
  std::vector<std::pair<int64_t, Clock::time_point>> FArrivals;  // samples arrived so far, when
  int64_t FArrived = 0;
  std::vector<int64_t> FSegmentChunkStarts;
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
  if (options.threadsBesideRounds > 0) {
    return bench::RunThreadsBesideTranslation({options.threadsBesideRounds, options.whisperModel, options.nllbModel,
                                               options.spm, TLocalStation().SpeechFile()});
  }
  return TBench(options).Main();
}
