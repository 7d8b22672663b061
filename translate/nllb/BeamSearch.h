#pragma once
// Beam search as CTranslate2 runs it for translation by default: forced target prefix, the end
// token blocked before the minimum length, candidates of twice the beam size, finished beams
// replaced by the next unfinished candidates, scores normalised by length.

#include <vector>

namespace lumenote::nllb {

class Transformer;

struct SearchOptions {
  int beam_size = 2;
  float patience = 1.0f;
  float length_penalty = 1.0f;
  int max_length = 256;  // counts the prefix
  int min_length = 1;    // counts the prefix
  // No n-gram of this many tokens (prefix included) appears twice in a beam; 0: no block.
  int no_repeat_ngram_size = 0;
};

struct SearchResult {
  std::vector<int> tokens;  // the prefix, then the generated tokens, without the end token
  float score = 0.0f;
};

// Decodes from `start_id` over the encoder output; the decoder must have as many position
// rows as max_length.
SearchResult BeamSearch(Transformer& transformer, const std::vector<float>& memory, int start_id,
                        const std::vector<int>& prefix, int end_id, const SearchOptions& options);

}  // namespace lumenote::nllb
