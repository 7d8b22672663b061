// TAVPlayer: audio output through the mixer device shared by every player of the process. Each
// player loops a silent chunk on its own mixer channel; the channel's effect callback overwrites
// the chunk's zeros with the player's sound (FillAudio), resampled to the device format.
#include "media/player/AVPlayer.h"

#include "media/player/SDLMixer.h"
#include "platform/DebugOutput.h"

#include <SDL2/SDL.h>
#include <SDL2/SDL_mixer.h>

#include <cmath>
#include <cstring>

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

}  // namespace

void TAVPlayer::PrepareAudioOutput() {
  AVCodecContext* ctx = FAudio.Decoder->avctx();
  if (ctx->sample_rate < 1 || ctx->ch_layout.nb_channels < 1)
    throw EAVPlayerError("Invalid sample rate or channel count");
  FAudio.Stream.load()->discard = AVDISCARD_DEFAULT;
  FAudioOut.DiffAvgCoef = std::exp(std::log(0.01) / kAudioDiffAvgNb);
  std::memset(FAudioOut.ChunkBuffer, 0, sizeof(FAudioOut.ChunkBuffer));
  {
    std::lock_guard lock(MixerMutex());
    av_channel_layout_uninit(&FAudioOut.Tgt.ch_layout);
    FAudioOut.Tgt = TAudioParams{};
  }
  OpenAudioDevice();
  const int rate = FAudioOut.DeviceRate;
  int s = 1;
  while (s < (rate / 1000) * 46) s *= 2;
  std::lock_guard lock(MixerMutex());
  FAudioOut.HWBufSize = kDeviceChannels * 2 * s;
  FAudioOut.Tgt.fmt = AV_SAMPLE_FMT_S16;
  FAudioOut.Tgt.freq = rate;
  AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
  if (av_channel_layout_copy(&FAudioOut.Tgt.ch_layout, &stereo) < 0)
    throw EAVPlayerError("can not set channel layout");
  FAudioOut.Tgt.frame_size = av_samples_get_buffer_size(nullptr, kDeviceChannels, 1, AV_SAMPLE_FMT_S16, 1);
  FAudioOut.Tgt.bytes_per_sec =
      av_samples_get_buffer_size(nullptr, kDeviceChannels, rate, AV_SAMPLE_FMT_S16, 1);
  if (FAudioOut.Tgt.bytes_per_sec <= 0 || FAudioOut.Tgt.frame_size <= 0)
    throw EAVPlayerError("av_samples_get_buffer_size failed");
  FAudioOut.DiffThreshold = static_cast<double>(FAudioOut.HWBufSize) / FAudioOut.Tgt.bytes_per_sec;
  FAudioOut.DiffCum = 0;
  FAudioOut.DiffAvgCount = 0;
  FAudioOut.Clock = NAN;
  FAudioOut.Priming = true;
}

void TAVPlayer::OpenAudioDevice() {
  if (FAudio.Index.load() < 0) return;
  const char* name = FAudioDevice >= 0 ? SDL_GetAudioDeviceName(FAudioDevice, 0) : nullptr;
  FAudioOut.DeviceRate = AcquireMixerDevice(name);
  FAudioOut.Chunk.reset(Mix_QuickLoad_RAW(FAudioOut.ChunkBuffer, kChunkBytes));
  if (!FAudioOut.Chunk) {
    const std::string error = SDLError();
    ReleaseMixerDevice();
    throw EAVPlayerError("no chunk movie avaiable:" + error);
  }
  const int channel = Mix_PlayChannelTimed(-1, FAudioOut.Chunk.get(), -1, -1);
  if (channel < 0) {
    FAudioOut.Chunk.reset();
    ReleaseMixerDevice();
    throw EAVPlayerError("no free channel available");
  }
  // Every channel, the first included, plays through its effect callback, so that panning
  // (a channel effect) applies to every player.
  Mix_RegisterEffect(channel, &TAVPlayer::MixerEffect, &TAVPlayer::MixerEffectDone, this);
  FAudioOut.Channel.store(channel);
  ApplyPanning();
}

