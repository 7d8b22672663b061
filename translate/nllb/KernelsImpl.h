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

}  // namespace lumenote::nllb::detail
