// Output files: muxers, stream mapping results, headers, metadata, trailers.
#include "media/fftools/Session.h"
#include "media/fftools/TranscodeError.h"

#include <cstdio>
#include <filesystem>

extern "C" {
#include <libavutil/parseutils.h>
}

namespace lumenote::fftools {

namespace {

// The AVIO context is closed only for formats that use one, before the context is freed.
void CloseOutputContext(AVFormatContext* oc) {
  if (!oc) return;
  if (oc->oformat && !(oc->oformat->flags & AVFMT_NOFILE)) avio_closep(&oc->pb);
  avformat_free_context(oc);
}

bool IsPlainFile(const std::string& url) {
  // A name holding '://' or starting with 'pipe:' is not treated as a file on disk, so it is
  // neither checked by -n nor removed.
  return url.find("://") == std::string::npos && url.rfind("pipe:", 0) != 0;
}

void OpenOutputFile(Session& s, OutputFile& file) {
  AVFormatContext* oc = file.ctx.get();
  const std::string& url = file.spec->url;
  // Formats that need no file open nothing here, so opened stays false and CloseOutputs never
  // removes anything for them.
  if (oc->oformat->flags & AVFMT_NOFILE) return;
  if (s.job.no_overwrite && IsPlainFile(url) && std::filesystem::exists(url))
    throw TranscodeError("File '" + url + "' already exists. Exiting.");
  int ret = avio_open2(&oc->pb, url.c_str(), AVIO_FLAG_WRITE, nullptr, nullptr);
  if (ret < 0) throw TranscodeError("Could not open '" + url + "': " + ErrorText(ret));
  // CloseOutputs reads this flag to decide whether an empty output may be deleted.
  file.opened = true;
}

// -metadata key=value, globally or for the streams of "s:<specifier>".
void ApplyMetadata(OutputFile& file) {
  AVFormatContext* oc = file.ctx.get();
  for (const SpecValue& m : file.spec->metadata) {
    size_t eq = m.value.find('=');
    if (eq == std::string::npos)
      throw TranscodeError("No '=' character in metadata string " + m.value + ".");
    std::string key = m.value.substr(0, eq);
    // Given "title=", the value is null, and av_dict_set then deletes the key, for example one
    // copied from the input.
    const char* value = eq + 1 < m.value.size() ? m.value.c_str() + eq + 1 : nullptr;
    if (m.spec.empty() || m.spec == "g") {
      av_dict_set(&oc->metadata, key.c_str(), value, 0);
    } else if (m.spec[0] == 's') {
      // "s:a" gives "a"; "s" or "s:" gives an empty specifier, which matches every stream.
      std::string spec = m.spec.size() > 2 ? m.spec.substr(2) : std::string();
      for (auto& ost : file.streams) {
        int match = spec.empty() ? 1 : avformat_match_stream_specifier(oc, ost->st, spec.c_str());
        if (match < 0) throw TranscodeError("Invalid metadata specifier " + m.spec + ".");
        if (match > 0) av_dict_set(&ost->st->metadata, key.c_str(), value, 0);
      }
    } else {
      throw TranscodeError("Invalid metadata specifier " + m.spec + ".");
    }
  }
}

AVRational ParseAspect(const std::string& text) {
  AVRational q{0, 0};
  // A ratio such as "16:9" parses to 16/9; a zero or negative part throws.
  if (av_parse_ratio(&q, text.c_str(), 255, 0, nullptr) < 0 || q.num <= 0 || q.den <= 0)
    throw TranscodeError("Invalid aspect ratio: " + text);
  return q;
}

}  // namespace

// -aspect gives the display ratio; streams carry the sample ratio.
void ApplyAspect(const OutputStream& ost, int width, int height, AVRational& sar) {
  const std::string* aspect = StreamOption(ost, &FileSpec::aspects);
  if (!aspect || width <= 0 || height <= 0) return;
  // Display ratio times height/width gives the sample ratio. For 16:9 at 1440x1080: 16/9 ×
  // 1080/1440 = 4/3.
  sar = av_mul_q(ParseAspect(*aspect), AVRational{height, width});
}

void InitBitstreamFilter(OutputStream& ost) {
  const std::string* names = StreamOption(ost, &FileSpec::bsfs);
  if (!names) return;
  AVBSFContext* bsf = nullptr;
  Check(av_bsf_list_parse_str(names->c_str(), &bsf), "Error parsing bitstream filter '" + *names + "'");
  ost.bsf.reset(bsf);
  // Order matters: the filter takes the stream's parameters in, and after init the stream takes
  // the filter's output parameters and time base, so the header describes what the filter emits.
  Check(avcodec_parameters_copy(bsf->par_in, ost.st->codecpar), "Bitstream filter");
  bsf->time_base_in = ost.st->time_base;
  Check(av_bsf_init(bsf), "Error initializing bitstream filter '" + *names + "'");
  Check(avcodec_parameters_copy(ost.st->codecpar, bsf->par_out), "Bitstream filter");
  ost.st->time_base = bsf->time_base_out;
}

const std::string* StreamOption(const OutputStream& ost, std::vector<SpecValue> FileSpec::*list) {
  AVFormatContext* oc = ost.file->ctx.get();
  return LastMatching(ost.file->spec->*list, [&](const std::string& spec) {
    // An empty specifier applies to every stream. A malformed one throws instead of being skipped.
    if (spec.empty()) return true;
    int match = avformat_match_stream_specifier(oc, ost.st, spec.c_str());
    if (match < 0) throw TranscodeError("Invalid stream specifier: " + spec);
    return match > 0;
  });
}

void CreateOutputs(Session& s) {
  for (size_t i = 0; i < s.job.outputs.size(); ++i) {
    const FileSpec& spec = s.job.outputs[i];
    auto file = std::make_unique<OutputFile>();
    file->spec = &spec;
    file->index = static_cast<int>(i);
    if (spec.start_us != AV_NOPTS_VALUE)
      throw TranscodeError("-ss is taken as an input option only; put it before -i");
    AVFormatContext* oc = nullptr;
    const char* format = spec.format.empty() ? nullptr : spec.format.c_str();
    int ret = avformat_alloc_output_context2(&oc, nullptr, format, spec.url.c_str());
    // Failure is judged by the null context, not by ret.
    if (!oc) {
      if (format) throw TranscodeError("Requested output format '" + spec.format + "' is not a suitable output format");
      throw TranscodeError("Unable to find a suitable output format for '" + spec.url + "': " + ErrorText(ret));
    }
    file->ctx = {oc, CloseOutputContext};
    // -t takes precedence over -to; -to is used as a length counted from zero.
    if (spec.duration_us != AV_NOPTS_VALUE) file->recording_time_us = spec.duration_us;
    else if (spec.stop_us != AV_NOPTS_VALUE) file->recording_time_us = spec.stop_us;
    s.outputs.push_back(std::move(file));
    OutputFile& added = *s.outputs.back();
    // The first input's global metadata is copied first, so ApplyMetadata can override or delete
    // its keys.
    if (!s.inputs.empty()) av_dict_copy(&oc->metadata, s.inputs[0]->ctx->metadata, 0);
    MapStreams(s, added);
    ApplyMetadata(added);
    OpenOutputFile(s, added);
    // Copy streams get their parameters now; encoded streams become initialized only when their
    // encoder opens, so the header may be written later.
    for (auto& ost : added.streams)
      if (ost->copy) InitCopyStream(*ost);
    WriteHeaderWhenReady(added);
  }
  // Runs after every file exists, so that each graph output has had its chance to be mapped.
  for (auto& g : s.graphs)
    for (auto& out : g->outputs)
      if (!out->ost)
        throw TranscodeError("Filter graph output [" + out->label + "] is not connected to any output");
}

void InitCopyStream(OutputStream& ost) {
  const AVStream* in = ost.source->st;
  AVStream* st = ost.st;
  Check(avcodec_parameters_copy(st->codecpar, in->codecpar), "Stream copy " + StreamLabel(ost.file->index, ost.st->index));
  // Zero lets the muxer choose its own tag; the input container's tag may not be valid in the
  // output.
  st->codecpar->codec_tag = 0;
  st->time_base = in->time_base;
  st->avg_frame_rate = in->avg_frame_rate;
  st->r_frame_rate = in->r_frame_rate;
  st->disposition = in->disposition;
  // The stream's own ratio is preferred; the codec parameters' ratio is the fallback.
  AVRational sar = in->sample_aspect_ratio.num ? in->sample_aspect_ratio : in->codecpar->sample_aspect_ratio;
  if (ost.type == AVMEDIA_TYPE_VIDEO) ApplyAspect(ost, in->codecpar->width, in->codecpar->height, sar);
  st->sample_aspect_ratio = st->codecpar->sample_aspect_ratio = sar;
  InitBitstreamFilter(ost);
  ost.initialized = true;
}

void WriteHeaderWhenReady(OutputFile& file) {
  if (file.header_written) return;
  // Called again as streams initialize; the header waits until the last one is ready.
  for (auto& ost : file.streams)
    if (!ost->initialized) return;
  // A copy, because writing the header removes the entries it used; what remains are unknown
  // options.
  AVOwnedDictionary opts = file.spec->generic.format;
  int ret = avformat_write_header(file.ctx.get(), opts.address());
  if (ret < 0)
    throw TranscodeError("Could not write header for output file #" + std::to_string(file.index) +
                         " (incorrect codec parameters ?): " + ErrorText(ret));
  file.header_written = true;
  // Thrown after header_written is set, so the failure path still writes a trailer.
  if (const AVDictionaryEntry* e = av_dict_get(opts.get(), "", nullptr, AV_DICT_IGNORE_SUFFIX))
    throw TranscodeError(std::string("Option ") + e->key + " not found.");
  // Packets made before the header go out in the order they were queued.
  for (auto& q : file.queued) WriteMuxedPacket(*q.ost, q.packet.get(), q.time_base);
  file.queued.clear();
}

void CloseOutputs(Session& s, bool after_failure) {
  for (auto& file : s.outputs) {
    // After a failure the encoders are not flushed.
    if (!after_failure)
      for (auto& ost : file->streams) FinishOutputStream(s, *ost);
    if (!file->header_written) {
      // Nothing playable was written: a file this run opened is not left behind as if it were
      // one. A file the run never opened (refused by -n, or the run failed before reaching it)
      // belongs to someone else and stays as it was.
      if (!after_failure) {
        av_log(nullptr, AV_LOG_ERROR, "Output file #%d (%s) is empty, nothing was encoded\n",
               file->index, file->spec->url.c_str());
        s.failed = true;
      }
      // Resetting closes the file through CloseOutputContext before it is removed.
      file->ctx.reset();
      if (file->opened && IsPlainFile(file->spec->url)) std::remove(file->spec->url.c_str());
      continue;
    }
    if (!file->trailer_written) {
      // Set before the call, so a trailer that throws is not attempted again by the failure path.
      file->trailer_written = true;
      Check(av_write_trailer(file->ctx.get()), "Error writing trailer of " + file->spec->url);
    }
    file->ctx.reset();
  }
}

double OutputSeconds(const Session& s) {
  // Starting at 0 means a run with no timed packets reports 0 seconds.
  int64_t most = 0;
  for (auto& file : s.outputs)
    for (auto& ost : file->streams)
      if (ost->last_time_us != AV_NOPTS_VALUE) most = std::max(most, ost->last_time_us);
  // last_time_us is in microseconds, so 2 500 000 gives 2.5 seconds.
  return most / 1e6;
}

}  // namespace lumenote::fftools
