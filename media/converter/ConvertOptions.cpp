/*
 * Maps sample formats to library names and implements option copying and name=value option
 * editing. The audio copy goes through setters, so a source with sfAuto keeps the target's chosen
 * format. The whole-options Assign hands each sub-object and list to its own Assign.
 */
#include "media/converter/ConvertOptions.h"

namespace lumenote {

std::string SampleFormatName(TAVAudioSampleFormat format) {
  switch (format) {
    case sfU8: return "u8";
    case sfS16: return "s16";
    case sfS32: return "s32";
    case sfFLT: return "flt";
    case sfDBL: return "dbl";
    // sfAuto and any value outside the enum give "". OutputBlock never passes sfAuto here, since
    // it skips that format.
    default: return "";
  }
}

void TAudioOptions::Assign(const TAudioOptions& source) {
  SetAudioChannels(source.AudioChannels());
  SetAudioSampleRate(source.AudioSampleRate());
  SetAudioDisable(source.AudioDisable());
  SetAudioSampleFmt(source.AudioSampleFmt());
  SetAudioStreamCopy(source.AudioStreamCopy());
  SetAudioCodecName(source.AudioCodecName());
  SetBitrate(source.Bitrate());
}

void TAVConvertOptions::Assign(const TAVConvertOptions& source) {
  // Self-assignment returns early; operator= also lands here.
  if (&source == this) return;
  FAudioOptions.Assign(source.FAudioOptions);
  FSubtitleOptions.Assign(source.FSubtitleOptions);
  FVideoOptions.Assign(source.FVideoOptions);
  FFilterOptions.Assign(source.FFilterOptions);
  FOutputOptions.Assign(source.FOutputOptions);
  FInputOptions.Assign(source.FInputOptions);
  FInputFormats.Assign(source.FInputFormats);
  FStreamMaps.Assign(source.FStreamMaps);
  FMetaData.Assign(source.FMetaData);
  FOutputFormat = source.FOutputFormat;
  FStartTime = source.FStartTime;
  FRecordingTime = source.FRecordingTime;
  FThreadCount = source.FThreadCount;
}

void TAVConvertOptions::SetOption(const std::string& Key, const std::string& Value,
                                  TStringList& Options) {
  const int index = Options.IndexOfName(Key);
  // Example on ["preset=fast"]: (PRESET, slow) replaces the line with "PRESET=slow", and (preset,
  // "") deletes it. (crf, "") appends "crf=", which FormatOptionList writes as a lone " -crf".
  if (index < 0) {
    Options.Add(Key + "=" + Value);
  } else if (Value.empty()) {
    Options.Delete(index);
  } else {
    Options.SetStrings(index, Key + "=" + Value);
  }
}

void TAVConvertOptions::SetAdvancedOption(const std::string& Key, const std::string& Value) {
  SetOption(Key, Value, FOutputOptions);
}

void TAVConvertOptions::SetInputOption(const std::string& Key, const std::string& Value) {
  SetOption(Key, Value, FInputOptions);
}

}  // namespace lumenote
