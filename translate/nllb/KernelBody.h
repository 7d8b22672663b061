#pragma once
// The body of the vector kernels, shared by the instruction sets: included by one source file
// per set (compiled with that set's flags) after it defines two traits types.
//
// Float weights (float16, float32):
//   using Vec; static constexpr int kWidth;  Zero(); Fma(a, b, acc); Add(a, b); Sum(v);
//   LoadX(const float*); Load(const uint16_t*), Load(const float*)
// where Load converts kWidth weights to floats.
//
// int8 weights against quantised input bytes, summed exactly in int32 lanes:
//   using Vec; using Weights; static constexpr int kBytes; static constexpr bool kShifted;
//   Zero(); LoadW(const int8_t*) -> Weights; Dot(acc, Weights, const uint8_t* x); Add(a, b);
//   Sum(v) -> int32_t
// where Dot adds the kBytes products of weights and input bytes to acc. With kShifted the input
// bytes are the unsigned q + 128 and the sums hold 128·(the weights' sum) too; otherwise they
// are the signed q.

#include <algorithm>
#include <cstdint>
#include <type_traits>

#include "translate/nllb/Half.h"
#include "translate/nllb/KernelsImpl.h"

namespace lumenote::nllb::detail::body {

inline float ToFloat(uint16_t v) { return HalfToFloat(v); }
inline float ToFloat(float v) { return v; }

// M input rows from m0 against weight rows [n0, n1): each weight vector is converted once and
// used M times; several accumulators per row hide the FMA latency. The short loops over rows and
// accumulators are unrolled so the accumulators stay in registers.
template <typename T, int M, typename W>
void FloatBlock(const W* w, const GemmArgs& a, int m0, int n0, int n1) {
  constexpr int kAcc = M <= 2 ? 4 : 2;
  constexpr int kWidth = T::kWidth;
  const int k_size = a.w->cols;
  const int n_size = a.w->rows;
  const float* x = a.x + static_cast<size_t>(m0) * k_size;
  float* y = a.y + static_cast<size_t>(m0) * n_size;
  for (int n = n0; n < n1; ++n) {
    const W* row = w + static_cast<size_t>(n) * k_size;
    typename T::Vec acc[M][kAcc];
    #pragma GCC unroll 4
    for (int m = 0; m < M; ++m)
      #pragma GCC unroll 4
      for (int j = 0; j < kAcc; ++j) acc[m][j] = T::Zero();
    int k = 0;
    for (; k + kWidth * kAcc <= k_size; k += kWidth * kAcc) {
      #pragma GCC unroll 4
      for (int j = 0; j < kAcc; ++j) {
        const auto wv = T::Load(row + k + kWidth * j);
        #pragma GCC unroll 4
        for (int m = 0; m < M; ++m)
          acc[m][j] = T::Fma(wv, T::LoadX(x + static_cast<size_t>(m) * k_size + k + kWidth * j), acc[m][j]);
      }
    }
    for (; k + kWidth <= k_size; k += kWidth) {
      const auto wv = T::Load(row + k);
      #pragma GCC unroll 4
      for (int m = 0; m < M; ++m)
        acc[m][0] = T::Fma(wv, T::LoadX(x + static_cast<size_t>(m) * k_size + k), acc[m][0]);
    }
    #pragma GCC unroll 4
    for (int m = 0; m < M; ++m) {
      auto total = acc[m][0];
      #pragma GCC unroll 4
      for (int j = 1; j < kAcc; ++j) total = T::Add(total, acc[m][j]);
      float sum = T::Sum(total);
      const float* xm = x + static_cast<size_t>(m) * k_size;
      for (int t = k; t < k_size; ++t) sum += ToFloat(row[t]) * xm[t];
      if (a.bias != nullptr) sum += a.bias[n];
      y[static_cast<size_t>(m) * n_size + n] = sum;
    }
  }
}

// Asks for the weights 1 KiB ahead of `at`: with several input rows per weight the loop computes
// long enough between loads that the hardware alone falls behind the stream. The address is
// only a hint (it may lie past the matrix), so it is formed as an integer.
inline void Prefetch(const int8_t* at) {
  __builtin_prefetch(reinterpret_cast<const void*>(reinterpret_cast<uintptr_t>(at) + 1024));
}

// The int8 counterpart: exact integer sums of quantised input and weights, then scaled.
template <typename T, int M>
void Int8Block(const GemmArgs& a, int m0, int n0, int n1) {
  constexpr int kAcc = M <= 2 ? 4 : 2;
  constexpr int kBytes = T::kBytes;
  const Matrix& w = *a.w;
  const int k_size = w.cols;
  const int n_size = w.rows;
  const uint8_t* x[M];
  #pragma GCC unroll 4
  for (int m = 0; m < M; ++m) {
    const size_t at = static_cast<size_t>(m0 + m) * k_size;
    x[m] = T::kShifted ? a.xq->u.data() + at : reinterpret_cast<const uint8_t*>(a.xq->q.data() + at);
  }
  for (int n = n0; n < n1; ++n) {
    const int8_t* row = w.i8.data() + static_cast<size_t>(n) * k_size;
    typename T::Vec acc[M][kAcc];
    #pragma GCC unroll 4
    for (int m = 0; m < M; ++m)
      #pragma GCC unroll 4
      for (int j = 0; j < kAcc; ++j) acc[m][j] = T::Zero();
    int k = 0;
    for (; k + kBytes * kAcc <= k_size; k += kBytes * kAcc) {
      #pragma GCC unroll 4
      for (int j = 0; j < kAcc; ++j) {
        Prefetch(row + k + kBytes * j);
        const auto wv = T::LoadW(row + k + kBytes * j);
        #pragma GCC unroll 4
        for (int m = 0; m < M; ++m) acc[m][j] = T::Dot(acc[m][j], wv, x[m] + k + kBytes * j);
      }
    }
    for (; k + kBytes <= k_size; k += kBytes) {
      const auto wv = T::LoadW(row + k);
      #pragma GCC unroll 4
      for (int m = 0; m < M; ++m) acc[m][0] = T::Dot(acc[m][0], wv, x[m] + k);
    }
    #pragma GCC unroll 4
    for (int m = 0; m < M; ++m) {
      auto total = acc[m][0];
      #pragma GCC unroll 4
      for (int j = 1; j < kAcc; ++j) total = T::Add(total, acc[m][j]);
      int32_t dot = T::Sum(total);
      for (int t = k; t < k_size; ++t)
        dot += (T::kShifted ? static_cast<int32_t>(x[m][t]) : static_cast<int8_t>(x[m][t])) * row[t];
      if (T::kShifted) dot -= 128 * w.row_sums[n];
      a.y[static_cast<size_t>(m0 + m) * n_size + n] =
          DequantizeDot(dot, a.xq->inv_scale[m0 + m], w.inv_scale[n], a.bias, n);
    }
  }
}

// Weight rows are taken in tiles small enough to stay in cache while every block of four input
// rows passes over them, so a long input reads each weight from memory once. block(M, m0, n0, n1)
// computes input rows [m0, m0 + M) against weight rows [n0, n1), M as an integral_constant.
template <typename BlockFn>
void Tiled(const GemmArgs& a, size_t weight_bytes, const BlockFn& block) {
  const int tile = std::max(1, static_cast<int>(32768 / (static_cast<size_t>(a.w->cols) * weight_bytes)));
  for (int t0 = a.n0; t0 < a.n1; t0 += tile) {
    const int t1 = std::min(a.n1, t0 + tile);
    int m = 0;
    for (; m + 4 <= a.rows; m += 4) block(std::integral_constant<int, 4>{}, m, t0, t1);
    switch (a.rows - m) {
      case 3: block(std::integral_constant<int, 3>{}, m, t0, t1); break;
      case 2: block(std::integral_constant<int, 2>{}, m, t0, t1); break;
      case 1: block(std::integral_constant<int, 1>{}, m, t0, t1); break;
      default: break;
    }
  }
}

template <typename TFloat, typename TInt8>
void Gemm(const GemmArgs& a) {
  switch (a.w->type) {
    case WeightType::kInt8:
      Tiled(a, 1, [&](auto rows, int m0, int n0, int n1) { Int8Block<TInt8, decltype(rows)::value>(a, m0, n0, n1); });
      break;
    case WeightType::kFloat16:
      Tiled(a, 2, [&](auto rows, int m0, int n0, int n1) {
        FloatBlock<TFloat, decltype(rows)::value>(a.w->f16.data(), a, m0, n0, n1);
      });
      break;
    case WeightType::kFloat32:
      Tiled(a, 4, [&](auto rows, int m0, int n0, int n1) {
        FloatBlock<TFloat, decltype(rows)::value>(a.w->f32.data(), a, m0, n0, n1);
      });
      break;
  }
}

}  // namespace lumenote::nllb::detail::body
