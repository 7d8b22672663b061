/*
 * Holds the plain settings a conversion is built from: audio, video, subtitle and filter options
 * grouped under TAVConvertOptions, together with its name=value lists, start and recording times
 * and thread count. Each field's default (zero, empty, false, sfAuto, one thread) is the value
 * BuildArguments treats as unset and leaves out of the argument text. The recording limit is the
 * exception: its default is nonzero and is written. The objects only store values and check
 * nothing, so ranges and consistency are left to the argument builder and the library.
 */
#pragma once
// The converter's option objects. Copying one copies every option; Assign (and operator=) copies
// through the setters, so a sample format once chosen survives assigning an sfAuto one.

#include "media/avlib/StringList.h"

#include <cstdint>
#include <limits>
#include <string>

namespace lumenote {

// sfAuto (0) means no -sample_fmt argument; the other values map to names in SampleFormatName.
enum TAVAudioSampleFormat : int32_t { sfAuto = 0, sfU8, sfS16, sfS32, sfFLT, sfDBL };

// The sample format name handed to the library ("s16" ...), or "" for sfAuto.
std::string SampleFormatName(TAVAudioSampleFormat format);

// A numerator/denominator pair with no reduction or checks. It is 0/0 by default, which the
// argument builder treats as unset.
class TRational {
 public:
  int32_t num() const { return Fnum; }
  int32_t den() const { return Fden; }
  void Setnum(int32_t value) { Fnum = value; }
  void Setden(int32_t value) { Fden = value; }
  void Assign(const TRational& source) { *this = source; }

 private:
  int32_t Fnum = 0;
  int32_t Fden = 0;
};

class TAudioOptions {
 public:
  TAudioOptions() = default;
  // The defaulted copy constructor copies the sample format as it is, sfAuto included, unlike
  // operator= below.
  TAudioOptions(const TAudioOptions&) = default;
  TAudioOptions& operator=(const TAudioOptions& source) {
    Assign(source);
    return *this;
  }
  void Assign(const TAudioOptions& source);

  // A channel count, sample rate or bitrate of 0 leaves the matching argument out. Any other
  // value, negative too, is written as given.
  int32_t AudioChannels() const { return FAudioChannels; }
  void SetAudioChannels(int32_t value) { FAudioChannels = value; }
  int32_t AudioSampleRate() const { return FAudioSampleRate; }
  void SetAudioSampleRate(int32_t value) { FAudioSampleRate = value; }
  bool AudioDisable() const { return FAudioDisable; }
  void SetAudioDisable(bool value) { FAudioDisable = value; }
  TAVAudioSampleFormat AudioSampleFmt() const { return FAudioSampleFmt; }
  // sfAuto leaves the current format: once chosen, a format cannot be set back to sfAuto.
  void SetAudioSampleFmt(TAVAudioSampleFormat value) {
    if (value != sfAuto) FAudioSampleFmt = value;
  }
  bool AudioStreamCopy() const { return FAudioStreamCopy; }
  void SetAudioStreamCopy(bool value) { FAudioStreamCopy = value; }
  const std::string& AudioCodecName() const { return FEncoderAudioCodecName; }
  void SetAudioCodecName(const std::string& value) { FEncoderAudioCodecName = value; }
  int32_t Bitrate() const { return FBitrate; }
  // Written unchanged after -b:a, with no unit added.
  void SetBitrate(int32_t value) { FBitrate = value; }

 private:
  int32_t FAudioChannels = 0;
  int32_t FAudioSampleRate = 0;
  // Disable and stream copy are independent flags; both can be set, and both arguments are then
  // written.
  bool FAudioDisable = false;
  TAVAudioSampleFormat FAudioSampleFmt = sfAuto;
  bool FAudioStreamCopy = false;
  std::string FEncoderAudioCodecName;
  int32_t FBitrate = 0;
};

class TVideoOptions {
 public:
  // A plain member-wise copy; video has no setter logic to preserve.
  void Assign(const TVideoOptions& source) { *this = source; }

