// ICY metadata of a shoutcast/icecast stream. FFmpeg's http protocol asks for it and keeps the
// latest packet as its option "icy_metadata_packet", replaced while av_read_frame runs; only the
// read thread, between its demuxer calls, may read it. The UI thread gets a copy.
#include "media/player/AVPlayer.h"

extern "C" {
#include <libavutil/opt.h>
#include <libavutil/time.h>
}

namespace lumenote {
namespace {

constexpr int64_t kIcyPollMicroseconds = 500'000;

}  // namespace

void TAVPlayer::CaptureIcyMetadata(AVFormatContext* ic) {
  if (ic == nullptr || ic->pb == nullptr) return;
  const int64_t now = av_gettime_relative();
  if (now - FIcyPolled < kIcyPollMicroseconds) return;
  FIcyPolled = now;
  uint8_t* value = nullptr;
  if (av_opt_get(ic->pb, "icy_metadata_packet", AV_OPT_SEARCH_CHILDREN, &value) < 0 || value == nullptr) return;
  std::string packet(reinterpret_cast<const char*>(value));
  av_free(value);
  if (packet.empty()) return;
  std::lock_guard lock(FIcyLock);
  if (packet == FIcyPacket) return;
  FIcyPacket = std::move(packet);
  FIcySerial.fetch_add(1);
}

void TAVPlayer::DeliverIcyMetadata() {
  const uint32_t serial = FIcySerial.load();
  if (serial == FIcyDelivered) return;
  FIcyDelivered = serial;
  std::string packet;
  {
    std::lock_guard lock(FIcyLock);
    packet = FIcyPacket;
  }
  if (OnIcyMetadata) OnIcyMetadata(packet);
}

}  // namespace lumenote
