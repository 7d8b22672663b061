#include "translate/nllb/Kernels.h"

#include <algorithm>
#include <atomic>

#include "translate/nllb/Half.h"
#include "translate/nllb/KernelsImpl.h"
#include "translate/nllb/ThreadPool.h"

namespace lumenote::nllb {

namespace detail {

namespace {

inline float ToFloat(int8_t v) { return static_cast<float>(v); }
inline float ToFloat(uint16_t v) { return HalfToFloat(v); }
inline float ToFloat(float v) { return v; }

template <typename W>
void Portable(const W* w, const GemmArgs& a) {
  const int k_size = a.w->cols;
  const int n_size = a.w->rows;
  for (int m = 0; m < a.rows; ++m) {
    const float* x = a.x + static_cast<size_t>(m) * k_size;
    for (int n = a.n0; n < a.n1; ++n) {
      const W* row = w + static_cast<size_t>(n) * k_size;
      float sum = 0.0f;
      for (int k = 0; k < k_size; ++k) sum += ToFloat(row[k]) * x[k];
      if (!a.w->inv_scale.empty()) sum *= a.w->inv_scale[n];
      if (a.bias != nullptr) sum += a.bias[n];
      a.y[static_cast<size_t>(m) * n_size + n] = sum;
    }
  }
}

}  // namespace

void GemmPortable(const GemmArgs& a) {
  switch (a.w->type) {
    case WeightType::kInt8: Portable(a.w->i8.data(), a); break;
    case WeightType::kFloat16: Portable(a.w->f16.data(), a); break;
    case WeightType::kFloat32: Portable(a.w->f32.data(), a); break;
  }
}

}  // namespace detail

namespace {

KernelIsa Widest() {
  if (KernelsAvailable(KernelIsa::kAvx512)) return KernelIsa::kAvx512;
  if (KernelsAvailable(KernelIsa::kAvx2)) return KernelIsa::kAvx2;
  return KernelIsa::kPortable;
}

std::atomic<KernelIsa> g_kernels{Widest()};

}  // namespace

bool KernelsAvailable(KernelIsa isa) {
  switch (isa) {
    case KernelIsa::kPortable: return true;
    case KernelIsa::kAvx2:
      return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") && __builtin_cpu_supports("f16c");
    case KernelIsa::kAvx512: return __builtin_cpu_supports("avx512f");
  }
  return false;
}

KernelIsa ActiveKernels() { return g_kernels.load(); }

void UseKernels(KernelIsa isa) {
  g_kernels = KernelsAvailable(isa) ? isa : KernelIsa::kPortable;
}

void LinearRange(const Linear& linear, const float* x, int rows, float* y, int n0, int n1) {
  const detail::GemmArgs args{linear.weight.get(), linear.bias.empty() ? nullptr : linear.bias.data(), x, rows, y,
                              n0, n1};
  switch (g_kernels.load(std::memory_order_relaxed)) {
    case KernelIsa::kAvx512: detail::GemmAvx512(args); break;
    case KernelIsa::kAvx2: detail::GemmAvx2(args); break;
    case KernelIsa::kPortable: detail::GemmPortable(args); break;
  }
}

void LinearForward(ThreadPool& pool, const Linear& linear, const float* x, int rows, float* y) {
  const int out = linear.Out();
  const double work = static_cast<double>(rows) * out * linear.In();
  if (work < 1 << 16 || pool.Size() == 1) {
    LinearRange(linear, x, rows, y, 0, out);
    return;
  }
  // Chunks of whole 16-row groups keep each thread on its own cache lines of y.
  const int groups = (out + 15) / 16;
  pool.ParallelFor(groups, [&](int begin, int end) {
    LinearRange(linear, x, rows, y, begin * 16, std::min(out, end * 16));
  });
}

}  // namespace lumenote::nllb
