#pragma once
// Text helpers of the C interface: sentence splitting and UTF-8-safe truncation.

#include <string>
#include <vector>

namespace lumenote::nllb {

// Splits at ".", "!" and "?" followed by white space or the end, and after the CJK full stop,
// exclamation and question marks (CJK text puts no space after them). Sentences are trimmed;
// empty ones are dropped.
std::vector<std::string> SplitSentences(const std::string& text);

// Copies the longest prefix of `text` that ends on a whole UTF-8 character and fits in `size`
// bytes with its terminating NUL. Does nothing when out is null or size < 1.
void CopyWholeCharacters(const std::string& text, char* out, int size);

}  // namespace lumenote::nllb
