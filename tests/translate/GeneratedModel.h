#pragma once
// Random-weight NLLB model folders from tools/nllb-model/make_nllb_model.py, generated once into
// the test cache and reused. The cache entry's name depends on the generator, its training text
// and the arguments, so a changed generator yields a fresh folder.

#include <filesystem>
#include <string>

namespace lumenote::test {

struct TGeneratedModel {
  std::filesystem::path folder;  // model.bin, config.json, shared_vocabulary.json
  std::filesystem::path spm;     // the SentencePiece model trained with it
};

// dtype: "int8", "float16" or "float32"; extraArgs: more generator arguments
// (e.g. "--d-model 16 --heads 2"). Throws std::runtime_error when the generator fails.
TGeneratedModel GeneratedNllbModel(const std::string& dtype, const std::string& extraArgs = "");

// The path of Debian's Python with NumPy, which the generator and the reference need.
inline constexpr const char* kPython = "/usr/bin/python3";

}  // namespace lumenote::test
