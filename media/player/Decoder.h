#pragma once
// TDecoder: one open stream's decoder context, fed from its packet queue by its own worker
// thread. decode_frame drops packets of an old serial and flushes the codec when the serial
// changes (a seek), so frames of the old position never reach the outputs.

#include "media/avlib/AVPtr.h"
#include "media/player/PacketQueue.h"
#include "media/player/WorkerThread.h"

#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace lumenote {

class TAVPlayer;
class TFrameQueue;

class TDecoder {
 public:
  TDecoder(TAVPlayer* APlayer, AVCodecContextPtr Aavctx, TAVPacketQueue* Aqueue,
           std::function<void()> AOnQueueLow);
  ~TDecoder();
  TDecoder(const TDecoder&) = delete;
  TDecoder& operator=(const TDecoder&) = delete;

  // Keeps the (suspended) thread and starts the packet queue; the read thread starts the thread.
  void start(std::unique_ptr<TWorkerThread> AThread);
  void StartThread();
  // The packet queue is already aborted: wake the frame queue, wait for the thread, drop what
  // is left in the packet queue.
  void abort(TFrameQueue* fq);
  // 1 with a frame or subtitle, 0 when there is none this time (end of stream or end marker),
  // -1 when the packet queue was aborted.
  int decode_frame(AVFrame* frame, AVSubtitle* sub);

  // A seek decodes from the key frame before its target: frames of serial that end at or
  // before seconds are dropped, until the first one that reaches past it.
  void SkipUntil(int serial, double seconds);
  // True when a frame of serial covering [start, end) seconds comes wholly before the target.
  // The first frame that does not ends the skip.
  bool SkipsFrame(int serial, double start, double end);

  AVCodecContext* avctx() const { return FAvctx.get(); }
  int pkt_serial() const { return FPktSerial.load(); }
  TWorkerThread* Thread() const { return FThread.get(); }

  int64_t start_pts = AV_NOPTS_VALUE;
  AVRational start_pts_tb{0, 1};
  int64_t next_pts = AV_NOPTS_VALUE;
  AVRational next_pts_tb{0, 1};

 private:
  int ReceiveFrames(AVFrame* frame);
  int FetchPacket();

  TAVPlayer* FPlayer;
  AVPacketPtr pkt;
  TAVPacketQueue* queue;  // not owned
  AVCodecContextPtr FAvctx;
  std::atomic<int> FPktSerial{-1};
  bool packet_pending = false;
  // Wakes the read thread: called before each packet is taken while the queue does not hold
  // enough (TAVPacketQueue::HasEnough).
  std::function<void()> FOnQueueLow;
  std::unique_ptr<TWorkerThread> FThread;
  // The skip: set by the read thread, read by the decoder thread.
  std::mutex FSkipLock;
  int FSkipSerial = -1;     // guarded by FSkipLock
  double FSkipUntil = NAN;  // guarded by FSkipLock
};

}  // namespace lumenote
