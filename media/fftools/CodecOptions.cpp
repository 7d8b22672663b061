/*
 * Chooses, from a dictionary of codec options, the ones one codec takes for one stream. Each key
 * is split at its first colon. A specifier after the colon is matched against the stream:
 * non-matching keys are skipped, and an invalid one frees the partial result and returns the
 * error. A kept name is looked up first among the generic codec options of the stream's media type
 * and direction, then among the codec's private options, and is stored without its specifier.
 */
#include "media/fftools/CodecOptions.h"

#include <string>

extern "C" {
#include <libavutil/opt.h>
}

namespace lumenote::fftools {

namespace {

// Media types other than these three add no flag, so the generic lookup is then filtered by the
// encoding or decoding flag alone.
int MediaTypeFlag(AVMediaType type) {
  switch (type) {
    case AVMEDIA_TYPE_VIDEO: return AV_OPT_FLAG_VIDEO_PARAM;
    case AVMEDIA_TYPE_AUDIO: return AV_OPT_FLAG_AUDIO_PARAM;
    case AVMEDIA_TYPE_SUBTITLE: return AV_OPT_FLAG_SUBTITLE_PARAM;
    default: return 0;
  }
}

bool CodecTakes(const AVCodec* codec, AVMediaType type, const std::string& name, int flags) {
  const AVClass* generic = avcodec_get_class();
  if (av_opt_find(&generic, name.c_str(), nullptr, flags | MediaTypeFlag(type),
                  AV_OPT_SEARCH_FAKE_OBJ))
    return true;
  if (!codec || !codec->priv_class) return false;
  const AVClass* priv = codec->priv_class;
  return av_opt_find(&priv, name.c_str(), nullptr, flags, AV_OPT_SEARCH_FAKE_OBJ) != nullptr;
}

}  // namespace

int SelectCodecOptions(const AVDictionary* opts, AVFormatContext* s, AVStream* st,
                       const AVCodec* codec, bool encoding, AVDictionary** out) {
  *out = nullptr;
  int flags = encoding ? AV_OPT_FLAG_ENCODING_PARAM : AV_OPT_FLAG_DECODING_PARAM;
  AVMediaType type = codec ? codec->type : st->codecpar->codec_type;
  const AVDictionaryEntry* e = nullptr;
  // An empty key with AV_DICT_IGNORE_SUFFIX matches every entry, so this walks the whole
  // dictionary. A later key with the same name overwrites an earlier one in *out.
  while ((e = av_dict_get(opts, "", e, AV_DICT_IGNORE_SUFFIX))) {
    std::string key(e->key);
    size_t colon = key.find(':');
    std::string name = key.substr(0, colon);
    if (colon != std::string::npos) {
      int match = avformat_match_stream_specifier(s, st, key.c_str() + colon + 1);
      if (match < 0) {
        av_log(s, AV_LOG_ERROR, "Invalid stream specifier: %s\n", key.c_str() + colon + 1);
        av_dict_free(out);
        return match;
      }
      if (match == 0) continue;
    }
    if (CodecTakes(codec, type, name, flags)) {
      if (int ret = av_dict_set(out, name.c_str(), e->value, 0); ret < 0) {
        av_dict_free(out);
        return ret;
      }
    }
  }
  return 0;
}

}  // namespace lumenote::fftools
