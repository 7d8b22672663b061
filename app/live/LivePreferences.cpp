/*
 * Holds the fixed table of spoken languages behind the Setting page's lists, and finds whisper's
 * code for an NLLB code by scanning that table in order.
 */
#include "app/live/LivePreferences.h"


namespace lumenote {

const std::vector<TSpokenLanguage>& SpokenLanguages() {
  // Built once on the first call, then returned by reference on every call.
  static const std::vector<TSpokenLanguage> kLanguages = {
      {"eng_Latn", "en", "English"}, {"spa_Latn", "es", "Spanish"}, {"fra_Latn", "fr", "French"},
      {"deu_Latn", "de", "German"},  {"rus_Cyrl", "ru", "Russian"}, {"zho_Hans", "zh", "Chinese"},
      {"jpn_Jpan", "ja", "Japanese"}, {"por_Latn", "pt", "Portuguese"},
  };
  return kLanguages;
}

std::string WhisperLanguageOf(const std::string& nllbCode) {
  for (const auto& language : SpokenLanguages())
    if (nllbCode == language.Nllb) return language.Whisper;
  // No entry matched, which includes "detect".
  return {};
}

}  // namespace lumenote
