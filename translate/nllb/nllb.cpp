// The C interface: a handle is an Engine with the mutex that serialises calls on it.

#include "translate/nllb/nllb.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <exception>
#include <memory>
#include <mutex>
#include <string>

#include "translate/nllb/Engine.h"
#include "translate/nllb/NllbError.h"
#include "translate/nllb/TextSplit.h"

namespace {

// The void* that nllb_init hands out is a pointer to one of these.
struct Handle {
  std::mutex mutex;  // held for the whole of every call on the engine
  std::unique_ptr<lumenote::nllb::Engine> engine;
};

// Writes one line to standard error, prefixed with "nllb:" and the calling function's name.
void Report(const char* where, const char* what) { std::fprintf(stderr, "nllb: %s: %s\n", where, what); }

}  // namespace

extern "C" {

// The Handle is owned by a unique_ptr until the Engine is built. If the Engine constructor throws,
// the Handle is freed, and release happens only on success.
__attribute__((visibility("default"))) void* nllb_init(const char* model_dir, const char* spm_model) {
  if (model_dir == nullptr || spm_model == nullptr) {
    Report("nllb_init", "a path is null");
    return nullptr;
  }
  try {
    auto handle = std::make_unique<Handle>();
    handle->engine = std::make_unique<lumenote::nllb::Engine>(model_dir, spm_model);
    return handle.release();
  } catch (const std::exception& e) {
    Report("nllb_init", e.what());
  } catch (...) {
    Report("nllb_init", "unknown failure");
  }
  return nullptr;
}

__attribute__((visibility("default"))) nllb_guard_params nllb_default_guard_params(void) {
  nllb_guard_params params;
  params.max_length_ratio = 2.0f;
  params.max_length_extra = 10;
  params.no_repeat_ngram_size = 4;
  return params;
}

__attribute__((visibility("default"))) int nllb_translate_threads(void* handle, const char* text,
                                                                  const char* src_lang, const char* tgt_lang,
                                                                  char* out, int out_size, int threads) {
  // A null guards pointer makes the guarded call take the Translate overload without limits.
  return nllb_translate_guarded(handle, text, src_lang, tgt_lang, out, out_size, threads, nullptr);
}

__attribute__((visibility("default"))) int nllb_translate_guarded(void* handle, const char* text,
                                                                  const char* src_lang, const char* tgt_lang,
                                                                  char* out, int out_size, int threads,
                                                                  const nllb_guard_params* guards) {
  // out is emptied first, so each failure return below leaves the empty string in it.
  lumenote::nllb::CopyWholeCharacters("", out, out_size);
  if (handle == nullptr || text == nullptr || src_lang == nullptr || tgt_lang == nullptr) {
    Report("nllb_translate", "null handle or argument");
    return NLLB_FAILED;
  }
  auto* h = static_cast<Handle*>(handle);
  try {
    // The lock spans both SetThreads and Translate, so one call's thread count cannot change
    // another call's run; a thread count below 1 becomes 1.
    std::lock_guard lock(h->mutex);
    h->engine->SetThreads(std::max(1, threads));
    lumenote::nllb::TranslationGuards limits;
    if (guards != nullptr) {
      limits.max_length_ratio = guards->max_length_ratio;
      limits.max_length_extra = guards->max_length_extra;
      limits.no_repeat_ngram_size = guards->no_repeat_ngram_size;
    }
    const std::string translated = guards != nullptr ? h->engine->Translate(text, src_lang, tgt_lang, limits)
                                                     : h->engine->Translate(text, src_lang, tgt_lang);
    lumenote::nllb::CopyWholeCharacters(translated, out, out_size);
    return NLLB_OK;
  } catch (const lumenote::nllb::UnknownLanguageError& e) {
    Report("nllb_translate", e.what());
    // Source() tells whether the unknown code was the source or the target language.
    return e.Source() ? NLLB_UNKNOWN_SOURCE_LANGUAGE : NLLB_UNKNOWN_TARGET_LANGUAGE;
  } catch (const std::exception& e) {
    Report("nllb_translate", e.what());
  } catch (...) {
    Report("nllb_translate", "unknown failure");
  }
  return NLLB_FAILED;
}

__attribute__((visibility("default"))) int nllb_translate(void* handle, const char* text, const char* src_lang,
                                                          const char* tgt_lang, char* out, int out_size) {
  // The largest int is passed as the thread limit, so no cap is set here.
  return nllb_translate_threads(handle, text, src_lang, tgt_lang, out, out_size, std::numeric_limits<int>::max());
}

__attribute__((visibility("default"))) void nllb_uninit(void* handle) {
  // Deleting a null pointer does nothing, which is why null is ignored.
  delete static_cast<Handle*>(handle);
}

}  // extern "C"
