/*
 * A mutex-guarded FIFO passes heap-allocated packets from Put to Get, tagging each with the serial
 * current at insertion. It keeps the packet count, the byte size (each packet plus a fixed
 * overhead) and the summed duration in step with the list. Put_Private and FreeEntries expect the
 * caller to hold FMutex. Get waits on FCond until an entry arrives or Abort wakes it.
 */
#include "media/player/PacketQueue.h"

namespace lumenote {
namespace {
// Bookkeeping bytes counted per entry on top of the packet's own size.
constexpr int kEntryOverhead = 16;
}  // namespace

TAVPacketQueue::TAVPacketQueue(const AVPacket* EofPkt) : FEofPkt(EofPkt) {}

TAVPacketQueue::~TAVPacketQueue() { Flush(); }

int TAVPacketQueue::Put_Private(AVPacket* pkt) {
  // Checked under the lock, so a put racing Abort either lands before it or fails.
  if (FAbortRequest.load()) return -1;
  FPktList.push_back({pkt, FSerial.load()});
  ++FNbPackets;
  FSize += pkt->size + kEntryOverhead;
  FDuration += pkt->duration;
  FCond.notify_one();
  return 0;
}

int TAVPacketQueue::Put(AVPacket* pkt) {
  AVPacket* owned = av_packet_alloc();
  if (owned == nullptr) {
    av_packet_unref(pkt);
    return -1;
  }
  // The data moves rather than copies, so on failure the caller's pkt is already empty and the
  // data is freed along with owned below.
  av_packet_move_ref(owned, pkt);
  int ret;
  {
    std::lock_guard lock(FMutex);
    ret = Put_Private(owned);
  }
  if (ret < 0) av_packet_free(&owned);
  return ret;
}

int TAVPacketQueue::put_nullpacket(AVPacket* pkt, int stream_index) {
  pkt->stream_index = stream_index;
  return Put(pkt);
}

int TAVPacketQueue::Get(AVPacket* pkt, bool block, int* Aserial) {
  std::unique_lock lock(FMutex);
  for (;;) {
    if (FAbortRequest.load()) return -1;
    if (!FPktList.empty()) {
      TEntry entry = FPktList.front();
      FPktList.pop_front();
      --FNbPackets;
      // Subtracts exactly what Put_Private added, so FSize returns to 0 when the list empties.
      FSize -= entry.pkt->size + kEntryOverhead;
      FDuration -= entry.pkt->duration;
      av_packet_move_ref(pkt, entry.pkt);
      if (Aserial != nullptr) *Aserial = entry.serial;
      av_packet_free(&entry.pkt);
      return 1;
    }
    // A non-blocking get on an empty queue returns -1, the same as abort.
    if (!block) return -1;
    // A spurious wakeup is harmless because the loop rechecks abort and emptiness.
    FCond.wait(lock);
  }
}

void TAVPacketQueue::FreeEntries() {
  for (TEntry& entry : FPktList) av_packet_free(&entry.pkt);
  FPktList.clear();
  FNbPackets = 0;
  FSize = 0;
  FDuration = 0;
}

void TAVPacketQueue::Flush() {
  std::lock_guard lock(FMutex);
  FreeEntries();
  // Bumped after emptying, so packets put after Flush carry the new serial.
  FSerial.fetch_add(1);
}

void TAVPacketQueue::Abort() {
  std::lock_guard lock(FMutex);
  FAbortRequest.store(true);
  FCond.notify_all();
}

void TAVPacketQueue::Start() {
  std::lock_guard lock(FMutex);
  FAbortRequest.store(false);
  FSerial.fetch_add(1);
}

void TAVPacketQueue::SetLead(AVRational time_base, double seconds) {
  std::lock_guard lock(FMutex);
  FTimeBase = time_base;
  FLeadSeconds = seconds;
}

bool TAVPacketQueue::HasEnough() const {
  std::lock_guard lock(FMutex);
  if (FNbPackets <= kEnoughPackets) return false;
  // Example: time base 1/1000, FDuration 3000, lead 2.0 gives 3000*0.001=3 >= 2, which counts as
  // enough. With no lead, no durations or a zero denominator, the count alone decides.
  return FLeadSeconds <= 0 || FDuration <= 0 || FTimeBase.den == 0 ||
         static_cast<double>(FDuration) * av_q2d(FTimeBase) >= FLeadSeconds;
}

int TAVPacketQueue::NbPackets() const {
  std::lock_guard lock(FMutex);
  return FNbPackets;
}

int TAVPacketQueue::Size() const {
  std::lock_guard lock(FMutex);
  return FSize;
}

bool TAVPacketQueue::IsEndMarker(const AVPacket* pkt) const {
  return FEofPkt != nullptr && pkt->buf == nullptr && pkt->size == 0 && pkt->data != nullptr &&
         pkt->data == FEofPkt->data;
}

}  // namespace lumenote
