/*
 * Turns the converter's option objects and file lists into one argument text, and splits any task
 * text into argv. BuildArguments writes the global pieces, then each input, the filters and the
 * stream maps, then repeats one output block before every output file. Each piece begins with a
 * space, so the text starts with one. Free-form values such as paths, filters and metadata go
 * through QuotedArgument, which SplitArguments undoes by splitting on spaces in strict mode with
 * double-quote handling. AddInputs throws EAVConvertError when a non-empty input format list
 * differs in count from the input files.
 */
#include "media/converter/ConvertArguments.h"

#include "media/avlib/AVHelpers.h"

#include <charconv>
#include <cmath>

namespace lumenote {

std::string QuotedArgument(const std::string& value) {
  std::string quoted = "\"";
  // Example: a"b becomes "a""b". Doubling is the only escape, since the split reads "" inside
  // quotes as one quote.
  for (const char c : value) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

namespace {

constexpr const char* kProgramName = "Converer.exe";

void AddPiece(std::string& text, const std::string& flag) { text += " " + flag; }

void AddPiece(std::string& text, const std::string& flag, const std::string& value) {
  text += " " + flag + " " + value;
}

void AddQuotedPiece(std::string& text, const std::string& flag, const std::string& value) {
  AddPiece(text, flag, QuotedArgument(value));
}

// Two digits after the point and "." as separator whatever the locale.
std::string FormatRatio(double value) {
  char buffer[64];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 2);
  return std::string(buffer, result.ptr);
}

// The product the way a 32-bit multiplication gives it (wrapping).
int32_t Product32(int32_t a, int32_t b) {
  // The unsigned multiplication keeps the wrap defined. Callers only test the result against zero,
  // so 65536 × 65536 wraps to 0 and is treated as unset, like a zero numerator or denominator.
  return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}

std::string FormatRate(const TRational& rate) {
  // Called only after the nonzero product test. Example: 30000/1001 gives "29.97".
  return FormatRatio(static_cast<double>(rate.num()) / rate.den());
}

// hh:mm:ss of the time of day StartTime microseconds after midnight (rounded to the
// millisecond, hours modulo 24).
std::string FormatStartTime(int64_t microseconds) {
  // Example: 3,725,600,000 µs gives 3,725,600 ms, then 3725 s, then "01:02:05". For a negative
  // input, -1,000,000 µs gives -1 s, which is moved to 86399, giving "23:59:59".
  const int64_t millis = std::llround(static_cast<double>(microseconds) / 1000.0);
  int64_t seconds = millis / 1000;
  seconds %= 24 * 3600;
  if (seconds < 0) seconds += 24 * 3600;
  char buffer[16];
  snprintf(buffer, sizeof buffer, "%02d:%02d:%02d", static_cast<int>(seconds / 3600),
           static_cast<int>(seconds / 60 % 60), static_cast<int>(seconds % 60));
  return buffer;
}

void AddInputs(std::string& text, const TAVConvertOptions& options, const TStringList& inputFiles) {
  const std::string inputOptions = FormatOptionList(options.InputOptions());
  const TStringList& formats = options.InputFormats();
  // Per-input formats are optional, but when given they pair index by index with the files.
  if (!formats.Empty() && formats.Count() != inputFiles.Count())
    throw EAVConvertError("Input Formats count not equal to input files count");
  for (int i = 0; i < inputFiles.Count(); ++i) {
    if (!formats.Empty()) AddPiece(text, "-f", formats[i]);
    text += inputOptions;
    // Each input gets its own -f and a full copy of the input options, for example ' -f mp4 -re -i
    // "a.mp4"'.
    AddQuotedPiece(text, "-i", inputFiles[i]);
  }
}

void AddFilters(std::string& text, const TFilterOptions& filters) {
  const std::pair<const char*, std::string> pieces[] = {
      {"-vf", TrimText(filters.VideoFilters())},
      {"-af", TrimText(filters.AudioFilters())},
      {"-filter_complex", TrimText(filters.ComplexFilters().Text())},
      {"-bsf:v", TrimText(filters.VideoBitstreamFilters())},
      {"-bsf:a", TrimText(filters.AudioBitstreamFilters())},
  };
  for (const auto& [flag, value] : pieces) {
    // Filters are trimmed and skipped when blank. Complex filters keep their inner CR LF line
    // breaks inside the one quoted argument.
    if (!value.empty()) AddQuotedPiece(text, flag, value);
  }
}

std::string OutputBlock(const TAVConvertOptions& options) {
  const TAudioOptions& audio = options.AudioOptions();
  const TVideoOptions& video = options.VideoOptions();
  const TSubtitleOptions& subtitles = options.SubtitleOptions();
  std::string text;
  if (audio.AudioChannels() != 0) AddPiece(text, "-ac", std::to_string(audio.AudioChannels()));
  if (audio.AudioSampleRate() != 0) AddPiece(text, "-ar", std::to_string(audio.AudioSampleRate()));
  if (audio.AudioSampleFmt() != sfAuto)
    AddPiece(text, "-sample_fmt", SampleFormatName(audio.AudioSampleFmt()));
  if (audio.Bitrate() != 0) AddPiece(text, "-b:a", std::to_string(audio.Bitrate()));
  if (audio.AudioDisable()) AddPiece(text, "-an");
  if (!audio.AudioCodecName().empty()) AddPiece(text, "-acodec", audio.AudioCodecName());
  if (audio.AudioStreamCopy()) AddPiece(text, "-c:a", "copy");
  if (video.Bitrate() != 0) AddPiece(text, "-b:v", std::to_string(video.Bitrate()));
  if (video.VideoDisable()) AddPiece(text, "-vn");
  if (!video.VideoCodecName().empty()) AddPiece(text, "-vcodec", video.VideoCodecName());
  if (!video.PixFormat().empty()) AddPiece(text, "-pix_fmt", video.PixFormat());
  if (video.VideoStreamCopy()) AddPiece(text, "-c:v", "copy");
  // The 64-bit product cannot overflow. A size is written only when both dimensions are nonzero
  // and have the same sign.
  if (static_cast<int64_t>(video.FrameWidth()) * video.FrameHeight() > 0)
    AddPiece(text, "-s",
             std::to_string(video.FrameWidth()) + "x" + std::to_string(video.FrameHeight()));
  if (video.FrameAspectRatio() != 0) AddPiece(text, "-aspect", FormatRatio(video.FrameAspectRatio()));
  if (Product32(video.FrameRate().num(), video.FrameRate().den()) != 0)
    AddPiece(text, "-r", FormatRate(video.FrameRate()));
  if (subtitles.SubtitleDisable()) AddPiece(text, "-sn");
  if (!subtitles.SubtitleCodecName().empty())
    AddPiece(text, "-scodec", subtitles.SubtitleCodecName());
  const std::string metadata = options.MetaData().Text();
  // All metadata lines, each ending with CR LF, become one quoted argument.
  if (!metadata.empty()) AddQuotedPiece(text, "-metadata", metadata);
  text += FormatOptionList(options.OutputOptions());
  if (!options.OutputFormat().empty()) AddPiece(text, "-f", options.OutputFormat());
  return text;
}

}  // namespace

std::string TrimText(const std::string& text) {
  size_t first = 0;
  while (first < text.size() && static_cast<unsigned char>(text[first]) <= ' ') ++first;
  size_t last = text.size();
  while (last > first && static_cast<unsigned char>(text[last - 1]) <= ' ') --last;
  return text.substr(first, last - first);
}

std::string FormatOptionList(const TStringList& options) {
  std::string text;
  for (int i = 0; i < options.Count(); ++i) {
    std::string flag = "-";
    flag += options.Names(i);
    const std::string value = options.ValueFromIndex(i);
    // Example: preset=fast gives ' -preset fast', and y= gives ' -y'.
    if (value.empty()) {
      AddPiece(text, flag);
    } else {
      AddPiece(text, flag, value);
    }
  }
  return text;
}

std::string BuildArguments(const TAVConvertOptions& options, const TStringList& inputFiles,
                           const TStringList& outputFiles) {
  std::string text;
  if (options.StartTime() != 0) AddPiece(text, "-ss", FormatStartTime(options.StartTime()));
  // Written in whole seconds, truncated: 90,500,000 µs gives -t 90. The no-limit default is
  // nonzero, so it gives -t 9223372036854.
  if (options.RecordingTime() != 0)
    AddPiece(text, "-t", std::to_string(options.RecordingTime() / 1000000));
  if (options.ThreadCount() != 1) AddPiece(text, "-threads", std::to_string(options.ThreadCount()));
  const TRational& inputRate = options.VideoOptions().InputFrameRate();
  if (Product32(inputRate.num(), inputRate.den()) != 0) AddPiece(text, "-r", FormatRate(inputRate));
  AddInputs(text, options, inputFiles);
  AddFilters(text, options.FilterOptions());
  for (const std::string& map : options.StreamMaps().Lines()) AddPiece(text, "-map", map);
  // Built once and repeated in full before each output, so every output gets the same codecs and
  // options.
  const std::string block = OutputBlock(options);
  for (const std::string& output : outputFiles.Lines()) {
    text += block;
    text += " " + QuotedArgument(output);
  }
  return text;
}

std::vector<std::string> SplitArguments(const std::string& text) {
  TStringList tokens;
  // Strict mode makes the space the only separator. Two spaces in a row yield an empty token,
  // which the blank filter below drops.
  SetDelimitedList(' ', std::string(kProgramName) + " " + TrimText(text), tokens, true);
  std::vector<std::string> argv;
  for (const std::string& token : tokens.Lines()) {
    if (!TrimText(token).empty()) argv.push_back(token);
  }
  return argv;
}

}  // namespace lumenote
