/*
 * Turns the arrays of a model.bin file into a Model of typed weight matrices, norms and position
 * tables. LoadModel first rejects files whose spec name, revision or flags do not fit a pre-norm
 * ReLU transformer. It then reads sizes from the decoder embeddings and builds each encoder and
 * decoder layer through a Builder. The Builder checks shapes, widens float arrays to float32 but
 * keeps int8 and float16 weights as stored, and caches each matrix by file offset so names stored
 * at the same bytes share one Matrix.
 */
#include "translate/nllb/Model.h"

#include <cmath>
#include <cstring>
#include <map>
#include <string>

#include "translate/nllb/Half.h"
#include "translate/nllb/ModelFile.h"
#include "translate/nllb/NllbError.h"

namespace lumenote::nllb {

namespace {

// float16 and bfloat16 are read as raw 16-bit words and widened one by one; any other type throws.
std::vector<float> ToFloats(const ModelFile& file, const Variable& var) {
  std::vector<float> out(var.Elements());
  switch (var.type) {
    case DataType::kFloat32:
      file.ReadBytes(var, out.data());
      break;
    case DataType::kFloat16:
    case DataType::kBFloat16: {
      std::vector<uint16_t> halves(out.size());
      file.ReadBytes(var, halves.data());
      for (size_t i = 0; i < out.size(); ++i)
        out[i] = var.type == DataType::kFloat16 ? HalfToFloat(halves[i]) : BFloat16ToFloat(halves[i]);
      break;
    }
    default:
      throw NllbError("model.bin variable " + var.name + " is not a floating-point array");
  }
  return out;
}

// Integer types are read at their own width and sign-extended; other types go through ToFloats,
// which throws for non-float data.
double ScalarValue(const ModelFile& file, const Variable& var) {
  if (var.Elements() != 1) throw NllbError("model.bin variable " + var.name + " is not a scalar");
  uint8_t bytes[4] = {};
  switch (var.type) {
    case DataType::kInt8:
      file.ReadBytes(var, bytes);
      return static_cast<int8_t>(bytes[0]);
    case DataType::kInt16: {
      int16_t v;
      file.ReadBytes(var, &v);
      return v;
    }
    case DataType::kInt32: {
      int32_t v;
      file.ReadBytes(var, &v);
      return v;
    }
    default: return ToFloats(file, var)[0];
  }
}

// A missing name yields the fallback, so an absent flag takes its default.
double ScalarOr(const ModelFile& file, const std::string& name, double fallback) {
  const auto* var = file.Find(name);
  return var != nullptr ? ScalarValue(file, *var) : fallback;
}

// Builds typed weights once per stored array, so tied embeddings and projection share memory.
class Builder {
 public:
  Builder(const ModelFile& file, float epsilon) : file_(file), epsilon_(epsilon) {}

