#pragma once
// Generated model folders for the nllb tests, and copies of them to damage.

#include <filesystem>
#include <string>

#include "tests/translate/GeneratedModel.h"

namespace lumenote::test {

// The tiny default model (2+2 layers, 32 wide) of the given dtype.
TGeneratedModel TinyModel(const std::string& dtype);

// Copies the model folder's files into `dir` (model.bin, config.json, vocabulary).
void CopyModelFolder(const std::filesystem::path& from, const std::filesystem::path& dir);

}  // namespace lumenote::test
