#pragma once
// The kernels behind Kernels.h, one set per instruction set.

#include "translate/nllb/Model.h"

namespace lumenote::nllb::detail {

struct GemmArgs {
  const Matrix* w;
  const float* bias;  // may be null
  const float* x;
  int rows;
  float* y;
  int n0;
  int n1;
};

void GemmPortable(const GemmArgs& args);
void GemmAvx2(const GemmArgs& args);
void GemmAvx512(const GemmArgs& args);

}  // namespace lumenote::nllb::detail
