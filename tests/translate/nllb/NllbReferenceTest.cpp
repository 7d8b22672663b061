// The engine against the NumPy reference (tests/translate/reference/nllb_reference.py), written
// separately from the same facts: the same output tokens, and the same log-probabilities at the
// first decoding steps, for every weight type and beam size.

#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>
#include <sstream>

#include "tests/common/TestSupport.h"
#include "tests/translate/nllb/NllbFixtures.h"
#include "translate/nllb/Engine.h"

namespace lumenote::test {
namespace {

using nllb::Engine;

// The reference test skips itself while this script file does not exist.
std::filesystem::path ReferenceScript() { return SourceDir() / "tests/translate/reference/nllb_reference.py"; }

// Builds one shell command with each path and the id list inside single quotes, runs it, and
// parses its whole output as JSON. Callers read "tokens" and "logits" from it. A non-zero exit
// throws, and the message carries the script's output so that the failure can be read.
nlohmann::json RunReference(const TGeneratedModel& model, const std::vector<int>& source, int prefix, int steps,
                            int beam, int max_length) {
  std::ostringstream ids;
  // Ids are joined by single spaces with none in front, so {5, 9, 2} becomes "5 9 2".
  for (size_t i = 0; i < source.size(); ++i) ids << (i ? " " : "") << source[i];
  const std::string command = std::string(kPython) + " '" + ReferenceScript().string() + "' --model '" +
                              model.folder.string() + "' --source-ids '" + ids.str() + "' --target-prefix " +
                              std::to_string(prefix) + " --steps " + std::to_string(steps) + " --beam " +
                              std::to_string(beam) + " --max-length " + std::to_string(max_length);
  std::string output;
  if (RunCommand(command, &output) != 0) throw std::runtime_error("the reference failed: " + output);
  return nlohmann::json::parse(output);
}

// Subtracts the largest logit before exponentiating so that exp cannot overflow, sums in double,
// then returns v - max - log(sum). For {0, ln 3}: the max is ln 3 and the sum is 1/3 + 1 = 4/3,
// which gives ln(1/4) and ln(3/4), that is probabilities 1/4 and 3/4.
std::vector<float> LogSoftmax(const std::vector<float>& logits) {
  const float best = *std::max_element(logits.begin(), logits.end());
  double total = 0;
  for (float v : logits) total += std::exp(static_cast<double>(v - best));
  std::vector<float> out;
  for (float v : logits) out.push_back(v - best - static_cast<float>(std::log(total)));
  return out;
}

// One configuration of the comparison: the weight type, the extra arguments for the model
// generator, the beam size and the length bound.
struct Case {
  std::string dtype;
  std::string generator_args;
  int beam;
  int max_length;
};

TEST(NllbReference, TokensAndFirstStepLogProbsMatchTheNumPyReference) {
  if (!std::filesystem::exists(ReferenceScript())) GTEST_SKIP() << "the NumPy reference script is not there yet";
  constexpr int kSteps = 3;
  // The cases cover all three weight types at beam 2, beams 1 and 4 with int8, a 12-token bound
  // with the generator's own defaults, and another end-token scale with a fixed seed at beam 3.
  const std::vector<Case> cases = {
      {"int8", "--eos-scale 6", 2, 256},  {"float16", "--eos-scale 6", 2, 256}, {"float32", "--eos-scale 6", 2, 256},
      {"int8", "--eos-scale 6", 1, 256},  {"int8", "--eos-scale 6", 4, 256},    {"float32", "", 2, 12},
      {"int8", "--eos-scale 3 --seed 5", 3, 40},
  };
  const std::vector<std::string> sentences = {"How was your day at work today?", "Our train leaves at seven."};
  for (size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    // Sentences alternate by case index: case 0 takes the first, case 1 the second, case 2 the
    // first again.
    const auto& sentence = sentences[i % sentences.size()];
    const auto model = GeneratedNllbModel(c.dtype, c.generator_args);
    Engine engine(model.folder, model.spm, 2);
    nllb::SearchOptions options;
    options.beam_size = c.beam;
    options.max_length = c.max_length;
    {
      SCOPED_TRACE(testing::Message() << c.dtype << " " << c.generator_args << " beam " << c.beam << " max "
                                      << c.max_length << ": " << sentence);
      const int tgt = engine.TokenId("zho_Hans");
      const auto source = engine.SourceIds(sentence, engine.TokenId("eng_Latn"));
      const auto reference = RunReference(model, source, tgt, kSteps, c.beam, c.max_length);
      const auto tokens = engine.Generate(source, tgt, options);
      EXPECT_EQ(tokens, reference["tokens"].get<std::vector<int>>());

      // The decoder is fed the start token, the target language token, then the first kSteps - 1
      // reference tokens, or fewer if the reference ended sooner. With kSteps 3 and two or more
      // tokens this gives 4 inputs.
      std::vector<int> inputs = {engine.StartId(), tgt};
      const auto& ref_tokens = reference["tokens"];
      for (int t = 0; t + 1 < kSteps && t < static_cast<int>(ref_tokens.size()); ++t)
        inputs.push_back(ref_tokens[t].get<int>());
      const auto logits = engine.ForcedLogits(source, inputs);
      const auto& rows = reference["logits"];
      // The reference gives one row per input after the first. Our row 0 follows the start token
      // and predicts the forced language token, so our row r + 1 is compared with its row r.
      ASSERT_EQ(rows.size(), inputs.size() - 1);
      for (size_t r = 0; r < rows.size(); ++r) {
        const auto ours = LogSoftmax(logits[r + 1]);
        const auto theirs = rows[r].get<std::vector<double>>();
        ASSERT_EQ(ours.size(), theirs.size());
        double worst = 0;
        // This takes the largest absolute difference over the whole vocabulary at one step, and it
        // must stay under 2e-3.
        for (size_t v = 0; v < ours.size(); ++v) worst = std::max(worst, std::abs(ours[v] - theirs[v]));
        EXPECT_LT(worst, 2e-3) << "step " << r;
      }
    }
  }
}

}  // namespace
}  // namespace lumenote::test
