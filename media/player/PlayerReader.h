#pragma once
// The reader of one player: its thread demuxes the input into the slots' packet queues, carries
// out seeks and stream switches, pauses and resumes the input, posts the end markers, and keeps
// a copy of the input's programs. The interrupt callback it installs bounds every blocking
// FFmpeg call on the input by the player's Timeout.
//
// Threads:
// - the read thread: ThreadExecute and all it calls (the only thread demuxing once it runs).
// - the open (the open thread, or the UI thread for a blocking open): InstallInterrupt,
//   BlockingCall*, InputOpened, CopyPrograms, before the read thread starts.
// - the UI thread: RequestSeek and the seek target Position shows; ForgetSeek at the open.
// - any thread: Wake, SeekPending, the programs' copies (under their lock), PauseReturn.

#include "media/player/Clock.h"
#include "media/player/PlayerParts.h"
#include "media/player/WakeSignal.h"

#include <atomic>
#include <cmath>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace lumenote {

// What the reader reaches of the player it belongs to: the input and the slots, the pause and
// abort state, the components it closes and opens in a switch, the end of play and the log.
class IReaderHost {
 public:
  virtual AVFormatContext* Input() = 0;
  virtual const std::string& MovieUrl() const = 0;
  virtual TStreamSlot& VideoSlot() = 0;
  virtual TStreamSlot& AudioSlot() = 0;
  virtual TStreamSlot& SubtitleSlot() = 0;
  virtual bool OutputPaused() const = 0;
  virtual bool Aborting() const = 0;
  virtual int TimeoutSeconds() const = 0;
  virtual bool SeekAnyFrame() const = 0;
  // Packets of a disabled kind are not queued.
  virtual bool SkipsVideo() const = 0;
  virtual bool SkipsAudio() const = 0;
  virtual bool SkipsSubtitles() const = 0;
  // The range the open plays: a packet is in it when its time from the stream's start, less
  // RangeStart, is at most RangeLength (infinite without an EndTime).
  virtual double RangeStart() const = 0;
  virtual double RangeLength() const = 0;
  // The data of the end marker packet.
  virtual uint8_t* EndMarkerData() = 0;
  // Where the sound is, NaN when unknown (a refused seek goes back there).
  virtual double MasterClock() const = 0;
  virtual TClock& ExternalClock() = 0;
  // A seek while paused shows its first picture: one frame step.
  virtual void StepAfterSeek() = 0;
  // An end marker met before a seek's flush no longer ends playback.
  virtual void ClearPlaybackFinished() = 0;
  // The components a switch closes and opens again (they join and start decoder threads).
  virtual bool OpenVideoComponent() = 0;
  virtual bool OpenAudioComponent() = 0;
  virtual bool OpenSubtitleComponent() = 0;
  virtual void CloseVideoComponent() = 0;
  virtual void CloseAudioComponent() = 0;
  virtual void CloseSubtitleComponent() = 0;
  // After a video switch: back to where the UI thread last was.
  virtual void RestorePosition() = 0;
  // After an audio switch: the unplayed rest of the output's buffer goes.
  virtual void DropPendingSound() = 0;
  // A stream that could not be opened (position in slot's list) leaves the list.
  virtual void Unlist(TStreamSlot& slot, int position) = 0;
  virtual void FillMetadata() = 0;
  // The ICY metadata of a station, looked at after each packet.
  virtual void CaptureIcyMetadata(AVFormatContext* ic) = 0;
  virtual void DoLog(int32_t level, const std::string& text) = 0;

 protected:
  ~IReaderHost() = default;
};

class TPlayerReader {
 public:
  explicit TPlayerReader(IReaderHost& host) : FHost(host) {}
  TPlayerReader(const TPlayerReader&) = delete;
  TPlayerReader& operator=(const TPlayerReader&) = delete;

  // The read thread's body: starts the decoder threads, then reads until the player aborts.
  void ThreadExecute();

  // Wakes the read thread from its wait for room in the queues: a decoder whose queue runs
  // low, a seek, a stream switch, a pause change, the close.
  void Wake() { FWake.Wake(); }

