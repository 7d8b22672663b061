// AVX-512 kernels: twice the width of the AVX2 ones, and int8 products on VNNI (vpdpbusd: 64
// byte products added into int32 lanes by one instruction). This file alone is compiled for
// AVX-512F/BW/VNNI and is only called when the CPU has all three.
#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "translate/nllb/KernelBody.h"

namespace lumenote::nllb::detail {

namespace {

struct Avx512 {
  using Vec = __m512;
  static constexpr int kWidth = 16;
  static Vec Zero() { return _mm512_setzero_ps(); }
  static Vec Fma(Vec a, Vec b, Vec acc) { return _mm512_fmadd_ps(a, b, acc); }
  static Vec Add(Vec a, Vec b) { return _mm512_add_ps(a, b); }
  static Vec LoadX(const float* p) { return _mm512_loadu_ps(p); }
  static Vec Load(const float* p) { return _mm512_loadu_ps(p); }
  static Vec Load(const uint16_t* p) {
    return _mm512_cvtph_ps(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)));
  }
  static float Sum(Vec v) { return _mm512_reduce_add_ps(v); }
};

// vpdpbusd multiplies unsigned by signed bytes, so the input comes shifted to q + 128; the body
// takes 128·(row sum of the weights) back off.
struct Avx512Int8 {
  using Vec = __m512i;
  using Weights = __m512i;
  static constexpr int kBytes = 64;
  static constexpr bool kShifted = true;
  static Vec Zero() { return _mm512_setzero_si512(); }
  static Weights LoadW(const int8_t* p) { return _mm512_loadu_si512(p); }
  static Vec Dot(Vec acc, Weights w, const uint8_t* x) { return _mm512_dpbusd_epi32(acc, _mm512_loadu_si512(x), w); }
  static Vec Add(Vec a, Vec b) { return _mm512_add_epi32(a, b); }
  static int32_t Sum(Vec v) { return _mm512_reduce_add_epi32(v); }
};

__m512 Exp(__m512 t) {
  using namespace expf_poly;
  t = _mm512_min_ps(_mm512_max_ps(t, _mm512_set1_ps(kLowest)), _mm512_set1_ps(kHighest));
  const __m512 k = _mm512_roundscale_ps(_mm512_mul_ps(t, _mm512_set1_ps(kLog2e)), _MM_FROUND_TO_NEAREST_INT);
  __m512 r = _mm512_fnmadd_ps(k, _mm512_set1_ps(kLn2Hi), t);
  r = _mm512_fnmadd_ps(k, _mm512_set1_ps(kLn2Lo), r);
  __m512 p = _mm512_set1_ps(kCoefficients[0]);
  for (int i = 1; i < 6; ++i) p = _mm512_fmadd_ps(p, r, _mm512_set1_ps(kCoefficients[i]));
  p = _mm512_fmadd_ps(p, _mm512_mul_ps(r, r), _mm512_add_ps(r, _mm512_set1_ps(1.0f)));
  return _mm512_scalef_ps(p, k);
}

}  // namespace

void GemmAvx512(const GemmArgs& args) { body::Gemm<Avx512, Avx512Int8>(args); }

float AbsMaxAvx512(const float* x, int n) {
  __m512 best = _mm512_setzero_ps();
  int i = 0;
  // max_ps returns its second operand when either is NaN: a NaN input leaves `best` alone.
  for (; i + 16 <= n; i += 16) best = _mm512_max_ps(_mm512_abs_ps(_mm512_loadu_ps(x + i)), best);
  float result = _mm512_reduce_max_ps(best);
  for (; i < n; ++i) result = std::max(result, std::fabs(x[i]));
  return result;
}

void QuantizeRowAvx512(const float* x, int n, float scale, int8_t* q, uint8_t* u) {
  const __m512 s = _mm512_set1_ps(scale);
  const __m512 lowest = _mm512_set1_ps(-127.0f);
  const __m512 highest = _mm512_set1_ps(127.0f);
  const __m128i shift = _mm_set1_epi8(static_cast<char>(0x80));
  int i = 0;
  for (; i + 16 <= n; i += 16) {
    __m512 v = _mm512_max_ps(_mm512_mul_ps(_mm512_loadu_ps(x + i), s), lowest);  // NaN becomes -127
    v = _mm512_min_ps(v, highest);
    const __m128i bytes = _mm512_cvtepi32_epi8(_mm512_cvtps_epi32(v));  // rounds half to even
    _mm_storeu_si128(reinterpret_cast<__m128i*>(q + i), bytes);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(u + i), _mm_xor_si128(bytes, shift));
  }
  for (; i < n; ++i) {
    float v = x[i] * scale;
    v = v > 127.0f ? 127.0f : (v >= -127.0f ? v : -127.0f);
    q[i] = static_cast<int8_t>(std::nearbyint(v));
    u[i] = static_cast<uint8_t>(q[i] + 128);
  }
}

float MaxAvx512(const float* x, int n) {
  __m512 best = _mm512_set1_ps(-std::numeric_limits<float>::infinity());
  int i = 0;
  for (; i + 16 <= n; i += 16) best = _mm512_max_ps(best, _mm512_loadu_ps(x + i));
  float result = _mm512_reduce_max_ps(best);
  for (; i < n; ++i) result = std::max(result, x[i]);
  return result;
}

double SumExpAvx512(const float* x, int n, float shift) {
  const __m512 s = _mm512_set1_ps(shift);
  __m512d low = _mm512_setzero_pd();
  __m512d high = _mm512_setzero_pd();
  int i = 0;
  for (; i + 16 <= n; i += 16) {
    const __m512 e = Exp(_mm512_sub_ps(_mm512_loadu_ps(x + i), s));
    low = _mm512_add_pd(low, _mm512_cvtps_pd(_mm512_castps512_ps256(e)));
    high = _mm512_add_pd(high, _mm512_cvtps_pd(_mm256_castpd_ps(_mm512_extractf64x4_pd(_mm512_castps_pd(e), 1))));
  }
  double total = _mm512_reduce_add_pd(_mm512_add_pd(low, high));
  for (; i < n; ++i) total += std::exp(x[i] - shift);
  return total;
}

}  // namespace lumenote::nllb::detail
