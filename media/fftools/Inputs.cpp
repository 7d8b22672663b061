// Input files: opening with the caller's stop request as interrupt, decoders, packet reading.
#include "media/fftools/Session.h"
#include "media/fftools/TranscodeError.h"

#include <thread>

extern "C" {
#include <libavutil/avstring.h>
#include <libavutil/opt.h>
#include <libavutil/parseutils.h>
#include <libavutil/time.h>
}

namespace lumenote::fftools {

namespace {

// FFmpeg's interrupt callback: a stop request ends blocking network reads at once.
int InterruptCheck(void* opaque) {
  try {
    return static_cast<Reporter*>(opaque)->StopRequestedNoWait() ? 1 : 0;
  } catch (...) {
    return 1;
  }
}

void ThrowOnLeftover(const AVOwnedDictionary& opts) {
  // An empty key with IGNORE_SUFFIX matches any entry, so the first option no FFmpeg call used is
  // reported, as "Option bogus not found." for -bogus.
  if (const AVDictionaryEntry* e = av_dict_get(opts.get(), "", nullptr, AV_DICT_IGNORE_SUFFIX))
    throw TranscodeError(std::string("Option ") + e->key + " not found.");
}

// The demuxer for a web server's Content-Type, for formats whose demuxer declares no MIME type
// of its own. Without it, a listener that joins an MP3 stream inside a frame is probed until 128 KiB
// have come (at 128 kb/s: the server's burst and then about 4 s of waiting).
const AVInputFormat* FormatForContentType(std::string type) {
  // "audio/mpeg; charset=x" becomes "audio/mpeg" and is then compared case-insensitively. Any
  // other type returns null and leaves the choice to probing.
  type = type.substr(0, type.find(';'));
  while (!type.empty() && type.back() == ' ') type.pop_back();
  for (const char* mp3 : {"audio/mpeg", "audio/mp3", "audio/mpeg3", "audio/x-mpeg", "audio/x-mp3"})
    if (av_strcasecmp(type.c_str(), mp3) == 0) return av_find_input_format("mp3");
  return nullptr;
}

bool IsWebUrl(const std::string& url) {
  const char* protocol = avio_find_protocol_name(url.c_str());
  return protocol && (std::string(protocol) == "http" || std::string(protocol) == "https");
}

// Opens a web input's connection first, so that its Content-Type can choose the demuxer when the
// command line names none; the demuxer then reads from this connection. Protocol options are
// taken out of `opts`.
const AVInputFormat* OpenWebInput(Session& s, InputFile& file, AVFormatContext* ic,
                                  AVOwnedDictionary& opts) {
  AVIOContext* io = nullptr;
  // The connection uses the context's interrupt callback, so a stop request aborts it too.
  // AVERROR_EXIT caused by a stop is reported as RunStopped, not as an error.
  int ret = avio_open2(&io, file.spec->url.c_str(), AVIO_FLAG_READ, &ic->interrupt_callback,
                       opts.address());
  if (ret == AVERROR_EXIT && s.reporter.StopRequestedNoWait()) throw RunStopped();
  if (ret < 0) throw TranscodeError(file.spec->url + ": " + ErrorText(ret));
  file.io.reset(io);
  ic->pb = io;
  ic->flags |= AVFMT_FLAG_CUSTOM_IO;  // closed by `file`, never by the demuxer
  uint8_t* type = nullptr;
  // The Content-Type is read as the protocol's mime_type option. Without it, no demuxer is forced.
  if (av_opt_get(io, "mime_type", AV_OPT_SEARCH_CHILDREN, &type) < 0 || !type) return nullptr;
  const AVInputFormat* format = FormatForContentType(reinterpret_cast<char*>(type));
  av_free(type);
  return format;
}

void FindStreamInfo(AVFormatContext* ic, const FileSpec& spec) {
  AVDictionary** per_stream = nullptr;
  // Builds one codec option dictionary per stream. count of them are freed, then the array.
  int count = Check(setup_find_stream_info_opts(nullptr, ic, spec.generic.codec.get(), &per_stream),
                    spec.url);
  int ret = avformat_find_stream_info(ic, per_stream);
  for (int i = 0; i < count; ++i) av_dict_free(&per_stream[i]);
  av_freep(&per_stream);
  if (ret < 0) throw TranscodeError(spec.url + ": could not find codec parameters");
}

void SeekToStart(AVFormatContext* ic, const FileSpec& spec) {
  if (spec.start_us == AV_NOPTS_VALUE) return;
  // -ss counts from the file's start time. With start_time 1.4 s and -ss 10 s it seeks to 11.4 s
  // in AV_TIME_BASE units (stream -1). The maximum of ts lets the seek land at or before that
  // point, and a failed seek only warns.
  int64_t ts = spec.start_us + (ic->start_time != AV_NOPTS_VALUE ? ic->start_time : 0);
  if (int ret = avformat_seek_file(ic, -1, INT64_MIN, ts, ts, 0); ret < 0)
    av_log(nullptr, AV_LOG_WARNING, "%s: could not seek to position %.3f\n", spec.url.c_str(),
           ts / 1e6);
}

// Input -r: the rate the stream's frames are timed at, whatever the file says.
AVRational ForcedRate(const InputFile& file, AVStream* st) {
  // Among the -r entries whose specifier is empty or matches st, LastMatching picks the rate.
  // "30000/1001" or "25" parse to rationals. Without -r the result is 0/0, which callers test
  // through num.
  const std::string* rate = LastMatching(file.spec->frame_rates, [&](const std::string& spec) {
    return spec.empty() || avformat_match_stream_specifier(file.ctx.get(), st, spec.c_str()) > 0;
  });
  AVRational q{0, 0};
  if (rate && (av_parse_video_rate(&q, rate->c_str()) < 0 || q.num <= 0))
    throw TranscodeError("Invalid framerate value: " + *rate);
  return q;
}

void OpenInput(Session& s, const FileSpec& spec, int index) {
  auto file = std::make_unique<InputFile>();
  file->spec = &spec;
  file->index = index;
  AVFormatContext* ic = avformat_alloc_context();
  if (!ic) throw TranscodeError("Out of memory");
  ic->interrupt_callback = {InterruptCheck, &s.reporter};
  AVInputContextPtr until_opened(ic);  // avformat_open_input frees it itself when it fails

  const AVInputFormat* forced = nullptr;
  if (!spec.format.empty() && !(forced = av_find_input_format(spec.format.c_str())))
    throw TranscodeError("Unknown input format: '" + spec.format + "'");
  // A copy, because avformat_open_input consumes the options it uses and the spec must keep its
  // own.
  AVOwnedDictionary opts = spec.generic.format;
  if (!forced && IsWebUrl(spec.url)) forced = OpenWebInput(s, *file, ic, opts);
  // scan_all_pmts is added only when the user did not set it, and removed again after opening, so
  // it is never reported as a leftover option.
  bool added_pmts = !opts.Get("scan_all_pmts");
  if (added_pmts) opts.Set("scan_all_pmts", "1");
  // From here avformat_open_input owns ic. On success it passes to file->ctx.
  until_opened.release();
  int ret = avformat_open_input(&ic, spec.url.c_str(), forced, opts.address());
  if (ret == AVERROR_EXIT && s.reporter.StopRequestedNoWait()) throw RunStopped();
  if (ret < 0) throw TranscodeError(spec.url + ": " + ErrorText(ret));
  file->ctx.reset(ic);
  if (added_pmts) av_dict_set(opts.address(), "scan_all_pmts", nullptr, 0);
  ThrowOnLeftover(opts);

  FindStreamInfo(ic, spec);
  SeekToStart(ic, spec);
  int64_t start = ic->start_time != AV_NOPTS_VALUE ? ic->start_time : 0;
  // With start_time 1.4 s and -ss 10 s, ts_offset is -11.4 s, so after ReadInputPacket adds it a
  // packet at the seek point has time 0.
  file->ts_offset = -start - (spec.start_us != AV_NOPTS_VALUE ? spec.start_us : 0);
  const char* loop = spec.generic.format.Get("loop");
  // Any loop value except "0" counts as looping, and such files add nothing to total_seconds.
  file->looping = loop && std::string(loop) != "0";
  for (unsigned i = 0; i < ic->nb_streams; ++i) {
    auto ist = std::make_unique<InputStream>();
    ist->file = file.get();
    ist->st = ic->streams[i];
    ist->st->discard = AVDISCARD_ALL;  // until an output takes it
    if (ist->st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) ist->forced_rate = ForcedRate(*file, ist->st);
    file->streams.push_back(std::move(ist));
  }
  av_dump_format(ic, index, spec.url.c_str(), 0);
  s.inputs.push_back(std::move(file));
}

void OpenDecoder(InputStream& ist) {
  const FileSpec& spec = *ist.file->spec;
  AVCodecParameters* par = ist.st->codecpar;
  const AVCodec* codec = avcodec_find_decoder(par->codec_id);
  std::string where = StreamLabel(ist.file->index, ist.st->index);
  if (!codec)
    throw TranscodeError(std::string("Decoder (codec ") + avcodec_get_name(par->codec_id) +
                         ") not found for input stream " + where);
  ist.decoder.reset(avcodec_alloc_context3(codec));
  if (!ist.decoder) throw TranscodeError("Out of memory");
  Check(avcodec_parameters_to_context(ist.decoder.get(), par), "Input stream " + where);
  // The decoder is told the stream's time base, so the frames' best_effort_timestamp is in that
  // base.
  ist.decoder->pkt_timebase = ist.st->time_base;
  AVOwnedDictionary opts;
  Check(filter_codec_opts(spec.generic.codec.get(), par->codec_id, ist.file->ctx.get(), ist.st,
                          codec, opts.address()),
        "Input stream " + where);
  // Decoding uses automatic threads unless the user set a count.
  if (!opts.Get("threads")) opts.Set("threads", "auto");
  Check(avcodec_open2(ist.decoder.get(), codec, opts.address()),
        "Error while opening decoder for input stream " + where);
  ThrowOnLeftover(opts);
}

// Decodes one packet (null: drains the decoder) and hands the frames to the graphs.
void Decode(Session& s, InputStream& ist, const AVPacket* pkt) {
  AVCodecContext* dec = ist.decoder.get();
  int ret = avcodec_send_packet(dec, pkt);
  if (ret < 0 && ret != AVERROR_EOF)
    av_log(nullptr, AV_LOG_WARNING, "Error while decoding stream #%d:%d: %s\n", ist.file->index,
           ist.st->index, ErrorText(ret).c_str());
  AVFramePtr frame(av_frame_alloc());
  if (!frame) throw TranscodeError("Out of memory");
  while ((ret = avcodec_receive_frame(dec, frame.get())) >= 0) {
    frame->pts = frame->best_effort_timestamp;
    // With -r the decoded times are replaced by a frame counter. At -r 25 and time base 1/90000,
    // frame 3 gets 3 × 90000 / 25 = 10800.
    if (ist.forced_rate.num)
      frame->pts = av_rescale_q(ist.next_forced_frame++, av_inv_q(ist.forced_rate), ist.st->time_base);
    if (dec->codec_type == AVMEDIA_TYPE_AUDIO) {
      // Audio goes to the graphs in 1/sample_rate; frames without a time follow the last one.
      AVRational samples{1, frame->sample_rate};
      // A frame at 90000 in 1/90000 at 48000 Hz becomes 48000, and with 1024 samples
      // next_audio_pts becomes 49024.
      if (frame->pts != AV_NOPTS_VALUE)
        frame->pts = av_rescale_q(frame->pts, ist.st->time_base, samples);
      else
        frame->pts = ist.next_audio_pts != AV_NOPTS_VALUE ? ist.next_audio_pts : 0;
      ist.next_audio_pts = frame->pts + frame->nb_samples;
      // A stream without a channel layout (raw PCM in WAV) gets the usual one for its count.
      if (frame->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC) {
        int channels = frame->ch_layout.nb_channels;
        av_channel_layout_uninit(&frame->ch_layout);
        av_channel_layout_default(&frame->ch_layout, channels);
      }
    }
    // Each graph keeps its own reference or clone, so the frame can be unreffed and reused after
    // all of them.
    for (GraphInput* in : ist.graph_inputs) SendFrame(s, *in, frame.get());
    av_frame_unref(frame.get());
  }
  // EAGAIN means the decoder wants more input and EOF means it is drained, so only other codes are
  // warned about. Decoding errors never stop the run.
  if (ret != AVERROR(EAGAIN) && ret != AVERROR_EOF)
    av_log(nullptr, AV_LOG_WARNING, "Error while decoding stream #%d:%d: %s\n", ist.file->index,
           ist.st->index, ErrorText(ret).c_str());
}

// -re: holds the packet until its time has come on the wall clock.
void WaitForNativeRate(InputFile& file, const InputStream& ist, const AVPacket* pkt) {
  // Times are already shifted by ts_offset, so a packet at 2 s is held until 2,000,000 µs after
  // the file's first timestamped packet, whose wall time is recorded the first time through (0
  // means unset).
  int64_t ts = pkt->dts != AV_NOPTS_VALUE ? pkt->dts : pkt->pts;
  if (ts == AV_NOPTS_VALUE) return;
  if (file.wall_start == 0) file.wall_start = av_gettime_relative();
  int64_t due = file.wall_start + av_rescale_q(ts, ist.st->time_base, AV_TIME_BASE_Q);
  int64_t now = av_gettime_relative();
  if (due > now) std::this_thread::sleep_for(std::chrono::microseconds(due - now));
}

// Because the offset is already applied, times count from the -ss point. With -t 5 s, a packet at
// 5.0 s or later ends the file. Packets without any time never do.
bool PastInputDuration(const InputFile& file, const InputStream& ist, const AVPacket* pkt) {
  if (file.spec->duration_us == AV_NOPTS_VALUE) return false;
  int64_t ts = pkt->pts != AV_NOPTS_VALUE ? pkt->pts : pkt->dts;
  return ts != AV_NOPTS_VALUE &&
         av_rescale_q(ts, ist.st->time_base, AV_TIME_BASE_Q) >= file.spec->duration_us;
}

}  // namespace

// total_seconds is the longest remaining length among inputs that do not loop. A 60 s file with
// -ss 10 s and -t 30 s gives min(50, 30) = 30.
void OpenInputs(Session& s) {
  for (size_t i = 0; i < s.job.inputs.size(); ++i)
    OpenInput(s, s.job.inputs[i], static_cast<int>(i));
  for (auto& file : s.inputs) {
    double seconds = 0;
    const AVFormatContext* ic = file->ctx.get();
    if (file->looping || ic->duration <= 0) continue;
    seconds = ic->duration / 1e6;
    if (file->spec->start_us != AV_NOPTS_VALUE) seconds -= file->spec->start_us / 1e6;
    if (file->spec->duration_us != AV_NOPTS_VALUE)
      seconds = std::min(seconds, file->spec->duration_us / 1e6);
    s.total_seconds = std::max(s.total_seconds, seconds);
  }
}

void OpenDecoders(Session& s) {
  for (auto& file : s.inputs)
    for (auto& ist : file->streams) {
      // Only streams that an output uses stop being discarded. Only those feeding a graph get a
      // decoder, while copied streams go through CopyPacket.
      if (!ist->used()) continue;
      ist->st->discard = AVDISCARD_DEFAULT;
      if (!ist->graph_inputs.empty()) OpenDecoder(*ist);
    }
}

bool ReadInputPacket(Session& s, InputFile& file) {
  AVPacketPtr pkt(av_packet_alloc());
  if (!pkt) throw TranscodeError("Out of memory");
  int ret = av_read_frame(file.ctx.get(), pkt.get());
  if (ret == AVERROR(EAGAIN)) {
    // A live source with nothing yet waits 10 ms and reports that the file goes on.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return true;
  }
  if (ret < 0) {
    // End of file and an exit caused by a stop end the file quietly. Any other error is logged and
    // marks the session failed.
    if (ret != AVERROR_EOF && !(ret == AVERROR_EXIT && s.reporter.StopRequestedNoWait())) {
      av_log(nullptr, AV_LOG_ERROR, "%s: %s\n", file.spec->url.c_str(), ErrorText(ret).c_str());
      s.failed = true;
    }
    return false;
  }
  // A stream that appeared after opening has no InputStream and is skipped.
  if (pkt->stream_index >= static_cast<int>(file.streams.size())) return true;  // a late stream
  InputStream& ist = *file.streams[pkt->stream_index];
  if (!ist.used()) return true;
  int64_t offset = av_rescale_q(file.ts_offset, AV_TIME_BASE_Q, ist.st->time_base);
  if (pkt->pts != AV_NOPTS_VALUE) pkt->pts += offset;
  if (pkt->dts != AV_NOPTS_VALUE) pkt->dts += offset;
  // A packet past -t ends this file's reading.
  if (PastInputDuration(file, ist, pkt.get())) return false;
  if (file.spec->native_rate) WaitForNativeRate(file, ist, pkt.get());
  for (OutputStream* ost : ist.copies) CopyPacket(s, *ost, pkt.get());
  if (ist.decoder) Decode(s, ist, pkt.get());
  return true;
}

// Runs once per file. Each decoder is drained before its graph inputs get EOF, so the last frames
// reach the graphs, and stream-copy outputs are finished after that.
void FinishInput(Session& s, InputFile& file) {
  if (file.eof) return;
  file.eof = true;
  for (auto& ist : file.streams) {
    if (ist->decoder) Decode(s, *ist, nullptr);
    for (GraphInput* in : ist->graph_inputs) SendEof(s, *in);
    for (OutputStream* ost : ist->copies) FinishOutputStream(s, *ost);
  }
}

}  // namespace lumenote::fftools
