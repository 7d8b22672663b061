// AVX-512 kernels: twice the width of the AVX2 ones, and int8 products on VNNI (vpdpbusd: 64
// byte products added into int32 lanes by one instruction). This file alone is compiled for
// AVX-512F/BW/VNNI and is only called when the CPU has all three.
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

}  // namespace

void GemmAvx512(const GemmArgs& args) { body::Gemm<Avx512, Avx512Int8>(args); }

}  // namespace lumenote::nllb::detail
