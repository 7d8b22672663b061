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
constexpr double kNoSyncThreshold = 10.0;
constexpr int kSampleCorrectionPercentMax = 10;

}  // namespace

void TAVPlayer::PrepareAudioOutput() {
  AVCodecContext* ctx = auddec->avctx();
  if (ctx->sample_rate < 1 || ctx->ch_layout.nb_channels < 1)
    throw EAVPlayerError("Invalid sample rate or channel count");
  FAudioStream.load()->discard = AVDISCARD_DEFAULT;
  audio_diff_avg_coef = std::exp(std::log(0.01) / kAudioDiffAvgNb);
  std::memset(chunk_buffer, 0, sizeof(chunk_buffer));
  {
    std::lock_guard lock(MixerMutex());
    av_channel_layout_uninit(&audio_tgt.ch_layout);
    audio_tgt = TAudioParams{};
  }
  OpenAudioDevice();
  const int rate = FDeviceRate;
  int s = 1;
  while (s < (rate / 1000) * 46) s *= 2;
  std::lock_guard lock(MixerMutex());
  FAudioHWBufSize = kDeviceChannels * 2 * s;
  audio_tgt.fmt = AV_SAMPLE_FMT_S16;
  audio_tgt.freq = rate;
  AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
  if (av_channel_layout_copy(&audio_tgt.ch_layout, &stereo) < 0)
    throw EAVPlayerError("can not set channel layout");
  audio_tgt.frame_size = av_samples_get_buffer_size(nullptr, kDeviceChannels, 1, AV_SAMPLE_FMT_S16, 1);
  audio_tgt.bytes_per_sec =
      av_samples_get_buffer_size(nullptr, kDeviceChannels, rate, AV_SAMPLE_FMT_S16, 1);
  if (audio_tgt.bytes_per_sec <= 0 || audio_tgt.frame_size <= 0)
    throw EAVPlayerError("av_samples_get_buffer_size failed");
  audio_diff_threshold = static_cast<double>(FAudioHWBufSize) / audio_tgt.bytes_per_sec;
  audio_diff_cum = 0;
  audio_diff_avg_count = 0;
  audio_clock = NAN;
}

void TAVPlayer::OpenAudioDevice() {
  if (FAudioStreamIndex.load() < 0) return;
  const char* name = FAudioDevice >= 0 ? SDL_GetAudioDeviceName(FAudioDevice, 0) : nullptr;
  FDeviceRate = AcquireMixerDevice(name);
  chunk_movie.reset(Mix_QuickLoad_RAW(chunk_buffer, kChunkBytes));
  if (!chunk_movie) {
    const std::string error = SDLError();
    ReleaseMixerDevice();
    throw EAVPlayerError("no chunk movie avaiable:" + error);
  }
  const int channel = Mix_PlayChannelTimed(-1, chunk_movie.get(), -1, -1);
  if (channel < 0) {
    chunk_movie.reset();
    ReleaseMixerDevice();
    throw EAVPlayerError("no free channel available");
  }
  // Every channel, the first included, plays through its effect callback, so that panning
  // (a channel effect) applies to every player.
  Mix_RegisterEffect(channel, &TAVPlayer::MixerEffect, &TAVPlayer::MixerEffectDone, this);
  mix_movie_channel.store(channel);
  ApplyPanning();
}

void TAVPlayer::CloseAudioDevice() {
  const int channel = mix_movie_channel.load();
  if (channel < 0 && !chunk_movie) return;
  if (channel >= 0) {
    if (Mix_UnregisterEffect(channel, &TAVPlayer::MixerEffect) == 0)
      OutputDebugLine("Can not unregister audio mixer:" + SDLError());
    Mix_HaltChannel(channel);
    mix_movie_channel.store(-1);
  }
  chunk_movie.reset();
  {
    std::lock_guard lock(MixerMutex());
    FSwrCtx.reset();
    FAudioBufSize = 0;
    audio_buf_index = 0;
    FAudioBuf = nullptr;
  }
  ReleaseMixerDevice();
}

void TAVPlayer::ApplyPanning() {
  const int channel = mix_movie_channel.load();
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
  if (FAudioStreamChanged.load()) {
    std::memset(stream, 0, len);
    return;
  }
  FAudioCallbackTime.store(av_gettime_relative());
  while (len > 0) {
    if (audio_buf_index >= FAudioBufSize) {
      if (audio_tgt.frame_size <= 0) {
        std::memset(stream, 0, len);
        break;
      }
      const int n = DecodeAudioFrame();
      if (n < 0) {
        FAudioBuf = FSilenceBuf;
        FAudioBufSize = sizeof(FSilenceBuf) / audio_tgt.frame_size * audio_tgt.frame_size;
        FAudioBufIsSilence = true;
      } else {
        FAudioBufSize = static_cast<unsigned>(n);
        FAudioBufIsSilence = false;
      }
      audio_buf_index = 0;
    }
    const int len1 = std::min<int>(static_cast<int>(FAudioBufSize - audio_buf_index), len);
    const uint8_t* source = FAudioBuf + audio_buf_index;
    if (!FAudioBufIsSilence && OnAudioBuffer) OnAudioBuffer(this, source, len1);
    const double volume = FVolume.load();
    if (volume == 1.0) {
      std::memcpy(stream, source, len1);
    } else {
      std::memset(stream, 0, len1);
      SDL_MixAudioFormat(stream, source, AUDIO_S16LSB, len1, static_cast<int>(std::nearbyint(volume * 128)));
    }
    audio_buf_index += len1;
    stream += len1;
    len -= len1;
  }
  audio_write_buf_size.store(static_cast<int>(FAudioBufSize - audio_buf_index));
  if (!std::isnan(audio_clock)) {
    ClockSetAt(audclk,
               audio_clock - static_cast<double>(2 * FAudioHWBufSize + audio_write_buf_size.load()) /
                                 audio_tgt.bytes_per_sec,
               audio_clock_serial, FAudioCallbackTime.load() / 1000000.0);
    ClockFollow(extclk, audclk);
  }
}

