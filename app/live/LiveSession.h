#pragma once
// TLiveSession: the live radio without its window. It owns the radio player, the live converter
// that decodes the same stream a second time to 16 kHz mono PCM, the live recogniser and the
// translation worker, and it turns the converter's buffers into recognised transcript lines and
// translated lines. The window shows the lines (OnLine) over its video view and mirrors its two
// switches into SetTranscribe / SetTranslate.
//
// Every line carries its place on the station's timeline, counted from the station's start
// (StartConverter): a transcript line at its chunk's start (the samples handed to the recogniser
// before that chunk, over 16000) plus the segment's own times, a translation line from its first
// segment's start to its last segment's end.
//
// Threads:
// - UI thread: every public member, the converter's OnAudioBuffer and OnLog, the recogniser's
//   OnSegment (their workers wait while these run), and OnLine.
// - The translation worker translates with the data module's shared translator
//   (dmApp().transLang) off the UI thread, so a long translation never freezes the window. Its
//   results come back through RunOnUiThread; the session then hands out the lines in the order
//   the segments made them: a translation line before the transcript line of the segment that
//   completed it, and every later line behind it until its translation is done or dropped.
//   With "Transcript lines at once" a transcript line goes out as it comes and a translation
//   line when it is done; a text handed over while another still waits for the worker joins it,
//   so a translator slower than the station falls behind by one translation at most.
// - A translation error never reaches the recogniser: it is written once to the debug output,
//   that text is dropped and the status line says why until a translation succeeds.
// - The live converter's OnComplete runs on its worker and only posts to the UI thread; a run
//   that ends on its own (an error, or the stream's end) raises OnCaptionsStopped there, a run
//   the session stopped raises nothing.
// - The recogniser skipping older audio because it fell behind is said on the status line, and
//   cleared by the first hand-off that skips nothing.
//
// Shutdown order (Shutdown, also run by the destructor): ask the live converter and the
// translation worker to stop (queued texts are dropped, a translation under way finishes) ->
// abort the recogniser's running chunk, end its live loop and release its model -> wait for the
// converter's csNone -> join the translation worker -> close the player. A window that also
// records asks its recorder's converter to stop (TStationRecorder::StopConverter) before this
// and runs TStationRecorder::Shutdown after it, so that both converters end meanwhile.
// Every wait serves the UI thread (ServeUiUntil), so workers sitting in RunOnUiThread are served
// and no thread calls into the session once Shutdown returns.

#include "app/live/Captions.h"
#include "app/live/LineOrder.h"
#include "app/live/StatusLine.h"
#include "media/converter/AVConverter.h"
#include "media/player/AVPlayer.h"
#include "overlay/DanmakuView.h"
#include "speech/FMXWhisper.h"
#include "store/Preferences.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lumenote {

class TTranslationWorker;

// The live converter's output file, rewritten at every start.
inline constexpr const char* kCaptureFile = "capture.wav";

// Sets "protocol_whitelist=<whitelist>" in a list of name=value options, or removes the entry
// when whitelist is empty (no restriction).
void SetProtocolWhitelist(TStringList& options, const std::string& whitelist);

// Configures a converter for url with the live and recording audio options (1 channel,
// 16000 Hz, sfS16) and the single output outputFile. The address is one input, whatever it
// holds: the converter hands it to the transcoder as one argument, byte for byte. A non-empty
// protocolWhitelist restricts the protocols that input may open (nested ones included); an
// empty one clears what an earlier station set.
void ConfigureConverter(TAVConverter& converter, const std::string& url, const std::string& outputFile,
                        const std::string& protocolWhitelist = {});
// ConfigureConverter, then starts the converter with an empty command line so that it builds its
// job from its lists. Raises EAVConvertError "The station has no address" for an address that is
// blank once trimmed (the job would have no input) and starts nothing.
void StartConverter(TAVConverter& converter, const std::string& url, const std::string& outputFile,
                    const std::string& protocolWhitelist = {});

