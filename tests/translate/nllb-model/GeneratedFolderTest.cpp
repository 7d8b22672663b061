// The test model generator writes what CTranslate2's converter writes for NLLB-200: the same
// variables (names, dtypes, shapes, scalar values, aliases), config.json and vocabulary layout.
// model.bin is read back with the NumPy reference's own reader.

#include "tests/common/TestSupport.h"
#include "tests/translate/GeneratedModel.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace lumenote::test {
namespace {

using nlohmann::json;

// These must equal the numbers in kSizes; kPositions is the length of each position table.
constexpr int kD = 24, kHeads = 3, kFfn = 40, kLayers = 2, kPieces = 700, kPositions = 1024;
// Changing a size here without changing the constant above makes ExpectedVariables disagree with
// the file.
const std::string kSizes = "--d-model 24 --heads 3 --ffn 40 --layers 2 --spm-pieces 700";
constexpr int kVocab = kPieces + 206;

std::string Quoted(const std::filesystem::path& path) { return "'" + path.string() + "'"; }

// Runs the reference script and parses its whole standard output as one JSON document; a non-zero
// exit is reported with that output, but parsing is still attempted.
json DumpVariables(const std::filesystem::path& folder) {
  std::string output;
  const std::string command = std::string(kPython) + " " +
                              Quoted(SourceDir() / "tests/translate/reference/nllb_reference.py") +
                              " --dump-variables --model " + Quoted(folder);
  EXPECT_EQ(RunCommand(command, &output), 0) << output;
  return json::parse(output);
}

// dtype is the dumper's type name; an empty shape stands for a scalar.
struct TExpected {
  std::string dtype;
  std::vector<int> shape;
};

// The converter's variables for an NLLB model of the test's sizes, before aliasing.
std::map<std::string, TExpected> ExpectedVariables(const std::string& modelDtype) {
  // Biases, norms and position tables are float16 only in float16 models; int8 models keep them in
  // float32.
  const std::string floats = modelDtype == "float16" ? "float16" : "float32";
  std::map<std::string, TExpected> out;
  // For int8 models, each weight also has a float32 scale with one entry per row.
  auto weight = [&](const std::string& name, int rows, int cols) {
    out[name + "/weight"] = {modelDtype, {rows, cols}};
    if (modelDtype == "int8") out[name + "/weight_scale"] = {"float32", {rows}};
  };
  auto linear = [&](const std::string& name, int rows, int cols) {
    weight(name, rows, cols);
    out[name + "/bias"] = {floats, {rows}};
  };
  auto norm = [&](const std::string& name) {
    out[name + "/gamma"] = {floats, {kD}};
    out[name + "/beta"] = {floats, {kD}};
  };
  // Each side is copied into a std::string so that it can be concatenated and compared with ==.
  for (const std::string side : {"encoder", "decoder"}) {
    norm(side + "/layer_norm");
    out[side + "/position_encodings/encodings"] = {floats, {kPositions, kD}};
    // Scalars have an empty shape; their values are checked after the variable list.
    out[side + "/scale_embeddings"] = {"float32", {}};
    out[side + "/num_heads"] = {"int16", {}};
    out[side + "/pre_norm"] = {"int8", {}};
    out[side + "/activation"] = {"int8", {}};
    for (int i = 0; i < kLayers; ++i) {
      const std::string layer = side + "/layer_" + std::to_string(i);
      norm(layer + "/self_attention/layer_norm");
      // Self-attention projects the input three times in one matrix: 72 rows by 24 columns at
      // these sizes.
      linear(layer + "/self_attention/linear_0", 3 * kD, kD);
      linear(layer + "/self_attention/linear_1", kD, kD);
      if (side == "decoder") {
        norm(layer + "/attention/layer_norm");
        linear(layer + "/attention/linear_0", kD, kD);
        // Cross-attention takes two projections of the encoder output in one matrix, 48 rows by
        // 24.
        linear(layer + "/attention/linear_1", 2 * kD, kD);
        linear(layer + "/attention/linear_2", kD, kD);
      }
      norm(layer + "/ffn/layer_norm");
      linear(layer + "/ffn/linear_0", kFfn, kD);
      linear(layer + "/ffn/linear_1", kD, kFfn);
    }
  }
  // Two of these three weights are listed as aliases in the test and are erased before comparison.
  weight("encoder/embeddings_0", kVocab, kD);
  weight("decoder/embeddings", kVocab, kD);
  weight("decoder/projection", kVocab, kD);
  out["encoder/embeddings_merge"] = {"int8", {}};
  out["encoder/multi_query_attention"] = {"int8", {}};
  out["decoder/alignment_layer"] = {"int16", {}};
  out["decoder/alignment_heads"] = {"int16", {}};
  // These four flags exist only on the decoder side.
  for (const char* flag :
       {"alibi", "alibi_use_positive_positions", "scale_alibi", "start_from_zero_embedding"}) {
    out[std::string("decoder/") + flag] = {"int8", {}};
  }
  return out;
}

// Runs once for each dtype given to INSTANTIATE_TEST_SUITE_P below.
class GeneratedFolderTest : public ::testing::TestWithParam<const char*> {};

TEST_P(GeneratedFolderTest, ModelBinHoldsTheConvertersVariablesAndAliases) {
  const std::string dtype = GetParam();
  // Every test in this file passes the same kSizes, so for a given dtype they share one cache
  // entry.
  const auto model = GeneratedNllbModel(dtype, kSizes);
  const json dump = DumpVariables(model.folder);
  // The header must carry binary version 6, spec TransformerSpec and revision 7.
  EXPECT_EQ(dump["version"], 6);
  EXPECT_EQ(dump["spec"], "TransformerSpec");
  EXPECT_EQ(dump["revision"], 7);

  // Tied embeddings and projection, and the identical position tables, are stored once.
  const std::map<std::string, std::string> aliases = {
      {"decoder/projection/weight", "decoder/embeddings/weight"},
      {"encoder/embeddings_0/weight", "decoder/embeddings/weight"},
      {"encoder/position_encodings/encodings", "decoder/position_encodings/encodings"}};
  using TAliases = std::map<std::string, std::string>;
  // The JSON object becomes a std::map, so the comparison does not depend on key order.
  EXPECT_EQ(dump["aliases"].get<TAliases>(), aliases);

  // Aliased names are not stored as variables, so they and their int8 scales are taken out;
  // erasing a scale that is absent, as in float models, does nothing.
  auto expected = ExpectedVariables(dtype);
  for (const auto& [alias, target] : aliases) {
    expected.erase(alias);
    expected.erase(alias + "_scale");
  }
  const json& variables = dump["variables"];
  for (const auto& [name, want] : expected) {
    SCOPED_TRACE(name);
    // An ASSERT failure here ends the whole test, not just this name.
    ASSERT_TRUE(variables.contains(name));
    EXPECT_EQ(variables[name]["dtype"], want.dtype);
    EXPECT_EQ(variables[name]["shape"].get<std::vector<int>>(), want.shape);
    // Each int8 row is scaled so that its largest magnitude becomes 127.
    if (want.dtype == "int8" && want.shape.size() == 2) {
      // Only 2-D int8 variables are weight matrices; int8 flags have an empty shape and scales are
      // float32.
      EXPECT_EQ(variables[name]["row_amax"], json::array({127, 127}));
    }
  }
  // The size check and the loop below fail on extra variables as well as on missing ones.
  EXPECT_EQ(variables.size(), expected.size());
  for (const auto& [name, value] : variables.items()) {
    EXPECT_TRUE(expected.count(name)) << "unexpected variable " << name;
  }

  // At these sizes scale_embeddings is sqrt(24) ≈ 4.899, num_heads is 3, and alignment_layer is
  // -1.
  const std::map<std::string, double> scalars = {
      {"encoder/scale_embeddings", std::sqrt(double(kD))},
      {"decoder/scale_embeddings", std::sqrt(double(kD))},
      {"encoder/num_heads", kHeads}, {"decoder/num_heads", kHeads},
      {"encoder/pre_norm", 1}, {"decoder/pre_norm", 1},
      {"encoder/activation", 0}, {"decoder/activation", 0},
      {"encoder/embeddings_merge", 0}, {"encoder/multi_query_attention", 0},
      {"decoder/alignment_layer", -1}, {"decoder/alignment_heads", 1},
      {"decoder/alibi", 0}, {"decoder/alibi_use_positive_positions", 0},
      {"decoder/scale_alibi", 0}, {"decoder/start_from_zero_embedding", 0}};
  for (const auto& [name, value] : scalars) {
    // The 1e-6 tolerance absorbs sqrt(24) being stored as float32; the integer flags compare
    // exactly.
    EXPECT_NEAR(variables[name]["value"].get<double>(), value, 1e-6) << name;
  }
}

// Generates and checks three folders, one per weight type.
INSTANTIATE_TEST_SUITE_P(Dtypes, GeneratedFolderTest,
                         ::testing::Values("int8", "float16", "float32"));

TEST(GeneratedFolder, ConfigAndVocabularyAreLaidOutLikeAConvertedNllbModel) {
  const auto model = GeneratedNllbModel("int8", kSizes);
  const json config = json::parse(ReadFileBytes(model.folder / "config.json"));
  // This compares parsed JSON values, so key order and whitespace in the file make no difference.
  EXPECT_EQ(config, json::parse(R"({"add_source_bos": false, "add_source_eos": false,
      "bos_token": "<s>", "decoder_start_token": "</s>", "eos_token": "</s>",
      "layer_norm_epsilon": null, "multi_query_attention": false, "unk_token": "<unk>"})"));

  const std::string text = ReadFileBytes(model.folder / "shared_vocabulary.json");
  // The file must not end in a newline.
  EXPECT_NE(text.back(), '\n');
  EXPECT_NE(text.find("\\u2581"), std::string::npos);
  for (const char c : text) ASSERT_LT(static_cast<unsigned char>(c), 0x80) << "raw non-ASCII";
  const auto tokens = json::parse(text).get<std::vector<std::string>>();
  ASSERT_EQ(tokens.size(), static_cast<std::size_t>(kVocab));
  EXPECT_EQ(std::vector<std::string>(tokens.begin(), tokens.begin() + 4),
            (std::vector<std::string>{"<s>", "<pad>", "</s>", "<unk>"}));
  // The language codes follow the pieces, then <mask> and the converter's padding words; the
  // offsets match the real model's (eng_Latn 256047, fra_Latn 256057, zul_Latn 256202).
  const int codes = kVocab - 205;
  // codes is 906 - 205 = 701, the first index after the 4 specials and 697 pieces; the 202 codes
  // fill 701 to 902, leaving 903 to 905 for the last three words.
  EXPECT_EQ(tokens[codes], "ace_Arab");
  EXPECT_EQ(tokens[codes + 46], "eng_Latn");
  EXPECT_EQ(tokens[codes + 56], "fra_Latn");
  EXPECT_EQ(tokens[codes + 199], "zho_Hans");
  EXPECT_EQ(tokens[codes + 201], "zul_Latn");
  EXPECT_EQ(std::vector<std::string>(tokens.end() - 3, tokens.end()),
            (std::vector<std::string>{"<mask>", "madeupword0", "madeupword1"}));

  // Ids 4.. are the SentencePiece pieces 3.. in order.
  std::string exported;
  // spm_export_vocab prints one piece per line followed by a tab and its score; only the piece is
  // kept.
  ASSERT_EQ(RunCommand("spm_export_vocab --model=" + Quoted(model.spm), &exported), 0);
  std::istringstream lines(exported);
  std::vector<std::string> pieces;
  for (std::string line; std::getline(lines, line);) pieces.push_back(line.substr(0, line.find('\t')));
  // All 700 pieces, the first three of which are the SentencePiece specials.
  ASSERT_EQ(pieces.size(), static_cast<std::size_t>(kPieces));
  EXPECT_EQ(std::vector<std::string>(pieces.begin(), pieces.begin() + 3),
            (std::vector<std::string>{"<unk>", "<s>", "</s>"}));
  // Tokens 4 to 700 against pieces 3 to 699: 697 entries each, in the same order.
  EXPECT_EQ(std::vector<std::string>(tokens.begin() + 4, tokens.begin() + 4 + kPieces - 3),
            std::vector<std::string>(pieces.begin() + 3, pieces.end()));
}

// Calls the generator directly into a temporary folder, outside the cache.
TEST(GeneratedFolder, SameArgumentsGiveTheSameBytesAndBadSizesAreRefused) {
  TempDir dir;
  const std::string tool = std::string(kPython) + " " +
                           Quoted(SourceDir() / "tools/nllb-model/make_nllb_model.py");
  const std::string args = " --dtype int8 --d-model 16 --heads 2 --ffn 16 --layers 1 --seed 7";
  ASSERT_EQ(RunCommand(tool + " --out " + Quoted(dir / "a") + args + " 2>&1"), 0);
  ASSERT_EQ(RunCommand(tool + " --out " + Quoted(dir / "b") + args + " 2>&1"), 0);
  // Two runs with the same arguments and seed must give byte-identical model.bin files.
  EXPECT_EQ(ReadFileBytes(dir / "a/model.bin"), ReadFileBytes(dir / "b/model.bin"));
  ASSERT_EQ(RunCommand(tool + " --out " + Quoted(dir / "c") + args + " --seed 8 2>&1"), 0);
  // The second --seed comes after the first on the command line, and the test expects it to take
  // effect and change the weights.
  EXPECT_NE(ReadFileBytes(dir / "a/model.bin"), ReadFileBytes(dir / "c/model.bin"));

  // Each combination must make the generator exit non-zero, and it must leave no model.bin in the
  // reused output folder.
  for (const char* bad : {"--d-model 30 --heads 4", "--d-model 15 --heads 1",
                          "--spm-pieces 500 --vocab-size 600", "--layers 0"}) {
    SCOPED_TRACE(bad);
    const auto out = dir / "bad";
    EXPECT_NE(RunCommand(tool + " --out " + Quoted(out) + " --dtype int8 " + bad + " 2>&1"), 0);
    EXPECT_FALSE(std::filesystem::exists(out / "model.bin"));
  }
}

}  // namespace
}  // namespace lumenote::test
