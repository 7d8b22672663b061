#pragma once
// TAVPacketQueue: compressed packets of one stream kind, from the read thread (producer) to one
// decoder thread (consumer).
//
// Every entry carries the queue's serial at the time it was put. Flush (a seek) and Start (a
// decoder starting) increment the serial, so a consumer can tell stale packets and frames from
// current ones. The queue is created aborted: puts fail and gets return -1 until Start.
//
// Thread safety: every member takes FMutex; Serial() and AbortRequest() are atomic reads so
// the clocks and the audio callback can compare serials without the lock.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>

extern "C" {
#include <libavcodec/packet.h>
}

namespace lumenote {

class TAVPacketQueue {
 public:
  // Packets a queue holds beyond this count as enough: the read thread reads no further for it
  // (unless a lead in time is asked for, see SetLead).
  static constexpr int kEnoughPackets = 5;

  explicit TAVPacketQueue(const AVPacket* EofPkt);
  ~TAVPacketQueue();
  TAVPacketQueue(const TAVPacketQueue&) = delete;
  TAVPacketQueue& operator=(const TAVPacketQueue&) = delete;

  // Moves pkt into the queue; pkt is left empty in every case. 0, or negative when aborted.
  int Put(AVPacket* pkt);
  // Puts an empty packet (a drain request) for stream_index.
  int put_nullpacket(AVPacket* pkt, int stream_index);
  // 1 with a packet moved into pkt (its serial through Aserial), -1 when aborted or, without
  // block, when empty.
  int Get(AVPacket* pkt, bool block, int* Aserial);
  void Flush();
  void Abort();
  void Start();

  // The queue holds enough only with lead seconds of packets queued too (time_base: the
  // stream's; packets that do not tell their duration count by number alone). Set by the
  // thread opening the stream's component.
  void SetLead(AVRational time_base, double seconds);
  // The read thread may rest: more than kEnoughPackets queued, and the lead when one is set.
  bool HasEnough() const;

  bool AbortRequest() const { return FAbortRequest.load(); }
  int NbPackets() const;
  int Size() const;
  int Serial() const { return FSerial.load(); }
  // The serial as the clocks watch it: valid as long as the queue lives.
  const std::atomic<int>* SerialPtr() const { return &FSerial; }
  const AVPacket* EofPkt() const { return FEofPkt; }
  // The end marker: no buffer, no size, and the data pointer of the player's end packet.
  bool IsEndMarker(const AVPacket* pkt) const;

 private:
  struct TEntry {
    AVPacket* pkt;  // owned
    int serial;
  };
  int Put_Private(AVPacket* pkt);
  void FreeEntries();

  const AVPacket* FEofPkt;  // the player's end marker, not owned
  mutable std::mutex FMutex;
  std::condition_variable FCond;
  // All fields below are guarded by FMutex (the atomics are written under it too).
  std::deque<TEntry> FPktList;
  std::atomic<int> FSerial{0};
  int FNbPackets = 0;
  int FSize = 0;
  int64_t FDuration = 0;  // of the queued packets, in FTimeBase
  AVRational FTimeBase{0, 1};
  double FLeadSeconds = 0;
  std::atomic<bool> FAbortRequest{true};
};

}  // namespace lumenote
