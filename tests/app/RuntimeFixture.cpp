#include "tests/app/RuntimeFixture.h"

namespace lumenote::test {

std::filesystem::path RuntimeTool() { return BinaryDir() / "tools" / "lumenote-runtime"; }
std::filesystem::path ProgramBinary() { return BinaryDir() / "app" / "lumenote"; }

int PrepareRuntime(const std::filesystem::path& root, std::string* output) {
  return RunCommand("'" + RuntimeTool().string() + "' '" + root.string() + "' 2>&1", output);
}

void PlaceTranslateModelStandIns(const std::filesystem::path& root) {
  std::filesystem::create_directories(root / "Model" / "nllb-200-distilled-600M-int8");
  WriteFileBytes(root / "Model" / "flores200_sacrebleu_tokenizer_spm.model", "");
}

}  // namespace lumenote::test
