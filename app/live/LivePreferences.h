#pragma once
// The live captions' preferences (store/Preferences.h): their keys, their defaults, and the
// table from the translator's language codes to whisper's. TLiveSession::ApplyPreferences hands
// them to the recogniser and the translator.

#include "store/Preferences.h"

#include <string>
#include <vector>

namespace lumenote {

// The voice gate (on, but only in force when the detector model is present) and its
// sensitivity: the speech probability from which the detector counts a moment as speech.
inline constexpr TPreference<bool> kSkipMusicAndSilence{"SkipMusicAndSilence", true};
inline constexpr TPreference<double> kVoiceThreshold{"VoiceThreshold", 0.5};
// Guards against looping text in the recogniser and the translator.
inline constexpr TPreference<bool> kGuardAgainstLoops{"GuardAgainstLoops", true};
// The encoder sized to the chunk (off until a trained model shows it harmless).
inline constexpr TPreference<bool> kEncoderSizedToChunk{"EncoderSizedToChunk", false};
// The station's spoken language: "detect", or an NLLB code of the language list.
inline constexpr TPreference<std::string> kSpokenLanguage{"SpokenLanguage", "detect"};
inline constexpr const char* kDetectLanguage = "detect";
// The recogniser's thread count chosen by measurement instead of its fixed 4.
inline constexpr TPreference<bool> kThreadsByMeasurement{"ThreadsByMeasurement", false};
// Transcript lines drawn as soon as they are recognised instead of behind the translation of
// their span, and texts waiting for a busy translator translated together.
inline constexpr TPreference<bool> kTranscriptLinesAtOnce{"TranscriptLinesAtOnce", false};

// The languages of the Setting page's lists, in their order: NLLB code, whisper code, name.
struct TSpokenLanguage {
  const char* Nllb;
  const char* Whisper;
  const char* Name;
};
const std::vector<TSpokenLanguage>& SpokenLanguages();

// whisper's code of an NLLB code of the language list ("eng_Latn" -> "en"); empty for
// "detect" and for a code the list does not hold.
std::string WhisperLanguageOf(const std::string& nllbCode);

}  // namespace lumenote
