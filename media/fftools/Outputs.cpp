// Output files: muxers, stream parameters, encoders, and the way packets reach the file.
#include "media/fftools/Session.h"
#include "media/fftools/TranscodeError.h"

#include <cstdio>
#include <cstring>
#include <filesystem>

extern "C" {
#include <libavfilter/buffersink.h>
#include <libavutil/parseutils.h>
}

namespace lumenote::fftools {

namespace {

void CloseOutputContext(AVFormatContext* oc) {
  if (!oc) return;
  if (oc->oformat && !(oc->oformat->flags & AVFMT_NOFILE)) avio_closep(&oc->pb);
  avformat_free_context(oc);
}

std::string StreamName(const OutputStream& ost) {
  return StreamLabel(ost.file->index, ost.st->index);
}

bool IsPlainFile(const std::string& url) {
  return url.find("://") == std::string::npos && url.rfind("pipe:", 0) != 0;
}

void OpenOutputFile(Session& s, OutputFile& file) {
  AVFormatContext* oc = file.ctx.get();
  const std::string& url = file.spec->url;
  if (oc->oformat->flags & AVFMT_NOFILE) return;
  if (s.job.no_overwrite && IsPlainFile(url) && std::filesystem::exists(url))
    throw TranscodeError("File '" + url + "' already exists. Exiting.");
  int ret = avio_open2(&oc->pb, url.c_str(), AVIO_FLAG_WRITE, nullptr, nullptr);
  if (ret < 0) throw TranscodeError("Could not open '" + url + "': " + ErrorText(ret));
}

// -metadata key=value, globally or for the streams of "s:<specifier>".
void ApplyMetadata(OutputFile& file) {
  AVFormatContext* oc = file.ctx.get();
  for (const SpecValue& m : file.spec->metadata) {
    size_t eq = m.value.find('=');
    if (eq == std::string::npos)
      throw TranscodeError("No '=' character in metadata string " + m.value + ".");
    std::string key = m.value.substr(0, eq);
    const char* value = eq + 1 < m.value.size() ? m.value.c_str() + eq + 1 : nullptr;
    if (m.spec.empty() || m.spec == "g") {
      av_dict_set(&oc->metadata, key.c_str(), value, 0);
    } else if (m.spec[0] == 's') {
      std::string spec = m.spec.size() > 2 ? m.spec.substr(2) : std::string();
      for (auto& ost : file.streams) {
        int match = spec.empty() ? 1 : avformat_match_stream_specifier(oc, ost->st, spec.c_str());
        if (match < 0) throw TranscodeError("Invalid metadata specifier " + m.spec + ".");
        if (match > 0) av_dict_set(&ost->st->metadata, key.c_str(), value, 0);
      }
    } else {
      throw TranscodeError("Invalid metadata specifier " + m.spec + ".");
    }
  }
}

AVRational ParseAspect(const std::string& text) {
  AVRational q{0, 0};
  if (av_parse_ratio(&q, text.c_str(), 255, 0, nullptr) < 0 || q.num <= 0 || q.den <= 0)
    throw TranscodeError("Invalid aspect ratio: " + text);
  return q;
}

// -aspect gives the display ratio; streams carry the sample ratio.
void ApplyAspect(const OutputStream& ost, int width, int height, AVRational& sar) {
  const std::string* aspect = StreamOption(ost, &FileSpec::aspects);
  if (!aspect || width <= 0 || height <= 0) return;
  sar = av_mul_q(ParseAspect(*aspect), AVRational{height, width});
}

void InitBitstreamFilter(OutputStream& ost) {
  const std::string* names = StreamOption(ost, &FileSpec::bsfs);
  if (!names) return;
  AVBSFContext* bsf = nullptr;
  Check(av_bsf_list_parse_str(names->c_str(), &bsf), "Error parsing bitstream filter '" + *names + "'");
  ost.bsf.reset(bsf);
  Check(avcodec_parameters_copy(bsf->par_in, ost.st->codecpar), "Bitstream filter");
  bsf->time_base_in = ost.st->time_base;
  Check(av_bsf_init(bsf), "Error initializing bitstream filter '" + *names + "'");
  Check(avcodec_parameters_copy(ost.st->codecpar, bsf->par_out), "Bitstream filter");
  ost.st->time_base = bsf->time_base_out;
}

void Mux(Session& s, OutputStream& ost, AVPacket* pkt, AVRational tb) {
  OutputFile& file = *ost.file;
  pkt->stream_index = ost.st->index;
  if (!file.header_written) {
    PacketPtr held(av_packet_clone(pkt));
    if (!held) throw TranscodeError("Out of memory");
    file.queued.push_back({&ost, std::move(held), tb});
    return;
  }
  av_packet_rescale_ts(pkt, tb, ost.st->time_base);
  int ret = av_interleaved_write_frame(file.ctx.get(), pkt);
  if (ret < 0) throw TranscodeError("Error muxing a packet for output file #" +
                                    std::to_string(file.index) + ": " + ErrorText(ret));
}

void DrainEncoder(Session& s, OutputStream& ost) {
  PacketPtr pkt(av_packet_alloc());
  if (!pkt) throw TranscodeError("Out of memory");
  int ret;
  while ((ret = avcodec_receive_packet(ost.enc.get(), pkt.get())) >= 0) {
    WritePacket(s, ost, pkt.get(), ost.enc->time_base);
    av_packet_unref(pkt.get());
  }
  if (ret != AVERROR(EAGAIN) && ret != AVERROR_EOF)
    Check(ret, "Error encoding output stream " + StreamName(ost));
}

// VideoFrameProc gets a packed BGRA copy; changed pixels go back into the frame to encode.
void ReportVideoFrame(Session& s, OutputStream& ost, AVFrame* frame) {
  int w = frame->width, h = frame->height;
  auto format = static_cast<AVPixelFormat>(frame->format);
  if (!ost.bgra || ost.bgra->width != w || ost.bgra->height != h) {
    ost.bgra.reset(av_frame_alloc());
    if (!ost.bgra) throw TranscodeError("Out of memory");
    ost.bgra->format = AV_PIX_FMT_BGRA;
    ost.bgra->width = w;
    ost.bgra->height = h;
    Check(av_frame_get_buffer(ost.bgra.get(), 1), "Video frame buffer");  // rows of width * 4
  }
  ost.to_bgra.reset(sws_getCachedContext(ost.to_bgra.release(), w, h, format, w, h,
                                         AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr, nullptr));
  if (!ost.to_bgra) throw TranscodeError("Cannot convert video frames to BGRA");
  sws_scale(ost.to_bgra.get(), frame->data, frame->linesize, 0, h, ost.bgra->data,
            ost.bgra->linesize);
  ost.bgra->pts = frame->pts;
  double time_stamp = frame->pts * av_q2d(ost.enc->time_base);
  if (!s.reporter.VideoFrame(ost.bgra.get(), time_stamp)) return;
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
  FramePtr packed(av_frame_alloc());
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
  for (int i = 0; i < frame->nb_samples; ++i)
    for (int c = 0; c < channels; ++c, out += size)
      memcpy(out, frame->extended_data[c] + i * size, size);
  s.reporter.AudioFrame(packed.get());
}

}  // namespace

const std::string* StreamOption(const OutputStream& ost, std::vector<SpecValue> FileSpec::*list) {
  AVFormatContext* oc = ost.file->ctx.get();
  return LastMatching(ost.file->spec->*list, [&](const std::string& spec) {
    if (spec.empty()) return true;
    int match = avformat_match_stream_specifier(oc, ost.st, spec.c_str());
    if (match < 0) throw TranscodeError("Invalid stream specifier: " + spec);
    return match > 0;
  });
}

void CreateOutputs(Session& s) {
  for (size_t i = 0; i < s.job.outputs.size(); ++i) {
    const FileSpec& spec = s.job.outputs[i];
    auto file = std::make_unique<OutputFile>();
    file->spec = &spec;
    file->index = static_cast<int>(i);
    if (spec.start_us != AV_NOPTS_VALUE)
      throw TranscodeError("-ss is taken as an input option only; put it before -i");
    AVFormatContext* oc = nullptr;
    const char* format = spec.format.empty() ? nullptr : spec.format.c_str();
    int ret = avformat_alloc_output_context2(&oc, nullptr, format, spec.url.c_str());
    if (!oc) {
      if (format) throw TranscodeError("Requested output format '" + spec.format + "' is not a suitable output format");
      throw TranscodeError("Unable to find a suitable output format for '" + spec.url + "': " + ErrorText(ret));
    }
    file->ctx = {oc, CloseOutputContext};
    if (spec.duration_us != AV_NOPTS_VALUE) file->recording_time_us = spec.duration_us;
    else if (spec.stop_us != AV_NOPTS_VALUE) file->recording_time_us = spec.stop_us;
    s.outputs.push_back(std::move(file));
    OutputFile& added = *s.outputs.back();
    if (!s.inputs.empty()) av_dict_copy(&oc->metadata, s.inputs[0]->ctx->metadata, 0);
    MapStreams(s, added);
    ApplyMetadata(added);
    OpenOutputFile(s, added);
    for (auto& ost : added.streams)
      if (ost->copy) InitCopyStream(*ost);
    WriteHeaderWhenReady(added);
  }
  for (auto& g : s.graphs)
    for (auto& out : g->outputs)
      if (!out->ost)
        throw TranscodeError("Filter graph output [" + out->label + "] is not connected to any output");
}

void InitCopyStream(OutputStream& ost) {
  const AVStream* in = ost.source->st;
  AVStream* st = ost.st;
  Check(avcodec_parameters_copy(st->codecpar, in->codecpar), "Stream copy " + StreamName(ost));
  st->codecpar->codec_tag = 0;
  st->time_base = in->time_base;
  st->avg_frame_rate = in->avg_frame_rate;
  st->r_frame_rate = in->r_frame_rate;
  st->disposition = in->disposition;
  AVRational sar = in->sample_aspect_ratio.num ? in->sample_aspect_ratio : in->codecpar->sample_aspect_ratio;
  if (ost.type == AVMEDIA_TYPE_VIDEO) ApplyAspect(ost, in->codecpar->width, in->codecpar->height, sar);
  st->sample_aspect_ratio = st->codecpar->sample_aspect_ratio = sar;
  InitBitstreamFilter(ost);
  ost.initialized = true;
}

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
    if (rate.num <= 0 || rate.den <= 0) rate = {25, 1};
    enc->framerate = rate;
    enc->time_base = av_inv_q(rate);
  } else {
    enc->sample_fmt = static_cast<AVSampleFormat>(av_buffersink_get_format(sink));
    enc->sample_rate = av_buffersink_get_sample_rate(sink);
    Check(av_buffersink_get_ch_layout(sink, &enc->ch_layout), "Output stream " + StreamName(ost));
    enc->time_base = {1, enc->sample_rate};
  }
  AVFormatContext* oc = ost.file->ctx.get();
  if (oc->oformat->flags & AVFMT_GLOBALHEADER) enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  Dictionary opts;
  Check(filter_codec_opts(ost.file->spec->generic.codec.get(), ost.encoder->id, oc, ost.st,
                          ost.encoder, opts.address()),
        "Output stream " + StreamName(ost));
  if (!opts.Get("threads")) opts.Set("threads", "auto");
  int ret = avcodec_open2(enc, ost.encoder, opts.address());
  if (ret < 0)
    throw TranscodeError("Error while opening encoder for output stream " + StreamName(ost) +
                         " - maybe incorrect parameters such as bit_rate, rate, width or height: " +
                         ErrorText(ret));
  if (const AVDictionaryEntry* e = av_dict_get(opts.get(), "", nullptr, AV_DICT_IGNORE_SUFFIX))
    throw TranscodeError(std::string("Option ") + e->key + " not found.");
  if (ost.type == AVMEDIA_TYPE_AUDIO && !(ost.encoder->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE))
    av_buffersink_set_frame_size(sink, enc->frame_size);
  Check(avcodec_parameters_from_context(ost.st->codecpar, enc), "Output stream " + StreamName(ost));
  ost.st->time_base = enc->time_base;
  if (ost.type == AVMEDIA_TYPE_VIDEO) {
    ost.st->avg_frame_rate = enc->framerate;
    ost.st->sample_aspect_ratio = enc->sample_aspect_ratio;
  }
  InitBitstreamFilter(ost);
  ost.initialized = true;
}

