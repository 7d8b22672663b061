/*
 * Runs the encoder over a whole source at once and the decoder one token per beam per step. Every
 * intermediate goes into the member scratch arrays, so one Transformer serves one call at a time.
 * Encode embeds the source, then for each layer normalises, projects to packed query/key/value
 * rows, attends per head in parallel, and adds each sublayer's projection back into the residual.
 * StartDecoding projects the encoder output once per layer into cross keys and values. Step must
 * then be called as cache.steps advances, appending its self-attention rows. Reorder only rewrites
 * lineage, so stored rows never move.
 */
#include "translate/nllb/Transformer.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "translate/nllb/Kernels.h"
#include "translate/nllb/NllbError.h"
#include "translate/nllb/ThreadPool.h"

namespace lumenote::nllb {

namespace {

// q·k over n values in eight running sums, so the compiler can put them in vector lanes instead
// of waiting on one sum's additions.
float Dot(const float* q, const float* k, int n) {
  // Eight independent partial sums with a scalar tail; for n = 10 the vector loop covers 0..7 and
  // indices 8 and 9 are added into part[0].
  float part[8] = {};
  int i = 0;
  for (; i + 8 <= n; i += 8)
    for (int j = 0; j < 8; ++j) part[j] += q[i + j] * k[i + j];
  for (; i < n; ++i) part[0] += q[i] * k[i];
  return ((part[0] + part[1]) + (part[2] + part[3])) + ((part[4] + part[5]) + (part[6] + part[7]));
}

// softmax(q·kᵀ·scale)·v for one query and one head; keys and values of position t start at
// keys + offset(t) and values + offset(t).
template <typename Offset>
void AttendOne(const float* q, const float* keys, const float* values, Offset offset, int length, int head_dim,
               float scale, std::vector<float>& scores, float* out) {
  scores.resize(length);
  // Subtracting the largest score before exp keeps every term in (0, 1], so large scores cannot
  // overflow, and the top term is exactly 1, so total is at least 1 whenever length is positive.
  float best = -std::numeric_limits<float>::infinity();
  for (int t = 0; t < length; ++t) {
    scores[t] = Dot(q, keys + offset(t), head_dim) * scale;
    best = std::max(best, scores[t]);
  }
  float total = 0.0f;
  for (int t = 0; t < length; ++t) {
    scores[t] = std::exp(scores[t] - best);
    total += scores[t];
  }
  // The output is accumulated as a weighted sum of value rows, so it must start at zero.
  std::fill(out, out + head_dim, 0.0f);
  for (int t = 0; t < length; ++t) {
    const float p = scores[t] / total;
    const float* v = values + offset(t);
    for (int i = 0; i < head_dim; ++i) out[i] += p * v[i];
  }
}

// fn(beam, head, scratch) for every pair, shared across the pool once `work` (multiply-adds per
// head dimension, roughly) outweighs waking it.
template <typename Fn>
void ForEachBeamHead(ThreadPool& pool, int beams, int heads, size_t work, const Fn& fn) {
  // Each chunk owns its scores buffer, so threads never share one; pair index i maps to beam i /
  // heads and head i % heads, e.g. with 16 heads i = 35 is beam 2, head 3.
  const auto run = [&](int i0, int i1) {
    std::vector<float> scores;
    for (int i = i0; i < i1; ++i) fn(i / heads, i % heads, scores);
  };
  // The threshold is 65536; for self-attention with 4 beams, step 15 and d = 1024, work is 4 × 16
  // × 1024 = 65536, the first size that goes to the pool.
  if (work < (size_t{1} << 16) || pool.Threads() == 1)
    run(0, beams * heads);
  else
    pool.ParallelFor(beams * heads, run);
}

}  // namespace

// With advance, row r takes position first_position + r (a whole source); without it, every row
// shares first_position (all beams of one decoder step), so only first_position + 1 rows of the
// table are needed.
void Transformer::Embed(const Matrix& table, float scale, const std::vector<float>& positions,
                        const std::vector<int>& ids, int first_position, bool advance, std::vector<float>& x) const {
  const int d = model_.d_model;
  const int rows = static_cast<int>(ids.size());
  if (first_position + (advance ? rows : 1) > static_cast<int>(positions.size() / d))
    throw NllbError("the sequence is longer than the model's position table");
  x.resize(static_cast<size_t>(rows) * d);
  for (int r = 0; r < rows; ++r) {
    // The id is checked before RowToFloat reads that row of the table.
    if (ids[r] < 0 || ids[r] >= table.rows) throw NllbError("token id out of the vocabulary");
    float* row = x.data() + static_cast<size_t>(r) * d;
    table.RowToFloat(ids[r], row);
    const float* pos = positions.data() + static_cast<size_t>(first_position + (advance ? r : 0)) * d;
    for (int i = 0; i < d; ++i) row[i] = row[i] * scale + pos[i];
  }
}

// Layer norm per row with the population variance (divided by d) and epsilon inside the root; an
// empty beta means no bias term.
void Transformer::Norm(const LayerNorm& norm, const std::vector<float>& x, int rows, std::vector<float>& out) const {
  const int d = model_.d_model;
  out.resize(static_cast<size_t>(rows) * d);
  for (int r = 0; r < rows; ++r) {
    const float* in = x.data() + static_cast<size_t>(r) * d;
    float* o = out.data() + static_cast<size_t>(r) * d;
    float mean = 0.0f;
    for (int i = 0; i < d; ++i) mean += in[i];
    mean /= static_cast<float>(d);
    float variance = 0.0f;
    for (int i = 0; i < d; ++i) variance += (in[i] - mean) * (in[i] - mean);
    variance /= static_cast<float>(d);
    const float inv = 1.0f / std::sqrt(variance + norm.epsilon);
    for (int i = 0; i < d; ++i)
      o[i] = (in[i] - mean) * inv * norm.gamma[i] + (norm.beta.empty() ? 0.0f : norm.beta[i]);
  }
}

void Transformer::Project(const Linear& linear, const std::vector<float>& x, int rows, std::vector<float>& y) {
  y.resize(static_cast<size_t>(rows) * linear.Out());
  LinearForward(pool_, linear, x.data(), rows, y.data());
}

void Transformer::AddProjected(const Linear& linear, const std::vector<float>& x, int rows,
                               std::vector<float>& residual) {
  // The sum runs over residual.size(), so the projection's output width must equal the residual's,
  // rows × d.
  Project(linear, x, rows, projected_);
  for (size_t i = 0; i < residual.size(); ++i) residual[i] += projected_[i];
}

void Transformer::FeedForward(const LayerNorm& norm, const Linear& in, const Linear& out, int rows,
                              std::vector<float>& x) {
  // Pre-norm feed-forward: the normed copy goes through in, ReLU and out, and the result is added
  // to x, which keeps the un-normed residual.
  Norm(norm, x, rows, normed_);
  Project(in, normed_, rows, hidden_);
  for (auto& v : hidden_) v = std::max(v, 0.0f);
  AddProjected(out, hidden_, rows, x);
}

std::vector<float> Transformer::Encode(const std::vector<int>& ids) {
  const int d = model_.d_model;
  const int heads = model_.heads;
  const int head_dim = d / heads;
  const float scale = 1.0f / std::sqrt(static_cast<float>(head_dim));
  const int length = static_cast<int>(ids.size());
  std::vector<float> x;
  Embed(*model_.encoder_embeddings, model_.encoder_embedding_scale, model_.encoder_positions, ids, 0, true, x);
  for (const auto& layer : model_.encoder_layers) {
    Norm(layer.self_norm, x, length, normed_);
    // Each row of hidden_ is [query | key | value], 3d wide. For d = 1024 and 16 heads (head_dim
    // 64), head 2's query of row t is at t × 3072 + 128 and its key at t × 3072 + 1024 + 128.
    Project(layer.self_qkv, normed_, length, hidden_);
    context_.assign(static_cast<size_t>(length) * d, 0.0f);
    const size_t stride = 3 * static_cast<size_t>(d);
    // Heads run in parallel and each writes only its own head_dim columns of context_, so no two
    // threads write the same floats; no mask is applied, so every source position sees every
    // other.
    pool_.ParallelFor(heads, [&](int h0, int h1) {
      std::vector<float> scores;
      for (int h = h0; h < h1; ++h) {
        const float* base = hidden_.data() + static_cast<size_t>(h) * head_dim;
        for (int t = 0; t < length; ++t)
          AttendOne(base + t * stride, base + d, base + 2 * d, [stride](int i) { return i * stride; }, length,
                    head_dim, scale, scores,
                    context_.data() + static_cast<size_t>(t) * d + h * head_dim);
      }
    });
    AddProjected(layer.self_out, context_, length, x);
    FeedForward(layer.ffn_norm, layer.ffn_in, layer.ffn_out, length, x);
  }
  std::vector<float> memory;
  // The returned memory is the final-normed output and is the input StartDecoding expects.
  Norm(model_.encoder_norm, x, length, memory);
  return memory;
}

DecoderCache Transformer::StartDecoding(const std::vector<float>& memory, int beams, int max_steps) {
  const int d = model_.d_model;
  DecoderCache cache;
  cache.beams = beams;
  cache.lineage.resize(beams);
  for (auto& line : cache.lineage) line.reserve(std::max(0, max_steps));
  // The source length is recovered from the size of memory, so memory must hold whole rows of d
  // floats.
  cache.source_length = static_cast<int>(memory.size() / d);
  const size_t n = model_.decoder_layers.size();
  cache.self_keys.resize(n);
  cache.self_values.resize(n);
  // Reserved, not filled: untouched pages cost nothing, and each step only appends its rows.
  const size_t room = static_cast<size_t>(std::max(0, max_steps)) * beams * d;
  for (size_t l = 0; l < n; ++l) {
    cache.self_keys[l].reserve(room);
    cache.self_values[l].reserve(room);
  }
  // cross_kv yields [T, 2d] rows that are split into separate [T, d] keys and values, so
  // cross-attention can walk them with stride d; they are pushed in layer order, so index l
  // matches decoder_layers[l].
  for (const auto& layer : model_.decoder_layers) {
    Project(layer.cross_kv, memory, cache.source_length, hidden_);
    std::vector<float> keys(memory.size());
    std::vector<float> values(memory.size());
    for (int t = 0; t < cache.source_length; ++t) {
      const float* row = hidden_.data() + static_cast<size_t>(t) * 2 * d;
      std::copy(row, row + d, keys.begin() + static_cast<size_t>(t) * d);
      std::copy(row + d, row + 2 * d, values.begin() + static_cast<size_t>(t) * d);
    }
    cache.cross_keys.push_back(std::move(keys));
    cache.cross_values.push_back(std::move(values));
  }
  return cache;
}

// The position fed is cache.steps; tokens must have exactly one entry per beam.
void Transformer::Step(DecoderCache& cache, const std::vector<int>& tokens, std::vector<float>* logits) {
  const int d = model_.d_model;
  const int heads = model_.heads;
  const int head_dim = d / heads;
  const float scale = 1.0f / std::sqrt(static_cast<float>(head_dim));
  const int beams = cache.beams;
  const int step = cache.steps;
  if (static_cast<int>(tokens.size()) != beams) throw NllbError("one token per beam is needed");
  std::vector<float>& x = state_;
  // Every beam of a step sits at the same position.
  Embed(*model_.decoder_embeddings, model_.decoder_embedding_scale, model_.decoder_positions, tokens, step, false, x);
  // Each beam's own past: the rows of its ancestors, then this step's row in its own slot.
  past_.resize(beams);
  // Beam b's row of this step lives in slot b. Its past offsets are (t × beams + lineage[b][t]) ×
  // d; with 4 beams, d = 1024 and lineage [3, 0, 1], they are 3072, 4096 and 9216.
  for (int b = 0; b < beams; ++b) {
    cache.lineage[b].push_back(b);
    past_[b].clear();
    for (int t = 0; t <= step; ++t)
      past_[b].push_back((static_cast<size_t>(t) * beams + cache.lineage[b][t]) * d);
  }
  const auto& rows = past_;
  for (size_t l = 0; l < model_.decoder_layers.size(); ++l) {
    const auto& layer = model_.decoder_layers[l];
    Norm(layer.self_norm, x, beams, normed_);
    Project(layer.self_qkv, normed_, beams, hidden_);
    auto& keys = cache.self_keys[l];
    auto& values = cache.self_values[l];
    // Each step grows the arrays by beams × d rows; within the capacity reserved by StartDecoding
    // this resize moves nothing. The data pointers are taken after it.
    keys.resize(static_cast<size_t>(step + 1) * beams * d);
    values.resize(keys.size());
    // Only the key and value of each beam are stored in this step's slot b; the query stays in
    // hidden_ for the attention below.
    for (int b = 0; b < beams; ++b) {
      const float* row = hidden_.data() + static_cast<size_t>(b) * 3 * d;
      const size_t at = (static_cast<size_t>(step) * beams + b) * d;
      std::copy(row + d, row + 2 * d, keys.begin() + at);
      std::copy(row + 2 * d, row + 3 * d, values.begin() + at);
    }
    context_.resize(static_cast<size_t>(beams) * d);  // every head writes its own part whole
    // Only past and present rows exist in the cache, so attending over step + 1 positions needs no
    // causal mask.
    ForEachBeamHead(pool_, beams, heads, static_cast<size_t>(beams) * (step + 1) * d,
                    [&](int b, int h, std::vector<float>& scores) {
                      const auto& past = rows[b];
                      AttendOne(hidden_.data() + static_cast<size_t>(b) * 3 * d + h * head_dim,
                                keys.data() + h * head_dim, values.data() + h * head_dim,
                                [&past](int t) { return past[t]; }, step + 1, head_dim, scale, scores,
                                context_.data() + static_cast<size_t>(b) * d + h * head_dim);
                    });
    AddProjected(layer.self_out, context_, beams, x);

    Norm(layer.cross_norm, x, beams, normed_);
    // hidden_ now holds [beams, d] queries only, so one offset b × d + h × head_dim serves both
    // the query and its context slice.
    Project(layer.cross_query, normed_, beams, hidden_);
    ForEachBeamHead(pool_, beams, heads, static_cast<size_t>(beams) * cache.source_length * d,
                    [&](int b, int h, std::vector<float>& scores) {
                      const size_t offset = static_cast<size_t>(b) * d + h * head_dim;
                      AttendOne(hidden_.data() + offset, cache.cross_keys[l].data() + h * head_dim,
                                cache.cross_values[l].data() + h * head_dim,
                                [d](int t) { return static_cast<size_t>(t) * d; }, cache.source_length, head_dim,
                                scale, scores, context_.data() + offset);
                    });
    AddProjected(layer.cross_out, context_, beams, x);
    FeedForward(layer.ffn_norm, layer.ffn_in, layer.ffn_out, beams, x);
  }
  // The step counts as done before the logits are made, so a call without logits still advances
  // the position.
  cache.steps = step + 1;
  // Without logits, the norm and the vocabulary-wide projection are skipped.
  if (logits == nullptr) return;
  Norm(model_.decoder_norm, x, beams, normed_);
  Project(model_.projection, normed_, beams, *logits);
}

// Origins may repeat when one hypothesis feeds several beams, so the new lineage is built apart
// and swapped in rather than overwritten in place. Each origins[b] must be a valid beam index.
// Stored rows stay where they are; the next Step appends beam b's row in slot b.
void Transformer::Reorder(DecoderCache& cache, const std::vector<int>& origins) {
  std::vector<std::vector<int>> lineage(cache.beams);
  for (int b = 0; b < cache.beams; ++b) lineage[b] = cache.lineage[origins[b]];
  cache.lineage.swap(lineage);
}

}  // namespace lumenote::nllb
