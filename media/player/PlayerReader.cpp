// TPlayerReader: the read thread (demuxing, pause, seeks, end of input, play range, stream
// switches) and the interrupt callback that bounds every blocking FFmpeg call by Timeout.
#include "media/player/PlayerReader.h"

#include <strings.h>

#include <chrono>
#include <cmath>
#include <cstring>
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

int TPlayerReader::InterruptCheck(void* opaque) {
  auto* self = static_cast<TPlayerReader*>(opaque);
  std::lock_guard lock(InterruptLock());
  if (self->FHost.Aborting()) return 1;
  const int64_t started = self->FReadTime.load();
  if (started != 0 &&
      av_gettime_relative() - started > static_cast<int64_t>(self->FHost.TimeoutSeconds()) * 1000000) {
    self->FTimeouted.store(true);
    return 1;
  }
  return 0;
}

void TPlayerReader::InstallInterrupt(AVFormatContext* ic) {
  ic->interrupt_callback.callback = &TPlayerReader::InterruptCheck;
  ic->interrupt_callback.opaque = this;
}

void TPlayerReader::BlockingCallStarted() { FReadTime.store(av_gettime_relative()); }

void TPlayerReader::BlockingCallEnded() { FReadTime.store(0); }

bool TPlayerReader::IsRealtimeSource(AVFormatContext* ic) {
  const char* name = ic->iformat != nullptr ? ic->iformat->name : "";
  if (strcasecmp(name, "rtp") == 0 || strcasecmp(name, "rtsp") == 0 || strcasecmp(name, "sdp") == 0)
    return true;
  return ic->pb != nullptr && ic->url != nullptr &&
         (strncasecmp(ic->url, "rtp:", 4) == 0 || strncasecmp(ic->url, "udp:", 4) == 0);
}

void TPlayerReader::InputOpened(AVFormatContext* ic) {
  FIsRealTime = IsRealtimeSource(ic);
  FTimeouted.store(false);
  CopyPrograms(ic);
}

void TPlayerReader::CopyPrograms(AVFormatContext* ic) {
  // Compared first: the table rarely changes, and this runs after every packet read.
  const auto same = [&] {
    if (ic->nb_programs != FPrograms.size()) return false;
    for (unsigned p = 0; p < ic->nb_programs; ++p) {
      const AVProgram* program = ic->programs[p];
      const auto& known = FPrograms[p];
      if (program->nb_stream_indexes != known.size()) return false;
      for (unsigned i = 0; i < program->nb_stream_indexes; ++i) {
        const int number = static_cast<int>(program->stream_index[i]);
        if (known[i] != TProgramStream{number, ic->streams[number]->codecpar->codec_type})
          return false;
      }
    }
    return true;
  };
  if (same()) return;
  std::vector<std::vector<TProgramStream>> programs(ic->nb_programs);
  for (unsigned p = 0; p < ic->nb_programs; ++p) {
    const AVProgram* program = ic->programs[p];
    for (unsigned i = 0; i < program->nb_stream_indexes; ++i) {
      const int number = static_cast<int>(program->stream_index[i]);
      programs[p].push_back({number, ic->streams[number]->codecpar->codec_type});
    }
  }
  std::lock_guard lock(FProgramsLock);
  FPrograms = std::move(programs);
}

void TPlayerReader::ClearPrograms() {
  std::lock_guard lock(FProgramsLock);
  FPrograms.clear();
}

int TPlayerReader::ProgramCount() const {
  std::lock_guard lock(FProgramsLock);
  return static_cast<int>(FPrograms.size());
}

bool TPlayerReader::Program(int index, std::vector<TProgramStream>& streams) const {
  std::lock_guard lock(FProgramsLock);
  if (index < 0 || index >= static_cast<int>(FPrograms.size())) return false;
  streams = FPrograms[index];
  return true;
}

void TPlayerReader::RequestSeek(int64_t target) {
  if (FSeekReq.load()) return;
  FSeekPos.store(target);
  FSeekReq.store(true);
  FWake.Wake();
}

void TPlayerReader::ShowSeekTarget(double seconds) {
  FSeekTaken.store(false);
  FSeekShownPos.store(seconds);
}

