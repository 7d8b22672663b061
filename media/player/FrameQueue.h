#pragma once
// TFrameQueue: a ring of decoded frames between one decoder thread (producer) and its output
// (the refresh thread for pictures and subtitles, the audio callback for samples).
//
// windex belongs to the producer, rindex to the consumer; size changes only under mutex and
// every change signals cond. With keep_last the slot last handed to the output stays reserved
// (rindex_shown = 1) until the next one is taken, so it can be shown again. The queue counts as
// aborted whenever its packet queue is.

#include "media/player/PacketQueue.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

namespace lumenote {

struct TVideoFrame {
  AVFrame* frame = nullptr;  // decoded audio samples; allocated with the queue
  AVSubtitle sub{};          // a decoded subtitle
  int serial = 0;
  double pts = 0;       // seconds, NaN when unknown
  double duration = 0;  // seconds
  int64_t pos = -1;     // byte position of the source packet, -1 when unknown
  AVFrame* bmp = nullptr;  // the filtered picture (a clone sharing the filter's buffers)
  int width = 0;
  int height = 0;
};

class TFrameQueue {
 public:
  static constexpr int kMaxSlots = 16;

  TFrameQueue(TAVPacketQueue* Apktq, int Amax_size, bool Akeep_last);
  ~TFrameQueue();
  TFrameQueue(const TFrameQueue&) = delete;
  TFrameQueue& operator=(const TFrameQueue&) = delete;

  static void unref_item(TVideoFrame* vp);
  void signal();
  TVideoFrame* peek();
  TVideoFrame* peek_next();
  TVideoFrame* peek_last();
  // Producer: waits for a free slot; null when aborted.
  TVideoFrame* peek_writable();
  // Consumer: the next unshown slot, waiting for one with block; null when aborted or (without
  // block) when none is ready.
  TVideoFrame* peek_readable(bool block);
  void push();
  void next();
  int nb_remaining() const;
  void flush();

  int rindex_shown() const { return FRindexShown.load(); }
  int max_size() const { return FMaxSize; }
  TVideoFrame& Slot(int index) { return queue[index]; }
  std::mutex& Mutex() { return mutex; }

 private:
  bool Aborted() const { return pktq->AbortRequest(); }

  TVideoFrame queue[kMaxSlots];
  int rindex = 0;  // consumer
  int windex = 0;  // producer
  std::atomic<int> size{0};
  int FMaxSize;
  bool keep_last;
  std::atomic<int> FRindexShown{0};
  std::mutex mutex;
  std::condition_variable cond;
  TAVPacketQueue* pktq;  // not owned
};

}  // namespace lumenote
