// TPlayerAudioOutput: audio output through the mixer device shared by every player of the
// process. Each player loops a silent chunk on its own mixer channel; the channel's effect
// callback overwrites the chunk's zeros with the player's sound (Fill), resampled to the device
// format.
#include "media/player/PlayerAudioOutput.h"

#include "media/player/PlayerParts.h"
#include "media/player/SDLMixer.h"
#include "platform/DebugOutput.h"

#include <SDL2/SDL.h>
#include <SDL2/SDL_mixer.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

extern "C" {
#include <libavutil/time.h>
}

namespace lumenote {
namespace {

constexpr int kDeviceChannels = 2;
constexpr int kChunkBytes = 1024;
// Averaging of the audio/master difference over about 20 callbacks.
constexpr int kAudioDiffAvgNb = 20;
constexpr int kSampleCorrectionPercentMax = 10;
// More silence than any device holds ahead of what is heard.
constexpr unsigned kMostHeldBytes = 1u << 30;

}  // namespace

void TMixChunkDeleter::operator()(Mix_Chunk* chunk) const { Mix_FreeChunk(chunk); }

TPlayerAudioOutput::~TPlayerAudioOutput() {
  av_channel_layout_uninit(&FSrc.ch_layout);
  av_channel_layout_uninit(&FTgt.ch_layout);
}

void TPlayerAudioOutput::SetVolume(double v) { FVolume.store(std::clamp(v, 0.0, 1.0)); }

void TPlayerAudioOutput::SetTempo(double v) {
  if (!std::isfinite(v)) return;
  FTempoWanted.store(std::clamp(v, TAudioTempo::kMinTempo, TAudioTempo::kMaxTempo));
}

void TPlayerAudioOutput::SetPanning(TAVAudioChannel v) {
  FPanning.store(v);
  ApplyPanning();
}

void TPlayerAudioOutput::Open() {
  TStreamSlot& audio = FHost.AudioSlot();
  AVCodecContext* ctx = audio.Decoder->avctx();
  if (ctx->sample_rate < 1 || ctx->ch_layout.nb_channels < 1)
    throw EAVPlayerError("Invalid sample rate or channel count");
  audio.Stream.load()->discard = AVDISCARD_DEFAULT;
  FDiffAvgCoef = std::exp(std::log(0.01) / kAudioDiffAvgNb);
  std::memset(FChunkBuffer, 0, sizeof(FChunkBuffer));
  {
    std::lock_guard lock(MixerMutex());
    av_channel_layout_uninit(&FTgt.ch_layout);
    FTgt = TAudioParams{};
  }
  OpenDevice();
  const int rate = FDeviceRate;
  int s = 1;
  while (s < (rate / 1000) * 46) s *= 2;
  {
    std::lock_guard lock(MixerMutex());
    FHWBufSize = kDeviceChannels * 2 * s;
    FTgt.fmt = AV_SAMPLE_FMT_S16;
    FTgt.freq = rate;
    AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
    if (av_channel_layout_copy(&FTgt.ch_layout, &stereo) < 0)
      throw EAVPlayerError("can not set channel layout");
    FTgt.frame_size = av_samples_get_buffer_size(nullptr, kDeviceChannels, 1, AV_SAMPLE_FMT_S16, 1);
    FTgt.bytes_per_sec = av_samples_get_buffer_size(nullptr, kDeviceChannels, rate, AV_SAMPLE_FMT_S16, 1);
    if (FTgt.bytes_per_sec <= 0 || FTgt.frame_size <= 0)
      throw EAVPlayerError("av_samples_get_buffer_size failed");
    FDiffThreshold = static_cast<double>(FHWBufSize) / FTgt.bytes_per_sec;
    FDiffCum = 0;
    FDiffAvgCount = 0;
    FClock = NAN;
    FPriming = true;
  }
  av_channel_layout_uninit(&FSrc.ch_layout);
  FSrc.freq = FTgt.freq;
  av_channel_layout_copy(&FSrc.ch_layout, &FTgt.ch_layout);
  FSrc.fmt = FTgt.fmt;
  FSrc.frame_size = FTgt.frame_size;
  FSrc.bytes_per_sec = FTgt.bytes_per_sec;
}

void TPlayerAudioOutput::OpenDevice() {
  if (FHost.AudioSlot().Index.load() < 0) return;
  const char* name = FDevice >= 0 ? SDL_GetAudioDeviceName(FDevice, 0) : nullptr;
  FDeviceRate = AcquireMixerDevice(name);
  FChunk.reset(Mix_QuickLoad_RAW(FChunkBuffer, kChunkBytes));
  if (!FChunk) {
    const std::string error = SDLError();
    ReleaseMixerDevice();
    throw EAVPlayerError("no chunk movie avaiable:" + error);
  }
  const int channel = Mix_PlayChannelTimed(-1, FChunk.get(), -1, -1);
  if (channel < 0) {
    FChunk.reset();
    ReleaseMixerDevice();
    throw EAVPlayerError("no free channel available");
  }
  // Every channel, the first included, plays through its effect callback, so that panning
  // (a channel effect) applies to every player.
  Mix_RegisterEffect(channel, &TPlayerAudioOutput::MixerEffect, &TPlayerAudioOutput::MixerEffectDone, this);
  FChannel.store(channel);
  ApplyPanning();
}

void TPlayerAudioOutput::Close() {
  const int channel = FChannel.load();
  if (channel < 0 && !FChunk) return;
  if (channel >= 0) {
    if (Mix_UnregisterEffect(channel, &TPlayerAudioOutput::MixerEffect) == 0)
      OutputDebugLine("Can not unregister audio mixer:" + SDLError());
    Mix_HaltChannel(channel);
    FChannel.store(-1);
  }
  FChunk.reset();
  {
    std::lock_guard lock(MixerMutex());
    FSwr.reset();
    FBufSize = 0;
    FBufIndex = 0;
    FBuf = nullptr;
  }
  ReleaseMixerDevice();
}

void TPlayerAudioOutput::DropPending() {
  std::lock_guard lock(MixerMutex());
  FBufIndex = FBufSize;
}

void TPlayerAudioOutput::ResetPlayEnd() {
  FHeldAtEnd = false;
  FHeldBytes = 0;
  FAtPlayEnd.store(false);
}

void TPlayerAudioOutput::ReleaseBuffer() {
  FBufSize = 0;
  FBufIndex = 0;
}

void TPlayerAudioOutput::ApplyPanning() {
  const int channel = FChannel.load();
  if (channel < 0 || MixerDeviceUsers() == 0) return;
  switch (FPanning.load()) {
    case Left:
      Mix_SetPanning(channel, 255, 0);
      break;
    case Right:
      Mix_SetPanning(channel, 0, 255);
      break;
    case Stero:
      Mix_SetPanning(channel, 127, 127);
      break;
  }
}

void TPlayerAudioOutput::MixerEffect(int, void* stream, int len, void* udata) {
  auto* self = static_cast<TPlayerAudioOutput*>(udata);
  std::lock_guard lock(MixerMutex());
  try {
    self->Fill(static_cast<uint8_t*>(stream), len);
  } catch (const std::exception& e) {
    OutputDebugLine(std::string("audio callback: ") + e.what());
  } catch (...) {
    OutputDebugLine("audio callback: unknown exception");
  }
}

void TPlayerAudioOutput::MixerEffectDone(int, void*) {}

void TPlayerAudioOutput::Fill(uint8_t* stream, int len) {
  if (FHost.AudioSlot().Changed.load()) {
    std::memset(stream, 0, len);
    return;
  }
  FCallbackTime.store(av_gettime_relative());
  while (len > 0) {
    if (FBufIndex >= FBufSize) {
      if (FTgt.frame_size <= 0) {
        std::memset(stream, 0, len);
        break;
      }
      const int n = DecodeFrame();
      if (n < 0) {
        FBuf = FSilence;
        FBufSize = sizeof(FSilence) / FTgt.frame_size * FTgt.frame_size;
        FBufIsSilence = true;
      } else {
        FBufSize = static_cast<unsigned>(n);
        FBufIsSilence = false;
      }
      FBufIndex = 0;
    }
    const int len1 = std::min<int>(static_cast<int>(FBufSize - FBufIndex), len);
    const uint8_t* source = FBuf + FBufIndex;
    // Counted only up to what the device can hold ahead: past that the end has been heard.
    if (FBufIsSilence && FHeldAtEnd) FHeldBytes = std::min(FHeldBytes + len1, kMostHeldBytes);
    if (!FBufIsSilence) FHost.SoundPlayed(source, len1);
    const double volume = FVolume.load();
    if (volume == 1.0) {
      std::memcpy(stream, source, len1);
    } else {
      std::memset(stream, 0, len1);
      SDL_MixAudioFormat(stream, source, AUDIO_S16LSB, len1, static_cast<int>(std::nearbyint(volume * 128)));
    }
    FBufIndex += len1;
    stream += len1;
    len -= len1;
  }
  FWriteBufSize.store(static_cast<int>(FBufSize - FBufIndex));
  // Held at the end of the play range, the device plays out the sound it holds, then silence.
  double ahead = 2 * FHWBufSize + FWriteBufSize.load();
  if (FHeldAtEnd) ahead = std::max(0.0, ahead - FHeldBytes);
  FAtPlayEnd.store(FHeldAtEnd && ahead == 0);
  if (!std::isnan(FClock)) {
    // What the device still holds is heard at the tempo: in media time it lasts tempo times longer.
    const double tempo = FAppliedTempo;
    TClock& audclk = FHost.AudioClock();
    ClockSetAt(audclk, FClock - tempo * ahead / FTgt.bytes_per_sec, FClockSerial, FCallbackTime.load() / 1000000.0);
    if (ClockSpeed(audclk) != tempo) ClockSetSpeed(audclk, tempo);
    ClockFollow(FHost.ExternalClock(), audclk);
  }
}

bool TPlayerAudioOutput::AtPlayEnd() const {
  const TStreamSlot& audio = FHost.AudioSlot();
  return FAtPlayEnd.load() && audio.PacketQ && FHeldSerial.load() == audio.PacketQ->Serial();
}

void TPlayerAudioOutput::LeaveHold() {
  FHeldAtEnd = false;
  FHeldBytes = 0;
}

int TPlayerAudioOutput::DecodeFrame() {
  TStreamSlot& audio = FHost.AudioSlot();
  if (FHost.OutputPaused() || FHost.AudioStepDone() || !audio.FrameQ) return -1;
  if (FPriming) {
    if (audio.FrameQ->nb_remaining() < audio.FrameQ->max_size() - 1 && !FHost.InputFinished()) return -1;
    FPriming = false;
  }
  TVideoFrame* af = nullptr;
  for (;;) {
    af = audio.FrameQ->peek_readable(false);
    if (af == nullptr) {
      // Run dry before the end (a decoder held up): silence until the queue is full again, so
      // the sound comes back as one stretch, not a frame at a time between gaps. The frame a
      // hold kept back is gone with a seek's flush: so is the hold.
      if (!FHost.InputFinished()) FPriming = true;
      LeaveHold();
      return -1;
    }
    if (af->serial == audio.PacketQ->Serial()) {
      // The frame past the end of the play range stays queued: a later end plays it.
      if (FHost.PastPlayEnd(af->pts)) {
        FHeldAtEnd = true;
        FHeldSerial.store(af->serial);
        return -1;
      }
      audio.FrameQ->next();
      break;
    }
    audio.FrameQ->next();  // sound from before a seek, the held frame among it
    LeaveHold();
    if (FHost.Aborting()) return -1;
  }
  LeaveHold();
  // Sound from before a seek is not the step's frame.
  FHost.AudioStepReached();
  AVFrame* frame = af->frame;
  const AVSampleFormat fmt = static_cast<AVSampleFormat>(frame->format);
  const int dataSize = av_samples_get_buffer_size(nullptr, frame->ch_layout.nb_channels,
                                                  frame->nb_samples, fmt, 1);
  const int wanted = SyncSamples(frame->nb_samples);
  if (fmt != FSrc.fmt || av_channel_layout_compare(&frame->ch_layout, &FSrc.ch_layout) != 0 ||
      frame->sample_rate != FSrc.freq || (wanted != frame->nb_samples && !FSwr)) {
    FSwr.reset();
    SwrContext* swr = nullptr;
    if (swr_alloc_set_opts2(&swr, &FTgt.ch_layout, FTgt.fmt, FTgt.freq, &frame->ch_layout, fmt,
                            frame->sample_rate, 0, nullptr) < 0 ||
        swr_init(swr) < 0) {
      swr_free(&swr);
      return -1;
    }
    FSwr.reset(swr);
    av_channel_layout_uninit(&FSrc.ch_layout);
    if (av_channel_layout_copy(&FSrc.ch_layout, &frame->ch_layout) < 0) return -1;
    FSrc.freq = frame->sample_rate;
    FSrc.fmt = fmt;
  }
  int result = 0;
  if (FSwr) {
    const int outCount = static_cast<int>(static_cast<int64_t>(wanted) * FTgt.freq / frame->sample_rate + 256);
    const int outSize = av_samples_get_buffer_size(nullptr, kDeviceChannels, outCount, AV_SAMPLE_FMT_S16, 0);
    if (outSize < 0) return -1;
    if (wanted != frame->nb_samples &&
        swr_set_compensation(FSwr.get(),
                             static_cast<int>(static_cast<int64_t>(wanted - frame->nb_samples) * FTgt.freq /
                                              frame->sample_rate),
                             static_cast<int>(static_cast<int64_t>(wanted) * FTgt.freq / frame->sample_rate)) < 0)
      return -1;
    if (FBuf1.size() < static_cast<size_t>(outSize)) FBuf1.resize(outSize);
    uint8_t* out = FBuf1.data();
    const int converted = swr_convert(FSwr.get(), &out, outCount, const_cast<const uint8_t**>(frame->extended_data),
                                      frame->nb_samples);
    if (converted < 0) return -1;
    if (converted == outCount && swr_init(FSwr.get()) < 0) FSwr.reset();
    FBuf = FBuf1.data();
    result = converted * kDeviceChannels * 2;
  } else {
    FBuf = frame->data[0];
    result = dataSize;
  }
  const double held = ApplyTempo(af->serial, result);
  FClock = std::isnan(af->pts) ? NAN : af->pts + static_cast<double>(frame->nb_samples) / frame->sample_rate - held;
  FClockSerial = af->serial;
  return result;
}

// Plays the resampled sound in FBuf (`bytes` of it, the device's format) at the player's tempo:
// FBuf and `bytes` then hold the filter's output. Returns the media seconds the filter still
// holds (they come out later, so the clock stands that much behind the frame's end).
double TPlayerAudioOutput::ApplyTempo(int serial, int& bytes) {
  const double tempo = FTempoWanted.load();
  if (tempo == 1.0 || !FSwr) {
    FTempo.Reset();
    FAppliedTempo = 1;
    return 0;
  }
  FTempoBuf.clear();
  if (!FTempo.Process(tempo, FTgt.freq, kDeviceChannels, serial, FBuf, bytes / (kDeviceChannels * 2), FTempoBuf)) {
    FAppliedTempo = 1;  // the sound plays on as recorded
    return 0;
  }
  // The filter may hold the whole frame back: nothing to play yet, and no null pointer to copy from.
  FBuf = FTempoBuf.empty() ? FSilence : FTempoBuf.data();
  bytes = static_cast<int>(FTempoBuf.size());
  FAppliedTempo = tempo;
  return FTempo.HeldSeconds();
}

int TPlayerAudioOutput::SyncSamples(int nb_samples) {
  if (FHost.AudioIsMaster()) return nb_samples;
  const double diff = ClockGet(FHost.AudioClock()) - FHost.MasterClock();
  if (std::isnan(diff) || std::fabs(diff) >= kNoSyncThreshold) {
    FDiffAvgCount = 0;
    FDiffCum = 0;
    return nb_samples;
  }
  FDiffCum = diff + FDiffAvgCoef * FDiffCum;
  if (FDiffAvgCount < kAudioDiffAvgNb) {
    ++FDiffAvgCount;
    return nb_samples;
  }
  if (std::fabs(FDiffCum * (1.0 - FDiffAvgCoef)) < FDiffThreshold) return nb_samples;
  int wanted = nb_samples + static_cast<int>(diff * FSrc.freq);
  const int lo = nb_samples * (100 - kSampleCorrectionPercentMax) / 100;
  const int hi = nb_samples * (100 + kSampleCorrectionPercentMax) / 100;
  return std::clamp(wanted, lo, hi);
}

}  // namespace lumenote