void TAVPlayer::CloseAudioDevice() {
  const int channel = FAudioOut.Channel.load();
  if (channel < 0 && !FAudioOut.Chunk) return;
  if (channel >= 0) {
    if (Mix_UnregisterEffect(channel, &TAVPlayer::MixerEffect) == 0)
      OutputDebugLine("Can not unregister audio mixer:" + SDLError());
    Mix_HaltChannel(channel);
    FAudioOut.Channel.store(-1);
  }
  FAudioOut.Chunk.reset();
  {
    std::lock_guard lock(MixerMutex());
    FAudioOut.Swr.reset();
    FAudioOut.BufSize = 0;
    FAudioOut.BufIndex = 0;
    FAudioOut.Buf = nullptr;
  }
  ReleaseMixerDevice();
}

void TAVPlayer::ApplyPanning() {
  const int channel = FAudioOut.Channel.load();
  if (channel < 0 || MixerDeviceUsers() == 0) return;
  switch (FAudioChannel.load()) {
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

void TAVPlayer::MixerEffect(int, void* stream, int len, void* udata) {
  auto* self = static_cast<TAVPlayer*>(udata);
  std::lock_guard lock(MixerMutex());
  try {
    self->FillAudio(static_cast<uint8_t*>(stream), len);
  } catch (const std::exception& e) {
    OutputDebugLine(std::string("audio callback: ") + e.what());
  } catch (...) {
    OutputDebugLine("audio callback: unknown exception");
  }
}

void TAVPlayer::MixerEffectDone(int, void*) {}

void TAVPlayer::FillAudio(uint8_t* stream, int len) {
  if (FAudio.Changed.load()) {
    std::memset(stream, 0, len);
    return;
  }
  FAudioOut.CallbackTime.store(av_gettime_relative());
  while (len > 0) {
    if (FAudioOut.BufIndex >= FAudioOut.BufSize) {
      if (FAudioOut.Tgt.frame_size <= 0) {
        std::memset(stream, 0, len);
        break;
      }
      const int n = DecodeAudioFrame();
      if (n < 0) {
        FAudioOut.Buf = FAudioOut.Silence;
        FAudioOut.BufSize = sizeof(FAudioOut.Silence) / FAudioOut.Tgt.frame_size * FAudioOut.Tgt.frame_size;
        FAudioOut.BufIsSilence = true;
      } else {
        FAudioOut.BufSize = static_cast<unsigned>(n);
        FAudioOut.BufIsSilence = false;
      }
      FAudioOut.BufIndex = 0;
    }
    const int len1 = std::min<int>(static_cast<int>(FAudioOut.BufSize - FAudioOut.BufIndex), len);
    const uint8_t* source = FAudioOut.Buf + FAudioOut.BufIndex;
    if (FAudioOut.BufIsSilence && FAudioOut.HeldAtEnd) FAudioOut.HeldBytes += len1;
    if (!FAudioOut.BufIsSilence && OnAudioBuffer) OnAudioBuffer(this, source, len1);
    const double volume = FVolume.load();
    if (volume == 1.0) {
      std::memcpy(stream, source, len1);
    } else {
      std::memset(stream, 0, len1);
      SDL_MixAudioFormat(stream, source, AUDIO_S16LSB, len1, static_cast<int>(std::nearbyint(volume * 128)));
    }
    FAudioOut.BufIndex += len1;
    stream += len1;
    len -= len1;
  }
  FAudioOut.WriteBufSize.store(static_cast<int>(FAudioOut.BufSize - FAudioOut.BufIndex));
  // Held at the end of the play range, the device plays out the sound it holds, then silence.
  double ahead = 2 * FAudioOut.HWBufSize + FAudioOut.WriteBufSize.load();
  if (FAudioOut.HeldAtEnd) ahead = std::max(0.0, ahead - FAudioOut.HeldBytes);
  FAudioOut.AtPlayEnd.store(FAudioOut.HeldAtEnd && ahead == 0);
  if (!std::isnan(FAudioOut.Clock)) {
    // What the device still holds is heard at the tempo: in media time it lasts tempo times longer.
    const double tempo = FAudioOut.AppliedTempo;
    ClockSetAt(audclk, FAudioOut.Clock - tempo * ahead / FAudioOut.Tgt.bytes_per_sec, FAudioOut.ClockSerial,
               FAudioOut.CallbackTime.load() / 1000000.0);
    if (ClockSpeed(audclk) != tempo) ClockSetSpeed(audclk, tempo);
    ClockFollow(extclk, audclk);
  }
}

int TAVPlayer::DecodeAudioFrame() {
  if (FPaused.load() || StepPartDone(1) || !FAudio.FrameQ) return -1;
  if (FAudioOut.Priming) {
    if (FAudio.FrameQ->nb_remaining() < FAudio.FrameQ->max_size() - 1 && !FPlaybackFinished.load())
      return -1;
    FAudioOut.Priming = false;
  }
  TVideoFrame* af = nullptr;
  for (;;) {
    af = FAudio.FrameQ->peek_readable(false);
    if (af == nullptr) {
      // Run dry before the end (a decoder held up): silence until the queue is full again, so
      // the sound comes back as one stretch, not a frame at a time between gaps.
      if (!FPlaybackFinished.load()) FAudioOut.Priming = true;
      return -1;
    }
    if (af->serial == FAudio.PacketQ->Serial()) {
      // The frame past the end of the play range stays queued: a later end plays it.
      if (PastPlayEnd(af->pts)) {
        FAudioOut.HeldAtEnd = true;
        return -1;
      }
      FAudio.FrameQ->next();
      break;
    }
    FAudio.FrameQ->next();
    if (FAbortRequest.load()) return -1;
  }
  FAudioOut.HeldAtEnd = false;
  FAudioOut.HeldBytes = 0;
  // Sound from before a seek is not the step's frame.
  if (FStep.load() != 0 && !FPaused.load()) FinishStepPart(1);
  AVFrame* frame = af->frame;
  const AVSampleFormat fmt = static_cast<AVSampleFormat>(frame->format);
  const int dataSize = av_samples_get_buffer_size(nullptr, frame->ch_layout.nb_channels,
                                                  frame->nb_samples, fmt, 1);
  const int wanted = SyncAudio(frame->nb_samples);
  if (fmt != FAudioOut.Src.fmt || av_channel_layout_compare(&frame->ch_layout, &FAudioOut.Src.ch_layout) != 0 ||
      frame->sample_rate != FAudioOut.Src.freq || (wanted != frame->nb_samples && !FAudioOut.Swr)) {
    FAudioOut.Swr.reset();
    SwrContext* swr = nullptr;
    if (swr_alloc_set_opts2(&swr, &FAudioOut.Tgt.ch_layout, FAudioOut.Tgt.fmt, FAudioOut.Tgt.freq,
                            &frame->ch_layout, fmt, frame->sample_rate, 0, nullptr) < 0 ||
        swr_init(swr) < 0) {
      swr_free(&swr);
      return -1;
    }
    FAudioOut.Swr.reset(swr);
    av_channel_layout_uninit(&FAudioOut.Src.ch_layout);
    if (av_channel_layout_copy(&FAudioOut.Src.ch_layout, &frame->ch_layout) < 0) return -1;
    FAudioOut.Src.freq = frame->sample_rate;
    FAudioOut.Src.fmt = fmt;
  }
  int result = 0;
  if (FAudioOut.Swr) {
    const int outCount =
        static_cast<int>(static_cast<int64_t>(wanted) * FAudioOut.Tgt.freq / frame->sample_rate + 256);
    const int outSize = av_samples_get_buffer_size(nullptr, kDeviceChannels, outCount, AV_SAMPLE_FMT_S16, 0);
    if (outSize < 0) return -1;
    if (wanted != frame->nb_samples &&
        swr_set_compensation(FAudioOut.Swr.get(),
                             static_cast<int>(static_cast<int64_t>(wanted - frame->nb_samples) *
                                              FAudioOut.Tgt.freq / frame->sample_rate),
                             static_cast<int>(static_cast<int64_t>(wanted) * FAudioOut.Tgt.freq /
                                              frame->sample_rate)) < 0)
      return -1;
    if (FAudioOut.Buf1.size() < static_cast<size_t>(outSize)) FAudioOut.Buf1.resize(outSize);
    uint8_t* out = FAudioOut.Buf1.data();
    const int converted = swr_convert(FAudioOut.Swr.get(), &out, outCount,
                                      const_cast<const uint8_t**>(frame->extended_data),
                                      frame->nb_samples);
    if (converted < 0) return -1;
    if (converted == outCount && swr_init(FAudioOut.Swr.get()) < 0) FAudioOut.Swr.reset();
    FAudioOut.Buf = FAudioOut.Buf1.data();
    result = converted * kDeviceChannels * 2;
  } else {
    FAudioOut.Buf = frame->data[0];
    result = dataSize;
  }
  const double held = ApplyTempo(af->serial, result);
  FAudioOut.Clock = std::isnan(af->pts) ? NAN
                                    : af->pts + static_cast<double>(frame->nb_samples) / frame->sample_rate - held;
  FAudioOut.ClockSerial = af->serial;
  return result;
}

// Plays the resampled sound in Buf (`bytes` of it, the device's format) at the player's tempo:
// Buf and `bytes` then hold the filter's output. Returns the media seconds the filter still holds
// (they come out later, so the clock stands that much behind the frame's end).
double TAVPlayer::ApplyTempo(int serial, int& bytes) {
  const double tempo = FTempo.load();
  if (tempo == 1.0 || !FAudioOut.Swr) {
    FAudioOut.Tempo.Reset();
    FAudioOut.AppliedTempo = 1;
    return 0;
  }
  FAudioOut.TempoBuf.clear();
  if (!FAudioOut.Tempo.Process(tempo, FAudioOut.Tgt.freq, kDeviceChannels, serial, FAudioOut.Buf,
                               bytes / (kDeviceChannels * 2), FAudioOut.TempoBuf)) {
    FAudioOut.AppliedTempo = 1;  // the sound plays on as recorded
    return 0;
  }
  // The filter may hold the whole frame back: nothing to play yet, and no null pointer to copy from.
  FAudioOut.Buf = FAudioOut.TempoBuf.empty() ? FAudioOut.Silence : FAudioOut.TempoBuf.data();
  bytes = static_cast<int>(FAudioOut.TempoBuf.size());
  FAudioOut.AppliedTempo = tempo;
  return FAudioOut.Tempo.HeldSeconds();
}

int TAVPlayer::SyncAudio(int nb_samples) {
  if (MasterSyncType() == TMasterSync::Audio) return nb_samples;
  const double diff = ClockGet(audclk) - MasterClock();
  if (std::isnan(diff) || std::fabs(diff) >= kNoSyncThreshold) {
    FAudioOut.DiffAvgCount = 0;
    FAudioOut.DiffCum = 0;
    return nb_samples;
  }
  FAudioOut.DiffCum = diff + FAudioOut.DiffAvgCoef * FAudioOut.DiffCum;
  if (FAudioOut.DiffAvgCount < kAudioDiffAvgNb) {
    ++FAudioOut.DiffAvgCount;
    return nb_samples;
  }
  if (std::fabs(FAudioOut.DiffCum * (1.0 - FAudioOut.DiffAvgCoef)) < FAudioOut.DiffThreshold)
    return nb_samples;
  int wanted = nb_samples + static_cast<int>(diff * FAudioOut.Src.freq);
  const int lo = nb_samples * (100 - kSampleCorrectionPercentMax) / 100;
  const int hi = nb_samples * (100 + kSampleCorrectionPercentMax) / 100;
  return std::clamp(wanted, lo, hi);
}

}  // namespace lumenote
