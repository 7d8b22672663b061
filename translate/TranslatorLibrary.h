#pragma once
// The process-wide binding of the nllb library, shared by every TFMXTranslator.
// Internal to the translate folder; the public operations are in FMXNllb.h.

#include "translate/nllb/nllb.h"

namespace lumenote::translator_library {

using TNllbInit = void* (*)(const char* model_dir, const char* spm_model);
// Both translation calls return 0 on success, 1 or 2 for an unknown source or target language
// code, any other value for another failure.
using TNllbTranslate = int (*)(void* handle, const char* text, const char* src_lang,
                               const char* tgt_lang, char* out, int out_size);
using TNllbTranslateThreads = int (*)(void* handle, const char* text, const char* src_lang,
                                      const char* tgt_lang, char* out, int out_size, int threads);
using TNllbTranslateGuarded = int (*)(void* handle, const char* text, const char* src_lang, const char* tgt_lang,
                                      char* out, int out_size, int threads, const nllb_guard_params* guards);
using TNllbDefaultGuardParams = nllb_guard_params (*)();
using TNllbUninit = void (*)(void* handle);

struct TEntryPoints {
  TNllbInit init = nullptr;
  TNllbTranslate translate = nullptr;
  TNllbUninit uninit = nullptr;
  // Optional: a library without it computes on threads of its own choosing.
  TNllbTranslateThreads translateThreads = nullptr;
  // Optional, both or neither: a library without them translates unguarded.
  TNllbTranslateGuarded translateGuarded = nullptr;
  TNllbDefaultGuardParams defaultGuardParams = nullptr;
};

// The entry points of the bound library; all null while unbound.
TEntryPoints EntryPoints();

// Opens a translator handle and counts it, so that the library stays bound while the handle
// lives. Binds the library first. Returns null when nllb_init fails.
void* OpenHandle(const char* model_dir, const char* spm_model);
// Closes a handle from OpenHandle (null is ignored).
void CloseHandle(void* handle) noexcept;

}  // namespace lumenote::translator_library
