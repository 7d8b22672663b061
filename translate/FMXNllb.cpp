/*
 * Wraps one handle of the dynamically bound nllb library. SetActive binds the library and opens a
 * handle for the model folder and tokenizer file, or closes the handle and lets the library go.
 * Translate passes text through whichever translate entry point the binding offers, leasing cores
 * from the shared compute budget around the call. It then maps the library's result codes to
 * ETranslateError.
 */
#include "translate/FMXNllb.h"

#include "platform/ComputeThreads.h"
#include "translate/TranslatorLibrary.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <string_view>

namespace lumenote {
namespace {

// The library's results.
constexpr int kTranslated = 0;
// Any other nonzero result counts as a general failure.
constexpr int kUnknownSourceLanguage = 1;
constexpr int kUnknownTargetLanguage = 2;

// Blanks are the characters up to and including the space, as the language checks count them.
bool IsBlank(std::string_view text) {
  // An empty string counts as blank, as does one made only of tabs or spaces.
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) <= ' '; });
}

// File system errors read as false instead of throwing.
bool FolderExists(const std::string& path) {
  std::error_code error;
  return !path.empty() && std::filesystem::is_directory(path, error);
}

bool FileExists(const std::string& path) {
  std::error_code error;
  return !path.empty() && std::filesystem::exists(path, error) &&
         !std::filesystem::is_directory(path, error);
}

}  // namespace

TFMXTranslator::TFMXTranslator() : FSourceLang("eng_Latn"), FTargetLang("zho_Hans") {}

TFMXTranslator::~TFMXTranslator() {
  if (FActive) Deactivate();
}

void TFMXTranslator::SetActive(bool value) {
  if (value == FActive) return;
  if (value) {
    Activate();
  } else {
    Deactivate();
  }
  // FActive changes only after Activate returns, so an exception leaves the translator inactive.
  FActive = value;
}

void TFMXTranslator::Activate() {
  // The library is bound before the paths are checked, so a missing library is reported first.
  LoadTranslatorLibrary();
  if (!FolderExists(FModel)) throw ETranslateError("No model file specified");
  if (!FileExists(FSpmModel)) throw ETranslateError("No spm model file specified");
  FHandle = translator_library::OpenHandle(FModel.c_str(), FSpmModel.c_str());
  if (FHandle == nullptr) throw ETranslateError("Failed to load translate model");
}

void TFMXTranslator::Deactivate() noexcept {
  translator_library::CloseHandle(FHandle);
  FHandle = nullptr;
  // The library is released only when no other translator still holds a handle.
  UnloadTranslatorLibrary();
}

// False while the library is unbound, because unbinding clears the entry points.
bool TFMXTranslator::LoopGuardsAvailable() { return translator_library::EntryPoints().translateGuarded != nullptr; }

std::string TFMXTranslator::Translate(const std::string& AText) const {
  // The language checks come before the handle check, so even an inactive translator throws on a
  // blank code.
  if (IsBlank(FSourceLang)) throw ETranslateError("No Source Lang specified");
  if (IsBlank(FTargetLang)) throw ETranslateError("No Target Lang specified");
  if (FHandle == nullptr) return {};
  const auto entry = translator_library::EntryPoints();
  std::array<char, kOutputBufferSize> buffer{};
  int result;
  {
    // The recognisers compute beside the translator: all of them share the machine's cores.
    const TComputeLease lease(ComputeCores());
    // The guarded entry is used when asked for and present. Otherwise the threaded one is used,
    // or, when that is missing too, the plain one, which takes no thread count.
    if (FLoopGuards && entry.translateGuarded != nullptr) {
      const nllb_guard_params guards = entry.defaultGuardParams();
      result = entry.translateGuarded(FHandle, AText.c_str(), FSourceLang.c_str(), FTargetLang.c_str(), buffer.data(),
                                      kOutputBufferSize, lease.Count(), &guards);
    } else {
      result = entry.translateThreads != nullptr
                 ? entry.translateThreads(FHandle, AText.c_str(), FSourceLang.c_str(), FTargetLang.c_str(),
                                          buffer.data(), kOutputBufferSize, lease.Count())
                 : entry.translate(FHandle, AText.c_str(), FSourceLang.c_str(), FTargetLang.c_str(), buffer.data(),
                                   kOutputBufferSize);
    }
  }
  // The lease has already been returned when these errors are raised.
  switch (result) {
    case kTranslated: break;
    case kUnknownSourceLanguage: throw ETranslateError("Unknown source language code " + FSourceLang);
    case kUnknownTargetLanguage: throw ETranslateError("Unknown target language code " + FTargetLang);
    default: throw ETranslateError("Translation failed");
  }
  // The text ends at the first zero byte, or fills the whole buffer when there is none.
  const auto end = std::find(buffer.begin(), buffer.end(), '\0');
  return std::string(buffer.begin(), end);
}

}  // namespace lumenote
