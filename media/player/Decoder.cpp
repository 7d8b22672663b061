#include "media/player/Decoder.h"

#include "media/player/AVPlayer.h"
#include "media/player/FrameQueue.h"

#include <new>

namespace lumenote {

TDecoder::TDecoder(TAVPlayer* APlayer, AVCodecContextPtr Aavctx, TAVPacketQueue* Aqueue,
                   std::function<void()> AOnQueueLow)
    : FPlayer(APlayer),
      pkt(av_packet_alloc()),
      queue(Aqueue),
      FAvctx(std::move(Aavctx)),
      FOnQueueLow(std::move(AOnQueueLow)) {
  if (!pkt) throw std::bad_alloc();
}

TDecoder::~TDecoder() {
  // A thread that was created but never started is dropped here; a started one was joined by
  // abort, and is joined here at the latest, before the context it uses goes away.
  FThread.reset();
}

void TDecoder::start(std::unique_ptr<TWorkerThread> AThread) {
  FThread = std::move(AThread);
  queue->Start();
}

void TDecoder::StartThread() {
  if (FThread) FThread->Start();
}

void TDecoder::abort(TFrameQueue* fq) {
  // The frame queue's waits sleep until signalled: the abort flag must be up before the signal.
  queue->Abort();
  fq->signal();
  if (FThread) FThread->WaitFor();
  queue->Flush();
}

void TDecoder::SkipUntil(int serial, double seconds) {
  std::lock_guard lock(FSkipLock);
  FSkipSerial = serial;
  FSkipUntil = seconds;
}

bool TDecoder::SkipsFrame(int serial, double start, double end) {
  // Timestamps this close to the target count as on it (rounding of the stream's time base).
  constexpr double kTolerance = 0.001;
  std::lock_guard lock(FSkipLock);
  if (std::isnan(FSkipUntil) || serial != FSkipSerial || std::isnan(start)) return false;
  if (start >= FSkipUntil - kTolerance || end > FSkipUntil + kTolerance) {
    FSkipUntil = NAN;
    return false;
  }
  return true;
}

int TDecoder::ReceiveFrames(AVFrame* frame) {
  AVCodecContext* ctx = FAvctx.get();
  for (;;) {
    if (queue->AbortRequest()) return -1;
    int ret = avcodec_receive_frame(ctx, frame);
    if (ret >= 0) {
      if (ctx->codec_type == AVMEDIA_TYPE_VIDEO) {
        frame->pts = frame->best_effort_timestamp;
      } else {
        const AVRational tb{1, frame->sample_rate};
        if (frame->pts != AV_NOPTS_VALUE)
          frame->pts = av_rescale_q(frame->pts, ctx->pkt_timebase, tb);
        else if (next_pts != AV_NOPTS_VALUE)
          frame->pts = av_rescale_q(next_pts, next_pts_tb, tb);
        if (frame->pts != AV_NOPTS_VALUE) {
          next_pts = frame->pts + frame->nb_samples;
          next_pts_tb = tb;
        }
      }
      return 1;
    }
    if (ret == AVERROR_EOF) {
      avcodec_flush_buffers(ctx);
      return 0;
    }
    if (ret == AVERROR(EAGAIN)) return 2;  // needs more input
    return 2;  // a decoding error: go on with the next packet
  }
}

int TDecoder::FetchPacket() {
  for (;;) {
    if (!queue->HasEnough()) FOnQueueLow();
    if (packet_pending) {
      packet_pending = false;
    } else {
      const int old_serial = FPktSerial.load();
      int serial = 0;
      if (queue->Get(pkt.get(), true, &serial) < 0) return -1;
      FPktSerial.store(serial);
      if (old_serial != serial) {
        avcodec_flush_buffers(FAvctx.get());
        next_pts = start_pts;
        next_pts_tb = start_pts_tb;
      }
    }
    if (queue->Serial() == FPktSerial.load()) return 0;
    av_packet_unref(pkt.get());
  }
}

int TDecoder::decode_frame(AVFrame* frame, AVSubtitle* sub) {
  AVCodecContext* ctx = FAvctx.get();
  int subResult = AVERROR(EAGAIN);
  for (;;) {
    if (queue->Serial() == FPktSerial.load()) {
      if (ctx->codec_type == AVMEDIA_TYPE_SUBTITLE) {
        if (queue->AbortRequest()) return -1;
        if (subResult == 0) return 1;
        if (subResult == AVERROR_EOF) {
          avcodec_flush_buffers(ctx);
          return 0;
        }
      } else {
        const int r = ReceiveFrames(frame);
        if (r != 2) return r;
      }
    }
    if (FetchPacket() < 0) return -1;
    if (queue->IsEndMarker(pkt.get()) && ctx->codec_type != AVMEDIA_TYPE_SUBTITLE) {
      av_packet_unref(pkt.get());
      FPlayer->EndMarkerReached(*queue, FPktSerial.load());
      return 0;
    }
    if (ctx->codec_type == AVMEDIA_TYPE_SUBTITLE) {
      int got = 0;
      const bool hadData = pkt->data != nullptr && !queue->IsEndMarker(pkt.get());
      AVPacket* input = pkt.get();
      if (queue->IsEndMarker(input)) input->data = nullptr;  // an end marker drains like empty
      if (avcodec_decode_subtitle2(ctx, sub, &got, input) < 0) {
        subResult = AVERROR(EAGAIN);
      } else {
        if (got && !hadData) packet_pending = true;
        subResult = got ? 0 : (hadData ? AVERROR(EAGAIN) : AVERROR_EOF);
      }
      if (!packet_pending) av_packet_unref(pkt.get());
      continue;
    }
    // The packet's byte position reaches the frame as pkt_pos (FFmpeg 5.1 copies it itself).
    if (avcodec_send_packet(ctx, pkt.get()) == AVERROR(EAGAIN)) {
      packet_pending = true;
    } else {
      av_packet_unref(pkt.get());
    }
  }
}

}  // namespace lumenote
