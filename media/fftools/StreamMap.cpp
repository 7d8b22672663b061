// Which streams each output gets: -map, or the ffmpeg tool's automatic choice (the best video
// and audio stream, unlabeled complex graph outputs on the first output).
#include "media/fftools/Session.h"
#include "media/fftools/TranscodeError.h"

#include <algorithm>

namespace lumenote::fftools {

namespace {

// The four handled kinds map to the file's own switches; any other type counts as disabled, so
// explicit maps drop such streams and automatic mapping never picks them.
bool TypeDisabled(const FileSpec& spec, AVMediaType type) {
  switch (type) {
    case AVMEDIA_TYPE_VIDEO: return spec.no_video;
    case AVMEDIA_TYPE_AUDIO: return spec.no_audio;
    case AVMEDIA_TYPE_SUBTITLE: return spec.no_subtitle;
    case AVMEDIA_TYPE_DATA: return spec.no_data;
    default: return true;
  }
}

std::string StreamName(const OutputStream& ost) {
  return StreamLabel(ost.file->index, ost.st->index);
}

// A codec option of "copy" makes a stream copy and registers the stream in its source's copies,
// which only input-fed streams can do. Any other stream gets an encoder and is wired either to the
// complex graph output feeding it or to a new simple graph built from its source with the stream's
// filter option, or an empty filter text when there is none.
void ChooseCodec(Session& s, OutputStream& ost, InputStream* source, GraphOutput* from_graph) {
  const std::string* name = StreamOption(ost, &FileSpec::codecs);
  if (name && *name == "copy") {
    if (from_graph)
      throw TranscodeError("Streamcopy requested for output stream " + StreamName(ost) +
                           ", which is fed from a complex filtergraph. Filtering and streamcopy "
                           "cannot be used together.");
    ost.copy = true;
    source->copies.push_back(&ost);
    return;
  }
  AVFormatContext* oc = ost.file->ctx.get();
  if (name) {
    ost.encoder = avcodec_find_encoder_by_name(name->c_str());
    if (!ost.encoder) throw TranscodeError("Unknown encoder '" + *name + "'");
    // An encoder of another kind is refused by name, for example an audio encoder given for a
    // video stream.
    if (ost.encoder->type != ost.type)
      throw TranscodeError("Invalid encoder type '" + *name + "' for output stream " + StreamName(ost));
  } else {
    AVCodecID id = av_guess_codec(oc->oformat, nullptr, oc->url, nullptr, ost.type);
    ost.encoder = avcodec_find_encoder(id);
    if (!ost.encoder)
      throw TranscodeError("Automatic encoder selection failed for output stream " +
                           StreamName(ost) + ". Please choose an encoder manually.");
  }
  // Reached only without "copy": subtitle and data streams must be copied. The encoder is looked
  // up first, so an unknown encoder name is reported before this.
  if (ost.type != AVMEDIA_TYPE_VIDEO && ost.type != AVMEDIA_TYPE_AUDIO)
    throw TranscodeError("Output stream " + StreamName(ost) +
                         ": only stream copy is supported for subtitle and data streams");
  // The link goes both ways; the set ost is what makes GraphOutputByLabel and MapAutomatically
  // skip this graph output afterwards, so one graph output feeds at most one stream.
  if (from_graph) {
    from_graph->ost = &ost;
    ost.graph_output = from_graph;
  } else {
    const std::string* filters = StreamOption(ost, &FileSpec::filters);
    AddSimpleGraph(s, ost, *source, filters ? *filters : std::string());
  }
  // The reported flags live in the session, so only the first encoded video and the first encoded
  // audio stream across all outputs get report_frames, and only while the reporter asks for such
  // frames.
  bool& reported = ost.type == AVMEDIA_TYPE_VIDEO ? s.video_reported : s.audio_reported;
  bool wanted = ost.type == AVMEDIA_TYPE_VIDEO ? s.reporter.WantsVideoFrames()
                                               : s.reporter.WantsAudioFrames();
  if (wanted && !reported) ost.report_frames = reported = true;
}

// The stream is moved into file.streams before ChooseCodec runs, because ChooseCodec stores its
// address in the source's copies or the graph output; the unique_ptr keeps that address fixed when
// the vector grows.
OutputStream& AddStream(Session& s, OutputFile& file, AVMediaType type, InputStream* source,
                        GraphOutput* from_graph) {
  auto ost = std::make_unique<OutputStream>();
  ost->file = &file;
  ost->type = type;
  ost->source = source;
  ost->st = avformat_new_stream(file.ctx.get(), nullptr);
  if (!ost->st) throw TranscodeError("Could not allocate output stream");
  ost->st->codecpar->codec_type = type;
  // Only input-fed streams inherit metadata; graph-fed streams start with none.
  if (source) av_dict_copy(&ost->st->metadata, source->st->metadata, 0);
  if (const std::string* frames = StreamOption(*ost, &FileSpec::max_frames))
    ost->max_frames = std::max<int64_t>(0, strtoll(frames->c_str(), nullptr, 10));
  file.streams.push_back(std::move(ost));
  OutputStream& added = *file.streams.back();
  ChooseCodec(s, added, source, from_graph);
  return added;
}

// "[-]file[:specifier][?]": the input streams one -map names.
std::vector<InputStream*> StreamsOfMap(Session& s, const std::string& map, bool& optional) {
  // "0:a?" gives optional true, file index 0 and specifier "a".
  std::string text = map;
  optional = !text.empty() && text.back() == '?';
  if (optional) text.pop_back();
  char* end = nullptr;
  // The index must be digits followed by the end or ':' and must name an existing input; "", "1x"
  // and a negative number are all rejected.
  long index = strtol(text.c_str(), &end, 10);
  if (end == text.c_str() || (*end && *end != ':') || index < 0 ||
      index >= static_cast<long>(s.inputs.size()))
    throw TranscodeError("Invalid input file index in -map " + map);
  InputFile& file = *s.inputs[index];
  // With no specifier every stream of the file matches, so "1" names all streams of input 1.
  std::string spec = *end == ':' ? std::string(end + 1) : std::string();
  std::vector<InputStream*> found;
  for (auto& ist : file.streams) {
    // The match result is negative for an invalid specifier, 0 for no match and positive for a
    // match.
    int match = spec.empty() ? 1 : avformat_match_stream_specifier(file.ctx.get(), ist->st, spec.c_str());
    if (match < 0) throw TranscodeError("Invalid stream specifier in -map " + map);
    if (match > 0) found.push_back(ist.get());
  }
  return found;
}

// Simple graphs and graph outputs already claimed by a stream are skipped, so a second map of the
// same label fails with the "already used" message.
GraphOutput* GraphOutputByLabel(Session& s, const std::string& label) {
  for (auto& g : s.graphs)
    for (auto& out : g->outputs)
      if (!g->simple && !out->ost && out->label == label) return out.get();
  return nullptr;
}

// Maps apply in order; a negative map removes only streams chosen by earlier maps, so "0" then
// "-0:a" keeps input 0 without audio, while the reverse order keeps everything. Graph outputs are
// added inside the loop, input streams after it, so graph-fed streams come first.
void MapExplicitly(Session& s, OutputFile& file) {
  std::vector<InputStream*> chosen;
  for (const std::string& map : file.spec->maps) {
    // "[]" has size 2 and falls through to StreamsOfMap, where it fails as an invalid input index.
    if (map.size() > 2 && map.front() == '[' && map.back() == ']') {
      GraphOutput* out = GraphOutputByLabel(s, map.substr(1, map.size() - 2));
      if (!out)
        throw TranscodeError("Output with label '" + map.substr(1, map.size() - 2) +
                             "' does not exist in any defined filter graph, or was already used "
                             "elsewhere.");
      AddStream(s, file, out->type, nullptr, out);
      continue;
    }
    bool negative = !map.empty() && map[0] == '-';
    bool optional = false;
    std::vector<InputStream*> streams = StreamsOfMap(s, negative ? map.substr(1) : map, optional);
    if (negative) {
      // Every copy is removed, including one chosen twice by repeated maps.
      std::erase_if(chosen, [&](InputStream* ist) {
        return std::find(streams.begin(), streams.end(), ist) != streams.end();
      });
      continue;
    }
    // Disabled types are dropped before the emptiness check, so "-vn" with a map of "0:v" fails
    // unless the map ends in '?'.
    std::erase_if(streams, [&](InputStream* ist) {
      return TypeDisabled(*file.spec, ist->st->codecpar->codec_type);
    });
    if (streams.empty() && !optional)
      throw TranscodeError("Stream map '" + map + "' matches no streams.");
    chosen.insert(chosen.end(), streams.begin(), streams.end());
  }
  // A stream chosen twice becomes two output streams.
  for (InputStream* ist : chosen) AddStream(s, file, ist->st->codecpar->codec_type, ist, nullptr);
}

// The ffmpeg tool's pick: most pixels for video, most channels for audio, attached pictures last.
InputStream* BestStream(Session& s, AVMediaType type) {
  InputStream* best = nullptr;
  int64_t best_score = -1;
  for (auto& file : s.inputs)
    for (auto& ist : file->streams) {
      const AVCodecParameters* par = ist->st->codecpar;
      if (par->codec_type != type) continue;
      int64_t score = type == AVMEDIA_TYPE_VIDEO ? int64_t(par->width) * par->height
                                                 : par->ch_layout.nb_channels;
      if (type == AVMEDIA_TYPE_VIDEO && !(ist->st->disposition & AV_DISPOSITION_ATTACHED_PIC))
        score += INT64_C(1) << 40;
      if (score > best_score) best = ist.get(), best_score = score;
    }
  return best;
}

// Only codec entries whose specifier is empty or exactly the one letter count; "s:0" does not, and
// the entry LastMatching returns must say "copy".
bool CopiesType(const OutputFile& file, AVMediaType type) {
  char spec = type == AVMEDIA_TYPE_SUBTITLE ? 's' : 'd';
  const std::string* codec = LastMatching(file.spec->codecs, [spec](const std::string& sp) {
    return sp.empty() || (sp.size() == 1 && sp[0] == spec);
  });
  return codec && *codec == "copy";
}

// On output file 0 only, every unlabeled and unclaimed complex graph output is added first and
// marks its type as present. After that, one best stream each of video, audio and copied subtitles
// is added across all inputs, in that order.
void MapAutomatically(Session& s, OutputFile& file) {
  bool has[AVMEDIA_TYPE_NB] = {};
  if (file.index == 0)
    for (auto& g : s.graphs)
      for (auto& out : g->outputs)
        if (!g->simple && !out->ost && out->label.empty()) {
          AddStream(s, file, out->type, nullptr, out.get());
          has[out->type] = true;
        }
  AVFormatContext* oc = file.ctx.get();
  // av_guess_codec also sees through the segment muxer to the format of the segments.
  auto takes = [oc](AVMediaType type) {
    return av_guess_codec(oc->oformat, nullptr, oc->url, nullptr, type) != AV_CODEC_ID_NONE;
  };
  auto pick = [&](AVMediaType type, bool allowed) {
    // A type is skipped when a graph already supplies it, when the muxer guesses no codec for it
    // (or, for subtitles, no copy is asked), or when the file disables it.
    if (has[type] || !allowed || TypeDisabled(*file.spec, type)) return;
    if (InputStream* best = BestStream(s, type)) AddStream(s, file, type, best, nullptr);
  };
  pick(AVMEDIA_TYPE_VIDEO, takes(AVMEDIA_TYPE_VIDEO));
  pick(AVMEDIA_TYPE_AUDIO, takes(AVMEDIA_TYPE_AUDIO));
  // Subtitles and data only go along unchanged (-c copy): there is no subtitle encoding.
  pick(AVMEDIA_TYPE_SUBTITLE, CopiesType(file, AVMEDIA_TYPE_SUBTITLE));
}

}  // namespace

// Any -map turns automatic choice off entirely, unlabeled graph outputs included. Either way, the
// file must end up with a stream; with "-vn -an" and no subtitle copy it has none and fails.
void MapStreams(Session& s, OutputFile& file) {
  if (!file.spec->maps.empty())
    MapExplicitly(s, file);
  else
    MapAutomatically(s, file);
  if (file.streams.empty())
    throw TranscodeError("Output file #" + std::to_string(file.index) +
                         " does not contain any stream");
}

}  // namespace lumenote::fftools