// Runs ended on the UI thread once converter is idle again (csNone), unless alive has expired by
// then. For the converter's OnError and OnComplete, which come while the run is still ending.
void WhenConverterIdle(const TAVConverter& converter, std::weak_ptr<int> alive, std::function<void()> ended);

class TLiveSession {
 public:
  // A line for the overlay, in the order the window must add it.
  using TLineEvent = std::function<void(TLiveSession* Sender, const TLiveLine& Line)>;
  // The live converter ended without being asked to; Reason says why in plain words.
  using TCaptionsStoppedEvent = std::function<void(TLiveSession* Sender, const std::string& Reason)>;

  TLiveSession();
  ~TLiveSession();  // Shutdown
  TLiveSession(const TLiveSession&) = delete;
  TLiveSession& operator=(const TLiveSession&) = delete;

  // ---- start-up (the window's creation runs these in its order) ----
  // Sets the recogniser's model path and its voice detector's and activates it; raises
  // EWhisperError when the speech model cannot be loaded (a missing detector only leaves the
  // recogniser ungated).
  void ActivateRecogniser(const std::string& modelFile, const std::string& voiceModelFile = kVoiceModelFile);
  // Hands the live captions' preferences (app/live/LivePreferences.h) to the recogniser; the
  // next chunk uses them. Called at start and after every change on the Setting page.
  void ApplyPreferences(const TPreferences& preferences);
  // Gives the shared translator the settings' languages and activates it (its model paths are
  // set on the data module); raises ETranslateError when it cannot load its model.
  void ActivateTranslator();
  // Hands new languages to the shared translator (Apply). Queued behind a translation under
  // way, so the translator's properties never change during a translation.
  void SetTranslatorLanguages(const std::string& sourceLang, const std::string& targetLang);

  // ---- the station ----
  const std::string& currentUrl() const { return FCurrentUrl; }
  // The protocols the current station's input may use (TRadio::ProtocolWhitelist); empty: any.
  const std::string& protocolWhitelist() const { return FProtocolWhitelist; }
  // The station to play next: its address and its protocol whitelist, which the live converter
  // and the player (and the window's recorder) take together.
  void SetCurrentUrl(const std::string& url, const std::string& protocolWhitelist = {}) {
    FCurrentUrl = url;
    FProtocolWhitelist = protocolWhitelist;
  }
  // Starts the live converter on currentUrl: output "capture.wav", audio buffers to
  // cnvRadioAudioBuffer, error lines to cnvRadioLog. The station's timeline starts here. An
  // address the converter cannot take starts nothing and raises OnCaptionsStopped.
  void StartConverter();
  // StartConverter, then opens currentUrl in the player, playing, not blocking.
  void StartStation();
  // A station pick: asks the live converter to stop and closes the player.
  void StopStation();

  // ---- the switches (both on at start) ----
  // Transcript lines are still made while off; the window only hides them.
  bool Transcribe() const { return FTranscribe; }
  void SetTranscribe(bool value) { FTranscribe = value; }
  // Off: nothing is gathered or translated; the window hides translation lines.
  bool Translate() const { return FTranslate; }
  void SetTranslate(bool value) { FTranslate = value; }

  // ---- handlers of the components' events (public so that tests can drive them) ----
  void cnvRadioAudioBuffer(TObject* Sender, const void* AudioBuf, int32_t DataSize);
  // A segment of the recogniser's live run (its chunk's start is wisTran.LiveChunkStart()).
  void wisTranSegment(TFMXWhisper* Sender, TDateTime fromTime, TDateTime toTime,
                      const std::string& lang, const std::string& text);
  // A segment whose chunk began after chunkStart samples had been handed to the recogniser;
  // fromTime and toTime count from the chunk's start.
  void ChunkSegment(int64_t chunkStart, TDateTime fromTime, TDateTime toTime, const std::string& text);
  void cnvRadioLog(TObject* Sender, int32_t level, const std::string& Log);

