/*
 * Sets up the temporary runtime a memento test works in, and supplies cached station recordings.
 * The constructor creates a uniquely named folder, fills it with the lumenote-runtime tool, links
 * the test whisper model, moves into bin/ and installs a data module on a new catalogue. The
 * destructor undoes these steps in reverse. StationRecording loops the station speech to the asked
 * length with ffmpeg once, then reuses the cached file.
 */
#include "tests/memento/MementoFixtures.h"

#include "platform/UiThread.h"
#include "tests/common/TestSupport.h"
#include "tests/speech/SpeechFixtures.h"
#include "tests/translate/GeneratedModel.h"
#include "tools/station/LocalStation.h"

#include <QImage>

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>

namespace fs = std::filesystem;

namespace lumenote::test {

TMementoRuntime::TMementoRuntime()
    : FRoot(fs::temp_directory_path() /
            ("lumenote-memento-" + std::to_string(getpid()) + "-" +
             std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()))),
      FPreviousDirectory(fs::current_path()) {
  fs::create_directories(FRoot);
  std::string output;
  const std::string tool = (BinaryDir() / "tools" / "lumenote-runtime").string();
  // A failing exit status is tolerated when the tool still left Brindle.jpg behind, so the
  // constructor throws only when the folder stayed unprepared.
  if (RunCommand("'" + tool + "' '" + FRoot.string() + "' 2>&1", &output) != 0 &&
      !fs::exists(FRoot / "Data" / "Clip" / "Brindle.jpg")) {
    throw std::runtime_error("lumenote-runtime failed: " + output);
  }
  fs::create_symlink(TestWhisperModel(), FRoot / "Model" / "ggml-base.bin");
  // Relative paths the tests use, such as ../Recordings, resolve from here.
  fs::current_path(FRoot / "bin");
  CreateCatalogueTables(kCatalogueFile);
  FDataModule = std::make_unique<TdmApp>(kCatalogueFile);
  FDataModule->DataModuleCreate();
  SetDmApp(FDataModule.get());
}

TMementoRuntime::~TMementoRuntime() {
  // The global data module is uninstalled before it is destroyed, so no dangling pointer stays
  // installed.
  SetDmApp(nullptr);
  FDataModule.reset();
  fs::current_path(FPreviousDirectory);
  // Removal errors are ignored so the destructor does not throw.
  std::error_code ignored;
  fs::remove_all(FRoot, ignored);
}

void TMementoRuntime::ActivateTranslator() {
  const TGeneratedModel model = GeneratedNllbModel("int8");
  TFMXTranslator& translator = FDataModule->transLang;
  translator.SetModel(model.folder.string());
  translator.SetSpmModel(model.spm.string());
  translator.SetSourceLang("eng_Latn");
  translator.SetTargetLang("zho_Hans");
  translator.SetActive(true);
}

fs::path StationRecording(int seconds) {
  const fs::path folder = CacheDir() / "memento";
  const fs::path target = folder / ("station-speech-" + std::to_string(seconds) + "s-16k.wav");
  if (fs::exists(target)) return target;
  fs::create_directories(folder);
  const fs::path source = TLocalStation::EnsureSpeechFile(CacheDir(), WhisperSourceDir());
  // ffmpeg writes under a per-process name, and the rename then shows the cached name only after
  // the whole file exists.
  const fs::path partial = folder / (target.filename().string() + "." + std::to_string(getpid()) + ".part");
  MustRun("ffmpeg -nostdin -v error -y -stream_loop -1 -i '" + source.string() + "' -t " +
          std::to_string(seconds) + " -ar 16000 -ac 1 -c:a pcm_s16le -f wav '" + partial.string() + "'");
  fs::rename(partial, target);
  return target;
}


}  // namespace lumenote::test
