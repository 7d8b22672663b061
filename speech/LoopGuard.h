#pragma once
// Guards against looping text of the live recogniser: a recognised line that says one phrase over
// and over ("Thank you. Thank you. Thank you. ...", a word repeated twenty times) keeps one copy.

#include <string>

namespace lumenote {

// text with every run of a phrase repeated back to back cut to one copy of the phrase. A phrase
// of several units counts as looping from 3 copies, a single unit from 4 (so "no, no, no" stays).
// Units are words (with the spaces and punctuation after them, compared without case or trailing
// punctuation) in spaced text, and characters in text with hardly a space (Chinese, Japanese).
// Text with no such run comes back byte for byte.
std::string CutRepeatedPhrases(const std::string& text);

}  // namespace lumenote
