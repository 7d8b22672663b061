#pragma once
// The weights of an NLLB-200 (M2M100) encoder-decoder as CTranslate2's converter stores them,
// copied out of model.bin into aligned, typed arrays. Linear weights keep their stored type
// (int8 with per-row scales, float16 or float32); everything else becomes float32.

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace lumenote::nllb {

class ModelFile;

enum class WeightType { kFloat32, kFloat16, kInt8 };

// Leaves new elements uninitialised: weight arrays are sized and then read straight from the
// file, so zeroing them first would be a second pass over every page of the model.
template <typename T>
struct UninitialisedAllocator : std::allocator<T> {
  template <typename U>
  struct rebind {
    using other = UninitialisedAllocator<U>;
  };
  UninitialisedAllocator() = default;
  template <typename U>
  UninitialisedAllocator(const UninitialisedAllocator<U>&) noexcept {}
  template <typename U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <typename U, typename... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};
template <typename T>
using WeightArray = std::vector<T, UninitialisedAllocator<T>>;

// A row-major [rows, cols] weight; a linear layer computes y = x·Wᵀ + b.
struct Matrix {
  int rows = 0;
  int cols = 0;
  WeightType type = WeightType::kFloat32;
  WeightArray<int8_t> i8;
  WeightArray<uint16_t> f16;
  std::vector<float> f32;
  std::vector<float> inv_scale;  // int8 only: the stored value times this is the weight
  std::vector<int32_t> row_sums;  // int8 only: each row's sum of stored values (see SumRows)

  // Fills row_sums; the int8 products that shift their input bytes to unsigned need them. Call
  // once the int8 values are in place, before the matrix is shared.
  void SumRows();
  // Row r as float32, for embedding lookups.
  void RowToFloat(int r, float* out) const;
  size_t Bytes() const;
};

struct Linear {
  std::shared_ptr<const Matrix> weight;
  std::vector<float> bias;  // empty when the layer has none
  int Out() const { return weight->rows; }
  int In() const { return weight->cols; }
};

struct LayerNorm {
  std::vector<float> gamma;
  std::vector<float> beta;
  float epsilon = 1e-5f;
};

struct EncoderLayer {
  LayerNorm self_norm;
  Linear self_qkv;  // [3D, D]: queries, keys, values
  Linear self_out;
  LayerNorm ffn_norm;
  Linear ffn_in;
  Linear ffn_out;
};

struct DecoderLayer {
  LayerNorm self_norm;
  Linear self_qkv;
  Linear self_out;
  LayerNorm cross_norm;
  Linear cross_query;  // [D, D]
  Linear cross_kv;     // [2D, D]: keys then values, applied to the encoder output
  Linear cross_out;
  LayerNorm ffn_norm;
  Linear ffn_in;
  Linear ffn_out;
};

struct Model {
  int d_model = 0;
  int heads = 0;
  int vocab_size = 0;
  float encoder_embedding_scale = 1.0f;
  float decoder_embedding_scale = 1.0f;
  std::shared_ptr<const Matrix> encoder_embeddings;
  std::shared_ptr<const Matrix> decoder_embeddings;
  std::vector<float> encoder_positions;  // [rows, D]; row 0 is the first token
  std::vector<float> decoder_positions;
  std::vector<EncoderLayer> encoder_layers;
  LayerNorm encoder_norm;
  std::vector<DecoderLayer> decoder_layers;
  LayerNorm decoder_norm;
  Linear projection;  // [V, D], usually the decoder embeddings themselves

  int EncoderPositions() const { return static_cast<int>(encoder_positions.size() / d_model); }
  int DecoderPositions() const { return static_cast<int>(decoder_positions.size() / d_model); }
  // Bytes of weights read to decode one token (decoder layers and the output projection).
  size_t DecoderBytesPerToken() const;
};

// Builds the model from a parsed model.bin; throws NllbError when the file is not an NLLB
// transformer this library can run. `epsilon` comes from config.json.
Model LoadModel(const ModelFile& file, float epsilon);

}  // namespace lumenote::nllb
