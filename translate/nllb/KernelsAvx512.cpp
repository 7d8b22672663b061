// AVX-512 kernels: twice the width of the AVX2 ones, so half the instructions per weight; this
// file alone is compiled for AVX-512F and is only called when the CPU has it.
#include <immintrin.h>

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
  static Vec Load(const int8_t* p) {
    return _mm512_cvtepi32_ps(_mm512_cvtepi8_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))));
  }
  static Vec Load(const uint16_t* p) {
    return _mm512_cvtph_ps(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)));
  }
  static float Sum(Vec v) { return _mm512_reduce_add_ps(v); }
};

}  // namespace

void GemmAvx512(const GemmArgs& args) { body::Gemm<Avx512>(args); }

}  // namespace lumenote::nllb::detail
