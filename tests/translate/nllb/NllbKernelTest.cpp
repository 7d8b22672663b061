// The AVX-512, AVX2 and portable matrix products, for every weight type and for row and column
// counts that leave partial vectors and partial blocks: float weights against a double-precision
// sum, int8 weights against the quantised integer sum worked out here, every instruction set
// giving the portable path's bits exactly.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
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
  std::uniform_int_distribution<int> stored(-128, 127);  // the format allows -128 too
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
        m->i8.push_back(static_cast<int8_t>(stored(rng)));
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
  if (type == WeightType::kInt8) m->SumRows();
  Linear linear;
  linear.weight = m;
  for (int r = 0; r < rows; ++r) linear.bias.push_back(unit(rng));
  return linear;
}

// What an int8 product must give: the input row quantised with 127 / max|x| (rounded half to
// even), the exact integer sum against the stored weights, divided by both scales.
double ExpectedInt8(const Linear& linear, const float* x, int n) {
  const Matrix& w = *linear.weight;
  float amax = 0.0f;
  for (int k = 0; k < w.cols; ++k) amax = std::max(amax, std::abs(x[k]));
  const float scale = amax == 0.0f ? 1.0f : 127.0f / amax;
  int64_t dot = 0;
  for (int k = 0; k < w.cols; ++k)
    dot += static_cast<int64_t>(std::nearbyint(x[k] * scale)) * w.i8[static_cast<size_t>(n) * w.cols + k];
  return static_cast<double>(dot) / scale * w.inv_scale[n] + linear.bias[n];
}

std::vector<float> Forward(ThreadPool& pool, const Linear& linear, const std::vector<float>& x, int inputs) {
  std::vector<float> y(static_cast<size_t>(inputs) * linear.Out(), -99.0f);
  LinearForward(pool, linear, x.data(), inputs, y.data());
  return y;
}

TEST(NllbKernels, EveryInstructionSetMatchesTheExpectedSums) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
  ThreadPool pool(2);
  const auto kernels_before = ActiveKernels();
  for (auto type : {WeightType::kInt8, WeightType::kFloat16, WeightType::kFloat32})
    for (auto [rows, cols, inputs] : {std::tuple{5, 7, 1}, std::tuple{33, 40, 2}, std::tuple{70, 1030, 6},
                                      std::tuple{300, 96, 5}, std::tuple{40, 2050, 4}, std::tuple{64, 4096, 3}}) {
      std::vector<double> dense;
      const auto linear = RandomLinear(type, rows, cols, rng, dense);
      std::vector<float> x(static_cast<size_t>(inputs) * cols);
      for (auto& v : x) v = unit(rng);
      UseKernels(KernelIsa::kPortable);
      const auto portable = Forward(pool, linear, x, inputs);
      for (auto isa : {KernelIsa::kPortable, KernelIsa::kAvx2, KernelIsa::kAvx512}) {
        if (!KernelsAvailable(isa)) continue;
        SCOPED_TRACE(testing::Message() << "isa " << int(isa) << " type " << int(type) << " " << rows << "x"
                                        << cols << " inputs " << inputs);
        UseKernels(isa);
        const auto y = Forward(pool, linear, x, inputs);
        if (type == WeightType::kInt8) {
          ASSERT_EQ(y, portable);
        }
        for (int m = 0; m < inputs; ++m)
          for (int n = 0; n < rows; ++n) {
            double expected = linear.bias[n];
            if (type == WeightType::kInt8) {
              expected = ExpectedInt8(linear, x.data() + static_cast<size_t>(m) * cols, n);
            } else {
              for (int k = 0; k < cols; ++k) expected += dense[static_cast<size_t>(n) * cols + k] * x[m * cols + k];
            }
            ASSERT_NEAR(y[static_cast<size_t>(m) * rows + n], expected, 1e-4 * (1.0 + std::abs(expected)))
                << "row " << m << " column " << n;
          }
      }
    }
  UseKernels(kernels_before);
}

