// Encoding: encoders opened from what the filter graph delivers, the frame callbacks just before
// encoding, packets on their way to the muxer (stream copies too), and the end of a stream.
#include "media/fftools/Session.h"
#include "media/fftools/TranscodeError.h"

#include <algorithm>
#include <cinttypes>
#include <cstring>

extern "C" {
#include <libavfilter/buffersink.h>
}

namespace lumenote::fftools {

namespace {

// Joined pieces (a concat of segments whose audio outlasts their video) can step a stream's DTS
// back; the muxer refuses that, so the packet is moved just past the previous one.
void KeepDtsRising(OutputStream& ost, AVPacket* pkt) {
  // Packets without a DTS and formats without timestamps skip the check and leave last_mux_dts
  // unchanged. Strict formats need each DTS above the last and non-strict ones allow it equal. For
  // example, with a last DTS of 1000 and a packet DTS of 998, a strict format moves the DTS to
  // 1001. A PTS of 1002 is kept, a PTS of 999 becomes 1001, and a PTS below the old DTS is left
  // alone.
  const AVOutputFormat* format = ost.file->ctx->oformat;
  if (pkt->dts == AV_NOPTS_VALUE || (format->flags & AVFMT_NOTIMESTAMPS)) return;
  if (ost.last_mux_dts != AV_NOPTS_VALUE) {
    int64_t lowest = ost.last_mux_dts + ((format->flags & AVFMT_TS_NONSTRICT) ? 0 : 1);
    if (pkt->dts < lowest) {
      av_log(nullptr, AV_LOG_WARNING,
             "Non-monotonic DTS in output stream %d:%d; previous: %" PRId64 ", current: %" PRId64
             "; changing to %" PRId64 ".\n",
             ost.file->index, ost.st->index, ost.last_mux_dts, pkt->dts, lowest);
      if (pkt->pts != AV_NOPTS_VALUE && pkt->pts >= pkt->dts) pkt->pts = std::max(pkt->pts, lowest);
      pkt->dts = lowest;
    }
  }
  ost.last_mux_dts = pkt->dts;
}

}  // namespace

void WriteMuxedPacket(OutputStream& ost, AVPacket* pkt, AVRational tb) {
  // Rescaled first because last_mux_dts is kept in the stream's time base.
  av_packet_rescale_ts(pkt, tb, ost.st->time_base);
  KeepDtsRising(ost, pkt);
  int ret = av_interleaved_write_frame(ost.file->ctx.get(), pkt);
  if (ret < 0) throw TranscodeError("Error muxing a packet for output file #" +
                                    std::to_string(ost.file->index) + ": " + ErrorText(ret));
}

namespace {

void Mux(Session& s, OutputStream& ost, AVPacket* pkt, AVRational tb) {
  OutputFile& file = *ost.file;
  // The stream index is set before cloning, so packets queued until the header is written keep it,
  // and each one stores its time base for later rescaling.
  pkt->stream_index = ost.st->index;
  if (!file.header_written) {
    AVPacketPtr held(av_packet_clone(pkt));
    if (!held) throw TranscodeError("Out of memory");
    file.queued.push_back({&ost, std::move(held), tb});
    return;
  }
  WriteMuxedPacket(ost, pkt, tb);
}

// The packet is allocated once per stream and reused. The loop runs until EAGAIN, which means the
// encoder needs more input, or EOF after a flush. Any other result goes to Check.
void DrainEncoder(Session& s, OutputStream& ost) {
  if (!ost.encoded) ost.encoded.reset(av_packet_alloc());
  AVPacket* pkt = ost.encoded.get();
  if (!pkt) throw TranscodeError("Out of memory");
  int ret;
  while ((ret = avcodec_receive_packet(ost.enc.get(), pkt)) >= 0) {
    WritePacket(s, ost, pkt, ost.enc->time_base);
    av_packet_unref(pkt);
  }
  if (ret != AVERROR(EAGAIN) && ret != AVERROR_EOF)
    Check(ret, "Error encoding output stream " + StreamLabel(ost.file->index, ost.st->index));
}

// VideoFrameProc gets a packed BGRA copy; changed pixels go back into the frame to encode.
void ReportVideoFrame(Session& s, OutputStream& ost, AVFrame* frame) {
  int w = frame->width, h = frame->height;
  auto format = static_cast<AVPixelFormat>(frame->format);
  // The BGRA frame is reallocated only when the size changes.
  if (!ost.bgra || ost.bgra->width != w || ost.bgra->height != h) {
    ost.bgra.reset(av_frame_alloc());
    if (!ost.bgra) throw TranscodeError("Out of memory");
    ost.bgra->format = AV_PIX_FMT_BGRA;
    ost.bgra->width = w;
    ost.bgra->height = h;
    Check(av_frame_get_buffer(ost.bgra.get(), 1), "Video frame buffer");  // rows of width * 4
  }
  // The context is released into sws_getCachedContext, which reuses it when the parameters are
  // unchanged and otherwise replaces it, and the returned context is owned again.
  ost.to_bgra.reset(sws_getCachedContext(ost.to_bgra.release(), w, h, format, w, h,
                                         AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr, nullptr));
  if (!ost.to_bgra) throw TranscodeError("Cannot convert video frames to BGRA");
  sws_scale(ost.to_bgra.get(), frame->data, frame->linesize, 0, h, ost.bgra->data,
            ost.bgra->linesize);
  ost.bgra->pts = frame->pts;
  // The time is in seconds: a pts of 50 with a time base of 1/25 gives 2.0.
  double time_stamp = frame->pts * av_q2d(ost.enc->time_base);
  // When the reporter says nothing was changed, the frame goes on to the encoder untouched and no
  // writable copy is made.
  if (!s.reporter.VideoFrame(ost.bgra.get(), time_stamp)) return;
  // av_frame_make_writable copies the data when the buffer is shared, so writing back does not
  // change frames held elsewhere.
  Check(av_frame_make_writable(frame), "Video frame buffer");
  ost.from_bgra.reset(sws_getCachedContext(ost.from_bgra.release(), w, h, AV_PIX_FMT_BGRA, w, h,
                                           format, SWS_BILINEAR, nullptr, nullptr, nullptr));
  if (!ost.from_bgra) throw TranscodeError("Cannot convert video frames from BGRA");
  sws_scale(ost.from_bgra.get(), ost.bgra->data, ost.bgra->linesize, 0, h, frame->data,
            frame->linesize);
}

// AudioFrameProc gets the samples interleaved in data[0].
void ReportAudioFrame(Session& s, OutputStream& ost, AVFrame* frame) {
  auto format = static_cast<AVSampleFormat>(frame->format);
  if (!av_sample_fmt_is_planar(format)) return s.reporter.AudioFrame(frame);
  AVFramePtr packed(av_frame_alloc());
  if (!packed) throw TranscodeError("Out of memory");
  packed->format = av_get_packed_sample_fmt(format);
  packed->nb_samples = frame->nb_samples;
  packed->sample_rate = frame->sample_rate;
  packed->pts = frame->pts;
  Check(av_channel_layout_copy(&packed->ch_layout, &frame->ch_layout), "Audio frame");
  Check(av_frame_get_buffer(packed.get(), 1), "Audio frame buffer");
  int channels = frame->ch_layout.nb_channels;
  int size = av_get_bytes_per_sample(format);
  uint8_t* out = packed->data[0];
  // Channels are interleaved sample by sample: planar stereo float gives L0 R0 L1 R1 and so on, 4
  // bytes each.
  for (int i = 0; i < frame->nb_samples; ++i)
    for (int c = 0; c < channels; ++c, out += size)
      memcpy(out, frame->extended_data[c] + i * size, size);
  s.reporter.AudioFrame(packed.get());
}

}  // namespace

// Needs a configured filter graph, because the sink supplies the size, formats and rates. The
// order matters: the encoder is opened, its parameters are copied to the stream, the stream's time
// base is set, and only then is the bitstream filter set up from them.
void InitEncoder(Session& s, OutputStream& ost) {
  AVFilterContext* sink = ost.graph_output->sink;
  ost.enc.reset(avcodec_alloc_context3(ost.encoder));
  AVCodecContext* enc = ost.enc.get();
  if (!enc) throw TranscodeError("Out of memory");
  if (ost.type == AVMEDIA_TYPE_VIDEO) {
    enc->width = av_buffersink_get_w(sink);
    enc->height = av_buffersink_get_h(sink);
    enc->pix_fmt = static_cast<AVPixelFormat>(av_buffersink_get_format(sink));
    enc->sample_aspect_ratio = av_buffersink_get_sample_aspect_ratio(sink);
    ApplyAspect(ost, enc->width, enc->height, enc->sample_aspect_ratio);
    AVRational rate = av_buffersink_get_frame_rate(sink);
    // A sink without a usable rate falls back to 25 fps, which gives a time base of 1/25.
    if (rate.num <= 0 || rate.den <= 0) rate = {25, 1};
    enc->framerate = rate;
    enc->time_base = av_inv_q(rate);
  } else {
    enc->sample_fmt = static_cast<AVSampleFormat>(av_buffersink_get_format(sink));
    enc->sample_rate = av_buffersink_get_sample_rate(sink);
    Check(av_buffersink_get_ch_layout(sink, &enc->ch_layout), "Output stream " + StreamLabel(ost.file->index, ost.st->index));
    // One tick per sample: 48000 Hz gives a time base of 1/48000.
    enc->time_base = {1, enc->sample_rate};
  }
  AVFormatContext* oc = ost.file->ctx.get();
  if (oc->oformat->flags & AVFMT_GLOBALHEADER) enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  AVOwnedDictionary opts;
  Check(filter_codec_opts(ost.file->spec->generic.codec.get(), ost.encoder->id, oc, ost.st,
                          ost.encoder, opts.address()),
        "Output stream " + StreamLabel(ost.file->index, ost.st->index));
  // "auto" threads are used only when the user gave no threads option.
  if (!opts.Get("threads")) opts.Set("threads", "auto");
  int ret = avcodec_open2(enc, ost.encoder, opts.address());
  if (ret < 0)
    throw TranscodeError("Error while opening encoder for output stream " + StreamLabel(ost.file->index, ost.st->index) +
                         " - maybe incorrect parameters such as bit_rate, rate, width or height: " +
                         ErrorText(ret));
  // avcodec_open2 leaves the options it did not use in the dictionary, so any entry still left is
  // an option no part of the encoder took.
  if (const AVDictionaryEntry* e = av_dict_get(opts.get(), "", nullptr, AV_DICT_IGNORE_SUFFIX))
    throw TranscodeError(std::string("Option ") + e->key + " not found.");
  // Encoders with a fixed frame size, such as 1024 samples, get sink frames of exactly that many
  // samples.
  if (ost.type == AVMEDIA_TYPE_AUDIO && !(ost.encoder->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE))
    av_buffersink_set_frame_size(sink, enc->frame_size);
  Check(avcodec_parameters_from_context(ost.st->codecpar, enc), "Output stream " + StreamLabel(ost.file->index, ost.st->index));
  ost.st->time_base = enc->time_base;
  if (ost.type == AVMEDIA_TYPE_VIDEO) {
    ost.st->avg_frame_rate = enc->framerate;
    ost.st->sample_aspect_ratio = enc->sample_aspect_ratio;
  }
  InitBitstreamFilter(ost);
  ost.initialized = true;
}

void WritePacket(Session& s, OutputStream& ost, AVPacket* pkt, AVRational tb) {
  // Without a bitstream filter the packet goes to the muxer in its own time base. With one, it is
  // rescaled to the filter's input time base, and what comes out is muxed in the filter's output
  // time base.
  if (!ost.bsf) return Mux(s, ost, pkt, tb);
  av_packet_rescale_ts(pkt, tb, ost.bsf->time_base_in);
  Check(av_bsf_send_packet(ost.bsf.get(), pkt), "Bitstream filter");
  int ret;
  while ((ret = av_bsf_receive_packet(ost.bsf.get(), pkt)) >= 0) Mux(s, ost, pkt, ost.bsf->time_base_out);
  if (ret != AVERROR(EAGAIN) && ret != AVERROR_EOF) Check(ret, "Bitstream filter");
}

void EncodeFrame(Session& s, OutputStream& ost, AVFrame* frame) {
  if (ost.finished) return;
  AVCodecContext* enc = ost.enc.get();
  AVRational sink_tb = av_buffersink_get_time_base(ost.graph_output->sink);
  if (frame->pts != AV_NOPTS_VALUE) frame->pts = av_rescale_q(frame->pts, sink_tb, enc->time_base);
  if (ost.type == AVMEDIA_TYPE_VIDEO) {
    // Encoders want rising times; a repeated time would be a duplicate frame.
    if (frame->pts == AV_NOPTS_VALUE) frame->pts = ost.last_video_pts == AV_NOPTS_VALUE ? 0 : ost.last_video_pts + 1;
    if (ost.last_video_pts != AV_NOPTS_VALUE && frame->pts <= ost.last_video_pts) return;
    ost.last_video_pts = frame->pts;
    frame->pict_type = AV_PICTURE_TYPE_NONE;  // the encoder picks key frames, not the source
  } else {
    // Samples never go back in time: after a format change the new graph may start inside what
    // the old one already delivered.
    if (frame->pts == AV_NOPTS_VALUE || (ost.next_audio_pts != AV_NOPTS_VALUE && frame->pts < ost.next_audio_pts))
      frame->pts = ost.next_audio_pts == AV_NOPTS_VALUE ? 0 : ost.next_audio_pts;
    ost.next_audio_pts = frame->pts + frame->nb_samples;
  }
  int64_t time_us = frame->pts != AV_NOPTS_VALUE ? av_rescale_q(frame->pts, enc->time_base, AV_TIME_BASE_Q) : 0;
  // Reaching the file's recording time or the stream's frame limit flushes and ends the stream,
  // and this frame is neither encoded nor counted.
  if (time_us >= ost.file->recording_time_us || ost.frames >= ost.max_frames)
    return FinishOutputStream(s, ost);
  if (ost.report_frames) {
    if (ost.type != AVMEDIA_TYPE_VIDEO) ReportAudioFrame(s, ost, frame);
    else if (s.reporter.VideoFrameDue()) ReportVideoFrame(s, ost, frame);
  }
  int ret = avcodec_send_frame(enc, frame);
  if (ret < 0) Check(ret, "Error encoding output stream " + StreamLabel(ost.file->index, ost.st->index));
  DrainEncoder(s, ost);
  ++ost.frames;
  // Progress counts up to the end of the frame.
  int64_t length = ost.type == AVMEDIA_TYPE_AUDIO
                       ? av_rescale(frame->nb_samples, AV_TIME_BASE, enc->sample_rate)
                       : av_rescale_q(1, av_inv_q(enc->framerate), AV_TIME_BASE_Q);
  ost.last_time_us = time_us + length;
}

void CopyPacket(Session& s, OutputStream& ost, const AVPacket* pkt) {
  if (ost.finished) return;
  // The time comes from the DTS, or the PTS when there is no DTS. With neither, the stream's last
  // time is used for the limit check.
  int64_t ts = pkt->dts != AV_NOPTS_VALUE ? pkt->dts : pkt->pts;
  int64_t time_us = ts != AV_NOPTS_VALUE ? av_rescale_q(ts, ost.source->st->time_base, AV_TIME_BASE_Q) : ost.last_time_us;
  if ((time_us != AV_NOPTS_VALUE && time_us >= ost.file->recording_time_us) || ost.frames >= ost.max_frames)
    return FinishOutputStream(s, ost);
  // The packet is cloned because WritePacket rescales it and the bitstream filter takes it over,
  // which leaves the caller's packet untouched.
  AVPacketPtr copy(av_packet_clone(pkt));
  if (!copy) throw TranscodeError("Out of memory");
  WritePacket(s, ost, copy.get(), ost.source->st->time_base);
  ++ost.frames;
  if (time_us != AV_NOPTS_VALUE) ost.last_time_us = time_us;
}

void FinishOutputStream(Session& s, OutputStream& ost) {
  // The flag is set before flushing, so a second call, including the one made for this same stream
  // in the "shortest" loop, returns at once.
  if (ost.finished) return;
  ost.finished = true;
  // Only an opened encoder is flushed. A null frame puts it into draining mode, and AVERROR_EOF
  // means it was already draining.
  if (ost.enc && ost.initialized) {
    int ret = avcodec_send_frame(ost.enc.get(), nullptr);
    if (ret < 0 && ret != AVERROR_EOF) Check(ret, "Error flushing output stream " + StreamLabel(ost.file->index, ost.st->index));
    DrainEncoder(s, ost);
  }
  if (ost.bsf) {
    Check(av_bsf_send_packet(ost.bsf.get(), nullptr), "Bitstream filter");
    AVPacketPtr pkt(av_packet_alloc());
    // A failed packet allocation skips draining the filter instead of throwing.
    while (pkt && av_bsf_receive_packet(ost.bsf.get(), pkt.get()) >= 0) {
      Mux(s, ost, pkt.get(), ost.bsf->time_base_out);
      av_packet_unref(pkt.get());
    }
  }
  // With "shortest", the first stream to end ends every stream of its output file.
  if (ost.file->spec->shortest)
    for (auto& other : ost.file->streams) FinishOutputStream(s, *other);
}

}  // namespace lumenote::fftools
