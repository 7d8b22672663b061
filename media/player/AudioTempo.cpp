/*
 * Changes tempo by pushing samples through a chain of abuffer, atempo, aformat and abuffersink,
 * built by Process on first use and rebuilt whenever tempo, rate, channel count or serial differs
 * from the last build. Each call copies its samples into one reused frame and feeds it in, then
 * Drain appends every finished output frame to the caller's buffer. Counts of samples fed and
 * returned since the build let HeldSeconds estimate what the filter still holds.
 */
#include "media/player/AudioTempo.h"

#include <cstdio>
#include <cstring>

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
}

namespace lumenote {

void TAudioTempo::TGraphDeleter::operator()(AVFilterGraph* graph) const { avfilter_graph_free(&graph); }
void TAudioTempo::TFrameDeleter::operator()(AVFrame* frame) const { av_frame_free(&frame); }

TAudioTempo::TAudioTempo() = default;
TAudioTempo::~TAudioTempo() = default;

// Freeing the graph also frees the filters FSource and FSink point into, so both are cleared with
// it.
void TAudioTempo::Reset() {
  FGraph.reset();
  FSource = nullptr;
  FSink = nullptr;
  FSerial = -1;
  FFedSamples = 0;
  FOutSamples = 0;
}

bool TAudioTempo::Build(double tempo, int rate, int channels) {
  Reset();
  FGraph.reset(avfilter_graph_alloc());
  if (!FFrame) FFrame.reset(av_frame_alloc());
  if (!FGraph || !FFrame) return false;
  FGraph->nb_threads = 1;
  char sourceArgs[160];
  // The layout is given only by its channel count, e.g. "2c" for two channels, and the time base
  // is one sample, which matches the pts that Process sets.
  std::snprintf(sourceArgs, sizeof sourceArgs, "time_base=1/%d:sample_rate=%d:sample_fmt=s16:channel_layout=%dc",
                rate, rate, channels);
  char tempoArgs[48];
  std::snprintf(tempoArgs, sizeof tempoArgs, "tempo=%.4f", tempo);
  // The sink is told the device's format, so that nothing converts it on the way.
  char formatArgs[96];
  std::snprintf(formatArgs, sizeof formatArgs, "sample_fmts=s16:sample_rates=%d:channel_layouts=%dc", rate, channels);
  AVFilterContext* tempoFilter = nullptr;
  AVFilterContext* format = nullptr;
  if (avfilter_graph_create_filter(&FSource, avfilter_get_by_name("abuffer"), "in", sourceArgs, nullptr,
                                   FGraph.get()) < 0 ||
      avfilter_graph_create_filter(&tempoFilter, avfilter_get_by_name("atempo"), "tempo", tempoArgs, nullptr,
                                   FGraph.get()) < 0 ||
      avfilter_graph_create_filter(&format, avfilter_get_by_name("aformat"), "format", formatArgs, nullptr,
                                   FGraph.get()) < 0 ||
      avfilter_graph_create_filter(&FSink, avfilter_get_by_name("abuffersink"), "out", nullptr, nullptr,
                                   FGraph.get()) < 0 ||
      avfilter_link(FSource, 0, tempoFilter, 0) < 0 || avfilter_link(tempoFilter, 0, format, 0) < 0 ||
      avfilter_link(format, 0, FSink, 0) < 0 || avfilter_graph_config(FGraph.get(), nullptr) < 0) {
    Reset();
    return false;
  }
  // These are stored only after a full build, so a failed build leaves FGraph null and the next
  // Process tries again.
  FTempo = tempo;
  FRate = rate;
  FChannels = channels;
  return true;
}

bool TAudioTempo::Process(double tempo, int rate, int channels, int serial, const uint8_t* data, int samples,
                          std::vector<uint8_t>& out) {
  if (!FGraph || tempo != FTempo || rate != FRate || channels != FChannels || serial != FSerial) {
    if (!Build(tempo, rate, channels)) return false;
    // Set after Build, because Build's Reset puts the serial back to -1.
    FSerial = serial;
  }
  AVFrame* frame = FFrame.get();
  av_frame_unref(frame);
  frame->format = AV_SAMPLE_FMT_S16;
  frame->sample_rate = rate;
  frame->nb_samples = samples;
  av_channel_layout_default(&frame->ch_layout, channels);
  frame->pts = FFedSamples;
  if (av_frame_get_buffer(frame, 0) < 0) return false;
  // Interleaved s16 is a single plane: 1024 stereo samples are 1024 * 2 * 2 = 4096 bytes.
  std::memcpy(frame->data[0], data, static_cast<size_t>(samples) * channels * 2);
  if (av_buffersrc_add_frame(FSource, frame) < 0) return false;
  FFedSamples += samples;
  return Drain(out);
}

bool TAudioTempo::Drain(std::vector<uint8_t>& out) {
  AVFrame* frame = FFrame.get();
  for (;;) {
    av_frame_unref(frame);
    const int result = av_buffersink_get_frame(FSink, frame);
    // EAGAIN means the filter needs more input, so it ends the drain successfully, as end of
    // stream does.
    if (result == AVERROR(EAGAIN) || result == AVERROR_EOF) return true;
    if (result < 0) return false;
    const size_t bytes = static_cast<size_t>(frame->nb_samples) * FChannels * 2;
    out.insert(out.end(), frame->data[0], frame->data[0] + bytes);
    FOutSamples += frame->nb_samples;
  }
}

double TAudioTempo::HeldSeconds() const {
  if (FRate <= 0) return 0;
  // Output samples times tempo gives the input they stood for. For example, 48000 samples fed and
  // 22000 out at tempo 2 leaves 4000 samples, about 0.083 s at 48 kHz.
  const double held = static_cast<double>(FFedSamples) - static_cast<double>(FOutSamples) * FTempo;
  return held > 0 ? held / FRate : 0;
}

}  // namespace lumenote
