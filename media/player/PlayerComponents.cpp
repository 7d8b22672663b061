// TAVPlayer: opening and closing the video, audio and subtitle components (decoder context,
// options, hardware decoding, the decoder and its suspended thread).
#include "media/player/AVPlayer.h"

#include "media/fftools/fftools.h"

extern "C" {
#include <libavutil/hwcontext.h>
}

namespace lumenote {

AVCodecContextPtr TAVPlayer::NewDecoderContext(const AVCodec* codec, AVStream* stream,
                                               bool withCodec) {
  AVCodecContextPtr ctx(avcodec_alloc_context3(withCodec ? codec : nullptr));
  if (!ctx) throw std::bad_alloc();
  if (avcodec_parameters_to_context(ctx.get(), stream->codecpar) < 0) return nullptr;
  ctx->pkt_timebase = stream->time_base;
  ctx->thread_count = FThreadCount;
  if (!withCodec) ctx->codec_id = codec->id;
  return ctx;
}

// The decoder options of one stream; ok is false when they cannot be filtered.
// Opens a video or subtitle decoder with the stream's codec options; an option the decoder did not
// take is an error of the caller's options.
bool TAVPlayer::OpenDecoderWithOptions(AVCodecContext* ctx, const AVCodec* codec, AVStream* st) {
  bool ok = false;
  AVDictionary* opts = DecoderOptions(st, codec, ok);
  if (!ok) return false;
  ctx->lowres = 0;
  const int err = avcodec_open2(ctx, codec, &opts);
  const AVDictionaryEntry* left = av_dict_get(opts, "", nullptr, AV_DICT_IGNORE_SUFFIX);
  const std::string leftKey = left != nullptr ? left->key : "";
  av_dict_free(&opts);
  if (err < 0) return false;
  if (!leftKey.empty()) throw EAVPlayerError("Option " + leftKey + " not found!");
  return true;
}

AVDictionary* TAVPlayer::DecoderOptions(AVStream* stream, const AVCodec* codec, bool& ok) {
  AVDictionary* opts = nullptr;
  ok = filter_codec_opts(codec_opts, codec->id, FIc.get(), stream, codec, &opts) >= 0;
  if (!ok) return nullptr;
  if (av_dict_get(opts, "threads", nullptr, 0) == nullptr) av_dict_set(&opts, "threads", "auto", 0);
  return opts;
}

AVPixelFormat TAVPlayer::GetHWFormat(AVCodecContext* ctx, const AVPixelFormat* fmts) {
  auto* self = static_cast<TAVPlayer*>(ctx->opaque);
  for (const AVPixelFormat* p = fmts; *p != AV_PIX_FMT_NONE; ++p)
    if (*p == self->FHWFormat) return *p;
  return AV_PIX_FMT_NONE;
}

void TAVPlayer::SetupHardwareDecoding(AVCodecContext* ctx, const AVCodec* codec) {
  for (int i = 0;; ++i) {
    const AVCodecHWConfig* config = avcodec_get_hw_config(codec, i);
    if (config == nullptr) return;  // no usable configuration: decode in software
    if ((config->methods & AV_CODEC_HW_CONFIG_METHOD_HW_DEVICE_CTX) == 0 ||
        config->device_type != AV_HWDEVICE_TYPE_VAAPI)
      continue;
    FHWFormat = config->pix_fmt;
    ctx->opaque = this;
    ctx->get_format = &TAVPlayer::GetHWFormat;
    hw_device_ctx.reset();
    AVBufferRef* device = nullptr;
    if (av_hwdevice_ctx_create(&device, AV_HWDEVICE_TYPE_VAAPI, nullptr, nullptr, 0) < 0)
      throw EAVPlayerError("Failed to create hw device");
    hw_device_ctx.reset(device);
    ctx->hw_device_ctx = av_buffer_ref(device);
    return;
  }
}

bool TAVPlayer::OpenVideoComponent() {
  FVideoStreamChanged.store(false);
  AVStream* st = FIc->streams[FVideoIdxList.at(FVideoStreamIndex.load())];
  const AVCodec* codec = FIc->video_codec != nullptr ? FIc->video_codec
                                                     : avcodec_find_decoder(st->codecpar->codec_id);
  if (codec == nullptr) return false;
  AVCodecContextPtr ctx = NewDecoderContext(codec, st, true);
  if (!ctx) return false;
  FHWFormat = -1;
  if (FHardwareAccelerated) SetupHardwareDecoding(ctx.get(), codec);
  if (!OpenDecoderWithOptions(ctx.get(), codec, st)) return false;
  st->discard = AVDISCARD_DEFAULT;
  FVideoPixFmt.store(ctx->pix_fmt);
  FVideoWidth.store(ctx->width);
  FVideoHeight.store(ctx->height);
  viddec = std::make_unique<TDecoder>(this, std::move(ctx), FVideoQ.get(), &continue_read_thread);
  viddec->start(NewWorker("video", [this] { VideoThreadExecute(); }));
  FVideoStream.store(st);
  FHasVideoDecoder.store(true);
  queue_attachments_req.store(true);
  return true;
}

bool TAVPlayer::OpenAudioComponent() {
  struct ClearChanged {
    std::atomic<bool>& flag;
    ~ClearChanged() { flag.store(false); }
  } clearChanged{FAudioStreamChanged};
  AVStream* st = FIc->streams[FAudioIdxList.at(FAudioStreamIndex.load())];
  const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
  if (codec == nullptr) return false;
  AVCodecContextPtr ctx = NewDecoderContext(codec, st, false);
  if (!ctx) return false;
  bool ok = false;
  AVDictionary* opts = DecoderOptions(st, codec, ok);
  if (!ok) return false;
  ctx->lowres = 0;
  // FFmpeg 5.1 hands the packet position to the frame itself (pkt_pos): no "+copy_opaque".
  const int err = avcodec_open2(ctx.get(), codec, &opts);
  const bool leftOver = av_dict_get(opts, "", nullptr, AV_DICT_IGNORE_SUFFIX) != nullptr;
  av_dict_free(&opts);
  if (err < 0 || leftOver) return false;

  FAudioStream.store(st);
  audio_filter_src.freq = ctx->sample_rate;
  av_channel_layout_uninit(&audio_filter_src.ch_layout);
  if (av_channel_layout_copy(&audio_filter_src.ch_layout, &ctx->ch_layout) < 0) {
    FAudioStream.store(nullptr);
    return false;
  }
  audio_filter_src.fmt = ctx->sample_fmt;
  auddec = std::make_unique<TDecoder>(this, std::move(ctx), FAudioQ.get(), &continue_read_thread);
  FHasAudioDecoder.store(true);
  try {
    if (BuildAudioFilters(false) < 0) {
      CloseAudioComponent();
      return false;
    }
    PrepareAudioOutput();
  } catch (...) {
    CloseAudioComponent();
    throw;
  }
  av_channel_layout_uninit(&audio_src.ch_layout);
  audio_src.freq = audio_tgt.freq;
  av_channel_layout_copy(&audio_src.ch_layout, &audio_tgt.ch_layout);
  audio_src.fmt = audio_tgt.fmt;
  audio_src.frame_size = audio_tgt.frame_size;
  audio_src.bytes_per_sec = audio_tgt.bytes_per_sec;
  const int noSearch = AVFMT_NOBINSEARCH | AVFMT_NOGENSEARCH | AVFMT_NO_BYTE_SEEK;
  if ((FIc->iformat->flags & noSearch) != 0 && FIc->iformat->read_seek == nullptr) {
    auddec->start_pts = st->start_time;
    auddec->start_pts_tb = st->time_base;
  }
  auddec->start(NewWorker("audio", [this] { AudioThreadExecute(); }));
  return true;
}

bool TAVPlayer::OpenSubtitleComponent() {
  FSubtitleStreamChanged.store(false);
  const int index = FSubtitleStreamIndex.load();
  if (index < 0 || index >= static_cast<int>(FSubtitleIdxList.size())) return false;
  AVStream* st = FIc->streams[FSubtitleIdxList[index]];
  const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
  if (codec == nullptr) return false;
  AVCodecContextPtr ctx = NewDecoderContext(codec, st, false);
  if (!ctx) return false;
  if (!OpenDecoderWithOptions(ctx.get(), codec, st)) return false;
  st->discard = AVDISCARD_DEFAULT;
  subdec = std::make_unique<TDecoder>(this, std::move(ctx), FSubtitleQ.get(), &continue_read_thread);
  subdec->start(NewWorker("subtitle", [this] { SubtitleThreadExecute(); }));
  FSubtitleStream.store(st);
  return true;
}

void TAVPlayer::CloseVideoComponent() {
  if (!viddec) return;
  viddec->abort(pictq.get());
  viddec.reset();
  FHasVideoDecoder.store(false);
  FVideoStream.store(nullptr);
  FVideoStreamIndex.store(-1);
  FVideoPixFmt.store(-1);
}

void TAVPlayer::CloseAudioComponent() {
  if (!auddec) return;
  auddec->abort(sampq.get());
  CloseAudioDevice();
  agraph.reset();
  in_audio_filter = nullptr;
  out_audio_filter = nullptr;
  auddec.reset();
  FHasAudioDecoder.store(false);
  if (AVStream* st = FAudioStream.load()) st->discard = AVDISCARD_ALL;
  FAudioStream.store(nullptr);
  FAudioStreamIndex.store(-1);
}

void TAVPlayer::CloseSubtitleComponent() {
  if (!subdec) return;
  while (subpq->nb_remaining() > 0) subpq->next();
  subdec->abort(subpq.get());
  subdec.reset();
  if (AVStream* st = FSubtitleStream.load()) st->discard = AVDISCARD_ALL;
  FSubtitleStream.store(nullptr);
  FSubtitleStreamIndex.store(-1);
}

}  // namespace lumenote