  int32_t FrameWidth() const { return FFrameWidth; }
  void SetFrameWidth(int32_t value) { FFrameWidth = value; }
  int32_t FrameHeight() const { return FFrameHeight; }
  void SetFrameHeight(int32_t value) { FFrameHeight = value; }
  const std::string& VideoCodecName() const { return FEncoderVideoCodecName; }
  void SetVideoCodecName(const std::string& value) { FEncoderVideoCodecName = value; }
  bool VideoDisable() const { return FVideoDisable; }
  void SetVideoDisable(bool value) { FVideoDisable = value; }
  bool VideoStreamCopy() const { return FVideoStreamCopy; }
  void SetVideoStreamCopy(bool value) { FVideoStreamCopy = value; }
  // 0 leaves -aspect out. Other values are written with two decimals, so 1.7777 becomes 1.78.
  float FrameAspectRatio() const { return FFrameAspectRatio; }
  void SetFrameAspectRatio(float value) { FFrameAspectRatio = value; }
  int32_t Bitrate() const { return FBitrate; }
  void SetBitrate(int32_t value) { FBitrate = value; }
  // The output frame rate and the rate forced on the input.
  TRational& FrameRate() { return FFrameRate; }
  const TRational& FrameRate() const { return FFrameRate; }
  void SetFrameRate(const TRational& value) { FFrameRate.Assign(value); }
  TRational& InputFrameRate() { return FInputFrameRate; }
  const TRational& InputFrameRate() const { return FInputFrameRate; }
  void SetInputFrameRate(const TRational& value) { FInputFrameRate.Assign(value); }
  const std::string& PixFormat() const { return FPixFormat; }
  void SetPixFormat(const std::string& value) { FPixFormat = value; }

 private:
  // Width and height are written as -s WxH only when their product is positive, so setting just
  // one of them has no effect.
  int32_t FFrameWidth = 0;
  int32_t FFrameHeight = 0;
  std::string FEncoderVideoCodecName;
  bool FVideoDisable = false;
  bool FVideoStreamCopy = false;
  float FFrameAspectRatio = 0;
  int32_t FBitrate = 0;
  TRational FFrameRate;
  TRational FInputFrameRate;
  std::string FPixFormat;
};

class TSubtitleOptions {
 public:
  void Assign(const TSubtitleOptions& source) { *this = source; }
  const std::string& SubtitleCodecName() const { return FSubtitleCodecName; }
  void SetSubtitleCodecName(const std::string& value) { FSubtitleCodecName = value; }
  bool SubtitleDisable() const { return FSubtitleDisable; }
  void SetSubtitleDisable(bool value) { FSubtitleDisable = value; }

 private:
  // A non-empty codec name adds -scodec, and the disable flag adds -sn, independently of each
  // other.
  std::string FSubtitleCodecName;
  bool FSubtitleDisable = false;
};

class TFilterOptions {
 public:
  void Assign(const TFilterOptions& source) { *this = source; }
  const std::string& VideoFilters() const { return FVideoFilters; }
  void SetVideoFilters(const std::string& value) { FVideoFilters = value; }
  const std::string& AudioFilters() const { return FAudioFilters; }
  void SetAudioFilters(const std::string& value) { FAudioFilters = value; }
  TStringList& ComplexFilters() { return FComplexFilters; }
  const TStringList& ComplexFilters() const { return FComplexFilters; }
  void SetComplexFilters(const TStringList& value) { FComplexFilters.Assign(value); }
  const std::string& AudioBitstreamFilters() const { return FAudioBitstreamFilters; }
  void SetAudioBitstreamFilters(const std::string& value) { FAudioBitstreamFilters = value; }
  const std::string& VideoBitstreamFilters() const { return FVideoBitstreamFilters; }
  void SetVideoBitstreamFilters(const std::string& value) { FVideoBitstreamFilters = value; }

 private:
  std::string FVideoFilters;
  std::string FAudioFilters;
  // Its lines are joined with CR LF and trimmed, so one -filter_complex argument can span several
  // lines.
  TStringList FComplexFilters;
  std::string FAudioBitstreamFilters;
  std::string FVideoBitstreamFilters;
};

class TAVConvertOptions {
 public:
  // Progress also compares against this value. With no start offset and a limit at or above the
  // duration, progress is a plain converted/duration percentage.
  static constexpr int64_t kNoRecordingLimit = std::numeric_limits<int64_t>::max();

  TAVConvertOptions() = default;
  // Copies every member as it is; StartThread takes its run snapshot through this constructor.
  TAVConvertOptions(const TAVConvertOptions&) = default;
  TAVConvertOptions& operator=(const TAVConvertOptions& source) {
    Assign(source);
    return *this;
  }
  void Assign(const TAVConvertOptions& source);

