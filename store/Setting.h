#pragma once
// The user's preferences for live subtitles and translation, and their JSON file.
//
// Thread safety: none. AppSetting() is read and written on the UI thread only.

#include "platform/AlphaColor.h"
#include "platform/RuntimeFiles.h"
#include "store/JsonFile.h"

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace lumenote {

// A required member missing from the settings file: "Value '<key>' not found".
class EJsonValueNotFound : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A member whose JSON value does not convert to the field's type:
// "Conversion from <JSON type> to <type> is not supported".
class EConvertError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The settings file does not hold a JSON object.
class EInvalidCast : public std::runtime_error {
 public:
  EInvalidCast() : std::runtime_error("Invalid class typecast") {}
};

// A display name that the language map does not hold: "Item not found".
class EListError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};


class TSetting {
 public:
  TSetting();  // the defaults and the language map

  // Reads the settings file. Required members first ("FontSize", "FontColor",
  // "TranscribeBufferDuration"): a missing one or one of the wrong type raises, leaving the
  // members read before it set. Optional members that are missing or of the wrong type keep the
  // current value. Values are taken without range checks.
  void Load(const std::filesystem::path& file);
  // Writes the byte-order mark and the eight members as compact JSON, replacing the file whole.
  void Save(const std::filesystem::path& file) const;
  // The compact JSON text that Save writes after the byte-order mark.
  std::string ToJsonText() const;

  // The code of a display name ("English" -> "eng_Latn"); raises EListError "Item not found".
  std::string GetLangCode(const std::string& display) const;
  // The display name of a code; empty when no row holds the code.
  std::string GetLangDisplay(const std::string& code) const;
  // The language map's rows (display name, code) in the order they were added.
  const std::vector<std::pair<std::string, std::string>>& LangMap() const { return FLangMap; }

  int32_t FontSize() const { return FFontSize; }
  void SetFontSize(int32_t value) { FFontSize = value; }
  TAlphaColor FontColor() const { return FFontColor; }
  void SetFontColor(TAlphaColor value) { FFontColor = value; }
  int32_t TranscribeBufferDuration() const { return FTranscribeBufferDuration; }
  void SetTranscribeBufferDuration(int32_t value) { FTranscribeBufferDuration = value; }
  const std::string& SourceLang() const { return FSourceLang; }
  void SetSourceLang(const std::string& value) { FSourceLang = value; }
  const std::string& TargetLang() const { return FTargetLang; }
  void SetTargetLang(const std::string& value) { FTargetLang = value; }
  int32_t TranslationTh() const { return FTranslationTh; }
  void SetTranslationTh(int32_t value) { FTranslationTh = value; }
  TAlphaColor TransFontColor() const { return FTransFontColor; }
  void SetTransFontColor(TAlphaColor value) { FTransFontColor = value; }
  int32_t TransFontSize() const { return FTransFontSize; }
  void SetTransFontSize(int32_t value) { FTransFontSize = value; }
  std::string SourceLangDisplay() const { return GetLangDisplay(FSourceLang); }
  std::string TargetLangDisplay() const { return GetLangDisplay(FTargetLang); }

 private:
  int32_t FFontSize = 24;
  TAlphaColor FFontColor = 0xFFFFFF00;  // opaque yellow
  int32_t FTranscribeBufferDuration = 7;
  // Display name to code. Display names are compared case-sensitively.
  std::vector<std::pair<std::string, std::string>> FLangMap;
  std::string FSourceLang = "eng_Latn";
  std::string FTargetLang = "zho_Hans";
  int32_t FTranslationTh = 18;
  TAlphaColor FTransFontColor = 0xFFF5F5F5;  // opaque white smoke
  int32_t FTransFontSize = 24;
};

// The one settings object of the process, created with the defaults on first use and never
// replaced.
TSetting& AppSetting();

}  // namespace lumenote
