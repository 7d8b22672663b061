// Filter graphs: -vf/-af chains and -filter_complex graphs, configured from the first decoded
// frames, rebuilt when an input changes its format, drained into the encoders.
#include "media/fftools/FilterChains.h"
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
// A graph can only be built once every input has a first frame to take parameters from, or has
// ended.
bool ReadyToConfigure(const FilterGraph& g) {
  return std::all_of(g.inputs.begin(), g.inputs.end(),
                     [](const auto& in) { return in->first || in->eof; });
}

// A frame that carries only the parameters of a stream that ended without frames.
AVFramePtr ParametersFrame(const InputStream& ist) {
  AVFramePtr f(av_frame_alloc());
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
    // An unspecified order gets the default layout for the count, matching what Decode does to
    // real frames.
    if (dec->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
      av_channel_layout_default(&f->ch_layout, dec->ch_layout.nb_channels);
    else if (av_channel_layout_copy(&f->ch_layout, &dec->ch_layout) < 0)
      return nullptr;
  }
  return f;
}

// Marks the graph configured while its graph, sources and sinks stay null. Later calls to
// SendFrame, SendEof and PullGraph therefore find nothing to feed and return, and each output
// stream is closed at once.
void FinishGraphWithoutData(Session& s, FilterGraph& g) {
  av_log(nullptr, AV_LOG_WARNING, "Filter graph %d got no data; its outputs stay empty\n", g.index);
  g.configured = true;
  for (auto& out : g.outputs) {
    out->eof = true;
    if (out->ost) FinishOutputStream(s, *out->ost);
  }
}

}  // namespace

// Builds a one-input, one-output graph whose index is its position in s.graphs. An empty filter
// string becomes a pass-through. The graph owns both ends, while the input stream and output
// stream keep raw pointers back to them.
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
  // strtol leaves `end` just after the file index digits, where an optional ":specifier" may
  // follow.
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

// Each description is parsed into a throwaway graph only to learn its open pads: their types,
// labels and order. ConfigureGraph parses it again and matches pads to these GraphInputs and
// GraphOutputs by position. Outputs get no ost here, and ConfigureGraph throws for any still
// unset.
void AddComplexGraphs(Session& s) {
  for (const std::string& description : s.job.complex_filters) {
    auto g = std::make_unique<FilterGraph>();
    g->index = static_cast<int>(s.graphs.size());
    g->simple = false;
    g->description = description;
    AVFilterGraphPtr probe(avfilter_graph_alloc());
    if (!probe) throw TranscodeError("Out of memory");
    Parsed p = ParseGraphDescription(probe.get(), description);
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
  // An input that ended without frames falls back to its decoder's parameters. If even that fails,
  // the graph finishes without data.
  for (auto& in : g.inputs)
    if (!in->first) in->first = ParametersFrame(*in->source);
  if (std::any_of(g.inputs.begin(), g.inputs.end(), [](auto& in) { return !in->first; }))
    return FinishGraphWithoutData(s, g);

  g.graph.reset(avfilter_graph_alloc());
  if (!g.graph) throw TranscodeError("Out of memory");
  AVFilterGraph* graph = g.graph.get();
  // av_strdup is used because the graph owns this string and frees it.
  graph->scale_sws_opts = av_strdup("flags=bicubic");
  Parsed p = ParseGraphDescription(graph, g.description);
  int n = 0;
  for (AVFilterInOut* io = p.inputs.get(); io; io = io->next, ++n) {
    // at() throws if the new parse yields more inputs than were recorded.
    GraphInput& in = *g.inputs.at(n);
    AVFilterContext* last = CreateGraphSource(graph, in, n);
    Check(avfilter_link(last, 0, io->filter_ctx, io->pad_idx), "Cannot link filter graph input");
  }
  n = 0;
  for (AVFilterInOut* io = p.outputs.get(); io; io = io->next, ++n) {
    GraphOutput& out = *g.outputs.at(n);
    std::string name = "out_" + std::to_string(g.index) + "_" + std::to_string(n);
    if (!out.ost) throw TranscodeError("Filter graph output " + name + " is not connected");
    out.sink = CreateOutputChain(graph, io->filter_ctx, io->pad_idx, *out.ost, name);
  }
  Check(avfilter_graph_config(graph, nullptr), "Error configuring the filter graph");
  g.configured = true;

  // The encoders are opened only now, once the sinks are configured, and a file's header is
  // written when it is ready.
  for (auto& out : g.outputs) {
    if (!out->ost->initialized) InitEncoder(s, *out->ost);
    WriteHeaderWhenReady(*out->ost->file);
  }
  // Frames queued before configuration go in in arrival order. An input that already ended gets
  // its EOF after them.
  for (auto& in : g.inputs) {
    for (AVFramePtr& frame : in->waiting)
      Check(av_buffersrc_add_frame(in->src, frame.get()), "Error while filtering");
    in->waiting.clear();
    if (in->eof) Check(av_buffersrc_add_frame(in->src, nullptr), "Error while filtering");
  }
  PullGraph(s, g);
}

namespace {

// Video compares only size and pixel format, and audio compares rate, sample format and layout.
// Other fields such as the aspect ratio do not trigger a rebuild.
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
  // Every live source gets EOF and the sinks are drained with draining set, so the sinks' EOF does
  // not finish the output streams.
  for (auto& in : g.inputs)
    if (in->src && !in->eof) Check(av_buffersrc_add_frame(in->src, nullptr), "Error while filtering");
  PullGraph(s, g, /*draining=*/true);
  // Sources and sinks point into the graph that is about to be freed, so they are cleared first.
  for (auto& in : g.inputs) in->src = nullptr;
  for (auto& out : g.outputs) out->sink = nullptr;
  g.graph.reset();
  g.configured = false;
  // Only the changed input's parameters are replaced. ConfigureGraph then takes the pinned chains
  // because the encoders are already initialized.
  changed.first.reset(av_frame_clone(frame));
  if (!changed.first) throw TranscodeError("Out of memory");
  ConfigureGraph(s, g);
}

}  // namespace

