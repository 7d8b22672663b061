#pragma once
// Owning holders for FFmpeg objects: every FFmpeg object the media library and the transcoder
// hold is released by its deleter, also on failure paths.
//
// Header only (target lumenote_avptr): the transcoder uses it without linking the media library.

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/bsf.h>
#include <libavfilter/avfilter.h>
#include <libavformat/avformat.h>
#include <libavutil/buffer.h>
#include <libavutil/dict.h>
#include <libavutil/frame.h>
#include <libavutil/mem.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <memory>
#include <utility>

namespace lumenote {

struct AVInputContextDeleter {
  void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};
struct AVCodecContextDeleter {
  void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
struct AVFrameDeleter {
  void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct AVPacketDeleter {
  void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
struct SwsContextDeleter {
  void operator()(SwsContext* context) const { sws_freeContext(context); }
};
struct SwrContextDeleter {
  void operator()(SwrContext* context) const { swr_free(&context); }
};
struct AVDictionaryDeleter {
  void operator()(AVDictionary* dictionary) const { av_dict_free(&dictionary); }
};
struct AVFilterGraphDeleter {
  void operator()(AVFilterGraph* graph) const { avfilter_graph_free(&graph); }
};
struct AVFilterInOutListDeleter {
  void operator()(AVFilterInOut* list) const { avfilter_inout_free(&list); }
};
struct AVBSFContextDeleter {
  void operator()(AVBSFContext* context) const { av_bsf_free(&context); }
};
struct AVBufferRefDeleter {
  void operator()(AVBufferRef* buffer) const { av_buffer_unref(&buffer); }
};
struct AVMemoryDeleter {
  void operator()(void* memory) const { av_free(memory); }
};
struct AVIOContextDeleter {
  void operator()(AVIOContext* io) const { avio_closep(&io); }
};

// An input opened with avformat_open_input (closed with avformat_close_input).
using AVInputContextPtr = std::unique_ptr<AVFormatContext, AVInputContextDeleter>;
using AVCodecContextPtr = std::unique_ptr<AVCodecContext, AVCodecContextDeleter>;
using AVFramePtr = std::unique_ptr<AVFrame, AVFrameDeleter>;
using AVPacketPtr = std::unique_ptr<AVPacket, AVPacketDeleter>;
using SwsContextPtr = std::unique_ptr<SwsContext, SwsContextDeleter>;
using SwrContextPtr = std::unique_ptr<SwrContext, SwrContextDeleter>;
using AVDictionaryPtr = std::unique_ptr<AVDictionary, AVDictionaryDeleter>;
using AVFilterGraphPtr = std::unique_ptr<AVFilterGraph, AVFilterGraphDeleter>;
// The head of a linked list of graph ends (avfilter_inout_free frees the whole list).
using AVFilterInOutListPtr = std::unique_ptr<AVFilterInOut, AVFilterInOutListDeleter>;
using AVBSFContextPtr = std::unique_ptr<AVBSFContext, AVBSFContextDeleter>;
using AVBufferRefPtr = std::unique_ptr<AVBufferRef, AVBufferRefDeleter>;
using AVBufferMemoryPtr = std::unique_ptr<uint8_t, AVMemoryDeleter>;
// An input opened with avio_open2, for a demuxer given it as its own IO (closed after the demuxer).
using AVIOContextPtr = std::unique_ptr<AVIOContext, AVIOContextDeleter>;

// An owned, copyable AVDictionary. FFmpeg's calls take AVDictionary**, so it hands out its
// address; a call may replace or free the dictionary through it.
class AVOwnedDictionary {
 public:
  AVOwnedDictionary() = default;
  ~AVOwnedDictionary() { av_dict_free(&dict_); }
  AVOwnedDictionary(const AVOwnedDictionary& other) { av_dict_copy(&dict_, other.dict_, 0); }
  AVOwnedDictionary& operator=(const AVOwnedDictionary& other) {
    if (this != &other) {
      av_dict_free(&dict_);
      av_dict_copy(&dict_, other.dict_, 0);
    }
    return *this;
  }
  AVOwnedDictionary(AVOwnedDictionary&& other) noexcept
      : dict_(std::exchange(other.dict_, nullptr)) {}
  AVOwnedDictionary& operator=(AVOwnedDictionary&& other) noexcept {
    if (this != &other) {
      av_dict_free(&dict_);
      dict_ = std::exchange(other.dict_, nullptr);
    }
    return *this;
  }

  AVDictionary* get() const { return dict_; }
  AVDictionary** address() { return &dict_; }
  bool empty() const { return av_dict_count(dict_) == 0; }
  int Set(const char* key, const char* value) { return av_dict_set(&dict_, key, value, 0); }
  const char* Get(const char* key) const {
    const AVDictionaryEntry* e = av_dict_get(dict_, key, nullptr, 0);
    return e ? e->value : nullptr;
  }

 private:
  AVDictionary* dict_ = nullptr;
};

}  // namespace lumenote