  // ---- The open ----
  // The interrupt callback of the input about to be opened.
  void InstallInterrupt(AVFormatContext* ic);
  // A blocking call on the input starts or ends: Timeout counts from its start.
  void BlockingCallStarted();
  void BlockingCallEnded();
  // The input is open: is it a real-time source, and which programs has it.
  void InputOpened(AVFormatContext* ic);
  // Copies the input's program table when it differs. Called by the thread that owns the
  // input's demuxer at the time: the open, then the read thread after each demuxer call.
  void CopyPrograms(AVFormatContext* ic);
  void ClearPrograms();
  bool IsRealTime() const { return FIsRealTime; }

  // ---- Seeks ----
  // A seek to target (microseconds of the input). Ignored while one is pending.
  void RequestSeek(int64_t target);
  bool SeekPending() const { return FSeekReq.load(); }
  // What Position reads until the seek's first sound (or picture) is played: set with the
  // request, cleared once the master clock has got there (UI thread) or when the seek failed.
  void ShowSeekTarget(double seconds);
  double ShownSeekTarget() const { return FSeekShownPos.load(); }
  void ForgetShownSeekTarget() { FSeekShownPos.store(NAN); }
  // The read thread has flushed the queues for the seek.
  bool SeekTaken() const { return FSeekTaken.load(); }
  // The open: a seek asked for before the last close was never taken.
  void ForgetSeek();
  // The attached picture is to be queued again (after the open and each seek).
  void RequestAttachments() { FAttachmentsReq.store(true); }

  // What the input's pause call returned (AVERROR(ENOSYS): it cannot pause).
  int PauseReturn() const { return FPauseReturn.load(); }
  int ProgramCount() const;
  // The streams of program `index`; false when there is no such program.
  bool Program(int index, std::vector<TProgramStream>& streams) const;

 private:
  // The read thread's own state of one run.
  struct TReadState {
    bool last_pkt_in_range = false;
    int infinite_buffer = -1;  // 1: the queue size limit does not apply
    int FLastPktType = 0;      // 0 none, 1 audio, 2 video
    bool eof = false;
  };

  static int InterruptCheck(void* opaque);
  static bool IsRealtimeSource(AVFormatContext* ic);
  void HandlePauseChange();
  void HandleSeekRequest(TReadState& rs);
  bool SeekDemuxer(int64_t target);
  void FlushForSeek(int64_t target);
  bool QueueAttachedPicture(AVPacket* pkt);
  bool QueuesHaveEnough();
  void SwitchStreams();
  // What a switch does differently for each kind: the component's close and open, and a step
  // after the flush and one before the new decoder starts (either may be empty).
  struct TSwitchSteps {
    std::function<void()> Close;
    std::function<bool()> Open;
    std::function<void()> AfterFlush;
    std::function<void()> BeforeStart;
  };
  void SwitchStream(TStreamSlot& slot, const TSwitchSteps& steps);
  void DispatchPacket(TReadState& rs, AVPacket* pkt);
  void PostEndMarker(TReadState& rs);

  IReaderHost& FHost;

  TWakeSignal FWake;
  // Pending seek: written by the UI thread (or the read thread itself, when a loop starts the
  // input again), taken by the read thread.
  std::atomic<bool> FSeekReq{false};
  std::atomic<int64_t> FSeekPos{0};
  // See ShowSeekTarget: the UI thread sets and clears it; the read thread marks it taken once
  // the queues were flushed, or clears it when the seek failed.
  std::atomic<double> FSeekShownPos{NAN};
  std::atomic<bool> FSeekTaken{false};
  std::atomic<bool> FAttachmentsReq{false};
  // Set by the worker doing a blocking FFmpeg call, read by the interrupt callback on the same
  // thread.
  std::atomic<bool> FTimeouted{false};
  std::atomic<int64_t> FReadTime{0};
  bool FLastPaused = false;  // read thread: the pause state the input was last told
  std::atomic<int> FPauseReturn{0};
  bool FIsRealTime = false;  // set by the open, read by the read and refresh threads
  // The input's programs (each a list of its streams' numbers and kinds) for the UI thread. A
  // demuxer may rewrite a program's streams whenever it reads (MPEG-TS does at every program
  // map), so only the thread demuxing reads the input's own table; it keeps this copy.
  mutable std::mutex FProgramsLock;
  std::vector<std::vector<TProgramStream>> FPrograms;  // guarded by FProgramsLock; written by the demuxing thread
};

}  // namespace lumenote