void SendFrame(Session& s, GraphInput& in, AVFrame* frame) {
  FilterGraph& g = *in.graph;
  if (in.eof) return;
  // Reconfigure leaves the graph configured, so the frame that caused it is fed below into the new
  // graph.
  if (g.configured && in.src && ParametersChanged(in, frame)) Reconfigure(s, g, in, frame);
  if (!g.configured) {
    // Before configuration the frame is queued as its own clone, and the first one is kept
    // separately as the parameter frame.
    AVFramePtr copy(av_frame_clone(frame));
    if (!copy) throw TranscodeError("Out of memory");
    if (!in.first) in.first.reset(av_frame_clone(frame));
    in.waiting.push_back(std::move(copy));
    if (ReadyToConfigure(g)) ConfigureGraph(s, g);
    return;
  }
  if (!in.src) return;  // the graph finished without data
  // KEEP_REF leaves the caller's frame intact, because Decode sends the same frame to each graph
  // input and unrefs it afterwards. EOF from a source that has already ended is ignored.
  int ret = av_buffersrc_add_frame_flags(in.src, frame, AV_BUFFERSRC_FLAG_KEEP_REF);
  if (ret < 0 && ret != AVERROR_EOF) Check(ret, "Error while filtering");
  PullGraph(s, g);
}

void SendEof(Session& s, GraphInput& in) {
  if (in.eof) return;
  in.eof = true;
  FilterGraph& g = *in.graph;
  // An input's end may be the last thing an unconfigured graph was waiting for.
  if (!g.configured) {
    if (ReadyToConfigure(g)) ConfigureGraph(s, g);
    return;
  }
  if (!in.src) return;
  Check(av_buffersrc_add_frame(in.src, nullptr), "Error while filtering");
  PullGraph(s, g);
}

// Reads each sink until it needs more input. A sink's EOF finishes its output stream once, and
// out->eof skips it from then on. A single frame is reused and unreffed after each encode.
void PullGraph(Session& s, FilterGraph& g, bool draining) {
  AVFramePtr frame(av_frame_alloc());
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
