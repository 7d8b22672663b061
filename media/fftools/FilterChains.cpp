// The filters around a graph description: buffer sources with the input's -ss/-t cut, and the
// chain to the sink that gives the encoder its rate, size and formats.
#include "media/fftools/FilterChains.h"

#include "media/fftools/TranscodeError.h"

#include <cstdio>

extern "C" {
#include <libavfilter/buffersink.h>
#include <libavutil/channel_layout.h>
#include <libavutil/parseutils.h>
#include <libavutil/pixdesc.h>
}

namespace lumenote::fftools {

namespace {

// Input -t values this long mean "no limit" (the converter writes the largest one it has).
constexpr int64_t kUnlimitedUs = INT64_C(1) << 52;

}  // namespace

// The unlinked input and output lists are taken into owners before the result is checked, so they
// are freed on both paths. Callers link sources and sinks to these open pads in list order.
Parsed ParseGraphDescription(AVFilterGraph* graph, const std::string& description) {
  AVFilterInOut* ins = nullptr;
  AVFilterInOut* outs = nullptr;
  int ret = avfilter_graph_parse2(graph, description.c_str(), &ins, &outs);
  Parsed p{AVFilterInOutListPtr(ins), AVFilterInOutListPtr(outs)};
  Check(ret, "Error parsing filter graph '" + description + "'");
  return p;
}

namespace {

// The instance name identifies the filter inside the graph, for example "in_0" or "out_1_0_scale".
// A filter missing from the FFmpeg build throws before anything is created.
AVFilterContext* CreateFilter(AVFilterGraph* graph, const char* name, const std::string& args,
                              const std::string& instance) {
  const AVFilter* filter = avfilter_get_by_name(name);
  if (!filter) throw TranscodeError(std::string("Filter ") + name + " is not available");
  AVFilterContext* ctx = nullptr;
  Check(avfilter_graph_create_filter(&ctx, filter, instance.c_str(), args.c_str(), nullptr, graph),
        std::string("Cannot create filter ") + name + " (" + args + ")");
  return ctx;
}

// Appends a filter after (last, pad) and returns it; its output pad is 0.
AVFilterContext* Append(AVFilterGraph* graph, AVFilterContext* last, int pad, const char* name,
                        const std::string& args, const std::string& instance) {
  AVFilterContext* ctx = CreateFilter(graph, name, args, instance);
  // Connects output pad `pad` of `last` to input pad 0 of the new filter.
  Check(avfilter_link(last, pad, ctx, 0), std::string("Cannot link filter ") + name);
  return ctx;
}

// Formats {30000, 1001} as "30000/1001", the form the buffer filters accept.
std::string Rational(AVRational r) { return std::to_string(r.num) + "/" + std::to_string(r.den); }

std::string LayoutText(const AVChannelLayout& layout) {
  // The buffer starts zeroed, so the returned text is terminated even if nothing is written.
  char buf[128] = {};
  av_channel_layout_describe(&layout, buf, sizeof buf);
  return buf;
}

// Takes its parameters from the input's first frame. An audio frame at 44100 Hz in fltp stereo
// gives "time_base=1/44100:sample_rate=44100:sample_fmt=fltp:channel_layout=stereo". Video passes
// pix_fmt as the enum's integer value.
std::string BufferArgs(const GraphInput& in) {
  const AVFrame* f = in.first.get();
  const AVStream* st = in.source->st;
  if (in.type == AVMEDIA_TYPE_VIDEO) {
    // An unset aspect ratio (numerator 0) is passed as 0/1.
    AVRational sar = f->sample_aspect_ratio.num ? f->sample_aspect_ratio : AVRational{0, 1};
    std::string args = "video_size=" + std::to_string(f->width) + "x" + std::to_string(f->height) +
                       ":pix_fmt=" + std::to_string(f->format) +
                       ":time_base=" + Rational(st->time_base) + ":pixel_aspect=" + Rational(sar);
    // A forced input -r wins over the rate FFmpeg guesses. frame_rate is left out unless both
    // parts are positive.
    AVRational rate = in.source->forced_rate.num
                          ? in.source->forced_rate
                          : av_guess_frame_rate(in.source->file->ctx.get(), in.source->st, nullptr);
    if (rate.num > 0 && rate.den > 0) args += ":frame_rate=" + Rational(rate);
    return args;
  }
  // The audio time base is one sample, matching Decode, which rescales audio timestamps to sample
  // counts.
  std::string args = "time_base=1/" + std::to_string(f->sample_rate) +
                     ":sample_rate=" + std::to_string(f->sample_rate) +
                     ":sample_fmt=" + av_get_sample_fmt_name(static_cast<AVSampleFormat>(f->format));
  // When the order is unspecified only the channel count is known, so it is passed as a count
  // instead of a layout name.
  if (f->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
    args += ":channels=" + std::to_string(f->ch_layout.nb_channels);
  else
    args += ":channel_layout=" + LayoutText(f->ch_layout);
  return args;
}

// buffersrc, then the input's -ss/-t cut; returns the filter to link onward.
}  // namespace

AVFilterContext* CreateGraphSource(AVFilterGraph* graph, GraphInput& in, int n) {
  bool video = in.type == AVMEDIA_TYPE_VIDEO;
  std::string name = "in_" + std::to_string(n);
  in.src = CreateFilter(graph, video ? "buffer" : "abuffer", BufferArgs(in), name);
  const FileSpec& spec = *in.source->file->spec;
  std::string trim;
  // ReadInputPacket subtracts the -ss point through ts_offset, so the cut falls at 0. Frames
  // decoded from the keyframe before the seek point arrive with negative times, and trim drops
  // them.
  if (spec.start_us != AV_NOPTS_VALUE) trim = "start=0";
  // -t values at or above kUnlimitedUs add no cut. With -ss set and -t of 2500000 µs the args are
  // "start=0:duration=2.500000".
  if (spec.duration_us != AV_NOPTS_VALUE && spec.duration_us < kUnlimitedUs) {
    char buf[64];
    snprintf(buf, sizeof buf, "duration=%.6f", spec.duration_us / 1e6);
    trim += (trim.empty() ? "" : ":") + std::string(buf);
  }
  if (trim.empty()) return in.src;
  return Append(graph, in.src, 0, video ? "trim" : "atrim", trim, name + "_trim");
}

namespace {

// Walks a list that ends at `end` and joins the names with '|'. A null list gives an empty string,
// which adds no constraint.
template <typename T, typename Name>
std::string JoinList(const T* list, T end, Name name) {
  std::string text;
  for (; list && *list != end; ++list) {
    if (!text.empty()) text += '|';
    text += name(*list);
  }
  return text;
}

// After the input changed its format mid-stream, the new graph ends in exactly what the open
// encoder was given.
AVFilterContext* PinnedVideoChain(AVFilterGraph* graph, AVFilterContext* last, int pad,
                                  const AVCodecContext& enc, const std::string& name) {
  // Scaling to the encoder's size and then converting to its pixel format lets frames of a changed
  // input still fit the encoder that is already open.
  last = Append(graph, last, pad, "scale", std::to_string(enc.width) + ":" + std::to_string(enc.height),
                name + "_scale");
  last = Append(graph, last, 0, "format", std::string("pix_fmts=") + av_get_pix_fmt_name(enc.pix_fmt),
                name + "_format");
  AVFilterContext* sink = CreateFilter(graph, "buffersink", "", name);
  Check(avfilter_link(last, 0, sink, 0), "Cannot link buffersink");
  return sink;
}

AVFilterContext* PinnedAudioChain(AVFilterGraph* graph, AVFilterContext* last, int pad,
                                  const AVCodecContext& enc, const std::string& name) {
  std::string args = std::string("sample_fmts=") + av_get_sample_fmt_name(enc.sample_fmt) +
                     ":sample_rates=" + std::to_string(enc.sample_rate) +
                     ":channel_layouts=" + LayoutText(enc.ch_layout);
  last = Append(graph, last, pad, "aformat", args, name + "_format");
  AVFilterContext* sink = CreateFilter(graph, "abuffersink", "", name);
  Check(avfilter_link(last, 0, sink, 0), "Cannot link abuffersink");
  // Encoders without variable frame sizes need a fixed number of samples per frame, so the sink is
  // told to cut frames to frame_size.
  if (!(enc.codec->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE) && enc.frame_size > 0)
    av_buffersink_set_frame_size(sink, enc.frame_size);
  return sink;
}

// What the video encoder takes: output rate, size and pixel format.
AVFilterContext* VideoOutputChain(AVFilterGraph* graph, AVFilterContext* last, int pad,
                                  const OutputStream& ost, const std::string& name) {
  // Once the encoder is open, the user's options and the encoder's lists are ignored in favour of
  // its exact format.
  if (ost.initialized) return PinnedVideoChain(graph, last, pad, *ost.enc, name);
  if (const std::string* rate = StreamOption(ost, &FileSpec::frame_rates)) {
    last = Append(graph, last, pad, "fps", "fps=" + *rate, name + "_fps");
    // Each appended filter has only output pad 0, so later links use pad 0 instead of the graph's
    // pad.
    pad = 0;
  }
  if (const std::string* size = StreamOption(ost, &FileSpec::frame_sizes)) {
    int w = 0, h = 0;
    // Accepts "1280x720" as well as the size abbreviations FFmpeg knows. Anything it cannot parse
    // throws.
    if (av_parse_video_size(&w, &h, size->c_str()) < 0)
      throw TranscodeError("Invalid frame size: " + *size + ".");
    last = Append(graph, last, pad, "scale", std::to_string(w) + ":" + std::to_string(h),
                  name + "_scale");
    pad = 0;
  }
  std::string formats;
  // A -pix_fmt value is checked by name and then imposed alone. Without one, the encoder's
  // supported list lets negotiation pick a format it takes. With neither, no format filter is
  // added.
  if (const std::string* pix = StreamOption(ost, &FileSpec::pix_fmts)) {
    if (av_get_pix_fmt(pix->c_str()) == AV_PIX_FMT_NONE)
      throw TranscodeError("Unknown pixel format requested: " + *pix + ".");
    formats = *pix;
  } else if (ost.encoder) {
    formats = JoinList(ost.encoder->pix_fmts, AV_PIX_FMT_NONE,
                       [](AVPixelFormat f) { return std::string(av_get_pix_fmt_name(f)); });
  }
  if (!formats.empty()) {
    last = Append(graph, last, pad, "format", "pix_fmts=" + formats, name + "_format");
    pad = 0;
  }
  AVFilterContext* sink = CreateFilter(graph, "buffersink", "", name);
  Check(avfilter_link(last, pad, sink, 0), "Cannot link buffersink");
  return sink;
}

// What the audio encoder takes: sample format, rate and channels (-sample_fmt, -ar, -ac).
AVFilterContext* AudioOutputChain(AVFilterGraph* graph, AVFilterContext* last, int pad,
                                  const OutputStream& ost, const std::string& name) {
  if (ost.initialized) return PinnedAudioChain(graph, last, pad, *ost.enc, name);
  std::string args;
  auto add = [&args](const std::string& key, const std::string& value) {
    // Empty values are skipped, so an encoder without a list of rates or formats leaves that key
    // open.
    if (value.empty()) return;
    if (!args.empty()) args += ':';
    args += key;
    args += '=';
    args += value;
  };
  if (const std::string* fmt = StreamOption(ost, &FileSpec::sample_fmts)) {
    if (av_get_sample_fmt(fmt->c_str()) == AV_SAMPLE_FMT_NONE)
      throw TranscodeError("Invalid sample format '" + *fmt + "'");
    add("sample_fmts", *fmt);
  } else if (ost.encoder) {
    add("sample_fmts", JoinList(ost.encoder->sample_fmts, AV_SAMPLE_FMT_NONE, [](AVSampleFormat f) {
          return std::string(av_get_sample_fmt_name(f));
        }));
  }
  if (const std::string* rate = StreamOption(ost, &FileSpec::sample_rates)) {
    add("sample_rates", *rate);
  } else if (ost.encoder) {
    // The encoder's rate list ends at 0.
    add("sample_rates", JoinList(ost.encoder->supported_samplerates, 0,
                                 [](int r) { return std::to_string(r); }));
  }
  if (const std::string* channels = StreamOption(ost, &FileSpec::channels)) {
    // atoi reads "2" as 2, which gets the default layout for 2 channels. Text that is not a
    // number, or 0, throws.
    int n = atoi(channels->c_str());
    if (n <= 0) throw TranscodeError("Invalid channel count '" + *channels + "'");
    AVChannelLayout layout{};
    av_channel_layout_default(&layout, n);
    add("channel_layouts", LayoutText(layout));
    av_channel_layout_uninit(&layout);
  } else if (ost.encoder && ost.encoder->ch_layouts) {
    std::string layouts;
    // The encoder's layout list ends at an entry with zero channels.
    for (const AVChannelLayout* l = ost.encoder->ch_layouts; l->nb_channels; ++l) {
      if (!layouts.empty()) layouts += '|';
      layouts += LayoutText(*l);
    }
    add("channel_layouts", layouts);
  }
  // The comma keeps the pad reset to 0 tied to the append, so the sink links to the graph's own
  // pad when no aformat was added.
  if (!args.empty()) last = Append(graph, last, pad, "aformat", args, name + "_format"), pad = 0;
  AVFilterContext* sink = CreateFilter(graph, "abuffersink", "", name);
  Check(avfilter_link(last, pad, sink, 0), "Cannot link abuffersink");
  return sink;
}

}  // namespace

AVFilterContext* CreateOutputChain(AVFilterGraph* graph, AVFilterContext* filter, int pad,
                                   const OutputStream& ost, const std::string& name) {
  // Every type other than video takes the audio chain.
  return ost.type == AVMEDIA_TYPE_VIDEO ? VideoOutputChain(graph, filter, pad, ost, name)
                                        : AudioOutputChain(graph, filter, pad, ost, name);
}

}  // namespace lumenote::fftools
