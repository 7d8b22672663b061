// The AVX-512, AVX2 and portable matrix products against a double-precision sum, for every weight type
// and for row and column counts that leave partial vectors and partial blocks.

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "translate/nllb/Half.h"
#include "translate/nllb/Kernels.h"
#include "translate/nllb/ThreadPool.h"

namespace lumenote::test {
namespace {

using namespace lumenote::nllb;

// Random weights of the given type, rows × cols, with float values `dense` to compare against.
Linear RandomLinear(WeightType type, int rows, int cols, std::mt19937& rng, std::vector<double>& dense) {
  std::uniform_int_distribution<int> small(-127, 127);
  std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
  auto m = std::make_shared<Matrix>();
  m->rows = rows;
  m->cols = cols;
  m->type = type;
  dense.assign(static_cast<size_t>(rows) * cols, 0.0);
  for (int r = 0; r < rows; ++r) {
    if (type == WeightType::kInt8) m->inv_scale.push_back(1.0f / (10.0f + r));
    for (int c = 0; c < cols; ++c) {
      const size_t i = static_cast<size_t>(r) * cols + c;
      if (type == WeightType::kInt8) {
        m->i8.push_back(static_cast<int8_t>(small(rng)));
        dense[i] = m->i8.back() * static_cast<double>(m->inv_scale[r]);
      } else if (type == WeightType::kFloat16) {
        const uint16_t h = static_cast<uint16_t>(0x3000 + (small(rng) & 0x7ff) + (small(rng) < 0 ? 0x8000 : 0));
        m->f16.push_back(h);
        dense[i] = HalfToFloat(h);
      } else {
        m->f32.push_back(unit(rng));
        dense[i] = m->f32.back();
      }
    }
  }
  Linear linear;
  linear.weight = m;
  for (int r = 0; r < rows; ++r) linear.bias.push_back(unit(rng));
  return linear;
}

TEST(NllbKernels, BothInstructionSetsMatchADoubleSum) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
  ThreadPool pool(2);
  const auto kernels_before = ActiveKernels();
  for (auto isa : {KernelIsa::kPortable, KernelIsa::kAvx2, KernelIsa::kAvx512}) {
    if (!KernelsAvailable(isa)) continue;
    UseKernels(isa);
    for (auto type : {WeightType::kInt8, WeightType::kFloat16, WeightType::kFloat32})
      for (auto [rows, cols, inputs] : {std::tuple{5, 7, 1}, std::tuple{33, 40, 2}, std::tuple{70, 1030, 6},
                                        std::tuple{300, 96, 5}, std::tuple{40, 2050, 4}}) {
        SCOPED_TRACE(testing::Message() << "isa " << int(isa) << " type " << int(type) << " " << rows << "x"
                                        << cols << " inputs " << inputs);
        std::vector<double> dense;
        const auto linear = RandomLinear(type, rows, cols, rng, dense);
        std::vector<float> x(static_cast<size_t>(inputs) * cols);
        for (auto& v : x) v = unit(rng);
        std::vector<float> y(static_cast<size_t>(inputs) * rows, -99.0f);
        LinearForward(pool, linear, x.data(), inputs, y.data());
        for (int m = 0; m < inputs; ++m)
          for (int n = 0; n < rows; ++n) {
            double expected = linear.bias[n];
            for (int k = 0; k < cols; ++k) expected += dense[static_cast<size_t>(n) * cols + k] * x[m * cols + k];
            ASSERT_NEAR(y[static_cast<size_t>(m) * rows + n], expected, 1e-4 * (1.0 + std::abs(expected)))
                << "row " << m << " column " << n;
          }
      }
  }
  UseKernels(kernels_before);
}

TEST(NllbKernels, HalfConversionCoversSpecialValues) {
  EXPECT_EQ(HalfToFloat(0x3c00), 1.0f);
  EXPECT_EQ(HalfToFloat(0xc000), -2.0f);
  EXPECT_EQ(HalfToFloat(0x0001), std::ldexp(1.0f, -24));  // smallest subnormal
  EXPECT_EQ(HalfToFloat(0x7bff), 65504.0f);
  EXPECT_TRUE(std::isinf(HalfToFloat(0x7c00)));
  EXPECT_TRUE(std::isnan(HalfToFloat(0x7e00)));
  EXPECT_EQ(BFloat16ToFloat(0x3f80), 1.0f);
}

TEST(NllbKernels, PoolCoversEveryIndexOnceAndPassesErrorsOn) {
  ThreadPool pool(2);
  std::vector<int> hits(1001, 0);
  pool.ParallelFor(1001, [&](int begin, int end) {
    for (int i = begin; i < end; ++i) ++hits[i];
  });
  EXPECT_EQ(std::count(hits.begin(), hits.end(), 1), 1001);
  EXPECT_THROW(pool.ParallelFor(10, [](int begin, int) {
    if (begin > 0) throw std::runtime_error("worker failure");
  }), std::runtime_error);
}

}  // namespace
}  // namespace lumenote::test