void TPlayerReader::ForgetSeek() {
  FSeekReq.store(false);
  FSeekShownPos.store(NAN);
}

void TPlayerReader::ThreadExecute() {
  AVPacketPtr pkt(av_packet_alloc());
  if (!pkt) return;
  TStreamSlot& video = FHost.VideoSlot();
  TStreamSlot& audio = FHost.AudioSlot();
  TStreamSlot& subtitle = FHost.SubtitleSlot();
  for (TDecoder* d : {video.Decoder.get(), audio.Decoder.get(), subtitle.Decoder.get()})
    if (d != nullptr) d->StartThread();
  TReadState rs;
  if (rs.infinite_buffer < 0 && FIsRealTime) rs.infinite_buffer = 1;
  AVFormatContext* ic = FHost.Input();
  while (!FHost.Aborting()) {
    HandlePauseChange();
    if (FHost.OutputPaused() && (strcmp(ic->iformat->name, "rtsp") == 0 ||
                                 (ic->pb != nullptr && FHost.MovieUrl().rfind("mmsh:", 0) == 0))) {
      SleepMs(kWaitMs);
      continue;
    }
    if (FSeekReq.load()) {
      HandleSeekRequest(rs);
      CopyPrograms(ic);
    }
    if (FAttachmentsReq.load()) {
      if (!QueueAttachedPicture(pkt.get())) break;
      FAttachmentsReq.store(false);
    }
    // A pending switch comes before the queue limits: while it is pending the output plays
    // silence and consumes nothing, so full queues would otherwise hold it off for good.
    SwitchStreams();
    // Full queues: a decoder wakes this thread once its queue runs low, as do a seek, a
    // switch, a pause change and the close. The byte limit has no such wake: poll it.
    const int queued = audio.PacketQ->Size() + video.PacketQ->Size() + subtitle.PacketQ->Size();
    if (rs.infinite_buffer < 1 && queued > kMaxQueueSize) {
      FWake.WaitFor(std::chrono::milliseconds(kWaitMs));
      continue;
    }
    if (QueuesHaveEnough()) {
      FWake.Wait();
      continue;
    }
    FReadTime.store(av_gettime_relative());
    const int ret = av_read_frame(ic, pkt.get());
    FReadTime.store(0);
    CopyPrograms(ic);
    if (ret >= 0) {
      DispatchPacket(rs, pkt.get());
      FHost.CaptureIcyMetadata(ic);
      rs.eof = false;
      continue;
    }
    if (!rs.eof && (FTimeouted.load() || ret == AVERROR_EOF || (ic->pb && avio_feof(ic->pb)))) {
      PostEndMarker(rs);
      rs.eof = true;
    }
    if (ic->pb != nullptr && ic->pb->error) break;
    if (rs.eof) {
      if (AVStream* st = video.Stream.load()) video.PacketQ->put_nullpacket(pkt.get(), st->index);
      if (AVStream* st = audio.Stream.load()) audio.PacketQ->put_nullpacket(pkt.get(), st->index);
      if (AVStream* st = subtitle.Stream.load()) subtitle.PacketQ->put_nullpacket(pkt.get(), st->index);
      SleepMs(kWaitMs);
      if (FHost.Aborting()) break;
    } else {
      FWake.WaitFor(std::chrono::milliseconds(kWaitMs));
    }
  }
  pkt.reset();
  while (!FHost.Aborting()) SleepMs(kIdleStepMs);
}

void TPlayerReader::HandlePauseChange() {
  const bool paused = FHost.OutputPaused();
  if (paused == FLastPaused) return;
  FLastPaused = paused;
  if (paused)
    FPauseReturn.store(av_read_pause(FHost.Input()));
  else
    av_read_play(FHost.Input());
}