  // Name=value options: an existing name (case-insensitive) is replaced, or removed when value
  // is empty; a new name is appended as "name=value", also when value is empty.
  static void SetOption(const std::string& Key, const std::string& Value, TStringList& Options);
  // SetOption on OutputOptions / InputOptions.
  void SetAdvancedOption(const std::string& Key, const std::string& Value);
  // Input options are written before every input file, so one entry here applies to each input.
  void SetInputOption(const std::string& Key, const std::string& Value);

  // Microseconds.
  int64_t StartTime() const { return FStartTime; }
  // 0 omits -ss. Any other value is written as a time of day in whole seconds, so sub-second
  // starts are lost and 25 hours wraps to 01:00:00.
  void SetStartTime(int64_t value) { FStartTime = value; }
  int32_t ThreadCount() const { return FThreadCount; }
  // 1 omits -threads; 0 and every other value are written as given.
  void SetThreadCount(int32_t value) { FThreadCount = value; }
  // Microseconds; the default is the largest 64-bit value (no limit).
  int64_t RecordingTime() const { return FRecordingTime; }
  // Written after -t in whole seconds, truncated, so any value under 1,000,000 gives -t 0.
  void SetRecordingTime(int64_t value) { FRecordingTime = value; }

  TAudioOptions& AudioOptions() { return FAudioOptions; }
  const TAudioOptions& AudioOptions() const { return FAudioOptions; }
  void SetAudioOptions(const TAudioOptions& value) { FAudioOptions.Assign(value); }
  TSubtitleOptions& SubtitleOptions() { return FSubtitleOptions; }
  const TSubtitleOptions& SubtitleOptions() const { return FSubtitleOptions; }
  void SetSubtitleOptions(const TSubtitleOptions& value) { FSubtitleOptions.Assign(value); }
  TVideoOptions& VideoOptions() { return FVideoOptions; }
  const TVideoOptions& VideoOptions() const { return FVideoOptions; }
  void SetVideoOptions(const TVideoOptions& value) { FVideoOptions.Assign(value); }
  TFilterOptions& FilterOptions() { return FFilterOptions; }
  const TFilterOptions& FilterOptions() const { return FFilterOptions; }
  void SetFilterOptions(const TFilterOptions& value) { FFilterOptions.Assign(value); }

  TStringList& OutputOptions() { return FOutputOptions; }
  const TStringList& OutputOptions() const { return FOutputOptions; }
  void SetOutputOptions(const TStringList& value) { FOutputOptions.Assign(value); }
  // A non-empty format adds -f to each output block, after the output options.
  const std::string& OutputFormat() const { return FOutputFormat; }
  void SetOutputFormat(const std::string& value) { FOutputFormat = value; }
  TStringList& InputFormats() { return FInputFormats; }
  const TStringList& InputFormats() const { return FInputFormats; }
  // Left empty, no input gets -f. Otherwise it needs one line per input file, or building the
  // arguments throws.
  void SetInputFormats(const TStringList& value) { FInputFormats.Assign(value); }
  TStringList& StreamMaps() { return FStreamMaps; }
  const TStringList& StreamMaps() const { return FStreamMaps; }
  // Each line becomes a -map argument with the line unquoted, so a line containing a space splits
  // into several arguments.
  void SetStreamMaps(const TStringList& value) { FStreamMaps.Assign(value); }
  TStringList& InputOptions() { return FInputOptions; }
  const TStringList& InputOptions() const { return FInputOptions; }
  void SetInputOptions(const TStringList& value) { FInputOptions.Assign(value); }
  TStringList& MetaData() { return FMetaData; }
  const TStringList& MetaData() const { return FMetaData; }
  // All lines go into a single quoted -metadata argument, each followed by CR LF.
  void SetMetaData(const TStringList& value) { FMetaData.Assign(value); }

 private:
  int64_t FStartTime = 0;
  int32_t FThreadCount = 1;
  int64_t FRecordingTime = kNoRecordingLimit;
  TAudioOptions FAudioOptions;
  TSubtitleOptions FSubtitleOptions;
  TVideoOptions FVideoOptions;
  TStringList FOutputOptions;
  std::string FOutputFormat;
  TStringList FInputFormats;
  TFilterOptions FFilterOptions;
  TStringList FStreamMaps;
  TStringList FInputOptions;
  TStringList FMetaData;
};

}  // namespace lumenote