void WriteHeaderWhenReady(OutputFile& file) {
  if (file.header_written) return;
  for (auto& ost : file.streams)
    if (!ost->initialized) return;
  Dictionary opts = file.spec->generic.format;
  int ret = avformat_write_header(file.ctx.get(), opts.address());
  if (ret < 0)
    throw TranscodeError("Could not write header for output file #" + std::to_string(file.index) +
                         " (incorrect codec parameters ?): " + ErrorText(ret));
  file.header_written = true;
  if (const AVDictionaryEntry* e = av_dict_get(opts.get(), "", nullptr, AV_DICT_IGNORE_SUFFIX))
    throw TranscodeError(std::string("Option ") + e->key + " not found.");
  for (auto& q : file.queued) {
    av_packet_rescale_ts(q.packet.get(), q.time_base, q.ost->st->time_base);
    int err = av_interleaved_write_frame(file.ctx.get(), q.packet.get());
    if (err < 0) throw TranscodeError("Error muxing a packet: " + ErrorText(err));
  }
  file.queued.clear();
}

void WritePacket(Session& s, OutputStream& ost, AVPacket* pkt, AVRational tb) {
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
  if (time_us >= ost.file->recording_time_us || ost.frames >= ost.max_frames)
    return FinishOutputStream(s, ost);
  if (ost.report_frames) {
    if (ost.type == AVMEDIA_TYPE_VIDEO) ReportVideoFrame(s, ost, frame);
    else ReportAudioFrame(s, ost, frame);
  }
  int ret = avcodec_send_frame(enc, frame);
  Check(ret, "Error encoding output stream " + StreamName(ost));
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
  int64_t ts = pkt->dts != AV_NOPTS_VALUE ? pkt->dts : pkt->pts;
  int64_t time_us = ts != AV_NOPTS_VALUE ? av_rescale_q(ts, ost.source->st->time_base, AV_TIME_BASE_Q) : ost.last_time_us;
  if ((time_us != AV_NOPTS_VALUE && time_us >= ost.file->recording_time_us) || ost.frames >= ost.max_frames)
    return FinishOutputStream(s, ost);
  PacketPtr copy(av_packet_clone(pkt));
  if (!copy) throw TranscodeError("Out of memory");
  WritePacket(s, ost, copy.get(), ost.source->st->time_base);
  ++ost.frames;
  if (time_us != AV_NOPTS_VALUE) ost.last_time_us = time_us;
}

