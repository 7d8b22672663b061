#pragma once
// Building blocks of a filter graph: what stands before its inputs and after its outputs.
#include "media/fftools/Session.h"

namespace lumenote::fftools {

// The open inputs and outputs of a parsed graph description.
struct Parsed {
  AVFilterInOutListPtr inputs, outputs;
};
Parsed ParseGraphDescription(AVFilterGraph* graph, const std::string& description);

// The buffer source of `in` (named by n), followed by its input's -ss/-t cut; returns the filter
// to link onward from (output pad 0).
AVFilterContext* CreateGraphSource(AVFilterGraph* graph, GraphInput& in, int n);

// From (filter, pad) to a new sink: what the stream's encoder takes (-r, -s, -pix_fmt or
// -sample_fmt, -ar, -ac, else the encoder's own lists), or exactly the open encoder's format.
AVFilterContext* CreateOutputChain(AVFilterGraph* graph, AVFilterContext* filter, int pad,
                                   const OutputStream& ost, const std::string& name);

}  // namespace lumenote::fftools
