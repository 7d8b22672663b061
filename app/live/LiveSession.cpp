#include "app/live/LiveSession.h"

#include "app/live/LivePreferences.h"
#include "app/live/TranslationWorker.h"
#include "media/converter/ConvertArguments.h"
#include "platform/DebugOutput.h"
#include "platform/ProcessMemory.h"
#include "platform/UiThread.h"
#include "store/DataModule.h"
#include "store/Setting.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <utility>

namespace lumenote {

void SetProtocolWhitelist(TStringList& options, const std::string& whitelist) {
  const int index = options.IndexOfName("protocol_whitelist");
  if (index >= 0) options.Delete(index);
  if (!whitelist.empty()) options.Add("protocol_whitelist=" + whitelist);
}

void ConfigureConverter(TAVConverter& converter, const std::string& url, const std::string& outputFile,
                        const std::string& protocolWhitelist) {
  converter.InputFiles().Clear();
  converter.InputFiles().Add(url);  // one line, whatever the address holds (Add never splits)
  // Before -i: it binds the input and everything the input opens (playlist segments, concat).
  SetProtocolWhitelist(converter.ConvertOptions().InputOptions(), protocolWhitelist);
  TAudioOptions& audio = converter.ConvertOptions().AudioOptions();
  audio.SetAudioChannels(1);
  audio.SetAudioSampleRate(kLiveSampleRate);
  audio.SetAudioSampleFmt(sfS16);
  converter.OutputFiles().Clear();
  converter.OutputFiles().Add(outputFile);
}

void StartConverter(TAVConverter& converter, const std::string& url, const std::string& outputFile,
                    const std::string& protocolWhitelist) {
  // A blank input vanishes from the argument vector, and its -i would take the next option.
  if (TrimText(url).empty()) throw EAVConvertError("The station has no address");
  ConfigureConverter(converter, url, outputFile, protocolWhitelist);
  converter.Convert();
}

void WhenConverterIdle(const TAVConverter& converter, std::weak_ptr<int> alive, std::function<void()> ended) {
  PostToUiThread([&converter, alive = std::move(alive), ended = std::move(ended)]() mutable {
    if (!alive.lock()) return;  // its owner has gone
    if (converter.State() != csNone) {
      // The run is in its last steps (the event came just before it ends): look again.
      WhenConverterIdle(converter, std::move(alive), std::move(ended));
      return;
    }
    ended();
  });
}

TLiveSession::TLiveSession() : FWorker(std::make_unique<TTranslationWorker>()) {
  cnvRadio.SetLogLevel(llError);
  cnvRadio.OnLog = [this](TObject* Sender, int32_t level, const std::string& Log) {
    cnvRadioLog(Sender, level, Log);
  };
  cnvRadio.OnError = [this](TObject*, const std::string& errorMsg, const std::string& lastestErrorLog, bool&) {
    cnvRadioError(errorMsg, lastestErrorLog);
  };
  // On the worker: only the run's number travels to the UI thread.
  cnvRadio.OnComplete = [this](TObject*) {
    const uint64_t run = FConverterRun.load();
    WhenConverterIdle(cnvRadio, FAlive, [this, run] { LiveConverterEnded(run); });
  };
  wisTran.SetLanguage("auto");
  wisTran.OnSegment = [this](TFMXWhisper* Sender, TDateTime fromTime, TDateTime toTime,
                             const std::string& lang, const std::string& text) {
    wisTranSegment(Sender, fromTime, toTime, lang, text);
  };
}

TLiveSession::~TLiveSession() { Shutdown(); }

// ---- start-up ----------------------------------------------------------------------------------

void TLiveSession::ActivateRecogniser(const std::string& modelFile, const std::string& voiceModelFile) {
  wisTran.SetModel(modelFile);
  wisTran.SetVoiceModel(voiceModelFile);
  wisTran.SetActive(true);
}

void TLiveSession::ApplyPreferences(const TPreferences& preferences) {
  wisTran.SetVoiceGate(preferences.Get(kSkipMusicAndSilence));
  wisTran.SetVoiceThreshold(static_cast<float>(std::clamp(preferences.Get(kVoiceThreshold), 0.05, 0.95)));
  wisTran.SetSizeEncoderToChunk(preferences.Get(kEncoderSizedToChunk));
  wisTran.SetLiveLanguage(WhisperLanguageOf(preferences.Get(kSpokenLanguage)));
  wisTran.SetMeasureThreads(preferences.Get(kThreadsByMeasurement));
  // Lines that wait for no translation are what lets the recogniser take every chunk.
  FLinesAtOnce = preferences.Get(kTranscriptLinesAtOnce);
  wisTran.SetKeepLiveThreads(FLinesAtOnce);
  const bool guards = preferences.Get(kGuardAgainstLoops);
  wisTran.SetLoopGuards(guards);
  // The translator's switch changes between translations only, as its languages do.
  auto guard = [guards] { dmApp().transLang.SetLoopGuards(guards); };
  if (FWorker->Busy()) {
    FWorker->Post(std::move(guard));
  } else {
    guard();
  }
}

// The voice gate is wanted but has no detector: said once, when the first station starts.
void TLiveSession::SayIfUngated() {
  if (FUngatedSaid || !wisTran.VoiceGate() || wisTran.VoiceGateLoaded() || !wisTran.Active()) return;
  FUngatedSaid = true;
  const std::string reason = wisTran.VoiceGateError().empty() ? "no voice detector" : wisTran.VoiceGateError();
  OutputDebugLine("Music and silence are not skipped: " + reason);
  if (FStatusLine != nullptr)
    FStatusLine->PostNews(scVoiceGate, "Music and silence are not skipped: " + reason +
                                           " (tools/fetch-models.sh fetches the detector)",
                          std::chrono::seconds(30));
}

void TLiveSession::ActivateTranslator() {
  TFMXTranslator& translator = dmApp().transLang;
  translator.SetSourceLang(AppSetting().SourceLang());
  translator.SetTargetLang(AppSetting().TargetLang());
  translator.SetActive(true);
}

void TLiveSession::SetTranslatorLanguages(const std::string& sourceLang, const std::string& targetLang) {
  auto apply = [sourceLang, targetLang] {
    dmApp().transLang.SetSourceLang(sourceLang);
    dmApp().transLang.SetTargetLang(targetLang);
  };
  // Only this thread queues work, so an idle worker stays idle while the languages change here.
  if (FWorker->Busy()) {
    FWorker->Post(std::move(apply));
  } else {
    apply();
  }
}

// ---- the station -------------------------------------------------------------------------------

void TLiveSession::StartConverter() {
  cnvRadio.OnAudioBuffer = [this](TObject* Sender, const void* AudioBuf, int32_t DataSize) {
    cnvRadioAudioBuffer(Sender, AudioBuf, DataSize);
  };
  FGatherer.StartStation();
  ClearStatus(scTranslation);
  ClearStatus(scRecogniser);
  FSkippedAtStart = FSkippedSeen = wisTran.LiveSamplesSkipped();
  wisTran.StartLiveStream();  // the voice detector forgets the previous station
  SayIfUngated();
  FConverterError.clear();
  cnvRadio.SetLastErrorMessage(std::string());
  ++FConverterRun;
  try {
    lumenote::StartConverter(cnvRadio, FCurrentUrl, kCaptureFile, FProtocolWhitelist);
  } catch (const EAVConvertError& e) {
    FStoppedRun = FConverterRun;  // nothing runs, so no end will come
    CaptionsStopped(e.what());
  }
}

void TLiveSession::StartStation() {
  StartConverter();
  SetProtocolWhitelist(plyRadio.Options(), FProtocolWhitelist);
  plyRadio.OpenMovie(FCurrentUrl, false, false);
}

void TLiveSession::StopStation() {
  FStoppedRun = FConverterRun;
  cnvRadio.Stop();
  plyRadio.CloseMovie();
  // The window clears the overlay now: lines still waiting for a translation of the previous
  // station would come after that clear, so they go with it.
  FLines.Clear();
  FWaitingSpan.reset();
  ++FTranslationEpoch;
}

// ---- the pipeline ------------------------------------------------------------------------------

void TLiveSession::cnvRadioAudioBuffer(TObject*, const void* AudioBuf, int32_t DataSize) {
  if (FShutDown) return;
  OutputDebugFormat("audio size %d", DataSize);
  auto chunk = FGatherer.AddBuffer(AudioBuf, DataSize, AppSetting().TranscribeBufferDuration());
  if (!chunk) return;
  wisTran.TranscribeBuffer(*chunk);
  CheckRecogniserBacklog();
}

void TLiveSession::CheckRecogniserBacklog() {
  const int64_t skipped = wisTran.LiveSamplesSkipped();
  if (skipped == FSkippedSeen) {
    ClearStatus(scRecogniser);  // this hand-off fitted: the recogniser keeps up again
    return;
  }
  FSkippedSeen = skipped;
  char text[160];
  std::snprintf(text, sizeof text,
                "Captions fell behind: %.1f s of the station's audio skipped so far",
                static_cast<double>(skipped - FSkippedAtStart) / kLiveSampleRate);
  Post(scRecogniser, text);
}

void TLiveSession::wisTranSegment(TFMXWhisper*, TDateTime fromTime, TDateTime toTime,
                                  const std::string&, const std::string& text) {
  ChunkSegment(wisTran.LiveChunkStart(), fromTime, toTime, text);
}

void TLiveSession::ChunkSegment(int64_t chunkStart, TDateTime fromTime, TDateTime toTime,
                                const std::string& text) {
  if (FShutDown) return;
  const TDateTime from = FGatherer.StationTime(chunkStart, fromTime);
  const TDateTime to = std::max(from, FGatherer.StationTime(chunkStart, toTime));
  FGatherer.AppendSegment(text, from, to);
  OutputDebugLine("transcribe:" + FGatherer.Text());
  if (auto toTranslate = FGatherer.TakeTextToTranslate(FTranslate, AppSetting().TranslationTh())) {
    TranslateInBackground(*toTranslate);
  }
  FLines.Add(TLiveLine{{text, AppSetting().FontColor(), AppSetting().FontSize(), true}, from, to});
  HandOutReadyLines();
}

void TLiveSession::cnvRadioLog(TObject*, int32_t, const std::string& Log) { OutputDebugLine(Log); }

void TLiveSession::cnvRadioError(const std::string& errorMsg, const std::string& lastestErrorLog) {
  FConverterError = !lastestErrorLog.empty() ? lastestErrorLog : errorMsg;
  // A failure of the converter's own ends its run without OnComplete: the end comes from here
  // too (said once, whichever comes first).
  const uint64_t run = FConverterRun.load();
  WhenConverterIdle(cnvRadio, FAlive, [this, run] { LiveConverterEnded(run); });
}

void TLiveSession::LiveConverterEnded(uint64_t run) {
  if (FShutDown || run != FConverterRun || run == FStoppedRun) return;
  FStoppedRun = run;  // said once, also when both the error and the completion report it
  CaptionsStopped(FConverterError.empty() ? std::string("the stream ended") : FConverterError);
}

void TLiveSession::CaptionsStopped(const std::string& reason) {
  if (OnCaptionsStopped) OnCaptionsStopped(this, reason);
}

void TLiveSession::Post(TStatusCause cause, const std::string& text) {
  if (FStatusLine != nullptr) FStatusLine->Post(cause, text);
}

void TLiveSession::ClearStatus(TStatusCause cause) {
  if (FStatusLine != nullptr) FStatusLine->Clear(cause);
}

void TLiveSession::Translate(const std::string& text, std::string& translation, std::string& error) {
  try {
    translation = dmApp().transLang.Translate(text);
    // The library answers a refused language code with no text (and its reason on stderr).
    if (translation.empty()) error = "the translator returned no text";
  } catch (const std::exception& e) {
    error = e.what();
  }
  ReturnFreedMemory();  // the translation's steps, freed: see the recogniser's live loop
}

void TLiveSession::TranslateInBackground(const TGatheredText& gathered) {
  if (FLinesAtOnce) {
    TranslateWhenFree(gathered);
    return;
  }
  const uint64_t slot = FLines.Reserve();
  FWorker->Post([this, slot, gathered] {
    std::string translation;
    std::string error;
    Translate(gathered.Text, translation, error);
    RunOnUiThread([&] {
      if (error.empty()) {
        TranslationDone(slot, gathered, translation);
      } else {
        TranslationFailed(slot, error);
      }
    });
  });
}

// The worker takes the waiting text when it gets to it, not when it was handed over: what came
// meanwhile has joined it.
void TLiveSession::TranslateWhenFree(const TGatheredText& gathered) {
  if (FWaitingSpan) {
    FWaitingSpan->Text += gathered.Text;  // each segment brings its own leading space
    FWaitingSpan->To = gathered.To;
    return;
  }
  FWaitingSpan = gathered;
  FWorker->Post([this] {
    std::optional<TGatheredText> span;
    uint64_t epoch = 0;
    RunOnUiThread([&] {
      span = std::exchange(FWaitingSpan, std::nullopt);
      epoch = FTranslationEpoch;
      if (span) ++FTranslationsUnderWay;
    });
    if (!span) return;  // the station changed before the worker got to it
    std::string translation;
    std::string error;
    Translate(span->Text, translation, error);
    RunOnUiThread([&] {
      --FTranslationsUnderWay;
      if (epoch != FTranslationEpoch) return;
      if (error.empty()) {
        TranslationDone(0, *span, translation);
      } else {
        TranslationFailed(0, error);
      }
    });
  });
}

void TLiveSession::TranslationDone(uint64_t slot, const TGatheredText& span, const std::string& translation) {
  if (FShutDown) return;
  OutputDebugLine("translate:" + translation);
  ClearStatus(scTranslation);
  TLiveLine line{{translation, AppSetting().TransFontColor(), AppSetting().TransFontSize(), false}, span.From,
                 span.To};
  if (slot == 0) {
    HandOut(line);
    return;
  }
  FLines.Fill(slot, std::move(line));
  HandOutReadyLines();
}

void TLiveSession::TranslationFailed(uint64_t slot, const std::string& error) {
  if (FShutDown) return;
  OutputDebugLine("translate failed: " + error);
  Post(scTranslation, "Translation failed: " + error);
  if (slot == 0) return;
  FLines.Drop(slot);
  HandOutReadyLines();
}

void TLiveSession::HandOutReadyLines() {
  for (const TLiveLine& line : FLines.TakeReady()) HandOut(line);
}

void TLiveSession::HandOut(const TLiveLine& line) {
  // A failing window handler must not stop the recogniser's run that is waiting for us.
  try {
    if (OnLine) OnLine(this, line);
  } catch (const std::exception& e) {
    OutputDebugFormat("live session: a line handler failed: %s", e.what());
  }
}

// ---- shutdown ----------------------------------------------------------------------------------

void TLiveSession::Shutdown() {
  if (FShutDown) return;
  FShutDown = true;  // from here the handlers that are still served do nothing
  // Every stop is asked for first, so that the converter and a translation under way end while
  // the recogniser is waited for.
  using Clock = std::chrono::steady_clock;
  auto mark = Clock::now();
  auto step = [&mark](Clock::duration& took) {
    const auto now = Clock::now();
    took = now - mark;
    mark = now;
  };
  FStoppedRun = FConverterRun;
  cnvRadio.Stop();
  FWorker->RequestStop();
  // Deactivation aborts the chunk being recognised at the library's next check, ends the live
  // loop and releases the model, serving the UI thread meanwhile.
  wisTran.SetActive(false);
  step(FShutdownTimes.Recogniser);
  ServeUiUntil([this] { return cnvRadio.State() == csNone; });
  step(FShutdownTimes.Converter);
  FWorker->Stop();
  step(FShutdownTimes.Translation);
  plyRadio.CloseMovie();
  step(FShutdownTimes.Player);
  FLines.Clear();
  FWaitingSpan.reset();
  if (FStatusLine != nullptr) FStatusLine->Clear({scTranslation, scRecogniser});
  FStatusLine = nullptr;
}

}  // namespace lumenote
