/*
 * Keeps one process-wide binding of the nllb shared library behind a single mutex: its file name,
 * the dlopen handle, the resolved entry points and a count of translator handles open on it.
 * LoadLocked opens the library and resolves three required and three optional symbols. OpenHandle
 * binds on demand and counts each handle it creates, CloseHandle uncounts it, and
 * UnloadTranslatorLibrary closes the library only while that count is zero. EntryPoints hands out
 * a copy of the function pointers, which callers use without holding the lock.
 */
#include "translate/TranslatorLibrary.h"

#include "translate/FMXNllb.h"

#include <dlfcn.h>

#include <cstdio>
#include <mutex>
#include <string>

namespace lumenote {
namespace {

// Caps the loader's message so that, next to the library name, it fits the 512-byte buffer of
// FormatMessage.
constexpr std::size_t kMaxLoaderMessage = 256;

// All fields below are guarded by Lock().
struct TBinding {
  std::string name = "libnllb.so";
  void* library = nullptr;
  translator_library::TEntryPoints entry;
  int openHandles = 0;  // handles from OpenHandle not yet closed
};

std::mutex& Lock() {
  // Function-local statics are built on first use, so the lock and the binding exist before any
  // caller touches them.
  static std::mutex lock;
  return lock;
}

TBinding& Binding() {
  static TBinding binding;
  return binding;
}

std::string FormatMessage(const char* format, const std::string& a, const std::string& b = {}) {
  char text[512];
  // snprintf truncates past 511 characters; a format with one %s ignores the second argument.
  std::snprintf(text, sizeof text, format, a.c_str(), b.c_str());
  return text;
}

std::string LoaderMessage() {
  const char* error = dlerror();
  std::string message = error != nullptr ? error : "unknown error";
  if (message.size() > kMaxLoaderMessage) message.resize(kMaxLoaderMessage);
  return message;
}

template <typename TFunction>
TFunction Resolve(void* library, const char* name) {
  void* symbol = dlsym(library, name);
  if (symbol == nullptr) {
    // A missing required symbol closes the library before throwing, so the binding stays unbound.
    dlclose(library);
    throw ETranslateError(FormatMessage("Load %s failed!", name));
  }
  return reinterpret_cast<TFunction>(symbol);
}

// The loader's own search first (LD_LIBRARY_PATH, the caller's RUNPATH, the system folders),
// then the folder where this build put the nllb library. The second step matters under
// AddressSanitizer, whose dlopen interceptor hides the executable's RUNPATH from the loader.
void* OpenLibrary(const std::string& name, std::string& error) {
  // RTLD_NOW resolves every symbol at load time, so a library with unresolvable symbols fails here
  // and not at its first call.
  void* library = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library != nullptr) return library;
  // The message of the first attempt is kept even if the fallback fails too.
  error = LoaderMessage();
#ifdef LUMENOTE_NLLB_LIBRARY_DIR
  // Only a bare file name is retried in the build folder; a name with a slash is taken as given.
  if (name.find('/') == std::string::npos) {
    const std::string built = std::string(LUMENOTE_NLLB_LIBRARY_DIR) + "/" + name;
    library = dlopen(built.c_str(), RTLD_NOW | RTLD_LOCAL);
  }
#endif
  return library;
}

void LoadLocked(TBinding& binding) {
  if (binding.library != nullptr) return;
  std::string error;
  void* library = OpenLibrary(binding.name, error);
  if (library == nullptr) {
    throw ETranslateError(FormatMessage("Can not load %s %s", binding.name, error));
  }
  translator_library::TEntryPoints entry;
  entry.init = Resolve<translator_library::TNllbInit>(library, "nllb_init");
  entry.translate = Resolve<translator_library::TNllbTranslate>(library, "nllb_translate");
  entry.uninit = Resolve<translator_library::TNllbUninit>(library, "nllb_uninit");
  entry.translateThreads =
      reinterpret_cast<translator_library::TNllbTranslateThreads>(dlsym(library, "nllb_translate_threads"));
  entry.translateGuarded =
      reinterpret_cast<translator_library::TNllbTranslateGuarded>(dlsym(library, "nllb_translate_guarded"));
  entry.defaultGuardParams =
      reinterpret_cast<translator_library::TNllbDefaultGuardParams>(dlsym(library, "nllb_default_guard_params"));
  // Guarded calls need their default parameters, so a library missing either symbol gets both
  // cleared, and Translate falls back to the unguarded entry points.
  if (entry.translateGuarded == nullptr || entry.defaultGuardParams == nullptr) {
    entry.translateGuarded = nullptr;
    entry.defaultGuardParams = nullptr;
  }
  // The binding is filled in only after every required symbol has resolved.
  binding.library = library;
  binding.entry = entry;
}

}  // namespace

std::string TranslatorLibraryName() {
  std::lock_guard guard(Lock());
  return Binding().name;
}

void SetTranslatorLibraryName(const std::string& name) {
  std::lock_guard guard(Lock());
  Binding().name = name;
}

void LoadTranslatorLibrary() {
  std::lock_guard guard(Lock());
  LoadLocked(Binding());
}

void UnloadTranslatorLibrary() {
  std::lock_guard guard(Lock());
  TBinding& binding = Binding();
  // Another translator's open handle still runs code of the library: it keeps the library
  // bound until it deactivates, instead of calling into unmapped code.
  if (binding.library == nullptr || binding.openHandles > 0) return;
  dlclose(binding.library);
  binding.library = nullptr;
  // Clearing the entry points makes LoopGuardsAvailable false and leaves no pointers into the
  // closed library in later EntryPoints copies.
  binding.entry = {};
}

bool TranslatorLibraryLoaded() {
  std::lock_guard guard(Lock());
  return Binding().library != nullptr;
}

namespace translator_library {

TEntryPoints EntryPoints() {
  std::lock_guard guard(Lock());
  return Binding().entry;
}

void* OpenHandle(const char* model_dir, const char* spm_model) {
  std::lock_guard guard(Lock());
  TBinding& binding = Binding();
  LoadLocked(binding);
  // A handle is counted only when init returned one, so a failed open never keeps the library from
  // unloading.
  void* handle = binding.entry.init(model_dir, spm_model);
  if (handle != nullptr) ++binding.openHandles;
  return handle;
}

void CloseHandle(void* handle) noexcept {
  // A null handle returns before the lock is taken, so Deactivate can run on a translator that has
  // no handle.
  if (handle == nullptr) return;
  std::lock_guard guard(Lock());
  TBinding& binding = Binding();
  binding.entry.uninit(handle);
  --binding.openHandles;
}

}  // namespace translator_library
}  // namespace lumenote
