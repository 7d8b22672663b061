// AVX2/FMA/F16C kernels; this file alone is compiled for those instructions and is only called
// when the CPU has them.
#include <immintrin.h>

#include <algorithm>
#include <cstdint>

#include "translate/nllb/Half.h"
#include "translate/nllb/KernelsImpl.h"

namespace lumenote::nllb::detail {

namespace {

inline __m256 Load8(const int8_t* p) {
  return _mm256_cvtepi32_ps(_mm256_cvtepi8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))));
}
inline __m256 Load8(const uint16_t* p) { return _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))); }
inline __m256 Load8(const float* p) { return _mm256_loadu_ps(p); }

inline float ToFloat(int8_t v) { return static_cast<float>(v); }
inline float ToFloat(uint16_t v) { return HalfToFloat(v); }
inline float ToFloat(float v) { return v; }

inline float HorizontalSum(__m256 v) {
  __m128 s = _mm_add_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
  s = _mm_add_ps(s, _mm_movehl_ps(s, s));
  s = _mm_add_ss(s, _mm_shuffle_ps(s, s, 1));
  return _mm_cvtss_f32(s);
}

// M input rows against weight rows [n0, n1): each weight vector is converted once and used M
// times; several accumulators per row hide the FMA latency.
template <int M, typename W>
void Block(const W* w, const GemmArgs& a, const float* x, float* y, int n0, int n1) {
  constexpr int kAcc = M <= 2 ? 4 : 2;
  const int k_size = a.w->cols;
  const int n_size = a.w->rows;
  const float* inv_scale = a.w->inv_scale.empty() ? nullptr : a.w->inv_scale.data();
  for (int n = n0; n < n1; ++n) {
    const W* row = w + static_cast<size_t>(n) * k_size;
    __m256 acc[M][kAcc];
    for (int m = 0; m < M; ++m)
      for (int j = 0; j < kAcc; ++j) acc[m][j] = _mm256_setzero_ps();
    int k = 0;
    for (; k + 8 * kAcc <= k_size; k += 8 * kAcc) {
      for (int j = 0; j < kAcc; ++j) {
        const __m256 wv = Load8(row + k + 8 * j);
        for (int m = 0; m < M; ++m)
          acc[m][j] = _mm256_fmadd_ps(wv, _mm256_loadu_ps(x + static_cast<size_t>(m) * k_size + k + 8 * j), acc[m][j]);
      }
    }
    for (; k + 8 <= k_size; k += 8) {
      const __m256 wv = Load8(row + k);
      for (int m = 0; m < M; ++m)
        acc[m][0] = _mm256_fmadd_ps(wv, _mm256_loadu_ps(x + static_cast<size_t>(m) * k_size + k), acc[m][0]);
    }
    for (int m = 0; m < M; ++m) {
      __m256 total = acc[m][0];
      for (int j = 1; j < kAcc; ++j) total = _mm256_add_ps(total, acc[m][j]);
      float sum = HorizontalSum(total);
      const float* xm = x + static_cast<size_t>(m) * k_size;
      for (int t = k; t < k_size; ++t) sum += ToFloat(row[t]) * xm[t];
      if (inv_scale != nullptr) sum *= inv_scale[n];
      if (a.bias != nullptr) sum += a.bias[n];
      y[static_cast<size_t>(m) * n_size + n] = sum;
    }
  }
}

// Weight rows are taken in tiles small enough to stay in cache while every block of four input
// rows passes over them, so a long input reads each weight from memory once.
template <typename W>
void Tiled(const W* w, const GemmArgs& a) {
  const int k_size = a.w->cols;
  const int tile = std::max(1, static_cast<int>(32768 / (static_cast<size_t>(k_size) * sizeof(W))));
  for (int t0 = a.n0; t0 < a.n1; t0 += tile) {
    const int t1 = std::min(a.n1, t0 + tile);
    int m = 0;
    for (; m + 4 <= a.rows; m += 4)
      Block<4>(w, a, a.x + static_cast<size_t>(m) * k_size, a.y + static_cast<size_t>(m) * a.w->rows, t0, t1);
    const float* x = a.x + static_cast<size_t>(m) * k_size;
    float* y = a.y + static_cast<size_t>(m) * a.w->rows;
    switch (a.rows - m) {
      case 3: Block<3>(w, a, x, y, t0, t1); break;
      case 2: Block<2>(w, a, x, y, t0, t1); break;
      case 1: Block<1>(w, a, x, y, t0, t1); break;
      default: break;
    }
  }
}

}  // namespace

void GemmAvx2(const GemmArgs& a) {
  switch (a.w->type) {
    case WeightType::kInt8: Tiled(a.w->i8.data(), a); break;
    case WeightType::kFloat16: Tiled(a.w->f16.data(), a); break;
    case WeightType::kFloat32: Tiled(a.w->f32.data(), a); break;
  }
}

}  // namespace lumenote::nllb::detail
