/*
 * Returns the folder and tokenizer of a generated NLLB test model, kept in the test cache under a
 * name built from the dtype and a hash of the generator script, its corpus and the arguments. When
 * both model.bin and the tokenizer are already there, the paths come back without running
 * anything. Otherwise the generator writes into a staging folder owned by this process, and that
 * folder is then renamed onto the cache entry.
 */
#include "tests/translate/GeneratedModel.h"

#include "tests/common/TestSupport.h"

#include <functional>
#include <stdexcept>
#include <system_error>
#include <unistd.h>

namespace lumenote::test {
namespace {

// Wraps the path in single quotes so the shell takes a path with spaces as one word.
std::string Quoted(const std::filesystem::path& path) { return "'" + path.string() + "'"; }

// The generator script, its corpus and the arguments are read on every call, so editing either
// file gives a new key. The key is std::hash, so it matches only between runs built with the same
// standard library.
std::string CacheKey(const std::string& arguments) {
  const auto tool = SourceDir() / "tools" / "nllb-model";
  const std::string inputs = ReadFileBytes(tool / "make_nllb_model.py") +
                             ReadFileBytes(tool / "corpus.txt") + arguments;
  return std::to_string(std::hash<std::string>{}(inputs));
}

}  // namespace

TGeneratedModel GeneratedNllbModel(const std::string& dtype, const std::string& extraArgs) {
  // The dtype is both in the key's input and in the folder name; for "int8" with no extra
  // arguments the string is "--dtype int8 " with a trailing space.
  const std::string arguments = "--dtype " + dtype + " " + extraArgs;
  const auto entry = CacheDir() / ("nllb-" + dtype + "-" + CacheKey(arguments));
  TGeneratedModel model{entry / "model", entry / "tokenizer.model"};
  // Both files must exist; an entry missing either one is generated again.
  if (std::filesystem::exists(model.folder / "model.bin") && std::filesystem::exists(model.spm)) {
    return model;
  }
  // Generate beside the entry and rename it into place, so that a test running at the same
  // time never sees half a folder.
  const auto staging = entry.string() + ".tmp-" + std::to_string(getpid());
  std::filesystem::remove_all(staging);
  std::filesystem::create_directories(staging);
  const std::string command = std::string(kPython) + " " +
                              Quoted(SourceDir() / "tools/nllb-model/make_nllb_model.py") +
                              " --out " + Quoted(std::filesystem::path(staging) / "model") +
                              " --spm-out " + Quoted(std::filesystem::path(staging) / "tokenizer.model") +
                              " " + arguments + " 2>&1";
  std::string output;
  // Standard error was merged into output, so the exception carries the generator's own message.
  if (RunCommand(command, &output) != 0) {
    std::filesystem::remove_all(staging);
    throw std::runtime_error("make_nllb_model.py failed: " + output);
  }
  // The error_code overload keeps a failed rename from throwing; the paths into entry are returned
  // either way.
  std::error_code error;
  std::filesystem::rename(staging, entry, error);
  if (error) std::filesystem::remove_all(staging);  // another process put it there first
  return model;
}

}  // namespace lumenote::test
