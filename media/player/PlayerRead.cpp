// TAVPlayer: the read thread (demuxing, pause, seeks, end of input, play range, stream
// switches) and the interrupt callback that bounds every blocking FFmpeg call by Timeout.
#include "media/player/AVPlayer.h"

#include "media/player/SDLMixer.h"

#include <strings.h>

#include <chrono>
#include <cmath>
#include <thread>

extern "C" {
#include <libavutil/time.h>
}

namespace lumenote {
namespace {

// Queued packet bytes above which a non-realtime input is not read further.
constexpr int kMaxQueueSize = 15 * 1024 * 1024;
constexpr int kWaitMs = 10;
constexpr int kIdleStepMs = 100;

std::mutex& InterruptLock() {
  static std::mutex lock;
  return lock;
}

void SleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

}  // namespace

// The read thread's own state.
struct TAVPlayer::TReadState {
  bool last_pkt_in_range = false;
  int infinite_buffer = -1;  // 1: the queue size limit does not apply
  int FLastPktType = 0;      // 0 none, 1 audio, 2 video
  bool eof = false;
};

int TAVPlayer::InterruptCheck(void* opaque) {
  auto* self = static_cast<TAVPlayer*>(opaque);
  std::lock_guard lock(InterruptLock());
  if (self->FAbortRequest.load()) return 1;
  const int64_t started = self->FReader.ReadTime.load();
  if (started != 0 &&
      av_gettime_relative() - started > static_cast<int64_t>(self->FTimeout.load()) * 1000000) {
    self->FReader.Timeouted.store(true);
    return 1;
  }
  return 0;
}

bool TAVPlayer::IsRealtimeSource(AVFormatContext* ic) {
  const char* name = ic->iformat != nullptr ? ic->iformat->name : "";
  if (strcasecmp(name, "rtp") == 0 || strcasecmp(name, "rtsp") == 0 || strcasecmp(name, "sdp") == 0)
    return true;
  return ic->pb != nullptr && ic->url != nullptr &&
         (strncasecmp(ic->url, "rtp:", 4) == 0 || strncasecmp(ic->url, "udp:", 4) == 0);
}

void TAVPlayer::RequestSeek(int64_t target, int64_t rel) {
  if (FReader.SeekReq.load()) return;
  FReader.SeekPos.store(target);
  FReader.SeekRel.store(rel);
  FReader.SeekReq.store(true);
  FReader.Wake.Wake();
}

void TAVPlayer::ReadThreadExecute() {
  AVPacketPtr pkt(av_packet_alloc());
  if (!pkt) return;
  for (TDecoder* d : {FVideo.Decoder.get(), FAudio.Decoder.get(), FSubtitle.Decoder.get()})
    if (d != nullptr) d->StartThread();
  TReadState rs;
  if (rs.infinite_buffer < 0 && FReader.IsRealTime) rs.infinite_buffer = 1;
  AVFormatContext* ic = FIc.get();
  while (!FAbortRequest.load()) {
    HandlePauseChange();
    if (FPaused.load() && (strcmp(ic->iformat->name, "rtsp") == 0 ||
                           (ic->pb != nullptr && FMovie.rfind("mmsh:", 0) == 0))) {
      SleepMs(kWaitMs);
      continue;
    }
    if (FReader.SeekReq.load()) {
      HandleSeekRequest(rs);
      CopyPrograms();
    }
    if (FReader.AttachmentsReq.load()) {
      if (!QueueAttachedPicture(pkt.get())) break;
      FReader.AttachmentsReq.store(false);
    }
    // A pending switch comes before the queue limits: while it is pending the output plays
    // silence and consumes nothing, so full queues would otherwise hold it off for good.
    SwitchStreams();
    // Full queues: a decoder wakes this thread once its queue runs low, as do a seek, a
    // switch, a pause change and the close. The byte limit has no such wake: poll it.
    const int queued = FAudio.PacketQ->Size() + FVideo.PacketQ->Size() + FSubtitle.PacketQ->Size();
    if (rs.infinite_buffer < 1 && queued > kMaxQueueSize) {
      FReader.Wake.WaitFor(std::chrono::milliseconds(kWaitMs));
      continue;
    }
    if (QueuesHaveEnough()) {
      FReader.Wake.Wait();
      continue;
    }
    FReader.ReadTime.store(av_gettime_relative());
    const int ret = av_read_frame(ic, pkt.get());
    FReader.ReadTime.store(0);
    CopyPrograms();
    if (ret >= 0) {
      DispatchPacket(rs, pkt.get());
      CaptureIcyMetadata(ic);
      rs.eof = false;
      continue;
    }
    if (!rs.eof && (FReader.Timeouted.load() || ret == AVERROR_EOF || (ic->pb && avio_feof(ic->pb)))) {
      PostEndMarker(rs);
      rs.eof = true;
    }
    if (ic->pb != nullptr && ic->pb->error) break;
    if (rs.eof) {
      if (AVStream* st = FVideo.Stream.load()) FVideo.PacketQ->put_nullpacket(pkt.get(), st->index);
      if (AVStream* st = FAudio.Stream.load()) FAudio.PacketQ->put_nullpacket(pkt.get(), st->index);
      if (AVStream* st = FSubtitle.Stream.load()) FSubtitle.PacketQ->put_nullpacket(pkt.get(), st->index);
      SleepMs(kWaitMs);
      if (FAbortRequest.load()) break;
    } else {
      FReader.Wake.WaitFor(std::chrono::milliseconds(kWaitMs));
    }
  }
  pkt.reset();
  while (!FAbortRequest.load()) SleepMs(kIdleStepMs);
}

void TAVPlayer::HandlePauseChange() {
  const bool paused = FPaused.load();
  if (paused == FReader.LastPaused) return;
  FReader.LastPaused = paused;
  if (paused)
    FReader.PauseReturn.store(av_read_pause(FIc.get()));
  else
    av_read_play(FIc.get());
}

// A seek lands on its target: the demuxer goes to the key frame at or before it and the
// decoders drop what comes before it. A seek the demuxer refuses may still have moved it (a
// search that read on to the end of the file): it is put back where the output is, so that
// playback goes on from there.
void TAVPlayer::HandleSeekRequest(TReadState& rs) {
  const int64_t target = FReader.SeekPos.load();
  if (SeekDemuxer(target)) {
    FlushForSeek(target);
    FReader.SeekTaken.store(true);
  } else {
    FReader.SeekShownPos.store(NAN);
    const double playing = MasterClock();
    if (!std::isnan(playing)) {
      const auto resume = static_cast<int64_t>(playing * 1000000);
      if (SeekDemuxer(resume)) FlushForSeek(resume);
    }
  }
  FReader.SeekReq.store(false);
  FReader.AttachmentsReq.store(true);
  rs.eof = false;
  if (FPaused.load()) StepForward();
}

bool TAVPlayer::SeekDemuxer(int64_t target) {
  const int flags = FSeekMode == smAnyFrame ? AVSEEK_FLAG_ANY : 0;
  // The nearest key frame after the target is the second choice, for a target before the
  // first key frame.
  return avformat_seek_file(FIc.get(), -1, INT64_MIN, target, target, flags) >= 0 ||
         avformat_seek_file(FIc.get(), -1, INT64_MIN, target, INT64_MAX, flags) >= 0;
}

void TAVPlayer::FlushForSeek(int64_t target) {
  const double seconds = target / 1000000.0;
  // Only this thread puts packets: nothing of the new serial is decoded before the skip is set.
  if (FAudio.Index.load() >= 0) {
    FAudio.PacketQ->Flush();
    if (FAudio.Decoder) FAudio.Decoder->SkipUntil(FAudio.PacketQ->Serial(), seconds);
  }
  if (FSubtitle.Index.load() >= 0) FSubtitle.PacketQ->Flush();
  if (FVideo.Index.load() >= 0) {
    FVideo.PacketQ->Flush();
    // An attached picture (cover art) is queued again after the seek and always shown.
    AVStream* video = FVideo.Stream.load();
    if (FVideo.Decoder && video != nullptr && (video->disposition & AV_DISPOSITION_ATTACHED_PIC) == 0)
      FVideo.Decoder->SkipUntil(FVideo.PacketQ->Serial(), seconds);
  }
  ClockSet(extclk, seconds, 0);
  // An end marker met before the flush no longer ends playback.
  std::lock_guard lock(FFinishLock);
  FPlaybackFinished.store(false);
}

bool TAVPlayer::QueueAttachedPicture(AVPacket* pkt) {
  AVStream* st = FVideo.Stream.load();
  if (st == nullptr || (st->disposition & AV_DISPOSITION_ATTACHED_PIC) == 0) return true;
  if (av_packet_ref(pkt, &st->attached_pic) < 0) {
    DoLog(AV_LOG_ERROR, "Failed to copy attached picture");
    return false;
  }
  FVideo.PacketQ->Put(pkt);
  FVideo.PacketQ->put_nullpacket(pkt, st->index);
  return true;
}

bool TAVPlayer::QueuesHaveEnough() {
  AVStream* video = FVideo.Stream.load();
  const bool audio = FAudio.PacketQ->HasEnough() || FAudio.Stream.load() == nullptr || FAudio.PacketQ->AbortRequest();
  const bool pictures = FVideo.PacketQ->HasEnough() || video == nullptr || FVideo.PacketQ->AbortRequest() ||
                        (video->disposition & AV_DISPOSITION_ATTACHED_PIC) != 0;
  const bool subtitles =
      FSubtitle.PacketQ->HasEnough() || FSubtitle.Stream.load() == nullptr || FSubtitle.PacketQ->AbortRequest();
  return audio && pictures && subtitles;
}

void TAVPlayer::SwitchStreams() {
  if (FVideo.Changed.load()) SwitchVideoStream();
  if (FAudio.Changed.load()) SwitchAudioStream();
  if (FSubtitle.Changed.load()) SwitchSubtitleStream();
}

// The packet queues stay the same objects across a switch (flushed, aborted until the new
// decoder starts them): the frame queues and the clocks keep pointing at them.
void TAVPlayer::SwitchVideoStream() {
  const int index = FVideo.Index.load();
  FVideo.PacketQ->Abort();
  CloseVideoComponent();
  FVideo.PacketQ->Flush();
  FVideo.Index.store(index);
  if (index != -1) {
    bool opened = false;
    try {
      opened = OpenVideoComponent();
    } catch (const std::exception& e) {
      DoLog(AV_LOG_ERROR, e.what());
    }
    if (opened) {
      SetPosition(FSavedPosition.load());
      FVideo.Decoder->StartThread();
    } else {
      Unlist(FVideo, index);
      FVideo.Index.store(-1);
    }
  }
  FVideo.Changed.store(false);
  FillMetadata();
}

void TAVPlayer::SwitchAudioStream() {
  const int index = FAudio.Index.load();
  FAudio.PacketQ->Abort();
  CloseAudioComponent();
  FAudio.PacketQ->Flush();
  FAudio.Index.store(index);
  FAudioOut.DropPending();
  if (index != -1) {
    bool opened = false;
    try {
      opened = OpenAudioComponent();
    } catch (const std::exception& e) {
      DoLog(AV_LOG_ERROR, e.what());
    }
    if (opened) {
      FAudio.Decoder->StartThread();
    } else {
      Unlist(FAudio, index);
      FAudio.Index.store(-1);
    }
  }
  FAudio.Changed.store(false);
  FillMetadata();
}

void TAVPlayer::SwitchSubtitleStream() {
  const int index = FSubtitle.Index.load();
  FSubtitle.PacketQ->Abort();
  CloseSubtitleComponent();
  FSubtitle.PacketQ->Flush();
  FSubtitle.Index.store(index);
  if (index != -1) {
    bool opened = false;
    try {
      opened = OpenSubtitleComponent();
    } catch (const std::exception& e) {
      DoLog(AV_LOG_ERROR, e.what());
    }
    if (opened) {
      FSubtitle.Decoder->StartThread();
    } else {
      Unlist(FSubtitle, index);
      FSubtitle.Index.store(-1);
    }
  }
  FSubtitle.Changed.store(false);
  FillMetadata();
}

void TAVPlayer::DispatchPacket(TReadState& rs, AVPacket* pkt) {
  AVStream* st = FIc->streams[pkt->stream_index];
  const int64_t start = FStartTime != AV_NOPTS_VALUE ? FStartTime : 0;
  const int64_t ts = pkt->pts == AV_NOPTS_VALUE ? pkt->dts : pkt->pts;
  const int64_t s0 = st->start_time != AV_NOPTS_VALUE ? st->start_time : 0;
  const bool inRange = FEndTime == AV_NOPTS_VALUE ||
                       (ts - s0) * av_q2d(st->time_base) - start / 1000000.0 <= FDuration.load();
  if (!inRange && rs.last_pkt_in_range) PostEndMarker(rs);
  rs.last_pkt_in_range = inRange;

  AVStream* audio = FAudio.Stream.load();
  AVStream* video = FVideo.Stream.load();
  AVStream* subtitle = FSubtitle.Stream.load();
  if (inRange && audio != nullptr && st == audio && !FDisableAudio) {
    FAudio.PacketQ->Put(pkt);
    rs.FLastPktType = 1;
  } else if (inRange && video != nullptr && st == video &&
             (video->disposition & AV_DISPOSITION_ATTACHED_PIC) == 0 && !FDisableVideo) {
    FVideo.PacketQ->Put(pkt);
    rs.FLastPktType = 2;
  } else if (inRange && subtitle != nullptr && st == subtitle && !FDisableSubtitle) {
    FSubtitle.PacketQ->Put(pkt);
  } else {
    av_packet_unref(pkt);
  }
}

void TAVPlayer::PostEndMarker(TReadState& rs) {
  AVPacketPtr marker(av_packet_alloc());
  if (!marker) return;
  marker->data = FEofPkt.data;
  const bool video = FVideo.Stream.load() != nullptr;
  const bool audio = FAudio.Stream.load() != nullptr;
  if (video && audio) {
    (rs.FLastPktType == 2 ? FVideo.PacketQ : FAudio.PacketQ)->Put(marker.get());
    rs.FLastPktType = 0;
  } else if (audio) {
    FAudio.PacketQ->Put(marker.get());
  } else if (video) {
    FVideo.PacketQ->Put(marker.get());
  }
  // A marker that went nowhere is cleared here; one that was queued left marker empty.
  marker->data = nullptr;
}

}  // namespace lumenote
