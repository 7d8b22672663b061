// Filter graphs: -vf/-af chains and -filter_complex graphs, configured from the first decoded
// frames, ending in the format the encoder takes.
#include "media/fftools/Session.h"
#include "media/fftools/TranscodeError.h"

#include <algorithm>

extern "C" {
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/channel_layout.h>
#include <libavutil/parseutils.h>
#include <libavutil/pixdesc.h>
}

namespace lumenote::fftools {

namespace {

// Input -t values this long mean "no limit" (the converter writes the largest one it has).
constexpr int64_t kUnlimitedUs = INT64_C(1) << 52;

struct Parsed {
  FilterInOutPtr inputs, outputs;
};

Parsed ParseDescription(AVFilterGraph* graph, const std::string& description) {
  AVFilterInOut* ins = nullptr;
  AVFilterInOut* outs = nullptr;
  int ret = avfilter_graph_parse2(graph, description.c_str(), &ins, &outs);
  Parsed p{FilterInOutPtr(ins), FilterInOutPtr(outs)};
  Check(ret, "Error parsing filter graph '" + description + "'");
  return p;
}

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
  Check(avfilter_link(last, pad, ctx, 0), std::string("Cannot link filter ") + name);
  return ctx;
}

std::string Rational(AVRational r) { return std::to_string(r.num) + "/" + std::to_string(r.den); }

std::string LayoutText(const AVChannelLayout& layout) {
  char buf[128] = {};
  av_channel_layout_describe(&layout, buf, sizeof buf);
  return buf;
}

std::string BufferArgs(const GraphInput& in) {
  const AVFrame* f = in.first.get();
  const AVStream* st = in.source->st;
  if (in.type == AVMEDIA_TYPE_VIDEO) {
    AVRational sar = f->sample_aspect_ratio.num ? f->sample_aspect_ratio : AVRational{0, 1};
    std::string args = "video_size=" + std::to_string(f->width) + "x" + std::to_string(f->height) +
                       ":pix_fmt=" + std::to_string(f->format) +
                       ":time_base=" + Rational(st->time_base) + ":pixel_aspect=" + Rational(sar);
    AVRational rate = in.source->forced_rate.num
                          ? in.source->forced_rate
                          : av_guess_frame_rate(in.source->file->ctx.get(), in.source->st, nullptr);
    if (rate.num > 0 && rate.den > 0) args += ":frame_rate=" + Rational(rate);
    return args;
  }
  std::string args = "time_base=1/" + std::to_string(f->sample_rate) +
                     ":sample_rate=" + std::to_string(f->sample_rate) +
                     ":sample_fmt=" + av_get_sample_fmt_name(static_cast<AVSampleFormat>(f->format));
  if (f->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
    args += ":channels=" + std::to_string(f->ch_layout.nb_channels);
  else
    args += ":channel_layout=" + LayoutText(f->ch_layout);
  return args;
}

// buffersrc, then the input's -ss/-t cut; returns the filter to link onward.
AVFilterContext* CreateSource(AVFilterGraph* graph, GraphInput& in, int n) {
  bool video = in.type == AVMEDIA_TYPE_VIDEO;
  std::string name = "in_" + std::to_string(n);
  in.src = CreateFilter(graph, video ? "buffer" : "abuffer", BufferArgs(in), name);
  const FileSpec& spec = *in.source->file->spec;
  std::string trim;
  if (spec.start_us != AV_NOPTS_VALUE) trim = "start=0";
  if (spec.duration_us != AV_NOPTS_VALUE && spec.duration_us < kUnlimitedUs) {
    char buf[64];
    snprintf(buf, sizeof buf, "duration=%.6f", spec.duration_us / 1e6);
    trim += (trim.empty() ? "" : ":") + std::string(buf);
  }
  if (trim.empty()) return in.src;
  return Append(graph, in.src, 0, video ? "trim" : "atrim", trim, name + "_trim");
}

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
  if (!(enc.codec->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE) && enc.frame_size > 0)
    av_buffersink_set_frame_size(sink, enc.frame_size);
  return sink;
}

// What the video encoder takes: output rate, size and pixel format.
AVFilterContext* VideoOutputChain(AVFilterGraph* graph, AVFilterContext* last, int pad,
                                  const OutputStream& ost, const std::string& name) {
  if (ost.initialized) return PinnedVideoChain(graph, last, pad, *ost.enc, name);
  if (const std::string* rate = StreamOption(ost, &FileSpec::frame_rates)) {
    last = Append(graph, last, pad, "fps", "fps=" + *rate, name + "_fps");
    pad = 0;
  }
  if (const std::string* size = StreamOption(ost, &FileSpec::frame_sizes)) {
    int w = 0, h = 0;
    if (av_parse_video_size(&w, &h, size->c_str()) < 0)
      throw TranscodeError("Invalid frame size: " + *size + ".");
    last = Append(graph, last, pad, "scale", std::to_string(w) + ":" + std::to_string(h),
                  name + "_scale");
    pad = 0;
  }
  std::string formats;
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
    add("sample_rates", JoinList(ost.encoder->supported_samplerates, 0,
                                 [](int r) { return std::to_string(r); }));
  }
  if (const std::string* channels = StreamOption(ost, &FileSpec::channels)) {
    int n = atoi(channels->c_str());
    if (n <= 0) throw TranscodeError("Invalid channel count '" + *channels + "'");
    AVChannelLayout layout{};
    av_channel_layout_default(&layout, n);
    add("channel_layouts", LayoutText(layout));
    av_channel_layout_uninit(&layout);
  } else if (ost.encoder && ost.encoder->ch_layouts) {
    std::string layouts;
    for (const AVChannelLayout* l = ost.encoder->ch_layouts; l->nb_channels; ++l) {
      if (!layouts.empty()) layouts += '|';
      layouts += LayoutText(*l);
    }
    add("channel_layouts", layouts);
  }
  if (!args.empty()) last = Append(graph, last, pad, "aformat", args, name + "_format"), pad = 0;
  AVFilterContext* sink = CreateFilter(graph, "abuffersink", "", name);
  Check(avfilter_link(last, pad, sink, 0), "Cannot link abuffersink");
  return sink;
}

