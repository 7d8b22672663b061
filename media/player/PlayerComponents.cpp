// TAVPlayer: opening and closing the video, audio and subtitle components (decoder context,
// options, hardware decoding, the decoder and its suspended thread).
#include "media/player/AVPlayer.h"

#include "media/fftools/fftools.h"

extern "C" {
#include <libavutil/hwcontext.h>
}

namespace lumenote {
namespace {

// How much the audio packet queue holds ahead of its decoder, in seconds; OpenAudioComponent hands
// it to SetLead along with the stream's time base.
constexpr double kAudioPacketLeadSeconds = 1.0;

}  // namespace

// Makes a decoder context filled from the stream's parameters. With withCodec it is allocated with
// the codec's defaults; without it, the context is generic and only gets the codec's id. A failed
// allocation throws std::bad_alloc. A failed parameter copy returns null, which each caller treats
// as a component that does not open.
AVCodecContextPtr TAVPlayer::NewDecoderContext(const AVCodec* codec, AVStream* stream,
                                               bool withCodec) {
  AVCodecContextPtr ctx(avcodec_alloc_context3(withCodec ? codec : nullptr));
  if (!ctx) throw std::bad_alloc();
  if (avcodec_parameters_to_context(ctx.get(), stream->codecpar) < 0) return nullptr;
  // Tells the decoder the time base of the packets' timestamps, which is the stream's own.
  ctx->pkt_timebase = stream->time_base;
  ctx->thread_count = FThreadCount;
  if (!withCodec) ctx->codec_id = codec->id;
  return ctx;
}

// The decoder options of one stream; ok is false when they cannot be filtered.
// Opens a video or subtitle decoder with the stream's codec options; an option the decoder did not
// take is an error of the caller's options.
bool TAVPlayer::OpenDecoderWithOptions(AVCodecContext* ctx, const AVCodec* codec, AVStream* st) {
  // A failed open returns false, but an option the decoder did not take throws, where
  // OpenAudioComponent only returns false.
  bool ok = false;
  AVDictionary* opts = DecoderOptions(st, codec, ok);
  if (!ok) return false;
  ctx->lowres = 0;
  const int err = avcodec_open2(ctx, codec, &opts);
  // An entry still in opts after avcodec_open2 is an option nobody took. Its key is copied out
  // before av_dict_free, which frees the string the entry points into.
  const AVDictionaryEntry* left = av_dict_get(opts, "", nullptr, AV_DICT_IGNORE_SUFFIX);
  const std::string leftKey = left != nullptr ? left->key : "";
  av_dict_free(&opts);
  if (err < 0) return false;
  if (!leftKey.empty()) throw EAVPlayerError("Option " + leftKey + " not found!");
  return true;
}

// filter_codec_opts keeps those of the global codec_opts that apply to this codec and stream. The
// caller owns the returned dictionary and frees it with av_dict_free. On failure ok is false and
// null comes back.
AVDictionary* TAVPlayer::DecoderOptions(AVStream* stream, const AVCodec* codec, bool& ok) {
  AVDictionary* opts = nullptr;
  ok = filter_codec_opts(codec_opts, codec->id, FIc.get(), stream, codec, &opts) >= 0;
  if (!ok) return nullptr;
  // The thread count defaults to auto unless the options already set one.
  if (av_dict_get(opts, "threads", nullptr, 0) == nullptr) av_dict_set(&opts, "threads", "auto", 0);
  return opts;
}

// The get_format callback that SetupHardwareDecoding installs; ctx->opaque carries the player.
// From the decoder's list, which ends at AV_PIX_FMT_NONE, it accepts only FHWFormat. If the list
// lacks it, the callback returns AV_PIX_FMT_NONE.
AVPixelFormat TAVPlayer::GetHWFormat(AVCodecContext* ctx, const AVPixelFormat* fmts) {
  auto* self = static_cast<TAVPlayer*>(ctx->opaque);
  for (const AVPixelFormat* p = fmts; *p != AV_PIX_FMT_NONE; ++p)
    if (*p == self->FHWFormat) return *p;
  return AV_PIX_FMT_NONE;
}

void TAVPlayer::SetupHardwareDecoding(AVCodecContext* ctx, const AVCodec* codec) {
  // Walks the codec's hardware configurations by index until none is left. It takes the first that
  // is VAAPI through a device context.
  for (int i = 0;; ++i) {
    const AVCodecHWConfig* config = avcodec_get_hw_config(codec, i);
    if (config == nullptr) return;  // no usable configuration: decode in software
    if ((config->methods & AV_CODEC_HW_CONFIG_METHOD_HW_DEVICE_CTX) == 0 ||
        config->device_type != AV_HWDEVICE_TYPE_VAAPI)
      continue;
    // FHWFormat marks the frames that FetchVideoFrame must copy out of hardware memory.
    FHWFormat = config->pix_fmt;
    ctx->opaque = this;
    ctx->get_format = &TAVPlayer::GetHWFormat;
    // The player keeps one reference to the device in hw_device_ctx, and the context gets its own
    // through av_buffer_ref, so each side releases its reference separately. A device that cannot
    // be created throws instead of falling back to software.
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
  FVideo.Changed.store(false);
  // IdxList.at throws std::out_of_range for an index outside the list; the subtitle open checks
  // the range instead.
  AVStream* st = FIc->streams[FVideo.IdxList.at(FVideo.Index.load())];
  // A decoder forced on the format context takes precedence over the one found by codec id.
  const AVCodec* codec = FIc->video_codec != nullptr ? FIc->video_codec
                                                     : avcodec_find_decoder(st->codecpar->codec_id);
  if (codec == nullptr) return false;
  AVCodecContextPtr ctx = NewDecoderContext(codec, st, true);
  if (!ctx) return false;
  // -1 matches no frame format, so without hardware setup FetchVideoFrame transfers nothing.
  FHWFormat = -1;
  if (FHardwareAccelerated) SetupHardwareDecoding(ctx.get(), codec);
  if (!OpenDecoderWithOptions(ctx.get(), codec, st)) return false;
  // Once the decoder is open, the demuxer stops discarding this stream's packets.
  st->discard = AVDISCARD_DEFAULT;
  // Size and format come from the decoder here; BuildVideoFilters later stores the filtered size
  // over them.
  FVideoPixFmt.store(ctx->pix_fmt);
  FVideoWidth.store(ctx->width);
  FVideoHeight.store(ctx->height);
  FVideo.Decoder = std::make_unique<TDecoder>(this, std::move(ctx), FVideo.PacketQ.get(), [this] { FReader.Wake(); });
  FVideo.Decoder->start(NewWorker("video", [this] { VideoThreadExecute(); }));
  FVideo.Stream.store(st);
  FVideo.HasDecoder.store(true);
  FReader.RequestAttachments();
  return true;
}

bool TAVPlayer::OpenAudioComponent() {
  // Clears FAudio.Changed on every way out of the function, a throw included.
  struct ClearChanged {
    std::atomic<bool>& flag;
    ~ClearChanged() { flag.store(false); }
  } clearChanged{FAudio.Changed};
  AVStream* st = FIc->streams[FAudio.IdxList.at(FAudio.Index.load())];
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
  // Here a leftover option only makes the open fail, unlike OpenDecoderWithOptions, which throws.
  const bool leftOver = av_dict_get(opts, "", nullptr, AV_DICT_IGNORE_SUFFIX) != nullptr;
  av_dict_free(&opts);
  if (err < 0 || leftOver) return false;

  FAudio.Stream.store(st);
  // audio_filter_src describes what the graph's source takes. The audio thread compares each frame
  // with it and rebuilds the graph when they differ.
  audio_filter_src.freq = ctx->sample_rate;
  av_channel_layout_uninit(&audio_filter_src.ch_layout);
  if (av_channel_layout_copy(&audio_filter_src.ch_layout, &ctx->ch_layout) < 0) {
    FAudio.Stream.store(nullptr);
    return false;
  }
  audio_filter_src.fmt = ctx->sample_fmt;
  // A second of packets ahead of the audio decoder, as well as the packet count: a read thread
  // held up by a busy machine then still leaves the decoder enough to work on.
  FAudio.PacketQ->SetLead(st->time_base, kAudioPacketLeadSeconds);
  // Decoder and HasDecoder are set before the filters and the device, because CloseAudioComponent
  // does nothing without a decoder, and it is what undoes a failed step below.
  FAudio.Decoder = std::make_unique<TDecoder>(this, std::move(ctx), FAudio.PacketQ.get(), [this] { FReader.Wake(); });
  FAudio.HasDecoder.store(true);
  try {
    // The graph is built unforced here, since the device rate a forced sink needs is known only
    // after FAudioOut.Open.
    if (BuildAudioFilters(false) < 0) {
      CloseAudioComponent();
      return false;
    }
    FAudioOut.Open();
  } catch (...) {
    CloseAudioComponent();
    throw;
  }
  const int noSearch = AVFMT_NOBINSEARCH | AVFMT_NOGENSEARCH | AVFMT_NO_BYTE_SEEK;
  // The decoder gets the stream's start time and time base only for formats that can neither
  // search nor seek by bytes and have no read_seek of their own.
  if ((FIc->iformat->flags & noSearch) != 0 && FIc->iformat->read_seek == nullptr) {
    FAudio.Decoder->start_pts = st->start_time;
    FAudio.Decoder->start_pts_tb = st->time_base;
  }
  // The thread starts last, once the filters and the device are open.
  FAudio.Decoder->start(NewWorker("audio", [this] { AudioThreadExecute(); }));
  return true;
}

bool TAVPlayer::OpenSubtitleComponent() {
  FSubtitle.Changed.store(false);
  const int index = FSubtitle.Index.load();
  // An index of -1 or past the list means no subtitle: false, no throw.
  if (index < 0 || index >= static_cast<int>(FSubtitle.IdxList.size())) return false;
  AVStream* st = FIc->streams[FSubtitle.IdxList[index]];
  const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
  if (codec == nullptr) return false;
  AVCodecContextPtr ctx = NewDecoderContext(codec, st, false);
  if (!ctx) return false;
  if (!OpenDecoderWithOptions(ctx.get(), codec, st)) return false;
  st->discard = AVDISCARD_DEFAULT;
  FSubtitle.Decoder = std::make_unique<TDecoder>(this, std::move(ctx), FSubtitle.PacketQ.get(), [this] { FReader.Wake(); });
  FSubtitle.Decoder->start(NewWorker("subtitle", [this] { SubtitleThreadExecute(); }));
  FSubtitle.Stream.store(st);
  return true;
}

void TAVPlayer::CloseVideoComponent() {
  // Without a decoder nothing is open, so a second close does nothing.
  if (!FVideo.Decoder) return;
  FVideo.Decoder->abort(FVideo.FrameQ.get());
  FVideo.Decoder.reset();
  FVideo.HasDecoder.store(false);
  FVideo.Stream.store(nullptr);
  FVideo.Index.store(-1);
  FVideoPixFmt.store(-1);
}

void TAVPlayer::CloseAudioComponent() {
  if (!FAudio.Decoder) return;
  // The decoder is aborted first and agraph released after it, because the audio thread feeds
  // in_audio_filter.
  FAudio.Decoder->abort(FAudio.FrameQ.get());
  FAudioOut.Close();
  agraph.reset();
  in_audio_filter = nullptr;
  out_audio_filter = nullptr;
  FAudio.Decoder.reset();
  FAudio.HasDecoder.store(false);
  // The demuxer goes back to discarding this stream's packets.
  if (AVStream* st = FAudio.Stream.load()) st->discard = AVDISCARD_ALL;
  FAudio.Stream.store(nullptr);
  FAudio.Index.store(-1);
}

void TAVPlayer::CloseSubtitleComponent() {
  if (!FSubtitle.Decoder) return;
  while (FSubtitle.FrameQ->nb_remaining() > 0) FSubtitle.FrameQ->next();
  FSubtitle.Decoder->abort(FSubtitle.FrameQ.get());
  FSubtitle.Decoder.reset();
  if (AVStream* st = FSubtitle.Stream.load()) st->discard = AVDISCARD_ALL;
  FSubtitle.Stream.store(nullptr);
  FSubtitle.Index.store(-1);
}

}  // namespace lumenote
