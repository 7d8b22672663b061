#include "app/live/LivePreferences.h"

#include <utility>

namespace lumenote {

std::string WhisperLanguageOf(const std::string& nllbCode) {
  // The eight languages of the Setting page's lists.
  static const std::pair<const char*, const char*> kTable[] = {
      {"eng_Latn", "en"}, {"spa_Latn", "es"}, {"fra_Latn", "fr"}, {"deu_Latn", "de"},
      {"rus_Cyrl", "ru"}, {"zho_Hans", "zh"}, {"jpn_Jpan", "ja"}, {"por_Latn", "pt"},
  };
  for (const auto& [nllb, whisper] : kTable)
    if (nllbCode == nllb) return whisper;
  return {};
}

}  // namespace lumenote