  // A rows or cols of 0 leaves that dimension unchecked. The shape check runs before the cache
  // lookup, so a shared array must also fit every later request; the 2^24 cap keeps both
  // dimensions within int.
  std::shared_ptr<const Matrix> MatrixOf(const std::string& name, int rows, int cols) {
    const auto& var = file_.Require(name);
    constexpr uint32_t kLargestDim = 1u << 24;
    if (var.shape.size() != 2 || var.shape[0] == 0 || var.shape[1] == 0 || var.shape[0] > kLargestDim ||
        var.shape[1] > kLargestDim || (rows > 0 && static_cast<int>(var.shape[0]) != rows) ||
        (cols > 0 && static_cast<int>(var.shape[1]) != cols))
      throw NllbError("model.bin variable " + name + " has an unexpected shape");
    // Keyed by file offset, so a second name whose bytes sit at the same place gets back the same
    // Matrix instead of a copy.
    if (auto it = built_.find(var.offset); it != built_.end()) return it->second;
    auto m = std::make_shared<Matrix>();
    m->rows = static_cast<int>(var.shape[0]);
    m->cols = static_cast<int>(var.shape[1]);
    switch (var.type) {
      case DataType::kInt8: {
        // The int8 products add up to 255·127 per column in int32.
        constexpr int kWidestInt8 = 65536;
        if (m->cols > kWidestInt8) throw NllbError("model.bin variable " + name + " is too wide for int8 products");
        m->type = WeightType::kInt8;
        m->i8.resize(var.Elements());
        file_.ReadBytes(var, m->i8.data());
        const auto scale = ToFloats(file_, file_.Require(name + "_scale"));
        if (scale.size() != static_cast<size_t>(m->rows))
          throw NllbError("model.bin variable " + name + "_scale does not match its weight");
        m->inv_scale.resize(scale.size());
        for (size_t r = 0; r < scale.size(); ++r) {
          // The first test catches zero and isfinite catches infinity and NaN; RowToFloat and
          // DequantizeDot multiply by the stored inverse.
          if (!(scale[r] != 0.0f) || !std::isfinite(scale[r]))
            throw NllbError("model.bin variable " + name + "_scale holds an invalid scale");
          m->inv_scale[r] = 1.0f / scale[r];
        }
        // The row sums let the shifted AVX-512 product take back the 128 added to each input byte.
        m->SumRows();
        break;
      }
      case DataType::kFloat16:
        m->type = WeightType::kFloat16;
        m->f16.resize(var.Elements());
        file_.ReadBytes(var, m->f16.data());
        break;
      case DataType::kFloat32:
      // bfloat16 has no kernel of its own, so it is widened to float32 at load time.
      case DataType::kBFloat16:
        m->type = WeightType::kFloat32;
        m->f32 = ToFloats(file_, var);
        break;
      default:
        throw NllbError("model.bin variable " + name + " has a weight type this library does not run");
    }
    built_.emplace(var.offset, m);
    return m;
  }

  // Any float type is accepted, but the element count must equal size exactly.
  std::vector<float> Vector(const std::string& name, size_t size) {
    auto values = ToFloats(file_, file_.Require(name));
    if (values.size() != size) throw NllbError("model.bin variable " + name + " has an unexpected size");
    return values;
  }

  Linear LinearOf(const std::string& scope, int out, int in) {
    Linear linear;
    linear.weight = MatrixOf(scope + "/weight", out, in);
    // The bias is optional; when present it must hold one value per output row.
    if (file_.Has(scope + "/bias")) linear.bias = Vector(scope + "/bias", linear.Out());
    return linear;
  }

  LayerNorm NormOf(const std::string& scope, int d) {
    LayerNorm norm;
    norm.gamma = Vector(scope + "/gamma", d);
    if (file_.Has(scope + "/beta")) norm.beta = Vector(scope + "/beta", d);
    // Without a beta the norm is an RMS-style one with a smaller default epsilon.
    norm.epsilon = epsilon_ > 0 ? epsilon_ : (norm.beta.empty() ? 1e-6f : 1e-5f);
    return norm;
  }

  std::vector<float> Positions(const std::string& name, int d) {
    const auto& var = file_.Require(name);
    // The row count, the number of positions, is not fixed; only the width must equal d.
    if (var.shape.size() != 2 || static_cast<int>(var.shape[1]) != d || var.shape[0] == 0)
      throw NllbError("model.bin variable " + name + " has an unexpected shape");
    return ToFloats(file_, var);
  }

  float EmbeddingScale(const std::string& scope, int d) {
    const auto* var = file_.Find(scope + "/scale_embeddings");
    if (var == nullptr) return std::sqrt(static_cast<float>(d));
    const double value = ScalarValue(file_, *var);
    // A missing array gives √d; an int8 flag only switches that scaling on (√d) or off (1), e.g. d
    // = 1024 gives 32; a stored float is the scale itself.
    if (var->type == DataType::kInt8) return value != 0 ? std::sqrt(static_cast<float>(d)) : 1.0f;
    return value != 1.0 ? static_cast<float>(value) : 1.0f;
  }

