#pragma once
// Matrix products of the engine: y = x·Wᵀ + b for int8 (per-row scales), float16 and float32
// weights, with AVX-512 (with VNNI) and AVX2 paths chosen at run time and a portable one; and the
// two reductions of a log-softmax over the vocabulary.

#include "translate/nllb/Model.h"

namespace lumenote::nllb {

class ThreadPool;

enum class KernelIsa { kPortable, kAvx2, kAvx512 };

// Whether the CPU runs the given kernels.
bool KernelsAvailable(KernelIsa isa);
// The kernels in use (the widest available unless switched); tests switch to compare them.
KernelIsa ActiveKernels();
void UseKernels(KernelIsa isa);

// y = x·Wᵀ + b with x [rows, In()] and y [rows, Out()], output rows split across the pool when it
// is worth it. Against int8 weights each input row is first quantised to int8 with its own scale
// (127 / max|x|, rounded half to even) and the products are exact int32 sums divided by both
// scales, so every instruction set gives the same bits; float weights take float products.
void LinearForward(ThreadPool& pool, const Linear& linear, const float* x, int rows, float* y);

// For a log-softmax over a whole vocabulary: the largest of x[0..n) (-inf when n is 0; NaN is
// not looked for), and the sum of exp(x[i] - shift) in double. The vector paths use their own
// exp, within a few units in the last place of std::exp; arguments below -87.3 count as
// exp(-87.3), about 1e-38, instead of less.
float MaxOf(const float* x, int n);
double SumExp(const float* x, int n, float shift);

}  // namespace lumenote::nllb