int TAVPlayer::DecodeAudioFrame() {
  if (FPaused.load() || !sampq) return -1;
  TVideoFrame* af = nullptr;
  for (;;) {
    af = sampq->peek_readable(false);
    if (af == nullptr) return -1;
    sampq->next();
    if (FStep.load() != 0 && !FPaused.load()) FinishStepPart(1);
    if (af->serial == FAudioQ->Serial()) break;
    if (FAbortRequest.load()) return -1;
  }
  AVFrame* frame = af->frame;
  const AVSampleFormat fmt = static_cast<AVSampleFormat>(frame->format);
  const int dataSize = av_samples_get_buffer_size(nullptr, frame->ch_layout.nb_channels,
                                                  frame->nb_samples, fmt, 1);
  const int wanted = SyncAudio(frame->nb_samples);
  if (fmt != audio_src.fmt || av_channel_layout_compare(&frame->ch_layout, &audio_src.ch_layout) != 0 ||
      frame->sample_rate != audio_src.freq || (wanted != frame->nb_samples && !FSwrCtx)) {
    FSwrCtx.reset();
    SwrContext* swr = nullptr;
    if (swr_alloc_set_opts2(&swr, &audio_tgt.ch_layout, audio_tgt.fmt, audio_tgt.freq,
                            &frame->ch_layout, fmt, frame->sample_rate, 0, nullptr) < 0 ||
        swr_init(swr) < 0) {
      swr_free(&swr);
      return -1;
    }
    FSwrCtx.reset(swr);
    av_channel_layout_uninit(&audio_src.ch_layout);
    if (av_channel_layout_copy(&audio_src.ch_layout, &frame->ch_layout) < 0) return -1;
    audio_src.freq = frame->sample_rate;
    audio_src.fmt = fmt;
  }
  int result = 0;
  if (FSwrCtx) {
    const int outCount =
        static_cast<int>(static_cast<int64_t>(wanted) * audio_tgt.freq / frame->sample_rate + 256);
    const int outSize = av_samples_get_buffer_size(nullptr, kDeviceChannels, outCount, AV_SAMPLE_FMT_S16, 0);
    if (outSize < 0) return -1;
    if (wanted != frame->nb_samples &&
        swr_set_compensation(FSwrCtx.get(),
                             static_cast<int>(static_cast<int64_t>(wanted - frame->nb_samples) *
                                              audio_tgt.freq / frame->sample_rate),
                             static_cast<int>(static_cast<int64_t>(wanted) * audio_tgt.freq /
                                              frame->sample_rate)) < 0)
      return -1;
    if (FAudioBuf1.size() < static_cast<size_t>(outSize)) FAudioBuf1.resize(outSize);
    audio_buf1_size = static_cast<unsigned>(FAudioBuf1.size());
    uint8_t* out = FAudioBuf1.data();
    const int converted = swr_convert(FSwrCtx.get(), &out, outCount,
                                      const_cast<const uint8_t**>(frame->extended_data),
                                      frame->nb_samples);
    if (converted < 0) return -1;
    if (converted == outCount && swr_init(FSwrCtx.get()) < 0) FSwrCtx.reset();
    FAudioBuf = FAudioBuf1.data();
    result = converted * kDeviceChannels * 2;
  } else {
    FAudioBuf = frame->data[0];
    result = dataSize;
  }
  audio_clock = std::isnan(af->pts) ? NAN
                                    : af->pts + static_cast<double>(frame->nb_samples) / frame->sample_rate;
  audio_clock_serial = af->serial;
  return result;
}

int TAVPlayer::SyncAudio(int nb_samples) {
  if (MasterSyncType() == 0) return nb_samples;
  const double diff = ClockGet(audclk) - MasterClock();
  if (std::isnan(diff) || std::fabs(diff) >= kNoSyncThreshold) {
    audio_diff_avg_count = 0;
    audio_diff_cum = 0;
    return nb_samples;
  }
  audio_diff_cum = diff + audio_diff_avg_coef * audio_diff_cum;
  if (audio_diff_avg_count < kAudioDiffAvgNb) {
    ++audio_diff_avg_count;
    return nb_samples;
  }
  if (std::fabs(audio_diff_cum * (1.0 - audio_diff_avg_coef)) < audio_diff_threshold)
    return nb_samples;
  int wanted = nb_samples + static_cast<int>(diff * audio_src.freq);
  const int lo = nb_samples * (100 - kSampleCorrectionPercentMax) / 100;
  const int hi = nb_samples * (100 + kSampleCorrectionPercentMax) / 100;
  return std::clamp(wanted, lo, hi);
}

}  // namespace lumenote
