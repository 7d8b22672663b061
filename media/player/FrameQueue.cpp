/*
 * Implements the ring with slots indexed modulo FMaxSize. The producer fills peek_writable's slot
 * and push advances windex; the consumer reads peek_readable's slot and next frees rindex's slot.
 * Each size change happens under the mutex and wakes every waiter, and the waits also end once the
 * packet queue aborts.
 */
#include "media/player/FrameQueue.h"

#include <algorithm>
#include <new>

namespace lumenote {

TFrameQueue::TFrameQueue(TAVPacketQueue* Apktq, int Amax_size, bool Akeep_last)
    : FMaxSize(std::min(Amax_size, kMaxSlots)), keep_last(Akeep_last), pktq(Apktq) {
  for (int i = 0; i < FMaxSize; ++i) {
    queue[i].frame = av_frame_alloc();
    if (queue[i].frame == nullptr) {
      // Frees the frames already allocated, since a throwing constructor runs no destructor.
      for (int j = 0; j < i; ++j) av_frame_free(&queue[j].frame);
      throw std::bad_alloc();
    }
  }
}

TFrameQueue::~TFrameQueue() {
  for (int i = 0; i < FMaxSize; ++i) {
    unref_item(&queue[i]);
    av_frame_free(&queue[i].frame);
    av_frame_free(&queue[i].bmp);
  }
}

void TFrameQueue::unref_item(TVideoFrame* vp) {
  if (vp->frame != nullptr) av_frame_unref(vp->frame);
  avsubtitle_free(&vp->sub);
}

void TFrameQueue::signal() {
  std::lock_guard lock(mutex);
  cond.notify_all();
}

// For example, rindex 15 with one frame shown in a 16-slot ring peeks slot 0.
TVideoFrame* TFrameQueue::peek() { return &queue[(rindex + FRindexShown.load()) % FMaxSize]; }

TVideoFrame* TFrameQueue::peek_next() {
  return &queue[(rindex + FRindexShown.load() + 1) % FMaxSize];
}

TVideoFrame* TFrameQueue::peek_last() { return &queue[rindex]; }

TVideoFrame* TFrameQueue::peek_writable() {
  {
    std::unique_lock lock(mutex);
    // An abort of the packet queue is followed by signal(), which wakes this wait.
    while (size.load() >= FMaxSize && !Aborted()) cond.wait(lock);
  }
  if (Aborted()) return nullptr;
  return &queue[windex];
}

TVideoFrame* TFrameQueue::peek_readable(bool block) {
  {
    std::unique_lock lock(mutex);
    if (block) {
      while (size.load() - FRindexShown.load() <= 0 && !Aborted()) cond.wait(lock);
    } else if (size.load() - FRindexShown.load() <= 0 && !Aborted()) {
      return nullptr;
    }
  }
  if (Aborted()) return nullptr;
  return peek();
}

void TFrameQueue::push() {
  if (++windex == FMaxSize) windex = 0;
  std::lock_guard lock(mutex);
  size.fetch_add(1);
  cond.notify_all();
}

void TFrameQueue::next() {
  // With keep_last, the first call only marks the frame shown and keeps it for redisplay; later
  // calls free the oldest slot.
  if (keep_last && FRindexShown.load() == 0) {
    FRindexShown.store(1);
    return;
  }
  unref_item(&queue[rindex]);
  if (++rindex == FMaxSize) rindex = 0;
  std::lock_guard lock(mutex);
  size.fetch_sub(1);
  cond.notify_all();
}

int TFrameQueue::nb_remaining() const { return size.load() - FRindexShown.load(); }

void TFrameQueue::flush() {
  while (nb_remaining() > 0 && !Aborted()) next();
}

}  // namespace lumenote
