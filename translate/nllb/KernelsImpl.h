#pragma once
// The kernels behind Kernels.h, one set per instruction set.

#include <cstdint>
#include <vector>

#include "translate/nllb/Model.h"

namespace lumenote::nllb::detail {

// Input rows quantised for a product with int8 weights, one scale per row: q = round(x·s) with
// s = 127 / max|x| (1 for a row of zeros), rounded half to even, so |q| <= 127. `u` holds the
// same values plus 128 as unsigned bytes, for instructions that multiply unsigned by signed.
struct QuantizedRows {
  std::vector<int8_t> q;
  std::vector<uint8_t> u;
  std::vector<float> inv_scale;  // 1 / s per row
};

void QuantizeRows(const float* x, int rows, int cols, QuantizedRows& out);

// The two passes of QuantizeRows over one row, vectorised: max |x| (NaN skipped), and q, u from
// x·scale clamped to [-127, 127] (NaN to -127) and rounded half to even. Same results as the
// portable loops, bit for bit.
float AbsMaxAvx512(const float* x, int n);
void QuantizeRowAvx512(const float* x, int n, float scale, int8_t* q, uint8_t* u);

struct GemmArgs {
  const Matrix* w;
  const float* bias;  // may be null
  const float* x;
  const QuantizedRows* xq;  // x quantised; set for int8 weights
  int rows;
  float* y;
  int n0;
  int n1;
};

// An int8 product row's exact integer sum back to float: divided by both scales, bias added.
// Every instruction set calls this one definition (and the kernel files are compiled without
// contracting the multiply and the add), so their results agree bit for bit.
inline float DequantizeDot(int32_t dot, float x_inv_scale, float w_inv_scale, const float* bias, int n) {
  const float y = static_cast<float>(dot) * (x_inv_scale * w_inv_scale);
  return bias != nullptr ? y + bias[n] : y;
}

void GemmPortable(const GemmArgs& args);
void GemmAvx2(const GemmArgs& args);
void GemmAvx512(const GemmArgs& args);

// Softmax helpers: the largest value, and the sum of exp(x - shift) in double.
float MaxAvx2(const float* x, int n);
float MaxAvx512(const float* x, int n);
double SumExpAvx2(const float* x, int n, float shift);
double SumExpAvx512(const float* x, int n, float shift);

// The exp of the vector paths for arguments in [-87.3, 88.3] (the caller clamps): 2^k · p(r)
// with k = round(t / ln 2), r = t - k·ln 2 in two parts, p a degree-7 polynomial (Cephes'
// expf coefficients), within two units in the last place.
namespace expf_poly {
constexpr float kLog2e = 1.44269504088896341f;
constexpr float kLn2Hi = 0.693359375f;
constexpr float kLn2Lo = -2.12194440e-4f;
constexpr float kLowest = -87.3f;
constexpr float kHighest = 88.3f;
constexpr float kCoefficients[6] = {1.9875691500e-4f, 1.3981999507e-3f, 8.3334519073e-3f,
                                    4.1665795894e-2f, 1.6666665459e-1f, 5.0000001201e-1f};
}  // namespace expf_poly

}  // namespace lumenote::nllb::detail
