// AVX2/FMA/F16C kernels; this file alone is compiled for those instructions and is only called
// when the CPU has them.
#include <immintrin.h>

#include <cmath>
#include <limits>

#include "translate/nllb/KernelBody.h"

namespace lumenote::nllb::detail {

namespace {

// The adapter that body::Gemm drives for float weights: eight floats per vector, float16 rows
// widened through F16C on load, and FMA accumulation.
struct Avx2 {
  using Vec = __m256;
  static constexpr int kWidth = 8;
  static Vec Zero() { return _mm256_setzero_ps(); }
  static Vec Fma(Vec a, Vec b, Vec acc) { return _mm256_fmadd_ps(a, b, acc); }
  static Vec Add(Vec a, Vec b) { return _mm256_add_ps(a, b); }
  static Vec LoadX(const float* p) { return _mm256_loadu_ps(p); }
  static Vec Load(const float* p) { return _mm256_loadu_ps(p); }
  static Vec Load(const uint16_t* p) { return _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))); }
  // Folds the eight lanes to four, then two, then one, adding pairs at each step.
  static float Sum(Vec v) {
    __m128 s = _mm_add_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
    s = _mm_add_ps(s, _mm_movehl_ps(s, s));
    s = _mm_add_ss(s, _mm_shuffle_ps(s, s, 1));
    return _mm_cvtss_f32(s);
  }
};

// maddubs multiplies unsigned by signed bytes and adds pairs into saturating int16: |w| times
// q carrying w's sign keeps each pair within 2·128·127 < 32767, so nothing saturates (q is in
// [-127, 127]); madd with ones then widens the pairs to exact int32 sums.
struct Avx2Int8 {
  using Vec = __m256i;
  // The magnitudes go into maddubs as unsigned bytes; the original bytes carry the signs that are
  // moved onto x.
  struct Weights {
    __m256i magnitude;
    __m256i signs;
  };
  static constexpr int kBytes = 32;
  // False because the sign trick multiplies q itself, so the body needs no 128·row-sum correction,
  // unlike the AVX-512 path.
  static constexpr bool kShifted = false;
  static Vec Zero() { return _mm256_setzero_si256(); }
  static Weights LoadW(const int8_t* p) {
    const __m256i w = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    // abs of -128 leaves byte 0x80, which maddubs reads as unsigned 128; a zero weight also zeroes
    // its x through sign_epi8.
    return {_mm256_abs_epi8(w), w};
  }
  static Vec Dot(Vec acc, const Weights& w, const uint8_t* x) {
    const __m256i signed_x = _mm256_sign_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(x)), w.signs);
    const __m256i pairs = _mm256_maddubs_epi16(w.magnitude, signed_x);
    return _mm256_add_epi32(acc, _mm256_madd_epi16(pairs, _mm256_set1_epi16(1)));
  }
  static Vec Add(Vec a, Vec b) { return _mm256_add_epi32(a, b); }
  // The same three-step fold as Avx2::Sum, on int32 lanes.
  static int32_t Sum(Vec v) {
    __m128i s = _mm_add_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    s = _mm_add_epi32(s, _mm_unpackhi_epi64(s, s));
    s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 1));
    return _mm_cvtsi128_si32(s);
  }
};

// Clamps t, then writes exp(t) as 2^k times exp(r) with |r| about ln2/2; subtracting k·ln2 as a
// high part and a low part keeps r accurate for large k. Horner over the six coefficients, then
// p·r² + r + 1, gives exp(r).
__m256 Exp(__m256 t) {
  using namespace expf_poly;
  t = _mm256_min_ps(_mm256_max_ps(t, _mm256_set1_ps(kLowest)), _mm256_set1_ps(kHighest));
  const __m256 k = _mm256_round_ps(_mm256_mul_ps(t, _mm256_set1_ps(kLog2e)), _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
  __m256 r = _mm256_fnmadd_ps(k, _mm256_set1_ps(kLn2Hi), t);
  r = _mm256_fnmadd_ps(k, _mm256_set1_ps(kLn2Lo), r);
  __m256 p = _mm256_set1_ps(kCoefficients[0]);
  for (int i = 1; i < 6; ++i) p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(kCoefficients[i]));
  p = _mm256_fmadd_ps(p, _mm256_mul_ps(r, r), _mm256_add_ps(r, _mm256_set1_ps(1.0f)));
  // 2^k built in the exponent field: k stays within [-126, 128) for the clamped arguments.
  const __m256i power = _mm256_slli_epi32(_mm256_add_epi32(_mm256_cvtps_epi32(k), _mm256_set1_epi32(127)), 23);
  return _mm256_mul_ps(p, _mm256_castsi256_ps(power));
}

}  // namespace

void GemmAvx2(const GemmArgs& args) { body::Gemm<Avx2, Avx2Int8>(args); }

// Takes eight lanes at a time, then the same fold as Sum but with max; with fewer than eight
// values the vector stays at -infinity and the scalar tail decides.
float MaxAvx2(const float* x, int n) {
  __m256 best = _mm256_set1_ps(-std::numeric_limits<float>::infinity());
  int i = 0;
  for (; i + 8 <= n; i += 8) best = _mm256_max_ps(best, _mm256_loadu_ps(x + i));
  __m128 m = _mm_max_ps(_mm256_castps256_ps128(best), _mm256_extractf128_ps(best, 1));
  m = _mm_max_ps(m, _mm_movehl_ps(m, m));
  m = _mm_max_ss(m, _mm_shuffle_ps(m, m, 1));
  float result = _mm_cvtss_f32(m);
  for (; i < n; ++i) result = std::max(result, x[i]);
  return result;
}

// The eight exp results are split into halves and widened to double before adding, so accumulation
// is in double as in the portable path; the tail uses std::exp, which applies no clamp.
double SumExpAvx2(const float* x, int n, float shift) {
  const __m256 s = _mm256_set1_ps(shift);
  __m256d low = _mm256_setzero_pd();
  __m256d high = _mm256_setzero_pd();
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m256 e = Exp(_mm256_sub_ps(_mm256_loadu_ps(x + i), s));
    low = _mm256_add_pd(low, _mm256_cvtps_pd(_mm256_castps256_ps128(e)));
    high = _mm256_add_pd(high, _mm256_cvtps_pd(_mm256_extractf128_ps(e, 1)));
  }
  const __m256d sum = _mm256_add_pd(low, high);
  __m128d pair = _mm_add_pd(_mm256_castpd256_pd128(sum), _mm256_extractf128_pd(sum, 1));
  double total = _mm_cvtsd_f64(_mm_add_sd(pair, _mm_unpackhi_pd(pair, pair)));
  for (; i < n; ++i) total += std::exp(x[i] - shift);
  return total;
}

}  // namespace lumenote::nllb::detail
