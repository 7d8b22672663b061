#pragma once
// What TAVPlayer's parts share: one slot per stream kind (video, audio, subtitle), the programs'
// streams and the choice of the master clock. The parts themselves are classes of their own: the
// reader (PlayerReader.h), the audio output (PlayerAudioOutput.h) and the picture refresh
// (PlayerPictureRefresh.h), each with its thread notes.

#include "media/avlib/AVPtr.h"
#include "media/avlib/StringList.h"
#include "media/player/Decoder.h"
#include "media/player/FrameQueue.h"
#include "media/player/PacketQueue.h"
#include "media/player/PlayerTypes.h"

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

// The clock the others follow.
enum class TMasterSync { Audio, Video, External };

}  // namespace lumenote
