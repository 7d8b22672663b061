#include "app/live/LiveSession.h"

#include "app/live/TranslationWorker.h"
#include "platform/DebugOutput.h"
#include "platform/ProcessMemory.h"
#include "platform/UiThread.h"
#include "store/DataModule.h"
#include "store/Setting.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <utility>

namespace lumenote {

void StartConverter(TAVConverter& converter, const std::string& url, const std::string& outputFile) {
  converter.InputFiles().Clear();
  converter.InputFiles().Add(url);
  TAudioOptions& audio = converter.ConvertOptions().AudioOptions();
  audio.SetAudioChannels(1);
  audio.SetAudioSampleRate(kLiveSampleRate);
  audio.SetAudioSampleFmt(sfS16);
  converter.OutputFiles().Clear();
  converter.OutputFiles().Add(outputFile);
  converter.Convert();
}

TLiveSession::TLiveSession() : FWorker(std::make_unique<TTranslationWorker>()) {
  cnvRadio.SetLogLevel(llError);
  cnvRadio.OnLog = [this](TObject* Sender, int32_t level, const std::string& Log) {
    cnvRadioLog(Sender, level, Log);
  };
  wisTran.SetLanguage("auto");
  wisTran.OnSegment = [this](TFMXWhisper* Sender, TDateTime fromTime, TDateTime toTime,
                             const std::string& lang, const std::string& text) {
    wisTranSegment(Sender, fromTime, toTime, lang, text);
  };
}

TLiveSession::~TLiveSession() { Shutdown(); }

// ---- start-up ----------------------------------------------------------------------------------

void TLiveSession::ActivateRecogniser(const std::string& modelFile) {
  wisTran.SetModel(modelFile);
  wisTran.SetActive(true);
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
  lumenote::StartConverter(cnvRadio, FCurrentUrl, kCaptureFile);
}

void TLiveSession::StartStation() {
  StartConverter();
  plyRadio.OpenMovie(FCurrentUrl, false, false);
}

void TLiveSession::StopStation() {
  cnvRadio.Stop();
  plyRadio.CloseMovie();
  // The window clears the overlay now: lines still waiting for a translation of the previous
  // station would come after that clear, so they go with it.
  FLines.Clear();
}

// ---- the pipeline ------------------------------------------------------------------------------

void TLiveSession::cnvRadioAudioBuffer(TObject*, const void* AudioBuf, int32_t DataSize) {
  if (FShutDown) return;
  OutputDebugFormat("audio size %d", DataSize);
  auto chunk = FGatherer.AddBuffer(AudioBuf, DataSize, AppSetting().TranscribeBufferDuration());
  if (chunk) wisTran.TranscribeBuffer(*chunk);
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

void TLiveSession::TranslateInBackground(const TGatheredText& gathered) {
  const uint64_t slot = FLines.Reserve();
  FWorker->Post([this, slot, gathered] {
    std::string translation;
    std::string error;
    try {
      translation = dmApp().transLang.Translate(gathered.Text);
      // The library answers a refused language code with no text (and its reason on stderr).
      if (translation.empty()) error = "the translator returned no text";
    } catch (const std::exception& e) {
      error = e.what();
    }
    ReturnFreedMemory();  // the translation's steps, freed: see the recogniser's live loop
    RunOnUiThread([&] {
      if (error.empty()) {
        TranslationDone(slot, gathered, translation);
      } else {
        TranslationFailed(slot, error);
      }
    });
  });
}

void TLiveSession::TranslationDone(uint64_t slot, const TGatheredText& span, const std::string& translation) {
  if (FShutDown) return;
  OutputDebugLine("translate:" + translation);
  FLines.Fill(slot, TLiveLine{{translation, AppSetting().TransFontColor(), AppSetting().TransFontSize(), false},
                              span.From, span.To});
  HandOutReadyLines();
}

void TLiveSession::TranslationFailed(uint64_t slot, const std::string& error) {
  if (FShutDown) return;
  OutputDebugLine("translate failed: " + error);
  FLines.Drop(slot);
  HandOutReadyLines();
}

void TLiveSession::HandOutReadyLines() {
  for (const TLiveLine& line : FLines.TakeReady()) {
    // A failing window handler must not stop the recogniser's run that is waiting for us.
    try {
      if (OnLine) OnLine(this, line);
    } catch (const std::exception& e) {
      OutputDebugFormat("live session: a line handler failed: %s", e.what());
    }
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
}

}  // namespace lumenote