bool ReadyToConfigure(const FilterGraph& g) {
  return std::all_of(g.inputs.begin(), g.inputs.end(),
                     [](const auto& in) { return in->first || in->eof; });
}

// A frame that carries only the parameters of a stream that ended without frames.
FramePtr ParametersFrame(const InputStream& ist) {
  FramePtr f(av_frame_alloc());
  const AVCodecContext* dec = ist.decoder.get();
  if (!f || !dec) return nullptr;
  if (dec->codec_type == AVMEDIA_TYPE_VIDEO) {
    if (dec->width <= 0 || dec->pix_fmt == AV_PIX_FMT_NONE) return nullptr;
    f->width = dec->width;
    f->height = dec->height;
    f->format = dec->pix_fmt;
    f->sample_aspect_ratio = dec->sample_aspect_ratio;
  } else {
    if (dec->sample_rate <= 0 || dec->sample_fmt == AV_SAMPLE_FMT_NONE) return nullptr;
    f->sample_rate = dec->sample_rate;
    f->format = dec->sample_fmt;
    if (dec->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
      av_channel_layout_default(&f->ch_layout, dec->ch_layout.nb_channels);
    else if (av_channel_layout_copy(&f->ch_layout, &dec->ch_layout) < 0)
      return nullptr;
  }
  return f;
}

void FinishGraphWithoutData(Session& s, FilterGraph& g) {
  av_log(nullptr, AV_LOG_WARNING, "Filter graph %d got no data; its outputs stay empty\n", g.index);
  g.configured = true;
  for (auto& out : g.outputs) {
    out->eof = true;
    if (out->ost) FinishOutputStream(s, *out->ost);
  }
}

}  // namespace

FilterGraph& AddSimpleGraph(Session& s, OutputStream& ost, InputStream& source,
                            const std::string& filters) {
  auto g = std::make_unique<FilterGraph>();
  g->index = static_cast<int>(s.graphs.size());
  g->simple = true;
  bool video = ost.type == AVMEDIA_TYPE_VIDEO;
  g->description = filters.empty() ? (video ? "null" : "anull") : filters;
  auto in = std::make_unique<GraphInput>();
  in->graph = g.get();
  in->source = &source;
  in->type = ost.type;
  source.graph_inputs.push_back(in.get());
  auto out = std::make_unique<GraphOutput>();
  out->graph = g.get();
  out->ost = &ost;
  out->type = ost.type;
  ost.graph_output = out.get();
  g->inputs.push_back(std::move(in));
  g->outputs.push_back(std::move(out));
  s.graphs.push_back(std::move(g));
  return *s.graphs.back();
}