// A seek lands on its target: the demuxer goes to the key frame at or before it and the
// decoders drop what comes before it. A seek the demuxer refuses may still have moved it (a
// search that read on to the end of the file): it is put back where the output is, so that
// playback goes on from there.
void TPlayerReader::HandleSeekRequest(TReadState& rs) {
  const int64_t target = FSeekPos.load();
  if (SeekDemuxer(target)) {
    FlushForSeek(target);
    FSeekTaken.store(true);
  } else {
    FSeekShownPos.store(NAN);
    const double playing = FHost.MasterClock();
    if (!std::isnan(playing)) {
      const auto resume = static_cast<int64_t>(playing * 1000000);
      if (SeekDemuxer(resume)) FlushForSeek(resume);
    }
  }
  FSeekReq.store(false);
  FAttachmentsReq.store(true);
  rs.eof = false;
  if (FHost.OutputPaused()) FHost.StepAfterSeek();
}

bool TPlayerReader::SeekDemuxer(int64_t target) {
  const int flags = FHost.SeekAnyFrame() ? AVSEEK_FLAG_ANY : 0;
  // The nearest key frame after the target is the second choice, for a target before the
  // first key frame.
  AVFormatContext* ic = FHost.Input();
  return avformat_seek_file(ic, -1, INT64_MIN, target, target, flags) >= 0 ||
         avformat_seek_file(ic, -1, INT64_MIN, target, INT64_MAX, flags) >= 0;
}

void TPlayerReader::FlushForSeek(int64_t target) {
  const double seconds = target / 1000000.0;
  TStreamSlot& video = FHost.VideoSlot();
  TStreamSlot& audio = FHost.AudioSlot();
  TStreamSlot& subtitle = FHost.SubtitleSlot();
  // Only this thread puts packets: nothing of the new serial is decoded before the skip is set.
  if (audio.Index.load() >= 0) {
    audio.PacketQ->Flush();
    if (audio.Decoder) audio.Decoder->SkipUntil(audio.PacketQ->Serial(), seconds);
  }
  if (subtitle.Index.load() >= 0) subtitle.PacketQ->Flush();
  if (video.Index.load() >= 0) {
    video.PacketQ->Flush();
    // An attached picture (cover art) is queued again after the seek and always shown.
    AVStream* st = video.Stream.load();
    if (video.Decoder && st != nullptr && (st->disposition & AV_DISPOSITION_ATTACHED_PIC) == 0)
      video.Decoder->SkipUntil(video.PacketQ->Serial(), seconds);
  }
  ClockSet(FHost.ExternalClock(), seconds, 0);
  FHost.ClearPlaybackFinished();
}

bool TPlayerReader::QueueAttachedPicture(AVPacket* pkt) {
  TStreamSlot& video = FHost.VideoSlot();
  AVStream* st = video.Stream.load();
  if (st == nullptr || (st->disposition & AV_DISPOSITION_ATTACHED_PIC) == 0) return true;
  if (av_packet_ref(pkt, &st->attached_pic) < 0) {
    FHost.DoLog(AV_LOG_ERROR, "Failed to copy attached picture");
    return false;
  }
  video.PacketQ->Put(pkt);
  video.PacketQ->put_nullpacket(pkt, st->index);
  return true;
}

bool TPlayerReader::QueuesHaveEnough() {
  TStreamSlot& video = FHost.VideoSlot();
  TStreamSlot& audio = FHost.AudioSlot();
  TStreamSlot& subtitle = FHost.SubtitleSlot();
  AVStream* picture = video.Stream.load();
  const bool sound = audio.PacketQ->HasEnough() || audio.Stream.load() == nullptr || audio.PacketQ->AbortRequest();
  const bool pictures = video.PacketQ->HasEnough() || picture == nullptr || video.PacketQ->AbortRequest() ||
                        (picture->disposition & AV_DISPOSITION_ATTACHED_PIC) != 0;
  const bool subtitles =
      subtitle.PacketQ->HasEnough() || subtitle.Stream.load() == nullptr || subtitle.PacketQ->AbortRequest();
  return sound && pictures && subtitles;
}

void TPlayerReader::SwitchStreams() {
  TStreamSlot& video = FHost.VideoSlot();
  TStreamSlot& audio = FHost.AudioSlot();
  TStreamSlot& subtitle = FHost.SubtitleSlot();
  if (video.Changed.load()) {
    SwitchStream(video, {[this] { FHost.CloseVideoComponent(); }, [this] { return FHost.OpenVideoComponent(); },
                         {}, [this] { FHost.RestorePosition(); }});
  }
  if (audio.Changed.load()) {
    SwitchStream(audio, {[this] { FHost.CloseAudioComponent(); }, [this] { return FHost.OpenAudioComponent(); },
                         [this] { FHost.DropPendingSound(); }, {}});
  }
  if (subtitle.Changed.load()) {
    SwitchStream(subtitle, {[this] { FHost.CloseSubtitleComponent(); },
                            [this] { return FHost.OpenSubtitleComponent(); }, {}, {}});
  }
}

