// Reading the argument vector: options before "-i" belong to that input, options before an
// output name belong to that output, a few are global.
#include "media/fftools/Args.h"

#include "media/fftools/TranscodeError.h"

#include <cstring>
#include <functional>
#include <map>

extern "C" {
#include <libavutil/parseutils.h>
}

namespace lumenote::fftools {

namespace {

// With the duration flag set to 1, av_parse_time reads forms such as "90" or "1:30" as a length in
// microseconds, so both give 90000000. Text it cannot parse throws with the option name.
int64_t ParseDuration(const std::string& option, const std::string& text) {
  int64_t us = 0;
  if (av_parse_time(&us, text.c_str(), 1) < 0)
    throw TranscodeError("Invalid duration specification for " + option + ": " + text);
  return us;
}

// Splits "-c:a" into the option name "c" and the specifier "a".
void SplitName(const std::string& arg, std::string& name, std::string& spec) {
  // Only the first colon splits, so "-c:v:0" gives "c" and "v:0", and "-map" gives "map" with an
  // empty specifier.
  std::string bare = arg.substr(1);
  size_t colon = bare.find(':');
  name = bare.substr(0, colon);
  spec = colon == std::string::npos ? std::string() : bare.substr(colon + 1);
}

// `current` collects options until "-i" or an output name closes it. The spec is then moved into
// job and replaced by a fresh one, so options always apply to the file that follows them.
struct Parser {
  JobSpec job;
  FileSpec current;

  using ValueHandler = std::function<void(const std::string& spec, const std::string& value)>;
  using FlagHandler = std::function<void()>;
  std::map<std::string, ValueHandler> valued;
  std::map<std::string, FlagHandler> flags;

  Parser() {
    // A fixed specifier replaces whatever the user typed: "-vf scale=640:-1" stores {"v",
    // "scale=640:-1"} in filters, while "-filter:a volume=2" keeps "a".
    auto per_stream = [this](std::vector<SpecValue> FileSpec::*list, const char* fixed) {
      return [this, list, fixed](const std::string& spec, const std::string& value) {
        (current.*list).push_back({fixed ? std::string(fixed) : spec, value});
      };
    };
    valued["f"] = [this](auto&, const std::string& v) { current.format = v; };
    valued["ss"] = [this](auto&, const std::string& v) { current.start_us = ParseDuration("-ss", v); };
    valued["t"] = [this](auto&, const std::string& v) { current.duration_us = ParseDuration("-t", v); };
    valued["to"] = [this](auto&, const std::string& v) { current.stop_us = ParseDuration("-to", v); };
    valued["map"] = [this](auto&, const std::string& v) { current.maps.push_back(v); };
    // The chained assignment gives both names the same handler.
    valued["c"] = valued["codec"] = per_stream(&FileSpec::codecs, nullptr);
    valued["vcodec"] = per_stream(&FileSpec::codecs, "v");
    valued["acodec"] = per_stream(&FileSpec::codecs, "a");
    valued["scodec"] = per_stream(&FileSpec::codecs, "s");
    valued["r"] = per_stream(&FileSpec::frame_rates, nullptr);
    valued["s"] = per_stream(&FileSpec::frame_sizes, nullptr);
    valued["aspect"] = per_stream(&FileSpec::aspects, nullptr);
    valued["pix_fmt"] = per_stream(&FileSpec::pix_fmts, nullptr);
    valued["sample_fmt"] = per_stream(&FileSpec::sample_fmts, nullptr);
    valued["ar"] = per_stream(&FileSpec::sample_rates, nullptr);
    valued["ac"] = per_stream(&FileSpec::channels, nullptr);
    valued["filter"] = per_stream(&FileSpec::filters, nullptr);
    valued["vf"] = per_stream(&FileSpec::filters, "v");
    valued["af"] = per_stream(&FileSpec::filters, "a");
    valued["bsf"] = per_stream(&FileSpec::bsfs, nullptr);
    valued["metadata"] = per_stream(&FileSpec::metadata, nullptr);
    valued["frames"] = per_stream(&FileSpec::max_frames, nullptr);
    valued["vframes"] = per_stream(&FileSpec::max_frames, "v");
    valued["aframes"] = per_stream(&FileSpec::max_frames, "a");
    // "-ab 128k" is stored as the generic option "b:a" with value "128k", exactly as if "-b:a
    // 128k" had been given.
    valued["ab"] = [this](auto&, const std::string& v) { Generic("b:a", v); };
    valued["vb"] = [this](auto&, const std::string& v) { Generic("b:v", v); };
    // Complex filter graphs belong to the whole job, not to the current file.
    valued["filter_complex"] = valued["lavfi"] = [this](auto&, const std::string& v) {
      job.complex_filters.push_back(v);
    };
    // Console and report settings: the library has no console, and log levels are the caller's
    // business (its log callback filters lines).
    valued["loglevel"] = valued["v"] = [](auto&, auto&) {};
    // "-i" closes the current spec as an input, so everything given since the last file applies to
    // this input.
    valued["i"] = [this](auto&, const std::string& v) {
      current.url = v;
      job.inputs.push_back(std::move(current));
      current = FileSpec();
    };

    // Both write the same field, so the last of "-y" and "-n" wins.
    flags["y"] = [this] { job.no_overwrite = false; };
    flags["n"] = [this] { job.no_overwrite = true; };
    flags["an"] = [this] { current.no_audio = true; };
    flags["vn"] = [this] { current.no_video = true; };
    flags["sn"] = [this] { current.no_subtitle = true; };
    flags["dn"] = [this] { current.no_data = true; };
    flags["shortest"] = [this] { current.shortest = true; };
    flags["re"] = [this] { current.native_rate = true; };
    for (const char* ignored : {"nostdin", "stdin", "hide_banner", "nostats", "stats"})
      flags[ignored] = [] {};
  }

