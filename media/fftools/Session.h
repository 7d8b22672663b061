#pragma once
// The objects of one run: input files with their decoders, filter graphs, output files with
// their encoders and muxers. Everything lives in one Session on the stack of ffmpeg_main's
// thread; nothing is shared between runs.
#include "media/avlib/AVPtr.h"
#include "media/fftools/Args.h"
#include "media/fftools/Reporter.h"

#include <deque>
#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/bsf.h>
}

namespace lumenote::fftools {

struct GraphInput;
struct GraphOutput;
struct FilterGraph;
struct OutputStream;
struct OutputFile;
struct InputFile;

struct InputStream {
  InputFile* file = nullptr;
  AVStream* st = nullptr;
  AVCodecContextPtr decoder;               // open when some graph takes its frames
  std::vector<GraphInput*> graph_inputs;  // graphs fed by the decoded frames
  std::vector<OutputStream*> copies;      // outputs that take the packets unchanged
  int64_t next_audio_pts = AV_NOPTS_VALUE;  // in 1/sample_rate, for frames without a time
  AVRational forced_rate{0, 0};  // input -r: frames are timed at this rate, one after the other
  int64_t next_forced_frame = 0;
  bool used() const { return !graph_inputs.empty() || !copies.empty(); }
};

struct InputFile {
  const FileSpec* spec = nullptr;
  int index = 0;
  AVIOContextPtr io;  // a network input's connection, opened before ctx and closed after it
  AVInputContextPtr ctx;
  std::vector<std::unique_ptr<InputStream>> streams;
  int64_t ts_offset = 0;    // AV_TIME_BASE units added to every timestamp
  int64_t wall_start = 0;   // for -re
  bool eof = false;
  bool looping = false;     // a looped picture: no known duration
};

// One open input pad of a graph, fed with frames of one input stream.
struct GraphInput {
  FilterGraph* graph = nullptr;
  InputStream* source = nullptr;
  AVMediaType type = AVMEDIA_TYPE_UNKNOWN;
  AVFilterContext* src = nullptr;  // buffersrc once configured
  std::deque<AVFramePtr> waiting;     // frames that came before the graph could be configured
  AVFramePtr first;                   // the parameters the graph is configured from
  bool eof = false;
  // Where the pad sits in the parsed description, for complex graphs.
  std::string label;
  int pad_index = 0;
};

// One open output pad of a graph, feeding one output stream.
struct GraphOutput {
  FilterGraph* graph = nullptr;
  OutputStream* ost = nullptr;
  AVMediaType type = AVMEDIA_TYPE_UNKNOWN;
  AVFilterContext* sink = nullptr;
  std::string label;
  int pad_index = 0;
  bool eof = false;
};

struct FilterGraph {
  int index = 0;
  std::string description;
  bool simple = true;  // -vf/-af (or none): one input, one output
  AVFilterGraphPtr graph;
  std::vector<std::unique_ptr<GraphInput>> inputs;
  std::vector<std::unique_ptr<GraphOutput>> outputs;
  bool configured = false;
};

struct OutputStream {
  OutputFile* file = nullptr;
  AVStream* st = nullptr;
  AVMediaType type = AVMEDIA_TYPE_UNKNOWN;
  InputStream* source = nullptr;   // the input stream (copy) or the simple graph's source
  bool copy = false;
  const AVCodec* encoder = nullptr;
  AVCodecContextPtr enc;
  GraphOutput* graph_output = nullptr;
  AVBSFContextPtr bsf;
  bool initialized = false;        // encoder open (or copy parameters set)
  bool finished = false;
  bool report_frames = false;      // the stream whose frames go to the callbacks
  int64_t last_time_us = AV_NOPTS_VALUE;  // last frame or packet time, for scheduling
  int64_t last_video_pts = AV_NOPTS_VALUE;  // encoder time base
  int64_t next_audio_pts = AV_NOPTS_VALUE;  // encoder time base (1/sample_rate)
  int64_t frames = 0;
  int64_t max_frames = INT64_MAX;
  int64_t copy_start_dts = AV_NOPTS_VALUE;
  int64_t last_mux_dts = AV_NOPTS_VALUE;  // stream time base: the muxer needs rising DTS
  AVRational forced_frame_rate{0, 0};
  // The preview conversions for VideoFrameProc.
  SwsContextPtr to_bgra, from_bgra;
  AVFramePtr bgra;
  AVFramePtr packed_audio;
  AVPacketPtr encoded;  // reused for every packet the encoder gives
};

struct OutputFile {
  const FileSpec* spec = nullptr;
  int index = 0;
  std::unique_ptr<AVFormatContext, void (*)(AVFormatContext*)> ctx{nullptr, nullptr};
  std::vector<std::unique_ptr<OutputStream>> streams;
  struct Queued {
    OutputStream* ost;
    AVPacketPtr packet;
    AVRational time_base;
  };
  std::vector<Queued> queued;  // packets made before the header could be written
  bool opened = false;  // this run opened (created or truncated) the file
  bool header_written = false;
  bool trailer_written = false;
  int64_t recording_time_us = INT64_MAX;
};

struct Session {
  explicit Session(Reporter& r) : reporter(r) {}
  JobSpec job;
  Reporter& reporter;
  std::vector<std::unique_ptr<InputFile>> inputs;
  std::vector<std::unique_ptr<FilterGraph>> graphs;
  std::vector<std::unique_ptr<OutputFile>> outputs;
  double total_seconds = 0;
  bool failed = false;  // a failure was logged while the run went on to finish its outputs
  bool video_reported = false;  // a stream was chosen for VideoFrameProc
  bool audio_reported = false;  // a stream was chosen for AudioFrameProc
};

// Opening inputs (Inputs.cpp).
void OpenInputs(Session& s);
void OpenDecoders(Session& s);
// Reads and handles one packet of `file`; returns false at its end.
bool ReadInputPacket(Session& s, InputFile& file);
void FinishInput(Session& s, InputFile& file);

// Output files and streams (Outputs.cpp, StreamMap.cpp, Encode.cpp).
void CreateOutputs(Session& s);
void MapStreams(Session& s, OutputFile& file);
void InitCopyStream(OutputStream& ost);
// -aspect of ost's file for a picture of width x height, into sar.
void ApplyAspect(const OutputStream& ost, int width, int height, AVRational& sar);
// -bsf of ost's file, set up between its stream parameters and the muxer.
void InitBitstreamFilter(OutputStream& ost);
void InitEncoder(Session& s, OutputStream& ost);
void WriteHeaderWhenReady(OutputFile& file);
void EncodeFrame(Session& s, OutputStream& ost, AVFrame* frame);
// Rescales a packet to its stream's time base, keeps its DTS rising and hands it to the muxer.
void WriteMuxedPacket(OutputStream& ost, AVPacket* pkt, AVRational tb);
// Sends a packet whose times are in `tb` to the muxer (queued until the header is written).
void WritePacket(Session& s, OutputStream& ost, AVPacket* pkt, AVRational tb);
void CopyPacket(Session& s, OutputStream& ost, const AVPacket* pkt);
void FinishOutputStream(Session& s, OutputStream& ost);
// Flushes the encoders and writes the trailers. After a failure the encoders are left as they
// are (they may be the failure) and nothing more is logged at error level.
void CloseOutputs(Session& s, bool after_failure = false);
double OutputSeconds(const Session& s);
// The value of a per-stream option (-pix_fmt, -ar, ...) of ost's file that applies to ost.
const std::string* StreamOption(const OutputStream& ost, std::vector<SpecValue> FileSpec::*list);

// Filter graphs (Graphs.cpp).
FilterGraph& AddSimpleGraph(Session& s, OutputStream& ost, InputStream& source,
                            const std::string& filters);
void AddComplexGraphs(Session& s);
void SendFrame(Session& s, GraphInput& in, AVFrame* frame);
void SendEof(Session& s, GraphInput& in);
void ConfigureGraph(Session& s, FilterGraph& g);
// Moves the frames the graph has ready to the encoders. `draining`: the graph is about to be
// replaced, so its end is not the end of its outputs.
void PullGraph(Session& s, FilterGraph& g, bool draining = false);

// The loop (Transcode.cpp).
void Transcode(Session& s);

}  // namespace lumenote::fftools