// The packet queues stay the same objects across a switch (flushed, aborted until the new
// decoder starts them): the frame queues and the clocks keep pointing at them. A stream that
// cannot be opened leaves its list, and the kind then plays none.
void TPlayerReader::SwitchStream(TStreamSlot& slot, const TSwitchSteps& steps) {
  const int index = slot.Index.load();
  slot.PacketQ->Abort();
  steps.Close();
  slot.PacketQ->Flush();
  slot.Index.store(index);
  if (steps.AfterFlush) steps.AfterFlush();
  if (index != -1) {
    bool opened = false;
    try {
      opened = steps.Open();
    } catch (const std::exception& e) {
      FHost.DoLog(AV_LOG_ERROR, e.what());
    }
    if (opened) {
      if (steps.BeforeStart) steps.BeforeStart();
      slot.Decoder->StartThread();
    } else {
      FHost.Unlist(slot, index);
      slot.Index.store(-1);
    }
  }
  slot.Changed.store(false);
  FHost.FillMetadata();
}

void TPlayerReader::DispatchPacket(TReadState& rs, AVPacket* pkt) {
  AVStream* st = FHost.Input()->streams[pkt->stream_index];
  const int64_t ts = pkt->pts == AV_NOPTS_VALUE ? pkt->dts : pkt->pts;
  const int64_t s0 = st->start_time != AV_NOPTS_VALUE ? st->start_time : 0;
  const double length = FHost.RangeLength();
  const bool inRange = std::isinf(length) || (ts - s0) * av_q2d(st->time_base) - FHost.RangeStart() <= length;
  if (!inRange && rs.last_pkt_in_range) PostEndMarker(rs);
  rs.last_pkt_in_range = inRange;

  TStreamSlot& videoSlot = FHost.VideoSlot();
  TStreamSlot& audioSlot = FHost.AudioSlot();
  TStreamSlot& subtitleSlot = FHost.SubtitleSlot();
  AVStream* audio = audioSlot.Stream.load();
  AVStream* video = videoSlot.Stream.load();
  AVStream* subtitle = subtitleSlot.Stream.load();
  if (inRange && audio != nullptr && st == audio && !FHost.SkipsAudio()) {
    audioSlot.PacketQ->Put(pkt);
    rs.FLastPktType = 1;
  } else if (inRange && video != nullptr && st == video &&
             (video->disposition & AV_DISPOSITION_ATTACHED_PIC) == 0 && !FHost.SkipsVideo()) {
    videoSlot.PacketQ->Put(pkt);
    rs.FLastPktType = 2;
  } else if (inRange && subtitle != nullptr && st == subtitle && !FHost.SkipsSubtitles()) {
    subtitleSlot.PacketQ->Put(pkt);
  } else {
    av_packet_unref(pkt);
  }
}

void TPlayerReader::PostEndMarker(TReadState& rs) {
  AVPacketPtr marker(av_packet_alloc());
  if (!marker) return;
  marker->data = FHost.EndMarkerData();
  TStreamSlot& videoSlot = FHost.VideoSlot();
  TStreamSlot& audioSlot = FHost.AudioSlot();
  const bool video = videoSlot.Stream.load() != nullptr;
  const bool audio = audioSlot.Stream.load() != nullptr;
  if (video && audio) {
    (rs.FLastPktType == 2 ? videoSlot.PacketQ : audioSlot.PacketQ)->Put(marker.get());
    rs.FLastPktType = 0;
  } else if (audio) {
    audioSlot.PacketQ->Put(marker.get());
  } else if (video) {
    videoSlot.PacketQ->Put(marker.get());
  }
  // A marker that went nowhere is cleared here; one that was queued left marker empty.
  marker->data = nullptr;
}

}  // namespace lumenote