// One-hot weight rows read the quantised input back: with max|x| = 127 the scale is 1, so the
// output is x rounded half to even; a row of zeros gives the bias alone.
TEST(NllbKernels, Int8InputsRoundHalfToEvenAndAZeroRowGivesTheBias) {
  const std::vector<float> pattern = {127.0f, 0.5f, 1.5f, 2.5f, -0.5f, -2.5f, 126.5f, -127.0f, -3.5f, 0.49f};
  const std::vector<float> pattern_rounded = {127.0f, 0.0f, 2.0f, 2.0f, 0.0f, -2.0f, 126.0f, -127.0f, -4.0f, 0.0f};
  // Twice over, so that vector paths see the cases in whole vectors and in their scalar tails.
  std::vector<float> x = pattern;
  x.insert(x.end(), pattern.begin(), pattern.end());
  std::vector<float> rounded = pattern_rounded;
  rounded.insert(rounded.end(), pattern_rounded.begin(), pattern_rounded.end());
  const int cols = static_cast<int>(x.size());
  auto m = std::make_shared<Matrix>();
  m->rows = cols;
  m->cols = cols;
  m->type = WeightType::kInt8;
  m->i8.assign(static_cast<size_t>(cols) * cols, 0);
  for (int n = 0; n < cols; ++n) m->i8[static_cast<size_t>(n) * cols + n] = 1;
  m->inv_scale.assign(cols, 1.0f);
  m->SumRows();
  Linear linear;
  linear.weight = m;
  ThreadPool pool(2);
  std::vector<float> inputs = x;
  inputs.resize(2 * x.size(), 0.0f);
  const auto kernels_before = ActiveKernels();
  for (auto isa : {KernelIsa::kPortable, KernelIsa::kAvx2, KernelIsa::kAvx512}) {
    if (!KernelsAvailable(isa)) continue;
    SCOPED_TRACE(testing::Message() << "isa " << int(isa));
    UseKernels(isa);
    linear.bias.clear();
    auto y = Forward(pool, linear, inputs, 2);
    EXPECT_EQ(std::vector<float>(y.begin(), y.begin() + cols), rounded);
    EXPECT_EQ(std::vector<float>(y.begin() + cols, y.end()), std::vector<float>(cols, 0.0f));
    linear.bias.assign(cols, 0.25f);
    y = Forward(pool, linear, inputs, 2);
    EXPECT_EQ(std::vector<float>(y.begin() + cols, y.end()), std::vector<float>(cols, 0.25f));
  }
  UseKernels(kernels_before);
}

// The log-softmax reductions on every path against std::exp summed in double: logits spread
// like a model's, a blocked (-inf) entry, values far below the largest, and lengths that leave
// partial vectors.
TEST(NllbKernels, MaxAndSumOfExpMatchTheLibrary) {
  std::mt19937 rng(3);
  std::normal_distribution<float> logit(0.0f, 4.0f);
  const auto kernels_before = ActiveKernels();
  for (int n : {1, 15, 17, 1000, 256206}) {
    std::vector<float> x(n);
    for (auto& v : x) v = logit(rng);
    if (n > 2) {
      x[n / 2] = -std::numeric_limits<float>::infinity();
      x[n - 1] = x[0] - 200.0f;
    }
    const float best = *std::max_element(x.begin(), x.end());
    double expected = 0.0;
    for (float v : x) expected += std::exp(static_cast<double>(v) - best);
    for (auto isa : {KernelIsa::kPortable, KernelIsa::kAvx2, KernelIsa::kAvx512}) {
      if (!KernelsAvailable(isa)) continue;
      SCOPED_TRACE(testing::Message() << "isa " << int(isa) << " n " << n);
      UseKernels(isa);
      EXPECT_EQ(MaxOf(x.data(), n), best);
      EXPECT_NEAR(SumExp(x.data(), n, best), expected, 1e-6 * expected);
      const float shifted = best - 3.0f;  // arguments up to 3: exp above 1 too
      EXPECT_NEAR(SumExp(x.data(), n, shifted), expected * std::exp(3.0), 1e-6 * expected * std::exp(3.0));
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

// A worker left out of one job may wake only after the count has grown again; it must not take
// part in a job that has already ended.
TEST(NllbKernels, PoolThreadCountChangedBetweenJobsCoversEveryIndexOnce) {
  ThreadPool pool(4);
  std::vector<int> hits(64);
  for (int round = 0; round < 2000; ++round) {
    pool.SetThreads(round % 2 == 0 ? 2 : 4);
    std::fill(hits.begin(), hits.end(), 0);
    pool.ParallelFor(64, [&](int begin, int end) {
      for (int i = begin; i < end; ++i) ++hits[i];
    });
    ASSERT_EQ(std::count(hits.begin(), hits.end(), 1), 64) << "round " << round;
  }
}

}  // namespace
}  // namespace lumenote::test
