#pragma once
// The languages of NLLB-200: the 202 codes (language_Script) its tokenizer has tokens for.

#include <array>
#include <string_view>

namespace lumenote::nllb {

bool IsLanguageCode(std::string_view code);
const std::array<std::string_view, 202>& LanguageCodes();

// Chinese (Mandarin and Cantonese) and Japanese text puts no space between sentences.
bool JoinsSentencesWithoutSpace(std::string_view code);

}  // namespace lumenote::nllb
