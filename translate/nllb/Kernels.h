#pragma once
// Matrix products of the engine: y = x·Wᵀ + b for int8 (per-row scales), float16 and float32
// weights, with AVX-512 and AVX2 paths chosen at run time and a portable one.

#include "translate/nllb/Model.h"

namespace lumenote::nllb {

class ThreadPool;

enum class KernelIsa { kPortable, kAvx2, kAvx512 };

// Whether the CPU runs the given kernels.
bool KernelsAvailable(KernelIsa isa);
// The kernels in use (the widest available unless switched); tests switch to compare them.
KernelIsa ActiveKernels();
void UseKernels(KernelIsa isa);

// y[m, n] for m < rows and n in [n0, n1); x is [rows, In()], y is [rows, Out()].
void LinearRange(const Linear& linear, const float* x, int rows, float* y, int n0, int n1);

// The whole product, output rows split across the pool when it is worth it.
void LinearForward(ThreadPool& pool, const Linear& linear, const float* x, int rows, float* y);

}  // namespace lumenote::nllb
