#pragma once
// The parts TAVPlayer is made of: one slot per stream kind (video, audio, subtitle), the reader
// (the demuxer's side: seek requests, programs, its wake) and the choice of the master clock. The
// audio output and the picture refresh are classes of their own (PlayerAudioOutput.h,
// PlayerPictureRefresh.h). Each part's fields say
// which thread owns them and what guards the rest.

#include "media/avlib/AVPtr.h"
#include "media/avlib/StringList.h"
#include "media/player/Decoder.h"
#include "media/player/FrameQueue.h"
#include "media/player/PacketQueue.h"
#include "media/player/PlayerTypes.h"
#include "media/player/WakeSignal.h"

#include <atomic>
#include <cmath>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace lumenote {

// One stream of the open input.
class TAVStreamProperties {
 public:
  explicit TAVStreamProperties(AVStream* stream);
  const TStringList& Metas() const { return FMetas; }
  void SetMetas(const TStringList& value) { FMetas.Assign(value); }
  const std::string& CodecName() const { return FCodecName; }
  AVStream* Stream() const { return FStream; }

 private:
  AVStream* FStream;
  TStringList FMetas;
  std::string FCodecName;
};

// The state of one stream kind: which of its streams plays, and the pipeline that carries it
// from the read thread (packets) through its decoder thread (frames) to the output.
struct TStreamSlot {
  // The open fills the lists; a failed switch (read thread) drops an entry from IdxList; the
  // close (after every worker ended) clears them. IdxList is written under the player's
  // FStreamListsLock, which the UI thread's reads take; PropList changes only while nothing plays.
  std::vector<int> IdxList;  // container stream numbers of this kind, in container order
  std::vector<std::unique_ptr<TAVStreamProperties>> PropList;
  // The selected stream as a position in IdxList, -1 for none: the UI thread asks for a switch
  // (Index and Changed), the read thread carries it out.
  std::atomic<int> Index{-1};
  std::atomic<bool> Changed{false};
  // The playing stream, null when none: set by whoever opens the component (the open, or the
  // read thread in a switch), read by every thread.
  std::atomic<AVStream*> Stream{nullptr};
  // Queues: created by the open, freed by the close after every thread using them ended.
  // PacketQ: read thread -> decoder thread; FrameQ: decoder thread -> refresh thread (pictures,
  // subtitles) or audio callback (samples). The queue objects stay the same across switches.
  std::unique_ptr<TAVPacketQueue> PacketQ;
  std::unique_ptr<TFrameQueue> FrameQ;
  // The codec context and its thread: made by the component's open, joined and freed by its
  // close (on the thread doing the open or switch).
  std::unique_ptr<TDecoder> Decoder;
  std::atomic<bool> HasDecoder{false};  // read by Playing() on any thread

  // The open's queues: the packet queue first, as the frame queue reads from it.
  void CreateQueues(const AVPacket* eofPacket, int frameSlots, bool keepLast);
  // The close's last step for the slot, once every thread using it ended and the clocks let go
  // of the packet queue's serial: the frame queue goes before the packet queue it reads from,
  // the stream lists before the input whose streams they point at. The slots share nothing, so
  // their order does not matter.
  void Release();
};

// One stream of a program: its number in the container and its kind.
struct TProgramStream {
  int Number;
  AVMediaType Kind;
  bool operator==(const TProgramStream&) const = default;
};

// The reader: the read thread's side of the player (demuxing into the packet queues, seeks,
// pauses of the input, stream switches, the programs).
struct TReaderState {
  // Wakes the read thread from its wait for room in the queues: a decoder whose queue runs
  // low, a seek, a stream switch, a pause change, the close.
  TWakeSignal Wake;
  // Pending seek: written by the UI thread (or the read thread itself, when a loop starts the
  // input again), taken by the read thread.
  std::atomic<bool> SeekReq{false};
  std::atomic<int64_t> SeekPos{0};
  std::atomic<int64_t> SeekRel{0};
  // What Position reads until the seek's first sound (or picture) is played: the UI thread
  // sets it with the request and clears it once the master clock has got there; the read
  // thread marks it taken once the queues were flushed, or clears it when the seek failed.
  std::atomic<double> SeekShownPos{NAN};
  std::atomic<bool> SeekTaken{false};
  // The attached picture is to be queued again (after the open and each seek).
  std::atomic<bool> AttachmentsReq{false};
  // Set by the worker doing a blocking FFmpeg call, read by the interrupt callback on the same
  // thread.
  std::atomic<bool> Timeouted{false};
  std::atomic<int64_t> ReadTime{0};
  bool LastPaused = false;  // read thread: the pause state the input was last told
  std::atomic<int> PauseReturn{0};
  bool IsRealTime = false;  // set by the open, read by the read thread
  // The input's programs (each a list of its streams' numbers and kinds) for the UI thread. A
  // demuxer may rewrite a program's streams whenever it reads (MPEG-TS does at every program
  // map), so only the thread demuxing reads the input's own table; it keeps this copy.
  mutable std::mutex ProgramsLock;
  std::vector<std::vector<TProgramStream>> Programs;  // guarded by ProgramsLock
};

// The clock the others follow.
enum class TMasterSync { Audio, Video, External };

}  // namespace lumenote