 private:
  const ModelFile& file_;
  float epsilon_;
  std::map<uint64_t, std::shared_ptr<const Matrix>> built_;  // by the bytes' place in the file
};

void CheckArchitecture(const ModelFile& file) {
  if (file.SpecName() != "TransformerSpec")
    throw NllbError("model.bin holds a " + file.SpecName() + " model, not an NLLB transformer (TransformerSpec)");
  // Revisions above 7 are refused; lower ones are accepted.
  if (file.SpecRevision() > 7)
    throw NllbError("model.bin has TransformerSpec revision " + std::to_string(file.SpecRevision()) +
                    ", this library reads revisions up to 7");
  for (const std::string scope : {"encoder", "decoder"}) {
    // Absent flags count as pre-norm and as activation 0; a nonzero activation code is refused.
    if (ScalarOr(file, scope + "/pre_norm", 1) == 0) throw NllbError("the " + scope + " is not pre-norm");
    if (ScalarOr(file, scope + "/activation", 0) != 0) throw NllbError("the " + scope + " does not use ReLU");
    if (ScalarOr(file, scope + "/multi_query_attention", 0) != 0 || ScalarOr(file, scope + "/alibi", 0) != 0 ||
        ScalarOr(file, scope + "/rotary_dim", 0) != 0 || file.Has(scope + "/layernorm_embedding/gamma") ||
        file.Has(scope + "/embeddings_1/weight"))
      throw NllbError("the " + scope + " uses features of another architecture");
  }
}

int CountLayers(const ModelFile& file, const std::string& scope) {
  int n = 0;
  while (file.Has(scope + "/layer_" + std::to_string(n) + "/self_attention/linear_0/weight")) ++n;
  if (n == 0) throw NllbError("model.bin has no " + scope + " layers");
  return n;
}

}  // namespace

// With u = q + 128, Σu·w equals Σq·w + 128·Σw, so subtracting 128 times this sum recovers the
// signed product. Example: row [1, -2, 3] has sum 2.
void Matrix::SumRows() {
  row_sums.assign(rows, 0);
  for (int r = 0; r < rows; ++r) {
    const int8_t* row = i8.data() + static_cast<size_t>(r) * cols;
    int32_t sum = 0;
    for (int c = 0; c < cols; ++c) sum += row[c];
    row_sums[r] = sum;
  }
}

// An int8 value is multiplied by its row's inverse scale, e.g. 64 with inv_scale 0.01 gives 0.64;
// out must hold cols floats.
void Matrix::RowToFloat(int r, float* out) const {
  const size_t base = static_cast<size_t>(r) * cols;
  switch (type) {
    case WeightType::kInt8:
      for (int c = 0; c < cols; ++c) out[c] = static_cast<float>(i8[base + c]) * inv_scale[r];
      break;
    case WeightType::kFloat16:
      for (int c = 0; c < cols; ++c) out[c] = HalfToFloat(f16[base + c]);
      break;
    case WeightType::kFloat32:
      std::memcpy(out, f32.data() + base, sizeof(float) * cols);
      break;
  }
}

// Counts stored bytes: 1 per int8 value, 2 per half, 4 per float, scale and row sum.
size_t Matrix::Bytes() const {
  return i8.size() + 2 * f16.size() + 4 * f32.size() + 4 * inv_scale.size() + 4 * row_sums.size();
}

// Adds the projection and the six listed linears of each decoder layer; cross_kv, the embeddings,
// norms and biases are not counted.
size_t Model::DecoderBytesPerToken() const {
  size_t bytes = projection.weight->Bytes();
  for (const auto& l : decoder_layers) {
    for (const auto* linear : {&l.self_qkv, &l.self_out, &l.cross_query, &l.cross_out, &l.ffn_in, &l.ffn_out})
      bytes += linear->weight->Bytes();
  }
  return bytes;
}

Model LoadModel(const ModelFile& file, float epsilon) {
  CheckArchitecture(file);
  Builder build(file, epsilon);
  Model model;
  const std::string encoder_embeddings =
      file.Has("encoder/embeddings_0/weight") ? "encoder/embeddings_0/weight" : "encoder/embeddings/weight";
  // Width d and vocabulary size v come from the decoder embeddings, whose shape is taken as stored
  // (0, 0).
  model.decoder_embeddings = build.MatrixOf("decoder/embeddings/weight", 0, 0);
  const int d = model.decoder_embeddings->cols;
  const int v = model.decoder_embeddings->rows;
  model.d_model = d;
  model.vocab_size = v;
  // Either embedding name is accepted, with embeddings_0 preferred; the encoder table must have d
  // columns but may have any number of rows.
  model.encoder_embeddings = build.MatrixOf(encoder_embeddings, 0, d);
  model.heads = static_cast<int>(ScalarOr(file, "encoder/num_heads", 0));
  // The decoder's head count defaults to the encoder's, so a missing one passes; d must divide
  // evenly, e.g. d 1024 with 16 heads gives 64 per head.
  if (model.heads <= 0 || d % model.heads != 0 || ScalarOr(file, "decoder/num_heads", model.heads) != model.heads)
    throw NllbError("model.bin has an invalid number of attention heads");
  model.encoder_embedding_scale = build.EmbeddingScale("encoder", d);
  model.decoder_embedding_scale = build.EmbeddingScale("decoder", d);
  model.encoder_positions = build.Positions("encoder/position_encodings/encodings", d);
  model.decoder_positions = build.Positions("decoder/position_encodings/encodings", d);

  // One FFN width, read from encoder layer 0, is required of every layer in both stacks.
  const int ffn = file.Require("encoder/layer_0/ffn/linear_0/weight").Dim(0);
  for (int i = 0, n = CountLayers(file, "encoder"); i < n; ++i) {
    const auto s = "encoder/layer_" + std::to_string(i);
    EncoderLayer l;
    l.self_norm = build.NormOf(s + "/self_attention/layer_norm", d);
    // Query, key and value form one fused matrix of 3d rows; cross_kv below likewise fuses key and
    // value into 2d rows.
    l.self_qkv = build.LinearOf(s + "/self_attention/linear_0", 3 * d, d);
    l.self_out = build.LinearOf(s + "/self_attention/linear_1", d, d);
    l.ffn_norm = build.NormOf(s + "/ffn/layer_norm", d);
    l.ffn_in = build.LinearOf(s + "/ffn/linear_0", ffn, d);
    l.ffn_out = build.LinearOf(s + "/ffn/linear_1", d, ffn);
    model.encoder_layers.push_back(std::move(l));
  }
  model.encoder_norm = build.NormOf("encoder/layer_norm", d);
  for (int i = 0, n = CountLayers(file, "decoder"); i < n; ++i) {
    const auto s = "decoder/layer_" + std::to_string(i);
    DecoderLayer l;
    l.self_norm = build.NormOf(s + "/self_attention/layer_norm", d);
    l.self_qkv = build.LinearOf(s + "/self_attention/linear_0", 3 * d, d);
    l.self_out = build.LinearOf(s + "/self_attention/linear_1", d, d);
    l.cross_norm = build.NormOf(s + "/attention/layer_norm", d);
    l.cross_query = build.LinearOf(s + "/attention/linear_0", d, d);
    l.cross_kv = build.LinearOf(s + "/attention/linear_1", 2 * d, d);
    l.cross_out = build.LinearOf(s + "/attention/linear_2", d, d);
    l.ffn_norm = build.NormOf(s + "/ffn/layer_norm", d);
    l.ffn_in = build.LinearOf(s + "/ffn/linear_0", ffn, d);
    l.ffn_out = build.LinearOf(s + "/ffn/linear_1", d, ffn);
    model.decoder_layers.push_back(std::move(l));
  }
  model.decoder_norm = build.NormOf("decoder/layer_norm", d);
  // Built last; when its weight sits at the same offset as the decoder embeddings, the cache hands
  // back that same Matrix.
  model.projection = build.LinearOf("decoder/projection", v, d);
  return model;
}

}  // namespace lumenote::nllb
