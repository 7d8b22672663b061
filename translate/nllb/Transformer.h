#pragma once
// The NLLB-200 encoder-decoder forward pass: pre-norm layers, multi-head attention, ReLU
// feed-forward, final layer norms and the output projection. The decoder runs one step at a
// time for several beams, keeping its own keys and values and the cross-attention keys and
// values of the encoder output in a DecoderCache.

#include <vector>

#include "translate/nllb/Model.h"

namespace lumenote::nllb {

class ThreadPool;

struct DecoderCache {
  int beams = 0;
  int steps = 0;          // decoder positions done
  int source_length = 0;
  // Per layer: self-attention keys and values as [step][slot][D]; cross-attention ones as [T][D].
  // Rows are never moved when beams are reordered: lineage[b][t] names the slot of step t that
  // holds beam b's token t.
  std::vector<std::vector<int>> lineage;
  std::vector<std::vector<float>> self_keys;
  std::vector<std::vector<float>> self_values;
  std::vector<std::vector<float>> cross_keys;
  std::vector<std::vector<float>> cross_values;
};

class Transformer {
 public:
  Transformer(const Model& model, ThreadPool& pool) : model_(model), pool_(pool) {}

  // The final-normed encoder output [ids.size(), D]. Every id must be below the vocabulary size
  // and the length within the position table.
  std::vector<float> Encode(const std::vector<int>& ids);

  // A cache for `beams` hypotheses over the given encoder output, with room for `max_steps`
  // decoder positions made up front so that no step moves or regrows it.
  DecoderCache StartDecoding(const std::vector<float>& memory, int beams, int max_steps = 0);

  // Feeds one token per beam at position cache.steps. When `logits` is not null it receives the
  // [beams, V] scores of the next token; otherwise the output projection is skipped.
  void Step(DecoderCache& cache, const std::vector<int>& tokens, std::vector<float>* logits);

  // Beam b continues the hypothesis that was beam origins[b].
  static void Reorder(DecoderCache& cache, const std::vector<int>& origins);

 private:
  void Embed(const Matrix& table, float scale, const std::vector<float>& positions, const std::vector<int>& ids,
             int first_position, bool advance, std::vector<float>& x) const;
  void Norm(const LayerNorm& norm, const std::vector<float>& x, int rows, std::vector<float>& out) const;
  void Project(const Linear& linear, const std::vector<float>& x, int rows, std::vector<float>& y);
  void AddProjected(const Linear& linear, const std::vector<float>& x, int rows, std::vector<float>& residual);
  void FeedForward(const LayerNorm& norm, const Linear& in, const Linear& out, int rows, std::vector<float>& x);

  const Model& model_;
  ThreadPool& pool_;
  // Scratch arrays reused by every step, so that decoding allocates and zeroes nothing large.
  std::vector<float> normed_;
  std::vector<float> projected_;
  std::vector<float> context_;
  std::vector<float> hidden_;
  std::vector<float> state_;                 // the decoder's hidden state of a step
  std::vector<std::vector<size_t>> past_;    // per beam: where its past keys and values lie
};

}  // namespace lumenote::nllb
