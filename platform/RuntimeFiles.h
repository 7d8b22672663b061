#pragma once
// Every file and folder of the runtime folder the program reads or writes, in one place.
//
// The program runs with the runtime folder's bin/ as its working directory, so it reaches the
// others as "../<folder>/...". The runtime preparer (tools/runtime) works from the folder's root
// and turns these names into paths with RuntimePath.
//
// Header only, no state: safe from any thread.

#include <filesystem>
#include <string_view>

namespace lumenote {

// Folders.
inline constexpr const char* kDataFolder = "../Data/";
inline constexpr const char* kModelFolder = "../Model/";
inline constexpr const char* kRecordingsFolder = "../Recordings/";
inline constexpr const char* kClipsFolder = "../Clips/";
inline constexpr const char* kClipStillFolder = "../Data/Clip/";

// Data.
inline constexpr const char* kSettingFile = "../Data/Setting.json";
inline constexpr const char* kPreferencesFile = "../Data/Preferences.json";
inline constexpr const char* kCatalogueFile = "../Data/Lumenote.sqlite";
inline constexpr const char* kStationFile = "../Data/config.json";

// Models.
inline constexpr const char* kWhisperModelFile = "../Model/ggml-base.bin";
inline constexpr const char* kTranslateModelDir = "../Model/nllb-200-distilled-600M-int8";
inline constexpr const char* kTokenizerModelFile = "../Model/flores200_sacrebleu_tokenizer_spm.model";

// The path of one of the names above under a runtime folder's root: "../Model/x" -> root/Model/x.
inline std::filesystem::path RuntimePath(const std::filesystem::path& root, std::string_view name) {
  constexpr std::string_view kUp = "../";
  if (name.substr(0, kUp.size()) == kUp) name.remove_prefix(kUp.size());
  return root / std::filesystem::path(name);
}

}  // namespace lumenote
