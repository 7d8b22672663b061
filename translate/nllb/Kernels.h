#pragma once
// Matrix products of the engine: y = x·Wᵀ + b for int8 (per-row scales), float16 and float32
// weights, with an AVX2 path chosen at run time and a portable one.

#include "translate/nllb/Model.h"

namespace lumenote::nllb {

class ThreadPool;

enum class KernelIsa { kPortable, kAvx2 };

bool Avx2Available();
// The kernels in use; tests switch to the portable ones to compare the two.
KernelIsa ActiveKernels();
void UseKernels(KernelIsa isa);

// y[m, n] for m < rows and n in [n0, n1); x is [rows, In()], y is [rows, Out()].
void LinearRange(const Linear& linear, const float* x, int rows, float* y, int n0, int n1);

// The whole product, output rows split across the pool when it is worth it.
void LinearForward(ThreadPool& pool, const Linear& linear, const float* x, int rows, float* y);

}  // namespace lumenote::nllb
