// Loading generated model folders of every weight type, and every way a folder can be unusable:
// nllb_init must return null with the reason on standard error, never crash.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cmath>
#include <cstring>
#include <functional>

#include "tests/common/TestSupport.h"
#include "tests/translate/nllb/NllbFixtures.h"
#include "translate/nllb/Engine.h"
#include "translate/nllb/ModelFile.h"
#include "translate/nllb/NllbError.h"
#include "translate/nllb/nllb.h"

namespace lumenote::test {
namespace {

using nllb::Engine;

// Each dtype loads its own cached tiny model.
TEST(NllbLoad, LoadsEveryWeightTypeWithTheModelsShape) {
  for (const std::string dtype : {"int8", "float16", "float32"}) {
    SCOPED_TRACE(dtype);
    const auto generated = TinyModel(dtype);
    Engine engine(generated.folder, generated.spm, 1);
    const auto& model = engine.GetModel();
    EXPECT_EQ(model.d_model, 32);
    EXPECT_EQ(model.heads, 4);
    EXPECT_EQ(model.encoder_layers.size(), 2u);
    EXPECT_EQ(model.decoder_layers.size(), 2u);
    // The decoder embedding scale is sqrt(d_model), about 5.657 for 32.
    EXPECT_FLOAT_EQ(model.decoder_embedding_scale, std::sqrt(32.0f));
    // Tied embeddings and projection are one array in the file and one in memory.
    EXPECT_EQ(model.projection.weight.get(), model.decoder_embeddings.get());
    EXPECT_EQ(model.encoder_embeddings.get(), model.decoder_embeddings.get());
    const auto expected = dtype == "int8"      ? nllb::WeightType::kInt8
                          : dtype == "float16" ? nllb::WeightType::kFloat16
                                               : nllb::WeightType::kFloat32;
    EXPECT_EQ(model.decoder_layers[0].ffn_in.weight->type, expected);
    // Uses the same vocabulary layout as the generator's: language codes start 205 from the end,
    // and eng_Latn is the 47th of them.
    EXPECT_EQ(engine.TokenId("eng_Latn"), model.vocab_size - 205 + 46);
    // Both ids are 2, the index of </s>, which config.json names as both the end token and the
    // decoder start token.
    EXPECT_EQ(engine.EndId(), 2);
    EXPECT_EQ(engine.StartId(), 2);
  }
}

TEST(NllbLoad, CApiOpensAndClosesAHandle) {
  const auto generated = TinyModel("int8");
  void* handle = nllb_init(generated.folder.c_str(), generated.spm.c_str());
  ASSERT_NE(handle, nullptr);
  nllb_uninit(handle);
  // A null handle must be accepted by nllb_uninit.
  nllb_uninit(nullptr);
}

// Folders of converters before 3.16 (a text vocabulary) and before 3.0 (no config.json) load
// and translate as the current format does.
TEST(NllbLoad, OlderFolderFormsTranslateTheSame) {
  const auto generated = TinyModel("int8");
  TempDir dir;
  CopyModelFolder(generated.folder, dir.path());
  const auto tokens = nlohmann::json::parse(ReadFileBytes(dir / "shared_vocabulary.json"));
  std::string lines;
  // CRLF line ends make the loader strip the carriage return from each token.
  for (const auto& token : tokens) lines += token.get<std::string>() + "\r\n";
  WriteFileBytes(dir / "shared_vocabulary.txt", lines);
  std::filesystem::remove(dir / "shared_vocabulary.json");
  // One folder now has both older traits at once: a text vocabulary and no config.json.
  std::filesystem::remove(dir / "config.json");
  Engine current(generated.folder, generated.spm, 1);
  Engine older(dir.path(), generated.spm, 1);
  // Equal translations show the older folder loads the same vocabulary and settings.
  EXPECT_EQ(older.Translate("How was your day?", "eng_Latn", "deu_Latn"),
            current.Translate("How was your day?", "eng_Latn", "deu_Latn"));
  EXPECT_EQ(older.TokenId("zho_Hans"), current.TokenId("zho_Hans"));
}

// memcpy avoids unaligned access and reads in host byte order.
uint32_t ReadU32(const std::string& bytes, size_t at) {
  uint32_t v;
  std::memcpy(&v, bytes.data() + at, 4);
  return v;
}

// Overwrites the first four bytes, the binary version.
std::string WithVersion(std::string bytes, uint32_t version) {
  std::memcpy(bytes.data(), &version, 4);
  return bytes;
}

// The header with another spec name: version, then the length-prefixed name.
std::string WithSpecName(const std::string& bytes, const std::string& name) {
  // The stored length counts the terminating NUL, as the new length does; for "WhisperSpec" it is
  // 12, and the rest of the file is copied from just after the old name.
  uint16_t old_length;
  std::memcpy(&old_length, bytes.data() + 4, 2);
  const uint16_t length = static_cast<uint16_t>(name.size() + 1);
  std::string out = bytes.substr(0, 4);
  out.append(reinterpret_cast<const char*>(&length), 2);
  out += name;
  out += '\0';
  out += bytes.substr(6 + old_length);
  return out;
}

// damage gets the copied folder and may point spm at another file.
struct BrokenFolder {
  const char* what;
  const char* reason;  // part of the message on standard error
  std::function<void(const std::filesystem::path& folder, std::filesystem::path& spm)> damage;
};

TEST(NllbLoad, UnusableFoldersGiveNullWithTheReason) {
  const auto generated = TinyModel("int8");
  const auto original = ReadFileBytes(generated.folder / "model.bin");
  // The unmodified file must start with version 6, or the version cases below test nothing.
  ASSERT_EQ(ReadU32(original, 0), 6u);
  const auto write_model = [](const std::filesystem::path& folder, const std::string& bytes) {
    WriteFileBytes(folder / "model.bin", bytes);
  };
  // The 9-byte cut ends inside the spec name (4 bytes of version, 2 of length, 3 of name);
  // dropping the last 3 bytes cuts into the alias section at the end of the file.
  const std::vector<BrokenFolder> cases = {
      {"missing folder", "does not exist",
       [](const auto& folder, auto&) { std::filesystem::remove_all(folder); }},
      {"missing model.bin", "cannot open", [](const auto& folder, auto&) { std::filesystem::remove(folder / "model.bin"); }},
      {"empty model.bin", "truncated", [&](const auto& folder, auto&) { write_model(folder, ""); }},
      {"cut in the header", "truncated", [&](const auto& folder, auto&) { write_model(folder, original.substr(0, 9)); }},
      {"cut in the weights", "truncated",
       [&](const auto& folder, auto&) { write_model(folder, original.substr(0, original.size() / 2)); }},
      {"cut in the aliases", "truncated",
       [&](const auto& folder, auto&) { write_model(folder, original.substr(0, original.size() - 3)); }},
      {"unknown version", "binary version 7",
       [&](const auto& folder, auto&) { write_model(folder, WithVersion(original, 7)); }},
      {"version zero", "binary version 0",
       [&](const auto& folder, auto&) { write_model(folder, WithVersion(original, 0)); }},
      {"other architecture", "WhisperSpec",
       [&](const auto& folder, auto&) { write_model(folder, WithSpecName(original, "WhisperSpec")); }},
      {"missing vocabulary", "vocabulary",
       [](const auto& folder, auto&) { std::filesystem::remove(folder / "shared_vocabulary.json"); }},
      {"vocabulary not JSON", "not a JSON array",
       [](const auto& folder, auto&) { WriteFileBytes(folder / "shared_vocabulary.json", "[\"<s>\", "); }},
      {"vocabulary of another size", "tokens but the model",
       [](const auto& folder, auto&) { WriteFileBytes(folder / "shared_vocabulary.json", "[\"<s>\",\"<unk>\",\"</s>\"]"); }},
      {"config not JSON", "config.json", [](const auto& folder, auto&) { WriteFileBytes(folder / "config.json", "{"); }},
      {"missing tokenizer", "does not exist", [](const auto& folder, auto& spm) { spm = folder / "none.model"; }},
      {"tokenizer not a SentencePiece model", "SentencePiece",
       [](const auto& folder, auto& spm) {
         spm = folder / "bad.model";
         // 300 bytes of 0x7f that the tokenizer loader must refuse.
         WriteFileBytes(spm, std::string(300, '\x7f'));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new TempDir for each case keeps one case's damage out of the next.
    TempDir dir;
    const auto folder = dir / "model";
    CopyModelFolder(generated.folder, folder);
    auto spm = generated.spm;
    c.damage(folder, spm);
    // Only the output of nllb_init is captured, so the reason checked is its own.
    testing::internal::CaptureStderr();
    void* handle = nllb_init(folder.c_str(), spm.c_str());
    const auto message = testing::internal::GetCapturedStderr();
    EXPECT_EQ(handle, nullptr);
    EXPECT_NE(message.find(c.reason), std::string::npos) << message;
    // Every case expects a null handle, which nllb_uninit accepts.
    nllb_uninit(handle);
  }
}

// A variable whose stored size disagrees with its shape, found by parsing the real file.
TEST(NllbLoad, VariableSizeMustMatchItsShape) {
  const auto generated = TinyModel("float32");
  auto bytes = ReadFileBytes(generated.folder / "model.bin");
  // The first variable record follows the header: version, name, revision, count.
  uint16_t name_length;
  std::memcpy(&name_length, bytes.data() + 4, 2);
  // Header: 4-byte version, 2-byte name length, the name, 4-byte revision, 4-byte variable count.
  size_t at = 4 + 2 + name_length + 4 + 4;
  uint16_t var_name_length;
  std::memcpy(&var_name_length, bytes.data() + at, 2);
  // Variable record: 2-byte name length, the name, 1-byte rank, four bytes per dimension, 1-byte
  // dtype, then the 4-byte stored size.
  at += 2 + var_name_length;
  const uint8_t rank = static_cast<uint8_t>(bytes[at]);
  at += 1 + 4 * rank + 1;  // rank, dims, dtype
  uint32_t size;
  std::memcpy(&size, bytes.data() + at, 4);
  // The declared size grows by 4 while no bytes are inserted, so it no longer fits the shape.
  size += 4;
  std::memcpy(bytes.data() + at, &size, 4);
  TempDir dir;
  WriteFileBytes(dir / "model.bin", bytes);
  // Calls ModelFile directly, which reports the problem as an NllbError rather than the null
  // handle that the C API gives.
  EXPECT_THROW(nllb::ModelFile(dir / "model.bin"), nllb::NllbError);
}

}  // namespace
}  // namespace lumenote::test