void FinishOutputStream(Session& s, OutputStream& ost) {
  if (ost.finished) return;
  ost.finished = true;
  if (ost.enc && ost.initialized) {
    int ret = avcodec_send_frame(ost.enc.get(), nullptr);
    if (ret < 0 && ret != AVERROR_EOF) Check(ret, "Error flushing output stream " + StreamName(ost));
    DrainEncoder(s, ost);
  }
  if (ost.bsf) {
    Check(av_bsf_send_packet(ost.bsf.get(), nullptr), "Bitstream filter");
    PacketPtr pkt(av_packet_alloc());
    while (pkt && av_bsf_receive_packet(ost.bsf.get(), pkt.get()) >= 0) {
      Mux(s, ost, pkt.get(), ost.bsf->time_base_out);
      av_packet_unref(pkt.get());
    }
  }
  if (ost.file->spec->shortest)
    for (auto& other : ost.file->streams) FinishOutputStream(s, *other);
}

void CloseOutputs(Session& s, bool after_failure) {
  for (auto& file : s.outputs) {
    if (!after_failure)
      for (auto& ost : file->streams) FinishOutputStream(s, *ost);
    if (!file->header_written) {
      // Nothing playable was written: no file is left behind as if it were one.
      if (!after_failure) {
        av_log(nullptr, AV_LOG_ERROR, "Output file #%d (%s) is empty, nothing was encoded\n",
               file->index, file->spec->url.c_str());
        s.failed = true;
      }
      file->ctx.reset();
      if (IsPlainFile(file->spec->url)) std::remove(file->spec->url.c_str());
      continue;
    }
    if (!file->trailer_written) {
      file->trailer_written = true;
      Check(av_write_trailer(file->ctx.get()), "Error writing trailer of " + file->spec->url);
    }
    file->ctx.reset();
  }
}

double OutputSeconds(const Session& s) {
  int64_t most = 0;
  for (auto& file : s.outputs)
    for (auto& ost : file->streams)
      if (ost->last_time_us != AV_NOPTS_VALUE) most = std::max(most, ost->last_time_us);
  return most / 1e6;
}

}  // namespace lumenote::fftools
