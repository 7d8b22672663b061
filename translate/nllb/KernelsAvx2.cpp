// AVX2/FMA/F16C kernels; this file alone is compiled for those instructions and is only called
// when the CPU has them.
#include <immintrin.h>

#include "translate/nllb/KernelBody.h"

namespace lumenote::nllb::detail {

namespace {

struct Avx2 {
  using Vec = __m256;
  static constexpr int kWidth = 8;
  static Vec Zero() { return _mm256_setzero_ps(); }
  static Vec Fma(Vec a, Vec b, Vec acc) { return _mm256_fmadd_ps(a, b, acc); }
  static Vec Add(Vec a, Vec b) { return _mm256_add_ps(a, b); }
  static Vec LoadX(const float* p) { return _mm256_loadu_ps(p); }
  static Vec Load(const float* p) { return _mm256_loadu_ps(p); }
  static Vec Load(const uint16_t* p) { return _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))); }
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
  struct Weights {
    __m256i magnitude;
    __m256i signs;
  };
  static constexpr int kBytes = 32;
  static constexpr bool kShifted = false;
  static Vec Zero() { return _mm256_setzero_si256(); }
  static Weights LoadW(const int8_t* p) {
    const __m256i w = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    return {_mm256_abs_epi8(w), w};
  }
  static Vec Dot(Vec acc, const Weights& w, const uint8_t* x) {
    const __m256i signed_x = _mm256_sign_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(x)), w.signs);
    const __m256i pairs = _mm256_maddubs_epi16(w.magnitude, signed_x);
    return _mm256_add_epi32(acc, _mm256_madd_epi16(pairs, _mm256_set1_epi16(1)));
  }
  static Vec Add(Vec a, Vec b) { return _mm256_add_epi32(a, b); }
  static int32_t Sum(Vec v) {
    __m128i s = _mm_add_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    s = _mm_add_epi32(s, _mm_unpackhi_epi64(s, s));
    s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 1));
    return _mm_cvtsi128_si32(s);
  }
};

}  // namespace

void GemmAvx2(const GemmArgs& args) { body::Gemm<Avx2, Avx2Int8>(args); }

}  // namespace lumenote::nllb::detail
