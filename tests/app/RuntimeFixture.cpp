/*
 * Runs the runtime tool on a folder and links the generated test models into the paths it
 * prepares. MainWindowTest::SetUp runs the tool first and places the models after it.
 */
#include "tests/app/RuntimeFixture.h"

#include "platform/RuntimeFiles.h"
#include "tests/speech/SpeechFixtures.h"
#include "tests/translate/GeneratedModel.h"

namespace lumenote::test {
namespace {

// remove_all clears whatever is at the link's path (a link from an earlier run, a file or a
// folder), because create_symlink throws when the path already exists.
void LinkFresh(const std::filesystem::path& target, const std::filesystem::path& link) {
  std::filesystem::remove_all(link);
  std::filesystem::create_symlink(target, link);
}

}  // namespace

std::filesystem::path RuntimeTool() { return BinaryDir() / "tools" / "lumenote-runtime"; }
std::filesystem::path ProgramBinary() { return BinaryDir() / "app" / "lumenote"; }

int PrepareRuntime(const std::filesystem::path& root, std::string* output) {
  // Both paths are single-quoted for the shell, and stderr is merged into stdout, so output holds
  // everything the tool printed.
  return RunCommand("'" + RuntimeTool().string() + "' '" + root.string() + "' 2>&1", output);
}

void PlaceGeneratedModels(const std::filesystem::path& root) {
  const TGeneratedModel translation = GeneratedNllbModel("int8");
  LinkFresh(TestWhisperModel(), RuntimePath(root, kWhisperModelFile));
  LinkFresh(translation.folder, RuntimePath(root, kTranslateModelDir));
  LinkFresh(translation.spm, RuntimePath(root, kTokenizerModelFile));
}

}  // namespace lumenote::test
