#include "translate/nllb/BeamSearch.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "translate/nllb/Kernels.h"
#include "translate/nllb/Transformer.h"

namespace lumenote::nllb {

namespace {

constexpr float kPenalty = -1e10f;  // the score of a beam that must not win

struct Candidate {
  int token = 0;
  float score = kPenalty;
  int origin = 0;
};

// log_softmax of each beam's logits plus the beam's score, in place.
void ScoreRows(std::vector<float>& logits, int vocab, const std::vector<float>& beam_scores, int end_id,
               bool end_blocked) {
  for (size_t b = 0; b < beam_scores.size(); ++b) {
    float* row = logits.data() + b * vocab;
    if (end_blocked && end_id >= 0 && end_id < vocab) row[end_id] = -std::numeric_limits<float>::infinity();
    const float best = MaxOf(row, vocab);
    const float shift = best + static_cast<float>(std::log(SumExp(row, vocab, best)));
    for (int v = 0; v < vocab; ++v) row[v] = row[v] - shift + beam_scores[b];
  }
}

// Forbids, in each beam's row, every token that would complete an n-gram the beam already holds.
void BlockRepeatedNgrams(std::vector<float>& scores, int vocab, const std::vector<std::vector<int>>& beams, int n) {
  for (size_t b = 0; b < beams.size(); ++b) {
    const std::vector<int>& tokens = beams[b];
    const int length = static_cast<int>(tokens.size());
    if (length < n - 1 || n < 1) continue;
    float* row = scores.data() + b * vocab;
    // The last n - 1 tokens, looked for earlier in the beam: what followed them is banned.
    for (int start = 0; start + n - 1 < length; ++start) {
      bool same = true;
      for (int k = 0; k < n - 1 && same; ++k) same = tokens[start + k] == tokens[length - (n - 1) + k];
      if (!same) continue;
      const int next = tokens[start + n - 1];
      if (next >= 0 && next < vocab) row[next] = -std::numeric_limits<float>::infinity();
    }
  }
}

// The `count` best entries of the flattened [beams, vocab] scores, best first; among equal
// scores the lower index comes first.
std::vector<Candidate> TopCandidates(const std::vector<float>& scores, int vocab, int count) {
  std::vector<Candidate> top;
  top.reserve(count + 1);
  const auto consider = [&](size_t i) {
    const float s = scores[i];
    if (static_cast<int>(top.size()) == count && !(s > top.back().score)) return;
    auto at = std::find_if(top.begin(), top.end(), [s](const Candidate& c) { return c.score < s; });
    top.insert(at, Candidate{static_cast<int>(i % vocab), s, static_cast<int>(i / vocab)});
    if (static_cast<int>(top.size()) > count) top.pop_back();
  };
  // Once the list is full almost nothing beats its last entry: skip whole chunks whose largest
  // score does not. (A NaN enters the list neither way.)
  constexpr size_t kChunk = 256;
  size_t i = 0;
  for (; i + kChunk <= scores.size(); i += kChunk) {
    if (static_cast<int>(top.size()) == count && MaxOf(scores.data() + i, kChunk) <= top.back().score) continue;
    for (size_t j = 0; j < kChunk; ++j) consider(i + j);
  }
  for (; i < scores.size(); ++i) consider(i);
  while (static_cast<int>(top.size()) < count) top.push_back(Candidate{});
  return top;
}

}  // namespace

SearchResult BeamSearch(Transformer& transformer, const std::vector<float>& memory, int start_id,
                        const std::vector<int>& prefix, int end_id, const SearchOptions& options) {
  const int beams = std::max(1, options.beam_size);
  const int candidates = 2 * beams;
  const int prefix_length = static_cast<int>(prefix.size());
  const size_t wanted = std::max<size_t>(1, static_cast<size_t>(std::lround(beams * options.patience)));
  DecoderCache cache = transformer.StartDecoding(memory, beams, options.max_length);

  std::vector<std::vector<int>> alive(beams);
  std::vector<float> scores(beams, std::numeric_limits<float>::lowest());
  scores[0] = 0.0f;
  std::vector<int> inputs(beams, start_id);
  std::vector<SearchResult> finished;
  std::vector<float> logits;

  for (int step = 0; step < options.max_length; ++step) {
    const bool forced = step < prefix_length;
    // A forced step needs no scores: the prefix token is taken whatever the model says.
    transformer.Step(cache, inputs, forced ? nullptr : &logits);
    std::vector<Candidate> top;
    if (forced) {
      top.assign(candidates, Candidate{prefix[step], kPenalty, 0});
      top[0].score = 0.0f;
    } else {
      const int vocab = static_cast<int>(logits.size() / beams);
      ScoreRows(logits, vocab, scores, end_id, step < options.min_length);
      if (options.no_repeat_ngram_size > 0) BlockRepeatedNgrams(logits, vocab, alive, options.no_repeat_ngram_size);
      top = TopCandidates(logits, vocab, candidates);
      // Right after the prefix only the top beam may end at once; the secondary ones keep a
      // dead placeholder instead of the end token.
      if (step == prefix_length)
        for (int k = 1; k < beams; ++k)
          if (top[k].token == end_id) top[k] = Candidate{0, kPenalty, 0};
    }

    const bool last = step + 1 == options.max_length;
    bool top_finished = false;
    std::vector<int> chosen(beams);
    int secondary = beams;
    for (int k = 0; k < beams; ++k) {
      chosen[k] = k;
      const bool ended = top[k].token == end_id;
      if (!ended && !last) continue;
      top_finished = top_finished || k == 0;
      SearchResult result;
      result.tokens = alive[top[k].origin];
      if (!ended) result.tokens.push_back(top[k].token);
      result.score = top[k].score;
      if (options.length_penalty != 0.0f)
        result.score /= std::pow(static_cast<float>(step + 1), options.length_penalty);
      finished.push_back(std::move(result));
      for (int j = secondary; j < candidates; ++j)
        if (top[j].token != end_id) {
          chosen[k] = j;
          secondary = j + 1;
          break;
        }
    }
    const bool done = last || (options.length_penalty == 0.0f ? top_finished && !finished.empty()
                                                              : finished.size() >= wanted);
    if (done) break;

    std::vector<std::vector<int>> next_alive(beams);
    std::vector<int> origins(beams);
    for (int k = 0; k < beams; ++k) {
      const auto& c = top[chosen[k]];
      next_alive[k] = alive[c.origin];
      next_alive[k].push_back(c.token);
      scores[k] = c.score;
      inputs[k] = c.token;
      origins[k] = c.origin;
    }
    alive.swap(next_alive);
    Transformer::Reorder(cache, origins);
  }
  if (finished.empty()) return {};
  auto best = std::max_element(finished.begin(), finished.end(),
                               [](const SearchResult& a, const SearchResult& b) { return a.score < b.score; });
  return *best;
}

}  // namespace lumenote::nllb
