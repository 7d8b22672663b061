// The run's loop: feed the output stream that is furthest behind, one input packet at a time,
// polling the caller's state before each packet.
#include "media/fftools/Session.h"
#include "media/fftools/TranscodeError.h"

extern "C" {
#include <libavfilter/buffersrc.h>
}

namespace lumenote::fftools {

namespace {

OutputStream* FurthestBehind(Session& s) {
  OutputStream* chosen = nullptr;
  for (auto& file : s.outputs)
    for (auto& ost : file->streams) {
      if (ost->finished) continue;
      if (!chosen || ost->last_time_us == AV_NOPTS_VALUE ||
          (chosen->last_time_us != AV_NOPTS_VALUE && ost->last_time_us < chosen->last_time_us))
        chosen = ost.get();
      if (chosen->last_time_us == AV_NOPTS_VALUE) return chosen;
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
