// The run's loop: feed the output stream that is furthest behind, one input packet at a time,
// polling the caller's state before each packet.
#include "media/fftools/Session.h"
#include "media/fftools/TranscodeError.h"

extern "C" {
#include <libavfilter/buffersrc.h>
}

namespace lumenote::fftools {

namespace {

// Ordering key: the time reached, and on a tie audio before video, so that with -shortest a
// recording's end is seen before a picture frame starting at that very moment is encoded.
bool Behind(const OutputStream& a, const OutputStream& b) {
  if (a.last_time_us != b.last_time_us) return a.last_time_us < b.last_time_us;
  return a.type != AVMEDIA_TYPE_VIDEO && b.type == AVMEDIA_TYPE_VIDEO;
}

OutputStream* FurthestBehind(Session& s) {
  OutputStream* chosen = nullptr;
  for (auto& file : s.outputs)
    for (auto& ost : file->streams) {
      if (ost->finished) continue;
      if (ost->last_time_us == AV_NOPTS_VALUE) return ost.get();  // not started yet
      if (!chosen || Behind(*ost, *chosen)) chosen = ost.get();
    }
  return chosen;
}

// The input to read for `ost`: its copy source, or the graph input that waits longest for data.
InputFile* InputFor(OutputStream& ost) {
  if (ost.copy) return ost.source->file->eof ? nullptr : ost.source->file;
  FilterGraph& g = *ost.graph_output->graph;
  GraphInput* best = nullptr;
  unsigned most_requests = 0;
  for (auto& in : g.inputs) {
    if (in->eof || in->source->file->eof) continue;
    if (!g.configured) {
      if (!in->first) return in->source->file;
      continue;
    }
    unsigned requests = in->src ? av_buffersrc_get_nb_failed_requests(in->src) : 0;
    if (!best || requests > most_requests) best = in.get(), most_requests = requests;
  }
  return best ? best->source->file : nullptr;
}

// After a stop: whatever the graphs still hold goes to the encoders, then they are flushed.
void DrainGraphs(Session& s) {
  for (auto& g : s.graphs)
    for (auto& in : g->inputs) SendEof(s, *in);
}

}  // namespace

void Transcode(Session& s) {
  while (!s.reporter.StopRequested()) {
    OutputStream* ost = FurthestBehind(s);
    if (!ost) break;
    InputFile* file = InputFor(*ost);
    if (!file) {
      FinishOutputStream(s, *ost);
      continue;
    }
    if (!ReadInputPacket(s, *file)) FinishInput(s, *file);
    s.reporter.Progress(OutputSeconds(s), s.total_seconds);
  }
  if (s.reporter.StopRequestedNoWait()) DrainGraphs(s);
  CloseOutputs(s);
  s.reporter.Progress(OutputSeconds(s), s.total_seconds, true);
}

}  // namespace lumenote::fftools