// Finds the input stream a complex graph's input label names ("0:a", "1:v:0", "0").
static InputStream* StreamForLabel(Session& s, const std::string& label, AVMediaType type) {
  if (label.empty()) {
    for (auto& file : s.inputs)
      for (auto& ist : file->streams)
        if (ist->st->codecpar->codec_type == type) return ist.get();
    throw TranscodeError("Cannot find a matching stream for unlabeled input pad of the filter graph");
  }
  char* end = nullptr;
  long file_index = strtol(label.c_str(), &end, 10);
  if (end == label.c_str() || file_index < 0 || file_index >= static_cast<long>(s.inputs.size()))
    throw TranscodeError("Invalid file index " + label + " in filtergraph description.");
  InputFile& file = *s.inputs[file_index];
  std::string spec = *end == ':' ? std::string(end + 1) : std::string();
  for (auto& ist : file.streams) {
    if (ist->st->codecpar->codec_type != type) continue;
    int match = spec.empty() ? 1 : avformat_match_stream_specifier(file.ctx.get(), ist->st, spec.c_str());
    if (match < 0) throw TranscodeError("Invalid stream specifier: " + spec);
    if (match > 0) return ist.get();
  }
  throw TranscodeError("Stream specifier '" + spec + "' in filtergraph description " + label +
                       " matches no streams.");
}

void AddComplexGraphs(Session& s) {
  for (const std::string& description : s.job.complex_filters) {
    auto g = std::make_unique<FilterGraph>();
    g->index = static_cast<int>(s.graphs.size());
    g->simple = false;
    g->description = description;
    FilterGraphPtr probe(avfilter_graph_alloc());
    if (!probe) throw TranscodeError("Out of memory");
    Parsed p = ParseDescription(probe.get(), description);
    int n = 0;
    for (AVFilterInOut* io = p.inputs.get(); io; io = io->next, ++n) {
      auto in = std::make_unique<GraphInput>();
      in->graph = g.get();
      in->type = avfilter_pad_get_type(io->filter_ctx->input_pads, io->pad_idx);
      in->label = io->name ? io->name : "";
      in->pad_index = n;
      if (in->type != AVMEDIA_TYPE_VIDEO && in->type != AVMEDIA_TYPE_AUDIO)
        throw TranscodeError("Only video and audio filters are supported currently.");
      in->source = StreamForLabel(s, in->label, in->type);
      in->source->graph_inputs.push_back(in.get());
      g->inputs.push_back(std::move(in));
    }
    n = 0;
    for (AVFilterInOut* io = p.outputs.get(); io; io = io->next, ++n) {
      auto out = std::make_unique<GraphOutput>();
      out->graph = g.get();
      out->type = avfilter_pad_get_type(io->filter_ctx->output_pads, io->pad_idx);
      out->label = io->name ? io->name : "";
      out->pad_index = n;
      g->outputs.push_back(std::move(out));
    }
    s.graphs.push_back(std::move(g));
  }
}

void ConfigureGraph(Session& s, FilterGraph& g) {
  for (auto& in : g.inputs)
    if (!in->first) in->first = ParametersFrame(*in->source);
  if (std::any_of(g.inputs.begin(), g.inputs.end(), [](auto& in) { return !in->first; }))
    return FinishGraphWithoutData(s, g);

  g.graph.reset(avfilter_graph_alloc());
  if (!g.graph) throw TranscodeError("Out of memory");
  AVFilterGraph* graph = g.graph.get();
  graph->scale_sws_opts = av_strdup("flags=bicubic");
  Parsed p = ParseDescription(graph, g.description);
  int n = 0;
  for (AVFilterInOut* io = p.inputs.get(); io; io = io->next, ++n) {
    GraphInput& in = *g.inputs.at(n);
    AVFilterContext* last = CreateSource(graph, in, n);
    Check(avfilter_link(last, 0, io->filter_ctx, io->pad_idx), "Cannot link filter graph input");
  }
  n = 0;
  for (AVFilterInOut* io = p.outputs.get(); io; io = io->next, ++n) {
    GraphOutput& out = *g.outputs.at(n);
    std::string name = "out_" + std::to_string(g.index) + "_" + std::to_string(n);
    if (!out.ost) throw TranscodeError("Filter graph output " + name + " is not connected");
    out.sink = out.type == AVMEDIA_TYPE_VIDEO
                   ? VideoOutputChain(graph, io->filter_ctx, io->pad_idx, *out.ost, name)
                   : AudioOutputChain(graph, io->filter_ctx, io->pad_idx, *out.ost, name);
  }
  Check(avfilter_graph_config(graph, nullptr), "Error configuring the filter graph");
  g.configured = true;

  for (auto& out : g.outputs) {
    if (!out->ost->initialized) InitEncoder(s, *out->ost);
    WriteHeaderWhenReady(*out->ost->file);
  }
  for (auto& in : g.inputs) {
    for (FramePtr& frame : in->waiting)
      Check(av_buffersrc_add_frame(in->src, frame.get()), "Error while filtering");
    in->waiting.clear();
    if (in->eof) Check(av_buffersrc_add_frame(in->src, nullptr), "Error while filtering");
  }
  PullGraph(s, g);
}

