/*
 * Runs the engine's matrix products and softmax reductions, routing each call through one
 * process-wide choice of instruction set held in an atomic. At start-up that choice is the widest
 * set the CPU supports, and UseKernels can narrow it. LinearForward quantises input rows when the
 * weights are int8. It then splits output columns into 16-wide groups across the thread pool and
 * sends each range to the AVX-512, AVX2 or portable product. The portable loops here are the
 * reference the vector paths must match; QuantizeRows uses the AVX-512 helpers only when that set
 * is active and the portable pass otherwise, AVX2 included.
 */
#include "translate/nllb/Kernels.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>

#include "translate/nllb/Half.h"
#include "translate/nllb/KernelsImpl.h"
#include "translate/nllb/NllbError.h"
#include "translate/nllb/ThreadPool.h"

namespace lumenote::nllb {

namespace {

// Checked from the widest down, so a CPU with both AVX-512 (with BW and VNNI) and AVX2 gets
// AVX-512.
KernelIsa Widest() {
  if (KernelsAvailable(KernelIsa::kAvx512)) return KernelIsa::kAvx512;
  if (KernelsAvailable(KernelIsa::kAvx2)) return KernelIsa::kAvx2;
  return KernelIsa::kPortable;
}

// Set during static initialisation through Widest(); kernels read it with relaxed loads, since
// only the chosen value matters and it guards no other data.
std::atomic<KernelIsa> g_kernels{Widest()};

}  // namespace

namespace detail {

namespace {

// The two overloads let PortableFloat read float16 and float32 weight rows with one template body.
inline float ToFloat(uint16_t v) { return HalfToFloat(v); }
inline float ToFloat(float v) { return v; }

template <typename W>
void PortableFloat(const W* w, const GemmArgs& a) {
  const int k_size = a.w->cols;
  const int n_size = a.w->rows;
  for (int m = 0; m < a.rows; ++m) {
    const float* x = a.x + static_cast<size_t>(m) * k_size;
    for (int n = a.n0; n < a.n1; ++n) {
      const W* row = w + static_cast<size_t>(n) * k_size;
      float sum = 0.0f;
      for (int k = 0; k < k_size; ++k) sum += ToFloat(row[k]) * x[k];
      if (a.bias != nullptr) sum += a.bias[n];
      a.y[static_cast<size_t>(m) * n_size + n] = sum;
    }
  }
}

// Multiplies the signed quantised input q, not the shifted u, by the int8 weight row into an exact
// int32 sum; each term is at most 128·127 and the loader caps the column count, so the sum stays
// in range. DequantizeDot then applies both row scales and the bias.
void PortableInt8(const GemmArgs& a) {
  const Matrix& w = *a.w;
  const int k_size = w.cols;
  for (int m = 0; m < a.rows; ++m) {
    const int8_t* x = a.xq->q.data() + static_cast<size_t>(m) * k_size;
    for (int n = a.n0; n < a.n1; ++n) {
      const int8_t* row = w.i8.data() + static_cast<size_t>(n) * k_size;
      int32_t dot = 0;
      for (int k = 0; k < k_size; ++k) dot += static_cast<int32_t>(x[k]) * row[k];
      a.y[static_cast<size_t>(m) * w.rows + n] = DequantizeDot(dot, a.xq->inv_scale[m], w.inv_scale[n], a.bias, n);
    }
  }
}

// Starts at 0, so an empty row returns 0; std::max keeps the running value when fabs gives NaN,
// because the comparison inside it is false.
float AbsMaxPortable(const float* x, int n) {
  float amax = 0.0f;
  for (int i = 0; i < n; ++i) amax = std::max(amax, std::fabs(x[i]));
  return amax;
}

// Example with scale 50: x = 0.05 gives 2.5, rounded to 2 (half to even), so q = 2 and u = 130; x
// = 3 gives 150, clamped to 127, so u = 255.
void QuantizeRowPortable(const float* x, int n, float scale, int8_t* q, uint8_t* u) {
  // Adding and taking back 1.5·2^23 leaves a float of magnitude below 2^22 rounded to an integer,
  // half to even (the default rounding mode), without a library call per value.
  constexpr float kRound = 12582912.0f;
  for (int i = 0; i < n; ++i) {
    float v = x[i] * scale;
    v = v > 127.0f ? 127.0f : (v >= -127.0f ? v : -127.0f);  // NaN becomes -127, never undefined
    v = (v + kRound) - kRound;
    q[i] = static_cast<int8_t>(v);
    u[i] = static_cast<uint8_t>(q[i] + 128);
  }
}

}  // namespace

void QuantizeRows(const float* x, int rows, int cols, QuantizedRows& out) {
  // Read once, so every row of one call goes through the same pair of helpers.
  const bool avx512 = g_kernels.load(std::memory_order_relaxed) == KernelIsa::kAvx512;
  const size_t size = static_cast<size_t>(rows) * cols;
  // The thread-local buffers are reused across calls, so resize only reallocates when a larger
  // product arrives.
  out.q.resize(size);
  out.u.resize(size);
  out.inv_scale.resize(rows);
  for (int r = 0; r < rows; ++r) {
    const float* row = x + static_cast<size_t>(r) * cols;
    const float amax = avx512 ? AbsMaxAvx512(row, cols) : AbsMaxPortable(row, cols);
    // Example: a row whose largest magnitude is 2.54 gets scale 50 and inv_scale 0.02; a row of
    // zeros keeps scale 1, so nothing divides by zero and all its q are 0.
    const float scale = amax != 0.0f ? 127.0f / amax : 1.0f;
    out.inv_scale[r] = 1.0f / scale;
    int8_t* q = out.q.data() + static_cast<size_t>(r) * cols;
    uint8_t* u = out.u.data() + static_cast<size_t>(r) * cols;
    if (avx512)
      QuantizeRowAvx512(row, cols, scale, q, u);
    else
      QuantizeRowPortable(row, cols, scale, q, u);
  }
}

// The three cases cover every WeightType the loader builds.
void GemmPortable(const GemmArgs& a) {
  switch (a.w->type) {
    case WeightType::kInt8: PortableInt8(a); break;
    case WeightType::kFloat16: PortableFloat(a.w->f16.data(), a); break;
    case WeightType::kFloat32: PortableFloat(a.w->f32.data(), a); break;
  }
}

}  // namespace detail

// __builtin_cpu_supports is the GCC/Clang run-time CPU check; each set needs every extension its
// kernel file is compiled for.
bool KernelsAvailable(KernelIsa isa) {
  switch (isa) {
    case KernelIsa::kPortable: return true;
    case KernelIsa::kAvx2:
      return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") && __builtin_cpu_supports("f16c");
    case KernelIsa::kAvx512:
      return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
             __builtin_cpu_supports("avx512vnni");
  }
  // Reached only for a value outside the enum.
  return false;
}

KernelIsa ActiveKernels() { return g_kernels.load(); }

// A set the CPU lacks falls back straight to portable, not to the next widest one; the assignment
// is a sequentially consistent store.
void UseKernels(KernelIsa isa) {
  g_kernels = KernelsAvailable(isa) ? isa : KernelIsa::kPortable;
}

namespace {

// Reads the active set on each call, so a switch made by UseKernels applies to later products.
void GemmRange(const detail::GemmArgs& args) {
  switch (g_kernels.load(std::memory_order_relaxed)) {
    case KernelIsa::kAvx512: detail::GemmAvx512(args); break;
    case KernelIsa::kAvx2: detail::GemmAvx2(args); break;
    case KernelIsa::kPortable: detail::GemmPortable(args); break;
  }
}

}  // namespace

float MaxOf(const float* x, int n) {
  switch (g_kernels.load(std::memory_order_relaxed)) {
    case KernelIsa::kAvx512: return detail::MaxAvx512(x, n);
    case KernelIsa::kAvx2: return detail::MaxAvx2(x, n);
    case KernelIsa::kPortable: break;
  }
  // An n of 0 returns -infinity; NaN entries are passed over by std::max, as in AbsMaxPortable.
  float best = -std::numeric_limits<float>::infinity();
  for (int i = 0; i < n; ++i) best = std::max(best, x[i]);
  return best;
}

double SumExp(const float* x, int n, float shift) {
  switch (g_kernels.load(std::memory_order_relaxed)) {
    case KernelIsa::kAvx512: return detail::SumExpAvx512(x, n, shift);
    case KernelIsa::kAvx2: return detail::SumExpAvx2(x, n, shift);
    case KernelIsa::kPortable: break;
  }
  // Each term is added in double; with shift set to the largest value, every exp argument is at
  // most 0 and no term exceeds 1.
  double total = 0.0;
  for (int i = 0; i < n; ++i) total += std::exp(x[i] - shift);
  return total;
}

void LinearForward(ThreadPool& pool, const Linear& linear, const float* x, int rows, float* y) {
  const Matrix& w = *linear.weight;
  const int out = linear.Out();
  // int8 weights meet int8 inputs: each input row is quantised once, before the rows of the
  // output are shared out. The arrays are kept per calling thread, not made again per product.
  thread_local detail::QuantizedRows xq;
  const bool int8 = w.type == WeightType::kInt8;
  if (int8) {
    // The row sums are required up front for int8 weights, and the check throws before y is
    // touched.
    if (w.row_sums.size() != static_cast<size_t>(w.rows)) throw NllbError("int8 weights without their row sums");
    // Quantisation runs on the calling thread before the split; pool threads reach this thread's
    // xq only through the pointer in args.
    detail::QuantizeRows(x, rows, w.cols, xq);
  }
  detail::GemmArgs args{&w, linear.bias.empty() ? nullptr : linear.bias.data(), x, int8 ? &xq : nullptr, rows, y,
                        0, out};
  // Work counts multiply-adds. Example: one row with In 128 and Out 256 gives 32768, below 65536,
  // so it runs here; 4 rows of a 1024×1024 layer give about 4.2 million and are split.
  const double work = static_cast<double>(rows) * out * linear.In();
  if (work < 1 << 16 || pool.Threads() == 1) {
    GemmRange(args);
    return;
  }
  // Chunks of whole 16-row groups keep each thread on its own cache lines of y.
  const int groups = (out + 15) / 16;
  pool.ParallelFor(groups, [&](int begin, int end) {
    // Each chunk copies args and sets its own column range; the ranges never overlap, so no two
    // threads write the same entry of y.
    auto range = args;
    range.n0 = begin * 16;
    range.n1 = std::min(out, end * 16);
    GemmRange(range);
  });
}

}  // namespace lumenote::nllb
