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
  static Vec Load(const int8_t* p) {
    return _mm256_cvtepi32_ps(_mm256_cvtepi8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))));
  }
  static Vec Load(const uint16_t* p) { return _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))); }
  static float Sum(Vec v) {
    __m128 s = _mm_add_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
    s = _mm_add_ps(s, _mm_movehl_ps(s, s));
    s = _mm_add_ss(s, _mm_shuffle_ps(s, s, 1));
    return _mm_cvtss_f32(s);
  }
};

}  // namespace

void GemmAvx2(const GemmArgs& args) { body::Gemm<Avx2>(args); }

}  // namespace lumenote::nllb::detail
