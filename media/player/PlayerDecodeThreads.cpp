// TAVPlayer: the video, audio and subtitle decoder threads and the hand-over into the frame
// queues.
#include "media/player/AVPlayer.h"

#include <cmath>

extern "C" {
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/hwcontext.h>
#include <libavutil/time.h>
}

namespace lumenote {
namespace {

// A filter delay beyond this is a glitch (a pause, a seek), not the filter's own cost.
constexpr double kMaxFilterDelay = 1.0;

// Packs a rational into one int64 so it fits a single atomic: numerator in the high 32 bits,
// denominator in the low 32. For example, 16/9 gives (16 << 32) | 9. The cast to uint32_t keeps a
// denominator's sign bits from spilling into the numerator.
int64_t PackRational(AVRational r) {
  return (static_cast<int64_t>(r.num) << 32) | static_cast<uint32_t>(r.den);
}

}  // namespace

// For each decoded frame: fetch it (hardware copy and early drop included), skip it if it lies
// before the seek target, then feed it through the filters. Every picture the sink gives back is
// pushed with its serial. A negative fetch or a failed push ends the thread.
void TAVPlayer::VideoThreadExecute() {
  AVFramePtr frame(av_frame_alloc());
  if (!frame) return;
  AVStream* st = FVideo.Stream.load();
  AVRational frame_rate = av_guess_frame_rate(FIc.get(), st, nullptr);
  // -2 is no pixel format, so the first frame always builds the filters.
  int last_w = 0, last_h = 0, last_format = -2;
  while (!FAbortRequest.load()) {
    const int r = FetchVideoFrame(frame.get());
    if (r < 0) break;
    if (r == 0) continue;
    if (BeforeSeekTarget(frame.get(), st->time_base, frame_rate)) {
      av_frame_unref(frame.get());
      continue;
    }
    if (frame->width != last_w || frame->height != last_h || frame->format != last_format) {
      BuildVideoFilters(frame.get());
      last_w = frame->width;
      last_h = frame->height;
      last_format = frame->format;
      // After a rebuild, the frame rate is taken from the sink, since filters may change it.
      frame_rate = av_buffersink_get_frame_rate(filt_out);
    }
    frame->sample_aspect_ratio = av_guess_sample_aspect_ratio(FIc.get(), st, frame.get());
    // A filter change requested from outside drops the queued pictures made by the old filters
    // before rebuilding.
    if (FVideoFiltersChanged.load()) {
      FlushPictures();
      BuildVideoFilters(frame.get());
    }
    if (av_buffersrc_add_frame(filt_src, frame.get()) < 0) break;
    for (;;) {
      // Times each sink read. Gaps over kMaxFilterDelay count as 0, and FetchVideoFrame subtracts
      // the rest from its lateness test.
      frame_last_returned_time = av_gettime_relative() / 1000000.0;
      if (av_buffersink_get_frame_flags(filt_out, frame.get(), 0) < 0) break;
      double delay = av_gettime_relative() / 1000000.0 - frame_last_returned_time;
      if (std::fabs(delay) > kMaxFilterDelay) delay = 0;
      frame_last_filter_delay.store(delay);
      const AVRational tb = av_buffersink_get_time_base(filt_out);
      // One frame at the filtered rate. For example, 25/1 gives 0.04 s, and an unknown rate gives
      // 0.
      const double duration =
          frame_rate.num != 0 && frame_rate.den != 0 ? av_q2d(AVRational{frame_rate.den, frame_rate.num}) : 0;
      const double pts = frame->pts == AV_NOPTS_VALUE ? NAN : frame->pts * av_q2d(tb);
      const int serial = FVideo.Decoder->pkt_serial();
      const int ret = PushPicture(frame.get(), pts, duration, frame->pkt_pos, serial);
      av_frame_unref(frame.get());
      if (ret < 0) return;
      // Stops draining once a seek has moved the packet queue to a new serial.
      if (FVideo.PacketQ->Serial() != serial) break;
    }
  }
}

// Asks the decoder whether the frame's span, from pts to one frame duration later, falls before
// the seek target. For example, pts 120 in 1/30 at 30 fps spans 4.0 to about 4.033 s. A frame
// without pts is never skipped.
bool TAVPlayer::BeforeSeekTarget(const AVFrame* frame, AVRational time_base,
                                 AVRational frame_rate) {
  if (frame->pts == AV_NOPTS_VALUE) return false;
  const double start = frame->pts * av_q2d(time_base);
  const double duration =
      frame_rate.num > 0 && frame_rate.den > 0 ? av_q2d(av_inv_q(frame_rate)) : 0;
  return FVideo.Decoder->SkipsFrame(FVideo.Decoder->pkt_serial(), start, start + duration);
}

// Returns the decoder's result when it is 0 or less, 0 for a dropped frame, and 1 for a frame to
// filter.
int TAVPlayer::FetchVideoFrame(AVFrame* frame) {
  const int got = FVideo.Decoder->decode_frame(frame, nullptr);
  if (got <= 0) return got;
  if (FHWFormat >= 0 && frame->format == FHWFormat) {
    if (av_hwframe_transfer_data(sw_frame.get(), frame, 0) < 0)
      throw EAVPlayerError("failed to convert frame with hardware acceleration");
    // The transfer copies only the pixels, so timestamps and other properties are copied after it.
    // The frame then takes over sw_frame's data.
    av_frame_copy_props(sw_frame.get(), frame);
    av_frame_unref(frame);
    av_frame_move_ref(frame, sw_frame.get());
  }
  AVStream* st = FVideo.Stream.load();
  const double dpts = frame->pts == AV_NOPTS_VALUE ? NAN : av_q2d(st->time_base) * frame->pts;
  // Drops a frame that is already late before it reaches the filters. This happens only when the
  // lateness is under kNoSyncThreshold, the serial matches the video clock and more packets are
  // waiting. For example, pts 10.00 against master 10.05 with filter delay 0.01 gives -0.06, so
  // the frame is dropped.
  if (FFrameDrop.load() && !std::isnan(dpts)) {
    const double diff = dpts - MasterClock();
    if (!std::isnan(diff) && std::fabs(diff) < kNoSyncThreshold &&
        diff - frame_last_filter_delay.load() < 0 && FVideo.Decoder->pkt_serial() == ClockSerial(vidclk) &&
        FVideo.PacketQ->NbPackets() > 0) {
      av_frame_unref(frame);
      return 0;
    }
  }
  return 1;
}

// Returns -1 when the queue yields no slot or the clone fails, and 0 once the picture is pushed.
// The slot holds its own reference, so the caller can unref src.
int TAVPlayer::PushPicture(AVFrame* src, double pts, double duration, int64_t pos, int serial) {
  TVideoFrame* vp = FVideo.FrameQ->peek_writable();
  if (vp == nullptr) return -1;
  FSarPacked.store(PackRational(src->sample_aspect_ratio));
  // The width is rounded to 16, as the views are told in NotifyVideoSize.
  const int width = RoundTo16(FVideoWidth.load());
  const int height = FVideoHeight.load();
  if (vp->width != width || vp->height != height) {
    vp->width = width;
    vp->height = height;
    av_frame_free(&vp->bmp);
  }
  av_frame_free(&vp->bmp);
  vp->bmp = av_frame_clone(src);
  if (vp->bmp == nullptr) return -1;
  vp->pts = pts;
  vp->duration = duration;
  vp->pos = pos;
  vp->serial = serial;
  FVideo.FrameQ->push();
  return 0;
}

// Restarts the frame timer at now, so the refresh does not try to catch up on pictures that were
// dropped.
void TAVPlayer::FlushPictures() {
  FVideo.FrameQ->flush();
  FPicture.SetFrameTimer(av_gettime_relative() / 1000000.0);
}

// With one channel on both sides, planar and packed data are laid out alike, so only the packed
// forms are compared: mono s16p against s16 is no change. Otherwise any difference in channel
// count or exact format is a change.
bool TAVPlayer::AudioFormatChanged(const AVFrame* frame) const {
  const AVSampleFormat frameFmt = static_cast<AVSampleFormat>(frame->format);
  if (audio_filter_src.ch_layout.nb_channels == 1 && frame->ch_layout.nb_channels == 1)
    return av_get_packed_sample_fmt(audio_filter_src.fmt) != av_get_packed_sample_fmt(frameFmt);
  return audio_filter_src.ch_layout.nb_channels != frame->ch_layout.nb_channels ||
         audio_filter_src.fmt != frameFmt;
}

void TAVPlayer::AudioThreadExecute() {
  AVFramePtr frame(av_frame_alloc());
  if (!frame) return;
  int ret = 0;
  // ret holds the last sink read, which usually ends at EAGAIN or EOF; those keep the loop going.
  while (ret >= 0 || ret == AVERROR_EOF || ret == AVERROR(EAGAIN)) {
    const int got = FAudio.Decoder->decode_frame(frame.get(), nullptr);
    if (got < 0) break;
    if (got == 0) continue;
    if (frame->sample_rate > 0 && frame->pts != AV_NOPTS_VALUE) {
      // The decoder gives audio timestamps in samples.
      const double start = static_cast<double>(frame->pts) / frame->sample_rate;
      const double end = static_cast<double>(frame->pts + frame->nb_samples) / frame->sample_rate;
      if (FAudio.Decoder->SkipsFrame(FAudio.Decoder->pkt_serial(), start, end)) {
        av_frame_unref(frame.get());
        continue;
      }
    }
    // The graph is rebuilt forced, so the sink takes this layout and the device rate.
    if (AudioFormatChanged(frame.get()) ||
        av_channel_layout_compare(&audio_filter_src.ch_layout, &frame->ch_layout) != 0 ||
        audio_filter_src.freq != frame->sample_rate || FAudioFiltersChanged.load()) {
      if (FAudioFiltersChanged.load()) {
        // A requested filter change also drops the frames queued from the old filters.
        FAudio.FrameQ->flush();
        FAudioFiltersChanged.store(false);
      }
      audio_filter_src.fmt = static_cast<AVSampleFormat>(frame->format);
      av_channel_layout_uninit(&audio_filter_src.ch_layout);
      if (av_channel_layout_copy(&audio_filter_src.ch_layout, &frame->ch_layout) < 0) break;
      audio_filter_src.freq = frame->sample_rate;
      FAudioFiltersChanged.store(false);
      if (BuildAudioFilters(true) < 0) break;
    }
    if (av_buffersrc_add_frame(in_audio_filter, frame.get()) < 0) break;
    while ((ret = av_buffersink_get_frame_flags(out_audio_filter, frame.get(), 0)) >= 0) {
      const AVRational tb = av_buffersink_get_time_base(out_audio_filter);
      TVideoFrame* af = FAudio.FrameQ->peek_writable();
      // No writable slot means the queue was aborted, which ends the thread.
      if (af == nullptr) return;
      af->pts = frame->pts == AV_NOPTS_VALUE ? NAN : frame->pts * av_q2d(tb);
      af->pos = frame->pkt_pos;
      af->serial = FAudio.Decoder->pkt_serial();
      // The frame's length in seconds. For example, 1024 samples at 48000 Hz is about 0.0213 s.
      af->duration = av_q2d(AVRational{frame->nb_samples, frame->sample_rate});
      // The queue slot takes the data, and frame is left empty for the next read.
      av_frame_move_ref(af->frame, frame.get());
      FAudio.FrameQ->push();
      if (FAudio.PacketQ->Serial() != FAudio.Decoder->pkt_serial()) break;
    }
  }
}

void TAVPlayer::SubtitleThreadExecute() {
  for (;;) {
    // The slot is taken before decoding, and the decoder writes straight into sp->sub. When
    // nothing is decoded, the same slot is reused without a push.
    TVideoFrame* sp = FSubtitle.FrameQ->peek_writable();
    if (sp == nullptr) return;
    const int got = FSubtitle.Decoder->decode_frame(nullptr, &sp->sub);
    if (got < 0) return;
    if (got == 0) continue;
    // pts is in microseconds; a subtitle without one is placed at 0.
    sp->pts = sp->sub.pts == AV_NOPTS_VALUE ? 0 : sp->sub.pts / 1000000.0;
    sp->serial = FSubtitle.Decoder->pkt_serial();
    sp->width = FSubtitle.Decoder->avctx()->width;
    sp->height = FSubtitle.Decoder->avctx()->height;
    FSubtitle.FrameQ->push();
  }
}

}  // namespace lumenote