  // AVERROR_OPTION_NOT_FOUND means no AVOption has this name. Any other result goes to Check with
  // the invalid-value message.
  void Generic(const std::string& name, const std::string& value) {
    int ret = StoreGenericOption(current.generic, name.c_str(), value.c_str());
    if (ret == AVERROR_OPTION_NOT_FOUND) throw TranscodeError("Unrecognized option '" + name + "'.");
    Check(ret, "Invalid value for option '" + name + "'");
  }

  // Starts at 1 to skip the program name. A null argv entry reads as "". An argument shorter than
  // 2 or not starting with '-' is an output name, and a lone "-" is refused. A flag only matches
  // without a specifier, so "-an:0" is treated as taking a value. Unknown names go to Generic with
  // the full "name:spec". pending_options records options that no file has closed yet, and such
  // trailing options only produce a warning.
  void Parse(int argc, char** argv) {
    bool pending_options = false;
    for (int i = 1; i < argc; ++i) {
      std::string arg = argv[i] ? argv[i] : "";
      if (arg.size() < 2 || arg[0] != '-') {
        if (arg == "-") throw TranscodeError("Unrecognized option '-'.");
        AddOutput(arg);
        pending_options = false;
        continue;
      }
      pending_options = true;
      std::string name, spec;
      SplitName(arg, name, spec);
      if (auto f = flags.find(name); f != flags.end() && spec.empty()) {
        f->second();
        continue;
      }
      // "-c:v" as the last argument gives "Missing argument for option 'c:v'."
      if (i + 1 >= argc) throw TranscodeError("Missing argument for option '" + arg.substr(1) + "'.");
      std::string value = argv[++i] ? argv[i] : "";
      if (auto v = valued.find(name); v != valued.end()) {
        v->second(spec, value);
        // The value handler of "-i" has already closed the file, so its options are not trailing.
        if (name == "i") pending_options = false;
      } else {
        Generic(arg.substr(1), value);
      }
    }
    if (pending_options)
      av_log(nullptr, AV_LOG_WARNING, "Trailing option(s) found in the command: may be ignored.\n");
    // Only outputs are required here, and a job with no inputs passes this check.
    if (job.outputs.empty()) throw TranscodeError("At least one output file must be specified");
  }

  void AddOutput(const std::string& url) {
    current.url = url;
    job.outputs.push_back(std::move(current));
    current = FileSpec();
  }
};

}  // namespace

JobSpec ParseArguments(int argc, char** argv) {
  // A new Parser is built for each call, so no state from an earlier run carries over.
  Parser parser;
  parser.Parse(argc, argv);
  return std::move(parser.job);
}

}  // namespace lumenote::fftools
