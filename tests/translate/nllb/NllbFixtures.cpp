/*
 * Two helpers for the nllb tests: TinyModel returns the cached generated model at the generator's
 * default sizes, and CopyModelFolder copies a folder's top-level entries so that a test can damage
 * the copy and leave the cached folder as it was.
 */
#include "tests/translate/nllb/NllbFixtures.h"

namespace lumenote::test {

TGeneratedModel TinyModel(const std::string& dtype) { return GeneratedNllbModel(dtype); }

void CopyModelFolder(const std::filesystem::path& from, const std::filesystem::path& dir) {
  std::filesystem::create_directories(dir);
  for (const auto& entry : std::filesystem::directory_iterator(from))
    std::filesystem::copy_file(entry.path(), dir / entry.path().filename(),
                               std::filesystem::copy_options::overwrite_existing);
}

}  // namespace lumenote::test
