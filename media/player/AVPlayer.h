#pragma once
// TAVPlayer: plays one media URL or file at a time.
//
// Threads of one player (each started by the player and joined before what it uses is freed):
// - UI thread: the API, both timers, OnStart, OnConnectionError, OnPlaybackFinished,
//   OnVideoDisplay, the views; blocking opens. It waits for workers only through ServeUiUntil,
//   because the open and refresh threads run work on it and wait.
// - open thread (non-blocking opens): OpenMedia.
// - read thread: demuxes into the packet queues, seeks, pauses the demuxer, switches streams;
//   PlayerReader.h.
// - refresh thread: decides when pictures are due and delivers them (or the cover image);
//   PlayerPictureRefresh.h.
// - one decoder thread per open stream: packets -> filter graphs -> frame queues.
// - SDL2_mixer's audio thread: the audio output's callback (PlayerAudioOutput.h), under "MixerMutex".
//
// Shutdown order (CloseMovie): set FAbortRequest -> join the open thread -> join the read and
// refresh threads -> abort the packet queues -> close the components (each joins its decoder
// thread, then releases the mixer channel, then the codec) -> free queues, graphs, the input.

#include "media/avlib/AVLog.h"
#include "media/avlib/AVTypes.h"
#include "media/avlib/StringList.h"
#include "media/player/Clock.h"
#include "media/player/Decoder.h"
#include "media/avlib/AVPtr.h"
#include "media/player/FrameQueue.h"
#include "media/player/PacketQueue.h"
#include "media/player/PlayerAudioOutput.h"
#include "media/player/PlayerParts.h"
#include "media/player/PlayerPictureRefresh.h"
#include "media/player/PlayerReader.h"
#include "media/player/PlayerTypes.h"
#include "media/player/WorkerThread.h"

#include <QImage>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

class QTimer;