namespace {

bool ParametersChanged(const GraphInput& in, const AVFrame* f) {
  const AVFrame* a = in.first.get();
  if (in.type == AVMEDIA_TYPE_VIDEO)
    return a->width != f->width || a->height != f->height || a->format != f->format;
  return a->sample_rate != f->sample_rate || a->format != f->format ||
         av_channel_layout_compare(&a->ch_layout, &f->ch_layout) != 0;
}

// A live source may change its sample rate, layout or picture size mid-stream: what the old graph
// holds goes to the encoders, then a new graph is built for the new format, ending in what the
// encoders already take.
void Reconfigure(Session& s, FilterGraph& g, GraphInput& changed, AVFrame* frame) {
  av_log(nullptr, AV_LOG_INFO, "Input format changed, reconfiguring filter graph %d\n", g.index);
  for (auto& in : g.inputs)
    if (in->src && !in->eof) Check(av_buffersrc_add_frame(in->src, nullptr), "Error while filtering");
  PullGraph(s, g, /*draining=*/true);
  for (auto& in : g.inputs) in->src = nullptr;
  for (auto& out : g.outputs) out->sink = nullptr;
  g.graph.reset();
  g.configured = false;
  changed.first.reset(av_frame_clone(frame));
  if (!changed.first) throw TranscodeError("Out of memory");
  ConfigureGraph(s, g);
}

}  // namespace

void SendFrame(Session& s, GraphInput& in, AVFrame* frame) {
  FilterGraph& g = *in.graph;
  if (in.eof) return;
  if (g.configured && in.src && ParametersChanged(in, frame)) Reconfigure(s, g, in, frame);
  if (!g.configured) {
    FramePtr copy(av_frame_clone(frame));
    if (!copy) throw TranscodeError("Out of memory");
    if (!in.first) in.first.reset(av_frame_clone(frame));
    in.waiting.push_back(std::move(copy));
    if (ReadyToConfigure(g)) ConfigureGraph(s, g);
    return;
  }
  if (!in.src) return;  // the graph finished without data
  int ret = av_buffersrc_add_frame_flags(in.src, frame, AV_BUFFERSRC_FLAG_KEEP_REF);
  if (ret < 0 && ret != AVERROR_EOF) Check(ret, "Error while filtering");
  PullGraph(s, g);
}

void SendEof(Session& s, GraphInput& in) {
  if (in.eof) return;
  in.eof = true;
  FilterGraph& g = *in.graph;
  if (!g.configured) {
    if (ReadyToConfigure(g)) ConfigureGraph(s, g);
    return;
  }
  if (!in.src) return;
  Check(av_buffersrc_add_frame(in.src, nullptr), "Error while filtering");
  PullGraph(s, g);
}

void PullGraph(Session& s, FilterGraph& g, bool draining) {
  FramePtr frame(av_frame_alloc());
  if (!frame) throw TranscodeError("Out of memory");
  for (auto& out : g.outputs) {
    if (!out->sink || out->eof) continue;
    while (true) {
      int ret = av_buffersink_get_frame(out->sink, frame.get());
      if (ret == AVERROR(EAGAIN)) break;
      if (ret == AVERROR_EOF) {
        if (draining) break;  // the graph is replaced; its outputs go on
        out->eof = true;
        FinishOutputStream(s, *out->ost);
        break;
      }
      Check(ret, "Error while filtering");
      EncodeFrame(s, *out->ost, frame.get());
      av_frame_unref(frame.get());
    }
  }
}

}  // namespace lumenote::fftools
