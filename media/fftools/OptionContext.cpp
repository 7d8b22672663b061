// The option context of the player and the probe: opt_default and the per-stream codec option
// helpers.
#include "media/fftools/fftools.h"

#include "media/fftools/CodecOptions.h"
#include "media/fftools/OptionLookup.h"

#include <new>

extern "C" {
#include <libavutil/avstring.h>
#include <libavutil/mem.h>
}

namespace {

// What opt_default fills: one dictionary per library that takes generic options.
struct OptionContext {
  // Filled by opt_default and read through the ffmpeg_context_*_opts accessors.
  lumenote::fftools::OptionSet options;
};

OptionContext* AsContext(void* context) { return static_cast<OptionContext*>(context); }
const OptionContext* AsContext(const void* context) {
  return static_cast<const OptionContext*>(context);
}

}  // namespace

extern "C" {

// The nothrow new yields null when allocation fails; opt_default then returns EINVAL and each
// accessor returns null.
void* init_ffmpeg_context(void) { return new (std::nothrow) OptionContext(); }

void free_ffmpeg_context(void* context) { delete AsContext(context); }

int opt_default(void* context, void* /*unused*/, const char* name, const char* value) {
  if (!context || !name || !value) return AVERROR(EINVAL);
  return lumenote::fftools::StoreGenericOption(AsContext(context)->options, name, value);
}

// The dictionary stays owned by the context; the caller only borrows it.
const AVDictionary* ffmpeg_context_format_opts(const void* context) {
  return context ? AsContext(context)->options.format.get() : nullptr;
}
const AVDictionary* ffmpeg_context_codec_opts(const void* context) {
  return context ? AsContext(context)->options.codec.get() : nullptr;
}
const AVDictionary* ffmpeg_context_sws_opts(const void* context) {
  return context ? AsContext(context)->options.sws.get() : nullptr;
}
const AVDictionary* ffmpeg_context_swr_opts(const void* context) {
  return context ? AsContext(context)->options.swr.get() : nullptr;
}

// On success returns the stream count and an array of that many dictionaries, which the caller
// frees. With zero streams it returns 0 and *out stays null.
int setup_find_stream_info_opts(void* /*context*/, AVFormatContext* s, AVDictionary* codec_opts,
                                AVDictionary*** out) {
  if (!out) return AVERROR(EINVAL);
  *out = nullptr;
  if (!s) return AVERROR(EINVAL);
  if (s->nb_streams == 0) return 0;
  auto** dicts = static_cast<AVDictionary**>(av_calloc(s->nb_streams, sizeof(AVDictionary*)));
  if (!dicts) return AVERROR(ENOMEM);
  for (unsigned i = 0; i < s->nb_streams; ++i) {
    AVStream* st = s->streams[i];
    int ret = filter_codec_opts(codec_opts, st->codecpar->codec_id, s, st, nullptr, &dicts[i]);
    if (ret < 0) {
      // Only entries before i were filled; av_calloc zeroed the rest, so they need no freeing.
      for (unsigned k = 0; k < i; ++k) av_dict_free(&dicts[k]);
      av_freep(&dicts);
      return ret;
    }
  }
  *out = dicts;
  return static_cast<int>(s->nb_streams);
}

int filter_codec_opts(const AVDictionary* opts, enum AVCodecID codec_id, AVFormatContext* s,
                      AVStream* st, const AVCodec* codec, AVDictionary** out) {
  if (!out) return AVERROR(EINVAL);
  *out = nullptr;
  if (!s || !st) return AVERROR(EINVAL);
  // A context with an output format is a muxer, so the options are chosen for an encoder;
  // otherwise they are chosen for a decoder.
  bool encoding = s->oformat != nullptr;
  // A codec passed in wins over the lookup by codec_id.
  if (!codec) codec = encoding ? avcodec_find_encoder(codec_id) : avcodec_find_decoder(codec_id);
  return lumenote::fftools::SelectCodecOptions(opts, s, st, codec, encoding, out);
}

void ffmpeg_cleanup(int /*ret*/) {}

}  // extern "C"