  // The live audio not yet handed to the recogniser, and the text gathered since the last
  // translation (each segment preceded by one space).
  const std::vector<float>& samples() const { return FGatherer.Samples(); }
  const std::string& TranscribeText() const { return FGatherer.Text(); }
  // Texts handed to the translation worker whose lines have not been handed out yet.
  // Of those, the text handed over that the worker has not taken yet (with lines at once).
  bool TranslationWaiting() const { return FWaitingSpan.has_value(); }
  int PendingTranslations() const {
    return FLines.PendingCount() + (FWaitingSpan ? 1 : 0) + FTranslationsUnderWay;
  }

  // Lines for the overlay, on the UI thread.
  TLineEvent OnLine;
  // The captions stopped on their own (UI thread).
  TCaptionsStoppedEvent OnCaptionsStopped;

  // Where the session says what fails (translations, the recogniser falling behind); null: the
  // debug output only. The line must outlive the session or be unset before it goes.
  void SetStatusLine(TStatusLine* line) { FStatusLine = line; }

  // Stops everything in the order above; idempotent. Only on the UI thread, never from inside
  // one of the session's own event handlers.
  void Shutdown();
  bool IsShutDown() const { return FShutDown; }
  // How long each step of the last Shutdown waited (for benchmarks and tests).
  struct TShutdownTimes {
    std::chrono::steady_clock::duration Recogniser{}, Converter{}, Translation{}, Player{};
  };
  const TShutdownTimes& ShutdownTimes() const { return FShutdownTimes; }

  // ---- components (owned; their names are the window's) ----
  TAVPlayer plyRadio;
  TAVConverter cnvRadio;
  TFMXWhisper wisTran;

 private:
  void TranslateInBackground(const TGatheredText& gathered);
  void TranslateWhenFree(const TGatheredText& gathered);
  // The shared translator's answer to text: its translation, or else the error.
  static void Translate(const std::string& text, std::string& translation, std::string& error);
  // slot 0: a translation with no place in the line order, handed out at once.
  void TranslationDone(uint64_t slot, const TGatheredText& span, const std::string& translation);
  void TranslationFailed(uint64_t slot, const std::string& error);
  void HandOutReadyLines();
  void HandOut(const TLiveLine& line);
  void cnvRadioError(const std::string& errorMsg, const std::string& lastestErrorLog);
  void LiveConverterEnded(uint64_t run);
  void CaptionsStopped(const std::string& reason);
  void CheckRecogniserBacklog();
  void SayIfUngated();
  void Post(TStatusCause cause, const std::string& text);
  void ClearStatus(TStatusCause cause);

  std::string FCurrentUrl;
  std::string FProtocolWhitelist;
  TStatusLine* FStatusLine = nullptr;
  // The live converter's runs: FConverterRun counts them (written on the UI thread before the
  // worker starts, read by the worker's OnComplete); FStoppedRun is the last one the session
  // stopped, whose end says nothing. FConverterError is the run's last error (UI thread).
  std::atomic<uint64_t> FConverterRun{0};
  uint64_t FStoppedRun = 0;
  std::string FConverterError;
  // The recogniser's skipped samples when the station started and when last said (UI thread).
  int64_t FSkippedAtStart = 0;
  int64_t FSkippedSeen = 0;
  // Posted calls hold it weakly: one that comes after the session went does nothing.
  std::shared_ptr<int> FAlive = std::make_shared<int>(0);
  bool FTranscribe = true;
  bool FTranslate = true;
  bool FShutDown = false;
  bool FUngatedSaid = false;  // the missing detector is said once per run of the program
  TShutdownTimes FShutdownTimes;
  TCaptionGatherer FGatherer;  // samples and FTranscribeText (UI thread)
  TLineOrder FLines;           // lines waiting for an earlier translation (UI thread)
  bool FLinesAtOnce = false;   // "Transcript lines at once" (UI thread)
  // With lines at once (UI thread): the text waiting for the worker to take it, the
  // translations taken and not yet back, and the station's count, which a station change
  // moves on so that a translation of the previous station is dropped when it comes back.
  std::optional<TGatheredText> FWaitingSpan;
  int FTranslationsUnderWay = 0;
  uint64_t FTranslationEpoch = 0;
  std::unique_ptr<TTranslationWorker> FWorker;
};

}  // namespace lumenote
