#pragma once
// The body of the vector kernels, shared by the instruction sets: included by one source file
// per set (compiled with that set's flags) after it defines a traits type with
//   using Vec; static constexpr int kWidth;  Zero(); Fma(a, b, acc); Add(a, b); Sum(v);
//   LoadX(const float*); Load(const int8_t*), Load(const uint16_t*), Load(const float*)
// where Load converts kWidth weights to floats.

#include <algorithm>
#include <cstdint>

#include "translate/nllb/Half.h"
#include "translate/nllb/KernelsImpl.h"

namespace lumenote::nllb::detail::body {

inline float ToFloat(int8_t v) { return static_cast<float>(v); }
inline float ToFloat(uint16_t v) { return HalfToFloat(v); }
inline float ToFloat(float v) { return v; }

// M input rows against weight rows [n0, n1): each weight vector is converted once and used M
// times; several accumulators per row hide the FMA latency.
template <typename T, int M, typename W>
void Block(const W* w, const GemmArgs& a, const float* x, float* y, int n0, int n1) {
  constexpr int kAcc = M <= 2 ? 4 : 2;
  constexpr int kWidth = T::kWidth;
  const int k_size = a.w->cols;
  const int n_size = a.w->rows;
  const float* inv_scale = a.w->inv_scale.empty() ? nullptr : a.w->inv_scale.data();
  for (int n = n0; n < n1; ++n) {
    const W* row = w + static_cast<size_t>(n) * k_size;
    typename T::Vec acc[M][kAcc];
    for (int m = 0; m < M; ++m)
      for (int j = 0; j < kAcc; ++j) acc[m][j] = T::Zero();
    int k = 0;
    for (; k + kWidth * kAcc <= k_size; k += kWidth * kAcc) {
      for (int j = 0; j < kAcc; ++j) {
        const auto wv = T::Load(row + k + kWidth * j);
        for (int m = 0; m < M; ++m)
          acc[m][j] = T::Fma(wv, T::LoadX(x + static_cast<size_t>(m) * k_size + k + kWidth * j), acc[m][j]);
      }
    }
    for (; k + kWidth <= k_size; k += kWidth) {
      const auto wv = T::Load(row + k);
      for (int m = 0; m < M; ++m)
        acc[m][0] = T::Fma(wv, T::LoadX(x + static_cast<size_t>(m) * k_size + k), acc[m][0]);
    }
    for (int m = 0; m < M; ++m) {
      auto total = acc[m][0];
      for (int j = 1; j < kAcc; ++j) total = T::Add(total, acc[m][j]);
      float sum = T::Sum(total);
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
template <typename T, typename W>
void Tiled(const W* w, const GemmArgs& a) {
  const int k_size = a.w->cols;
  const int tile = std::max(1, static_cast<int>(32768 / (static_cast<size_t>(k_size) * sizeof(W))));
  for (int t0 = a.n0; t0 < a.n1; t0 += tile) {
    const int t1 = std::min(a.n1, t0 + tile);
    int m = 0;
    for (; m + 4 <= a.rows; m += 4)
      Block<T, 4>(w, a, a.x + static_cast<size_t>(m) * k_size, a.y + static_cast<size_t>(m) * a.w->rows, t0, t1);
    const float* x = a.x + static_cast<size_t>(m) * k_size;
    float* y = a.y + static_cast<size_t>(m) * a.w->rows;
    switch (a.rows - m) {
      case 3: Block<T, 3>(w, a, x, y, t0, t1); break;
      case 2: Block<T, 2>(w, a, x, y, t0, t1); break;
      case 1: Block<T, 1>(w, a, x, y, t0, t1); break;
      default: break;
    }
  }
}

template <typename T>
void Gemm(const GemmArgs& a) {
  switch (a.w->type) {
    case WeightType::kInt8: Tiled<T>(a.w->i8.data(), a); break;
    case WeightType::kFloat16: Tiled<T>(a.w->f16.data(), a); break;
    case WeightType::kFloat32: Tiled<T>(a.w->f32.data(), a); break;
  }
}

}  // namespace lumenote::nllb::detail::body
