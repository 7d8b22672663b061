#pragma once
// The audio output of one player: a mixer channel of the device every player of the process
// shares, fed by the channel's effect callback with the audio slot's frames, resampled to the
// device's format, played at the player's tempo and volume; it sets the audio clock.
//
// Threads:
// - the thread that opens or switches the audio stream (the open, then the read thread): Open,
//   Close, DropPending; the open's resets (ResetClock, ResetPlayEnd, ReleaseBuffer) run while no
//   worker of the player does.
// - SDL2_mixer's audio thread: the callback (Fill and what it calls), under MixerMutex.
// - any thread: the configuration setters and the read-only counters.
// Open and Close take MixerMutex for what the callback touches.

#include "media/avlib/AVPtr.h"
#include "media/player/AudioTempo.h"
#include "media/player/Clock.h"
#include "media/player/PlayerTypes.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

struct Mix_Chunk;

namespace lumenote {

struct TStreamSlot;

// What the audio output reaches of the player it belongs to: the audio stream's slot, the
// clocks, the pause and step state, the end of play. Every call is safe on the mixer's thread.
class IAudioOutputHost {
 public:
  virtual TStreamSlot& AudioSlot() = 0;
  // The clock the output sets, and the external clock that follows it.
  virtual TClock& AudioClock() = 0;
  virtual TClock& ExternalClock() = 0;
  // The clock the sound follows when the audio clock is not the master itself.
  virtual bool AudioIsMaster() const = 0;
  virtual double MasterClock() const = 0;
  virtual bool OutputPaused() const = 0;
  virtual bool Aborting() const = 0;
  // A decoder met the end of the input: the queue will not fill any more.
  virtual bool InputFinished() const = 0;
  // Frame steps: the sound's part of the step is done (it stands still until the picture's
  // part is), or a frame of the current serial is about to play (which ends the sound's part).
  virtual bool AudioStepDone() const = 0;
  virtual void AudioStepReached() = 0;
  // The frame at pts (seconds of the input) lies at or after the end of the play range.
  virtual bool PastPlayEnd(double pts) const = 0;
  // The bytes about to play, in the device's format (the player's OnAudioBuffer).
  virtual void SoundPlayed(const uint8_t* data, int length) = 0;

 protected:
  ~IAudioOutputHost() = default;
};

struct TMixChunkDeleter {
  void operator()(::Mix_Chunk* chunk) const;
};

class TPlayerAudioOutput {
 public:
  explicit TPlayerAudioOutput(IAudioOutputHost& host) : FHost(host) {}
  ~TPlayerAudioOutput();
  TPlayerAudioOutput(const TPlayerAudioOutput&) = delete;
  TPlayerAudioOutput& operator=(const TPlayerAudioOutput&) = delete;

  // ---- Configuration: any thread sets them, the callback reads them ----
  double Volume() const { return FVolume.load(); }
  void SetVolume(double v);
  double Tempo() const { return FTempoWanted.load(); }
  void SetTempo(double v);
  TAVAudioChannel Panning() const { return FPanning.load(); }
  void SetPanning(TAVAudioChannel v);
  // The device by its number among SDL's devices, -1 for the default: read by Open.
  int Device() const { return FDevice; }
  void SetDevice(int v) { FDevice = v; }

  // ---- The thread opening or switching the audio stream ----
  // Opens the device for the slot's decoder and starts the channel; until the first frame says
  // otherwise, the resampler converts from the device's own format.
  void Open();
  // Stops the channel and releases the device; what was not played is dropped.
  void Close();
  // Drops the unplayed rest of the current buffer (a stream switch).
  void DropPending();
  // The device's sample rate, for the audio filters' output.
  int DeviceRate() const { return FTgt.freq; }

  // ---- The open and close, while no worker of the player runs ----
  void ResetClock() { FClockSerial = -1; }
  void ResetPlayEnd();
  void ReleaseBuffer();

  // ---- Any thread ----
  int64_t CallbackTime() const { return FCallbackTime.load(); }
  int WriteBufSize() const { return FWriteBufSize.load(); }
  int Channel() const { return FChannel.load(); }
  // Stands at the end of the play range with the sound before it heard.
  // A hold left by a seek (the serial moved on) is no end any more.
  bool AtPlayEnd() const;

 private:
  static void MixerEffect(int chan, void* stream, int len, void* udata);
  static void MixerEffectDone(int chan, void* udata);
  void OpenDevice();
  void ApplyPanning();
  void Fill(uint8_t* stream, int len);
  int DecodeFrame();
  // The output plays frames again (one played, or a seek flushed the frame held back).
  void LeaveHold();
  int SyncSamples(int nb_samples);
  double ApplyTempo(int serial, int& bytes);

  IAudioOutputHost& FHost;

  std::atomic<double> FVolume{1};
  std::atomic<double> FTempoWanted{1};
  std::atomic<TAVAudioChannel> FPanning{Stero};
  int FDevice = -1;  // UI thread, while nothing is open

  // The mixer channel the player plays on: a silent chunk (ChunkBuffer) looped on Channel, whose
  // zeros the channel's effect (the callback) overwrites. Set up and torn down by the thread that
  // opens or closes the audio stream; Channel is read by any thread.
  uint8_t FChunkBuffer[1024]{};
  std::unique_ptr<::Mix_Chunk, TMixChunkDeleter> FChunk;
  std::atomic<int> FChannel{-1};

  // ---- From here on: the callback's, under MixerMutex (Open sets them up under it) ----
  TAudioParams FSrc;  // what the resampler currently converts from
  TAudioParams FTgt;  // the device's format (16-bit stereo at FDeviceRate)
  SwrContextPtr FSwr;
  int FDeviceRate = 0;  // the shared device's sample rate
  int FHWBufSize = 0;   // bytes the device holds ahead of what is heard
  // What is being played: FBuf1 (resampled), FSilence or a frame's own data; FBufIndex bytes of
  // FBufSize are played.
  const uint8_t* FBuf = nullptr;
  unsigned FBufSize = 0;
  unsigned FBufIndex = 0;
  bool FBufIsSilence = true;
  // Until the sample queue is full (or the input ended), the output plays silence: at the
  // start, and again after the queue ran dry. Playing each frame as it comes would leave a gap
  // behind every one while the decoder thread is held up.
  bool FPriming = true;
  uint8_t FSilence[1024]{};
  std::vector<uint8_t> FBuf1;  // resampler output; grows rarely, never shrinks
  // The resampled sound played at the player's tempo, and the tempo it was played at (media
  // seconds per second heard).
  TAudioTempo FTempo;
  std::vector<uint8_t> FTempoBuf;
  double FAppliedTempo = 1;
  // The time of the end of the last decoded frame, and its serial.
  double FClock = 0;
  int FClockSerial = -1;
  // Averaged difference to the master clock, for the correction of the sample count.
  double FDiffCum = 0;
  int FDiffAvgCount = 0;
  double FDiffThreshold = 0;
  double FDiffAvgCoef = 0;
  // The next frame lies past the end of the play range: the output plays silence (FHeldBytes of
  // it so far) and stands at the end. FAtPlayEnd is set once the device has played out the sound
  // before it; the state timer reads it.
  bool FHeldAtEnd = false;
  unsigned FHeldBytes = 0;
  std::atomic<bool> FAtPlayEnd{false};
  std::atomic<int> FHeldSerial{-1};  // the serial of the frame held back
  std::atomic<int64_t> FCallbackTime{0};  // when the callback last ran (microseconds)
  std::atomic<int> FWriteBufSize{0};      // bytes of FBuf not yet handed to the device
};

}  // namespace lumenote