namespace lumenote {

class TScreenSaverInhibitor;

class TAVPlayer : public TObject,
                  public IAVLogger,
                  private IAudioOutputHost,
                  private IPictureRefreshHost,
                  private IReaderHost {
 public:
  TAVPlayer();
  ~TAVPlayer() override;
  TAVPlayer(const TAVPlayer&) = delete;
  TAVPlayer& operator=(const TAVPlayer&) = delete;

  // ---- Operations (UI thread) ----
  void OpenMovie(const std::string& AMovie, bool Paused, bool Block);
  void CloseMovie();
  void Play();
  void Pause();
  void StepForward();
  void SetProgramIndex(int Value);
  std::string GetShoutcastMeta();
  std::string GetShoutcastMetaHeader();
  // The protocol context behind the input's I/O context, null when none.
  void* GetProtocol();
  void RegisterView(IAVView* AView);
  void UnRegisterView(IAVView* AView);
  // Sizes Surface to the frame and copies the BGRA picture into it.
  void DrawVideo(QImage& Surface, const AVFrame* AFrame);
  // Called by a decoder that met the end marker.
  virtual void SetPlaybackFinished();

  // Lets a view hear about the player's destruction (key identifies the listener).
  void AddDestroyListener(const void* key, std::function<void()> listener);
  void RemoveDestroyListener(const void* key);

  // ---- IAVLogger ----
  void DoLog(int32_t level, const std::string& Log) override;  // also the reader's
  int32_t GetLogLevel() override;

  // ---- Configurable properties ----
  const std::string& InputFormat() const { return FInputFormat; }
  void SetInputFormat(const std::string& v) { FInputFormat = v; }
  int ThreadCount() const { return FThreadCount; }
  void SetThreadCount(int v) { FThreadCount = v; }
  std::string VideoFilters() const;
  void SetVideoFilters(const std::string& v);
  std::string AudioFilters() const;
  void SetAudioFilters(const std::string& v);
  bool FrameDrop() const { return FFrameDrop.load(); }
  void SetFrameDrop(bool v) { FFrameDrop.store(v); }
  double Volume() const { return FAudioOut.Volume(); }
  void SetVolume(double v) { FAudioOut.SetVolume(v); }
  // Speed of play with the pitch kept (0.5 to 2; 1 plays as recorded). Position and seeks stay in
  // the media's own time.
  double Tempo() const { return FAudioOut.Tempo(); }
  void SetTempo(double v) { FAudioOut.SetTempo(v); }
  TAVLogLevel LogLevel() const { return FLogLevel.load(); }
  void SetLogLevel(TAVLogLevel v) { FLogLevel.store(v); }
  TStringList& Options() { return FOptions; }
  void SetOptions(const TStringList& v) { FOptions.Assign(v); }
  const QImage& CoverImage() const { return FCoverImage; }
  void SetCoverImage(const QImage& v);
  TAVClock ClockType() const { return FClockType.load(); }
  void SetClockType(TAVClock v) { FClockType.store(v); }
  bool DisableVideo() const { return FDisableVideo; }
  void SetDisableVideo(bool v) { FDisableVideo = v; }
  bool DisableAudio() const { return FDisableAudio; }
  void SetDisableAudio(bool v) { FDisableAudio = v; }
  bool DisableSubtitle() const { return FDisableSubtitle; }
  void SetDisableSubtitle(bool v) { FDisableSubtitle = v; }
  bool RGBMode() const { return FRGBMode; }
  void SetRGBMode(bool v) { FRGBMode = v; }
  bool HardwareAccelerated() const { return FHardwareAccelerated; }
  void SetHardwareAccelerated(bool v) { FHardwareAccelerated = v; }
  bool Loop() const { return FLoop.load(); }
  void SetLoop(bool v) { FLoop.store(v); }
  int Timeout() const { return FTimeout.load(); }
  void SetTimeout(int v) { FTimeout.store(v); }
  const std::string& VideoDecoderName() const { return FVideoDecoderName; }
  void SetVideoDecoderName(const std::string& v) { FVideoDecoderName = v; }
  bool ForceYv12() const { return FForceYv12; }
  void SetForceYv12(bool v) { FForceYv12 = v; }
  int AudioDevice() const { return FAudioOut.Device(); }
  void SetAudioDevice(int v) { FAudioOut.SetDevice(v); }
  TAVAudioChannel AudioChannel() const { return FAudioOut.Panning(); }
  void SetAudioChannel(TAVAudioChannel v) { FAudioOut.SetPanning(v); }
  // The range the open plays (microseconds of the input): Position counts from StartTime and
  // Duration ends at EndTime. Set before the open.
  int64_t StartTime() const { return FStartTime; }
  void SetStartTime(int64_t v) { FStartTime = v; }
  int64_t EndTime() const { return FEndTime; }
  void SetEndTime(int64_t v) { FEndTime = v; }
  // The part that plays, in Position's seconds, changeable while playing (any thread): the
  // output stops before its first frame at or after `to`, and once that end has been heard the
  // player raises OnPlaybackFinished, as at the end of the input. With Loop set it then goes
  // back to `from`. A `to` that is NaN or not after `from` plays to the end; moving `to` later
  // plays on from where the output stopped. It stays across opens.
  void SetPlayRange(double from, double to);
  double PlayFrom() const { return FPlayFrom.load(); }
  double PlayTo() const { return FPlayTo.load(); }
  TAVSeekMode SeekMode() const { return FSeekMode; }
  void SetSeekMode(TAVSeekMode v) { FSeekMode = v; }
  TAVSeekPositionMode SeekPositionMode() const { return FSeekPositionMode; }
  void SetSeekPositionMode(TAVSeekPositionMode v) { FSeekPositionMode = v; }

  // ---- Run-time properties ----
  AVCodecContext* VideoCodecCtx() const;
  AVCodecContext* AudioCodecCtx() const;
  // The stream lists and the metadata change on the open and read threads (a stream that
  // cannot be switched to leaves its list; a switch refills the metadata): any thread reads
  // them here under FStreamListsLock, as counts or copies.
  int VideoStreamCount() const { return ListedCount(FVideo); }
  int AudioStreamCount() const { return ListedCount(FAudio); }
  int SubtitleStreamCount() const { return ListedCount(FSubtitle); }
  double Duration() const { return FDuration.load(); }
  void SetDuration(double v) { FDuration.store(v); }
  double Position();
  void SetPosition(double x);
  int VideoWidth() const { return FVideoWidth.load(); }
  int VideoHeight() const { return FVideoHeight.load(); }
  bool Paused() const { return FPaused.load(); }
  bool Playing() const;
  int VideoStreamIndex() const { return FVideo.Index.load(); }
  void SetVideoStreamIndex(int v);
  int AudioStreamIndex() const { return FAudio.Index.load(); }
  void SetAudioStreamIndex(int v);
  int SubtitleStreamIndex() const { return FSubtitle.Index.load(); }
  void SetSubtitleStreamIndex(int v);
  TStringList Metadatas() const;
  bool Infinite() const { return FInfinite.load(); }
  double VideoFrameRate() const;
  const std::vector<std::unique_ptr<TAVStreamProperties>>& VideoStreamProperties() const {
    return FVideo.PropList;
  }
  const std::vector<std::unique_ptr<TAVStreamProperties>>& AudioStreamProperties() const {
    return FAudio.PropList;
  }
  const std::vector<std::unique_ptr<TAVStreamProperties>>& SubtitleStreamProperties() const {
    return FSubtitle.PropList;
  }
  // Container stream numbers of each kind, in container order.
  std::vector<int> VideoIdxList() const { return ListedStreams(FVideo); }
  std::vector<int> AudioIdxList() const { return ListedStreams(FAudio); }
  std::vector<int> SubtitleIdxList() const { return ListedStreams(FSubtitle); }
  bool FilterChanged() const { return FVideoFiltersChanged.load() || FAudioFiltersChanged.load(); }
  double FPS() const { return FPicture.Fps(); }
  bool IsStreamed() const;
  int64_t AudioCallbackTime() const { return FAudioOut.CallbackTime(); }
  int AudioWriteBufSize() const { return FAudioOut.WriteBufSize(); }
  int ProgramCount() const;
  const TStringList& AudioDevices() const { return FAudioDevices; }
  AVRational SAR() const;
  std::string LastErrorMessage() const;
  // The mixer channel this player plays on, -1 when none.
  int MixerChannel() const { return FAudioOut.Channel(); }

  // ---- Events (the first argument is always the player) ----
  TNotifyEvent OnStart;
  TAVErrorEvent OnConnectionError;
  TNotifyEvent OnPlaybackFinished;
  TVideoDisplayEvent OnVideoDisplay;
  TOnSubtitleEvent OnSubtitle;
  TAVOnAudioBufferEvent OnAudioBuffer;
  TAVLogEvent OnLog;
  // The stream's ICY metadata changed (a shoutcast/icecast station's "StreamTitle='...';"):
  // the packet as the server sent it, untrusted bytes. UI thread, from the state timer; the read
  // thread looks for a new packet about twice a second.
  std::function<void(const std::string& packet)> OnIcyMetadata;

 private:
  friend class TDecoder;

  // ---- Open and close (PlayerOpen.cpp) ----
  // OpenMovie and CloseMovie wait for the player's workers, and the UI thread runs the workers'
  // calls meanwhile; either from inside the other, or from a handler a worker waits for, would
  // wait for itself. Such a call raises EAVPlayerError instead.
  void RefuseReentry(const char* operation) const;
  void CloseMedia();
  // Runs fn on the UI thread for a worker of this player, which waits for it.
  void RunForWorker(const std::function<void()>& fn);
  void OpenMedia();
  bool OpenStreams();
  void StorePlayRange();
  void ApplyOptions();
  void OpenInput();
  bool FindStreamInfo();
  void SelectStreams();
  void ListStreams(const int chosen[3]);
  void OpenComponents(int chosenVideo);
  void FillMetadata() override;
  int ListedCount(const TStreamSlot& slot) const;
  std::vector<int> ListedStreams(const TStreamSlot& slot) const;
  // A stream that could not be opened (position in slot's list) leaves the list.
  void Unlist(TStreamSlot& slot, int position) override;
  void InitClocks();
  void StartWorkers();
  // A worker of this player: the player's logger on it, and an exception that ends it
  // reported as an error of the player (LastErrorMessage, OnLog).
  std::unique_ptr<TWorkerThread> NewWorker(const char* name, std::function<void()> body);
  void ReleaseMedia();
  void StopWorkers();
  void ReportOpenFailure(const std::string& text);
  void StateTimerTick();
  // OnPlaybackFinished, then with Loop a seek to the start of the play range.
  void FinishPlayback();
  // The output stands at the end of the play range, the sound before it heard.
  bool HeldAtPlayEnd() const;
  // True once for each stop at the end of the play range (UI thread).
  bool PlayEndReached();
  // The frame at pts (seconds of the input) lies at or after the end of the play range.
  bool PastPlayEnd(double pts) const override;
  // ICY metadata (PlayerIcy.cpp): the read thread captures, the state timer delivers.
  void CaptureIcyMetadata(AVFormatContext* ic) override;
  void DeliverIcyMetadata();
  bool OutputDrained() const;
  // A decoder met the end marker of serial on queue: playback is finished unless a seek has
  // flushed the queue since.
  void EndMarkerReached(const TAVPacketQueue& queue, int serial);
  void KeepAwakeTick();
  void NotifyCoverSize();

  // ---- Components (PlayerComponents.cpp) ----
  bool OpenVideoComponent() override;
  bool OpenAudioComponent() override;
  bool OpenSubtitleComponent() override;
  void CloseVideoComponent() override;
  void CloseAudioComponent() override;
  void CloseSubtitleComponent() override;
  AVCodecContextPtr NewDecoderContext(const AVCodec* codec, AVStream* stream, bool withCodec);
  AVDictionary* DecoderOptions(AVStream* stream, const AVCodec* codec, bool& ok);
  bool OpenDecoderWithOptions(AVCodecContext* ctx, const AVCodec* codec, AVStream* st);
  void SetupHardwareDecoding(AVCodecContext* ctx, const AVCodec* codec);
  static AVPixelFormat GetHWFormat(AVCodecContext* ctx, const AVPixelFormat* fmts);

  // ---- Filters (PlayerFilters.cpp) ----
  void BuildVideoFilters(AVFrame* frame);
  int BuildAudioFilters(bool force);
  int LinkFilterGraph(AVFilterGraph* graph, const std::string& text, AVFilterContext* source,
                      AVFilterContext* sink);
  void InsertFilter(const char* name, const char* args, AVFilterContext*& last);
  void NotifyVideoSize();

  // ---- Decoder threads (PlayerDecodeThreads.cpp) ----
  void VideoThreadExecute();
  void AudioThreadExecute();
  void SubtitleThreadExecute();
  int FetchVideoFrame(AVFrame* frame);
  // The frame ends before the target of the seek that is being carried out.
  bool BeforeSeekTarget(const AVFrame* frame, AVRational time_base, AVRational frame_rate);
  int PushPicture(AVFrame* src, double pts, double duration, int64_t pos, int serial);
  void FlushPictures();
  bool AudioFormatChanged(const AVFrame* frame) const;

  // ---- What the audio output reaches (IAudioOutputHost, AVPlayer.cpp) ----
  TStreamSlot& AudioSlot() override { return FAudio; }
  TClock& AudioClock() override { return audclk; }
  TClock& ExternalClock() override { return extclk; }
  bool AudioIsMaster() const override { return MasterSyncType() == TMasterSync::Audio; }
  bool OutputPaused() const override { return FPaused.load(); }
  bool Aborting() const override { return FAbortRequest.load(); }
  bool InputFinished() const override { return FPlaybackFinished.load(); }
  bool AudioStepDone() const override { return StepPartDone(1); }
  void AudioStepReached() override;
  void SoundPlayed(const uint8_t* data, int length) override;

  // ---- Clocks and display (PlayerSync.cpp, PlayerDisplay.cpp) ----
  TMasterSync MasterSyncType() const;
  double MasterClock() const override;
  // The master clock runs on data of the current serial (not on what a seek flushed away).
  bool MasterClockCurrent() const;
  // Seconds from the start of the play range to what the master clock reads.
  double ClockPosition() const;
  // The target of the last seek while it has not been heard yet, NaN when none.
  double SeekingPosition();
  int64_t PositionBase() const;
  void TogglePause();
  void FinishStepPart(int bit);
  // True once the stream (bit 1 audio, bit 2 video) has delivered its part of a frame step
  // that is still under way: it stands still at the target until the other part is done.
  bool StepPartDone(int bit) const;
  void HoldStepPart(int bit);
  void ReleaseStepHolds();
  void RaiseSubtitle(const AVSubtitle& sub);
  std::vector<IAVView*> Views();

  // ---- What the picture refresh reaches (IPictureRefreshHost; PlayerDisplay.cpp) ----
  TStreamSlot& VideoSlot() override { return FVideo; }
  TStreamSlot& SubtitleSlot() override { return FSubtitle; }
  TClock& VideoClock() override { return vidclk; }
  bool VideoIsMaster() const override { return MasterSyncType() == TMasterSync::Video; }
  bool ExternalIsMaster() const override { return MasterSyncType() == TMasterSync::External; }
  bool RealtimeInput() const override { return FReader.IsRealTime(); }
  bool DropLatePictures() const override { return FFrameDrop.load(); }
  bool VideoStepping() const override { return (FStep.load() & 2) != 0; }
  bool VideoStepDone() const override { return StepPartDone(2); }
  void VideoStepReached() override { FinishStepPart(2); }
  void RunOnUi(const std::function<void()>& fn) override { RunForWorker(fn); }
  void ShowPicture(AVFrame* frame) override;
  void ShowSubtitle(const AVSubtitle& sub) override { RaiseSubtitle(sub); }
  void PictureSize(int& width, int& height) const override;
  void WithCover(const std::function<void(const QImage& cover)>& fn) override;

  // ---- What the reader reaches (IReaderHost; AVPlayer.cpp) ----
  AVFormatContext* Input() override { return FIc.get(); }
  const std::string& MovieUrl() const override { return FMovie; }
  int TimeoutSeconds() const override { return FTimeout.load(); }
  bool SeekAnyFrame() const override { return FSeekMode == smAnyFrame; }
  bool SkipsVideo() const override { return FDisableVideo; }
  bool SkipsAudio() const override { return FDisableAudio; }
  bool SkipsSubtitles() const override { return FDisableSubtitle; }
  double RangeStart() const override;
  double RangeLength() const override;
  uint8_t* EndMarkerData() override { return FEofPkt.data; }
  void StepAfterSeek() override { StepForward(); }
  void ClearPlaybackFinished() override;
  void RestorePosition() override { SetPosition(FSavedPosition.load()); }
  void DropPendingSound() override { FAudioOut.DropPending(); }

  // ---- Fields. Unless said otherwise, configuration fields are set on the UI thread while
  // nothing is open and read by the workers. ----

  // The player's parts, each a class with its own fields and thread notes that reaches the rest
  // only through its host interface: the reader (demuxer, seek requests, programs), the audio
  // output (mixer channel, resampler, clock) and the picture refresh (frame timer, pictures
  // shown).
  TPlayerReader FReader{*this};
  TPlayerAudioOutput FAudioOut{*this};
  TPlayerPictureRefresh FPicture{*this};
  // The three stream kinds (see TStreamSlot for which thread touches what).
  TStreamSlot FVideo, FAudio, FSubtitle;
  // Guards the slots' IdxList and FMetadatas against the UI thread's reads. Only one thread at
  // a time writes them (the open, then the read thread, then the close once the workers
  // ended): it takes the lock to write and reads them without it.
  mutable std::mutex FStreamListsLock;

  // ---- Shared by the parts: the pause and frame steps, the end of play, the stop ----
  std::atomic<bool> FAbortRequest{false};  // every worker of this player stops when set
  std::atomic<bool> FPaused{false};
  std::atomic<int> FStep{0};  // bit 1 audio, bit 2 video
  int FStepHeld = 0;  // FPauseLock: the parts of a step whose clock stands still
  // Serialises pause toggles: the UI, the read thread (seeks while paused), the refresh thread
  // and the audio callback (frame steps) may all toggle.
  std::recursive_mutex FPauseLock;
  // Orders a decoder's end of playback against a seek's flush (FPlaybackFinished).
  std::mutex FFinishLock;
  std::atomic<double> FSavedPosition{0};  // UI thread, for the read thread's video switch
  // The play range (SetPlayRange) in Position's seconds: set by any thread, read by the audio
  // output and the picture refresh, which hold their first frame past FPlayTo.
  std::atomic<double> FPlayFrom{0};
  std::atomic<double> FPlayTo{INFINITY};
  std::atomic<double> FPositionBase{0};  // seconds: PositionBase of the open, set before the workers
  bool FPlayEndRaised = false;  // UI thread: the stop at the end of the play range was reported

  // ---- The rest: the open's and the decoders' state, and configuration ----
  bool FBlockOpen = false;
  TAVSeekMode FSeekMode = smKeyFrame;
  TAVSeekPositionMode FSeekPositionMode = spDefault;
  double frame_last_returned_time = 0;  // video thread
  std::atomic<double> frame_last_filter_delay{0};

  // Video filter graph: video thread (built also on the UI thread's behalf via the video thread).
  AVFilterGraphPtr video_graph;
  AVFilterContext* filt_src = nullptr;
  AVFilterContext* filt_out = nullptr;
  // Audio filter graph: audio decoder thread (and the open before it starts).
  AVFilterGraphPtr agraph;
  AVFilterContext* in_audio_filter = nullptr;
  AVFilterContext* out_audio_filter = nullptr;

  // The audio filter graph's input format: the audio decoder thread (and the open before it).
  TAudioParams audio_filter_src;


  AVInputContextPtr FIc;
  AVDictionary* format_opts = nullptr;  // owned
  AVDictionary* codec_opts = nullptr;   // owned
  std::string FMovie;
  bool FInitPaused = false;
  std::unique_ptr<TWorkerThread> FOpenThread, FRefreshThread, FReadThread;
  std::atomic<bool> FHasReadThread{false};
  std::atomic<bool> FOpenRunning{false};
  const AVInputFormat* FFormat = nullptr;
  AVPacket FEofPkt{};  // the end marker: its data points at the constant text "EOF"
  std::string FInputFormat;
  std::atomic<double> FDuration{0};
  int FThreadCount = 1;
  std::unique_ptr<QTimer> FTimer, FStateTimer;  // UI thread
  std::unique_ptr<TScreenSaverInhibitor> FScreenSaver;
  mutable std::mutex FFilterTextLock;  // guards FVideoFilters and FAudioFilters
  std::string FVideoFilters;
  std::atomic<bool> FFrameDrop{true};
  std::recursive_mutex FMutex;  // guards FViewList and FCoverImage
  std::vector<IAVView*> FViewList;
  QImage FCoverImage;  // written under FMutex; the UI thread, its only writer, reads it freely
  std::atomic<bool> FVideoFiltersChanged{false}, FPlaybackFinished{false},
      FAudioFiltersChanged{false};
  std::string FAudioFilters;
  TStringList FMetadatas;  // written under FStreamListsLock
  std::mutex FIcyLock;
  std::string FIcyPacket;               // guarded by FIcyLock; written by the read thread
  std::atomic<uint32_t> FIcySerial{0};  // counts changes of FIcyPacket
  uint32_t FIcyDelivered = 0;           // UI thread: the serial OnIcyMetadata last saw
  int64_t FIcyPolled = 0;               // read thread: when it last looked
  std::atomic<TAVLogLevel> FLogLevel{llWarning};
  TStringList FOptions;
  int64_t FStartTime = AV_NOPTS_VALUE;
  int64_t FEndTime = AV_NOPTS_VALUE;
  std::atomic<bool> FInfinite{false};
  mutable std::mutex FLastErrorLock;
  std::string FLastErrorMessage;  // guarded by FLastErrorLock
  std::atomic<TAVClock> FClockType{clAudio};
  bool FDisableVideo = false;
  bool FDisableAudio = false;
  bool FDisableSubtitle = false;
  AVFramePtr FFrameRGB;
  TClock audclk, vidclk, extclk;
  std::atomic<int64_t> FSarPacked{0};  // numerator in the high half, denominator in the low
  bool FRGBMode = true;
  std::atomic<bool> FLoop{false};
  std::atomic<bool> FClosed{true};
  bool FHardwareAccelerated = false;
  std::atomic<int> FTimeout{30};
  bool FForceYv12 = false;
  int FAudioDeviceCount = 0;
  TStringList FAudioDevices;
  const AVCodec* FVideoDecoder = nullptr;
  int FHWFormat = -1;
  AVBufferRefPtr hw_device_ctx;
  AVFramePtr sw_frame;
  std::string FVideoDecoderName;
  void* FContext = nullptr;  // the transcoder library's option context of the current open
  std::atomic<int> FVideoWidth{0}, FVideoHeight{0};
  std::atomic<int> FVideoPixFmt{-1};  // the video decoder context's own pixel format
  std::map<const void*, std::function<void()>> FDestroyListeners;  // UI thread
  int FOpeningOrClosing = 0;  // UI thread: OpenMovie or CloseMovie is running
  int FServingWorker = 0;     // UI thread: a call a worker of this player waits for is running
};

}  // namespace lumenote
