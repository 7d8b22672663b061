// TAVPlayer: the filter graphs that turn decoded video into BGRA pictures (upright, through the
// rotation filters) and decoded audio into 16-bit samples.
#include "media/player/AVPlayer.h"

#include "media/avlib/AVHelpers.h"
#include "platform/UiThread.h"

#include <cmath>
#include <cstdio>

extern "C" {
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/opt.h>
}

namespace lumenote {
namespace {

// The largest picture width the views take; wider frames are scaled down to it.
constexpr int kMaxBitmapSize = 3856;
constexpr TAlphaColor kOpaqueBlack = 0xFF000000;

}  // namespace

// Frees the old graph and clears filt_src and filt_out before allocating a new one. The sink takes
// BGRA in RGB mode and YUV420P otherwise. Rotation filters sit before the sink, and the user's
// VideoFilters lie between the source and them. The sink's input size becomes the video size, and
// the views are told of it.
void TAVPlayer::BuildVideoFilters(AVFrame* frame) {
  video_graph.reset();
  filt_src = nullptr;
  filt_out = nullptr;
  video_graph.reset(avfilter_graph_alloc());
  if (!video_graph) throw std::bad_alloc();
  AVFilterGraph* graph = video_graph.get();
  graph->scale_sws_opts = av_strdup("");

  AVStream* st = FVideo.Stream.load();
  int w = frame->width;
  int h = frame->height;
  // Wide frames are capped with the height kept in proportion: 7680x4320 becomes 3840x2160.
  if (w > kMaxBitmapSize) {
    w = kMaxBitmapSize - 16;
    h = static_cast<int>(static_cast<int64_t>(frame->height) * w / frame->width);
  }
  w = RoundTo16(w);
  const AVRational tb = st->time_base;
  const AVRational sar = st->codecpar->sample_aspect_ratio;
  char args[256];
  int n = std::snprintf(args, sizeof(args),
                        "video_size=%dx%d:pix_fmt=%d:time_base=%d/%d:pixel_aspect=%d/%d", w, h,
                        frame->format, tb.num, tb.den, sar.num, std::max(sar.den, 1));
  const AVRational fr = av_guess_frame_rate(FIc.get(), st, nullptr);
  // A frame rate is added only when it is known.
  if (fr.num != 0 && fr.den != 0)
    std::snprintf(args + n, sizeof(args) - n, ":frame_rate=%d/%d", fr.num, fr.den);

  AVFilterContext* source = nullptr;
  if (avfilter_graph_create_filter(&source, avfilter_get_by_name("buffer"), "ffplay_buffer", args,
                                   this, graph) < 0)
    throw EAVPlayerError("Can not create filter");
  AVFilterContext* sink = nullptr;
  if (avfilter_graph_create_filter(&sink, avfilter_get_by_name("buffersink"), "ffplay_buffersink",
                                   nullptr, nullptr, graph) < 0)
    throw EAVPlayerError("Can not create buffersink filter");
  const AVPixelFormat pixFmts[] = {FRGBMode ? AV_PIX_FMT_BGRA : AV_PIX_FMT_YUV420P, AV_PIX_FMT_NONE};
  if (av_opt_set_int_list(sink, "pix_fmts", pixFmts, AV_PIX_FMT_NONE, AV_OPT_SEARCH_CHILDREN) < 0)
    throw EAVPlayerError("Can not create pix format filter");

  AVFilterContext* last = sink;
  // Angles within a degree of 90, 180 or 270 use exact transposes or flips. Any other angle over a
  // degree goes to rotate as an expression in radians; for example, 45 gives "45.000000*PI/180".
  const double theta = StreamRotation(frame, st);
  if (std::fabs(theta - 90) < 1) {
    InsertFilter("transpose", "clock", last);
  } else if (std::fabs(theta - 180) < 1) {
    InsertFilter("hflip", nullptr, last);
    InsertFilter("vflip", nullptr, last);
  } else if (std::fabs(theta - 270) < 1) {
    InsertFilter("transpose", "cclock", last);
  } else if (std::fabs(theta) > 1) {
    char rotate[64];
    std::snprintf(rotate, sizeof(rotate), "%f*PI/180", theta);
    InsertFilter("rotate", rotate, last);
  }
  LinkFilterGraph(graph, VideoFilters(), source, last);
  filt_src = source;
  filt_out = sink;
  // Read after configuration, so it is the size after scaling and rotation.
  FVideoWidth.store(sink->inputs[0]->w);
  FVideoHeight.store(sink->inputs[0]->h);
  RunForWorker([this] { NotifyVideoSize(); });
  FVideoFiltersChanged.store(false);
}

// Creates the filter named name as "ffplay_" plus name, and links its output 0 to last's input 0.
// last then points to it, so the next insert goes in front.
void TAVPlayer::InsertFilter(const char* name, const char* args, AVFilterContext*& last) {
  AVFilterContext* filter = nullptr;
  const std::string instance = std::string("ffplay_") + name;
  if (avfilter_graph_create_filter(&filter, avfilter_get_by_name(name), instance.c_str(), args,
                                   nullptr, video_graph.get()) < 0)
    throw EAVPlayerError(std::string("Can not create filter ") + name);
  if (avfilter_link(filter, 0, last, 0) < 0)
    throw EAVPlayerError(std::string("Can not link filter ") + name);
  last = filter;
}

// Text that is empty or only whitespace means the source links straight to the sink. Otherwise the
// text is parsed with "in" as the source's output and "out" as the sink's input. Returns the
// result of avfilter_graph_config, and throws instead of returning a negative value.
int TAVPlayer::LinkFilterGraph(AVFilterGraph* graph, const std::string& text,
                               AVFilterContext* source, AVFilterContext* sink) {
  const unsigned before = graph->nb_filters;
  if (!text.empty() && text.find_first_not_of(" \t\r\n") != std::string::npos) {
    AVFilterInOutListPtr outputs(avfilter_inout_alloc());
    AVFilterInOutListPtr inputs(avfilter_inout_alloc());
    if (!outputs || !inputs) throw std::bad_alloc();
    outputs->name = av_strdup("in");
    outputs->filter_ctx = source;
    outputs->pad_idx = 0;
    inputs->name = av_strdup("out");
    inputs->filter_ctx = sink;
    inputs->pad_idx = 0;
    AVFilterInOut* in = inputs.release();
    AVFilterInOut* out = outputs.release();
    const int err = avfilter_graph_parse_ptr(graph, text.c_str(), &in, &out, nullptr);
    // Whatever parse left in the lists is freed here, whether parse succeeded or not.
    avfilter_inout_free(&in);
    avfilter_inout_free(&out);
    if (err < 0) throw EAVPlayerError("Parse Graph Failed with Filter " + text);
  } else if (avfilter_link(source, 0, sink, 0) < 0) {
    throw EAVPlayerError("line filter failed");
  }
  // The filters just added go to the front, in order, so that they are configured first.
  const unsigned added = graph->nb_filters - before;
  // Swaps the added filters to the front in order. For example, with before 3 and added 2, filters
  // 0 and 1 trade places with 3 and 4.
  for (unsigned i = 0; i < added; ++i) std::swap(graph->filters[i], graph->filters[i + before]);
  const int ret = avfilter_graph_config(graph, nullptr);
  if (ret < 0) throw EAVPlayerError("config graph failed");
  return ret;
}

void TAVPlayer::NotifyVideoSize() {
  // Under FMutex, each view gets the rounded size and is cleared to opaque black.
  std::lock_guard lock(FMutex);
  for (IAVView* view : FViewList) {
    view->SetVideoSize(RoundTo16(FVideoWidth.load()), FVideoHeight.load());
    view->ClearBitmap(kOpaqueBlack);
  }
}

// The sink takes only 16-bit samples. Unforced, it takes any channel count. Forced, it is pinned
// to the source's layout and the device rate, which makes this a reconversion.
int TAVPlayer::BuildAudioFilters(bool force) {
  agraph.reset();
  in_audio_filter = nullptr;
  out_audio_filter = nullptr;
  agraph.reset(avfilter_graph_alloc());
  if (!agraph) throw std::bad_alloc();
  AVFilterGraph* graph = agraph.get();
  av_opt_set(graph, "aresample_swr_opts", "", 0);

  char layout[256] = {};
  av_channel_layout_describe(&audio_filter_src.ch_layout, layout, sizeof(layout));
  const char* fmtName = av_get_sample_fmt_name(audio_filter_src.fmt);
  char args[512];
  // The source's time base is 1/freq, so filtered pts count samples; 44100 Hz gives
  // time_base=1/44100.
  std::snprintf(args, sizeof(args), "sample_rate=%d:sample_fmt=%s:time_base=%d/%d:channel_layout=%s",
                audio_filter_src.freq, fmtName != nullptr ? fmtName : "none", 1,
                audio_filter_src.freq, layout);
  AVFilterContext* source = nullptr;
  AVFilterContext* sink = nullptr;
  if (avfilter_graph_create_filter(&source, avfilter_get_by_name("abuffer"), "ffplay_abuffer", args,
                                   nullptr, graph) < 0 ||
      avfilter_graph_create_filter(&sink, avfilter_get_by_name("abuffersink"),
                                   "ffplay_abuffersink", nullptr, nullptr, graph) < 0)
    throw EAVPlayerError("Can not create filter");
  const AVSampleFormat sampleFmts[] = {AV_SAMPLE_FMT_S16, AV_SAMPLE_FMT_NONE};
  if (av_opt_set_int_list(sink, "sample_fmts", sampleFmts, AV_SAMPLE_FMT_NONE,
                          AV_OPT_SEARCH_CHILDREN) < 0 ||
      av_opt_set_int(sink, "all_channel_counts", 1, AV_OPT_SEARCH_CHILDREN) < 0)
    throw EAVPlayerError("Can not create filter");
  if (force) {
    const int rates[] = {FAudioOut.DeviceRate(), -1};
    if (av_opt_set_int(sink, "all_channel_counts", 0, AV_OPT_SEARCH_CHILDREN) < 0 ||
        av_opt_set(sink, "ch_layouts", layout, AV_OPT_SEARCH_CHILDREN) < 0 ||
        av_opt_set_int_list(sink, "sample_rates", rates, -1, AV_OPT_SEARCH_CHILDREN) < 0)
      throw EAVPlayerError("Can not create filter");
  }
  const int ret = LinkFilterGraph(graph, AudioFilters(), source, sink);
  in_audio_filter = source;
  out_audio_filter = sink;
  return ret;
}

}  // namespace lumenote
