/*
 * Gives each FFmpeg object the transcoder owns a unique_ptr deleter that calls the library's
 * matching free or close function, and wraps AVDictionary in an owner that can be copied and
 * moved. Deleters whose FFmpeg call takes a pointer-to-pointer pass the address of their own
 * parameter, so the library nulls only that local copy. Dictionary hands out the address of its
 * pointer, so FFmpeg calls can fill or replace the dictionary in place, and whatever they leave in
 * it is freed with the owner.
 */
#pragma once
// RAII holders for the FFmpeg objects the transcoder owns.
#include <memory>
#include <utility>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavfilter/avfilter.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

namespace lumenote::fftools {

struct FrameDeleter {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketDeleter {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct CodecContextDeleter {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FilterGraphDeleter {
  void operator()(AVFilterGraph* g) const { avfilter_graph_free(&g); }
};
struct FilterInOutDeleter {
  void operator()(AVFilterInOut* io) const { avfilter_inout_free(&io); }
};
struct SwsDeleter {
  void operator()(SwsContext* s) const { sws_freeContext(s); }
};
struct InputFormatContextDeleter {
  // Meant for contexts opened with avformat_open_input, which avformat_close_input both closes and
  // frees.
  void operator()(AVFormatContext* s) const { avformat_close_input(&s); }
};

using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;
using PacketPtr = std::unique_ptr<AVPacket, PacketDeleter>;
using CodecContextPtr = std::unique_ptr<AVCodecContext, CodecContextDeleter>;
using FilterGraphPtr = std::unique_ptr<AVFilterGraph, FilterGraphDeleter>;
using FilterInOutPtr = std::unique_ptr<AVFilterInOut, FilterInOutDeleter>;
using SwsPtr = std::unique_ptr<SwsContext, SwsDeleter>;
using InputFormatContextPtr = std::unique_ptr<AVFormatContext, InputFormatContextDeleter>;

// An owned AVDictionary: FFmpeg's calls take AVDictionary**, so it hands out its address.
class Dictionary {
 public:
  Dictionary() = default;
  ~Dictionary() { av_dict_free(&dict_); }
  // av_dict_copy into a null dict_ builds a full copy, and copying an empty source leaves dict_
  // null.
  Dictionary(const Dictionary& other) { av_dict_copy(&dict_, other.dict_, 0); }
  Dictionary& operator=(const Dictionary& other) {
    if (this != &other) {
      // The old entries are freed first, because av_dict_copy would otherwise merge into them and
      // keep keys the source lacks.
      av_dict_free(&dict_);
      av_dict_copy(&dict_, other.dict_, 0);
    }
    return *this;
  }
  // The source is left null, so its destructor's av_dict_free does nothing.
  Dictionary(Dictionary&& other) noexcept : dict_(std::exchange(other.dict_, nullptr)) {}
  Dictionary& operator=(Dictionary&& other) noexcept {
    if (this != &other) {
      av_dict_free(&dict_);
      dict_ = std::exchange(other.dict_, nullptr);
    }
    return *this;
  }

  AVDictionary* get() const { return dict_; }
  // Calls such as avformat_open_input replace the dictionary with the entries they did not use, so
  // this owner then holds those leftovers.
  AVDictionary** address() { return &dict_; }
  // av_dict_count gives 0 for a null dictionary, so a Dictionary that was never set counts as
  // empty.
  bool empty() const { return av_dict_count(dict_) == 0; }
  // With flags 0 an existing key is overwritten. The result is negative on failure.
  int Set(const char* key, const char* value) { return av_dict_set(&dict_, key, value, 0); }
  const char* Get(const char* key) const {
    const AVDictionaryEntry* e = av_dict_get(dict_, key, nullptr, 0);
    return e ? e->value : nullptr;
  }

 private:
  AVDictionary* dict_ = nullptr;
};

}  // namespace lumenote::fftools
