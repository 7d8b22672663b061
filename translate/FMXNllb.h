#pragma once
// TFMXTranslator: translation between two NLLB-200 languages through the nllb library
// (translate/nllb/), which this component binds at run time by file name.
//
// The binding is process-wide: LoadTranslatorLibrary dlopens "libnllb.so" through the dynamic
// loader's search (LD_LIBRARY_PATH, RUNPATH, the system folders) and, when that finds nothing,
// from the folder where the build put the nllb library; then it resolves nllb_init,
// nllb_translate and nllb_uninit, and nllb_translate_threads when the library has it. Nothing
// else is loaded: the engine lives inside the nllb library itself.
//
// A translation leases its compute threads from the process-wide budget
// (platform/ComputeThreads.h), shared with the recognisers, and tells the library how many it
// got.
//
// Thread safety: the binding is guarded by one process-wide lock. A TFMXTranslator is not
// locked: set its properties and Active on one thread; Translate may run on any thread while
// Active stays true (the nllb library serialises calls on one handle).

#include <stdexcept>
#include <string>

namespace lumenote {

// Every failure of the component, with its message ("No model file specified", ...).
class ETranslateError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The file name handed to dlopen, "libnllb.so" unless changed. A name with a slash is taken as
// a path. Changing it affects the next binding only.
std::string TranslatorLibraryName();
void SetTranslatorLibraryName(const std::string& name);

// Binds the library when it is not bound. Raises "Can not load %s %s" (library name, the
// loader's message) or "Load %s failed!" (the missing entry point, and leaves it unbound).
void LoadTranslatorLibrary();
// Releases the library when it is bound and no translator still holds an open handle (those
// keep it until they deactivate), so that the next LoadTranslatorLibrary binds it again.
void UnloadTranslatorLibrary();
// Whether the library is bound now.
bool TranslatorLibraryLoaded();

class TFMXTranslator {
 public:
  static constexpr int kOutputBufferSize = 1024;

  TFMXTranslator();
  ~TFMXTranslator();  // deactivates first
  TFMXTranslator(const TFMXTranslator&) = delete;
  TFMXTranslator& operator=(const TFMXTranslator&) = delete;

  const std::string& SourceLang() const { return FSourceLang; }
  void SetSourceLang(const std::string& value) { FSourceLang = value; }
  const std::string& TargetLang() const { return FTargetLang; }
  void SetTargetLang(const std::string& value) { FTargetLang = value; }
  // Folder of the converted model.
  const std::string& Model() const { return FModel; }
  void SetModel(const std::string& value) { FModel = value; }
  // SentencePiece tokenizer model file.
  const std::string& SpmModel() const { return FSpmModel; }
  void SetSpmModel(const std::string& value) { FSpmModel = value; }

  bool Active() const { return FActive; }
  // true: binds the library and opens a handle for Model and SpmModel ("No model file
  // specified", "No spm model file specified", "Failed to load translate model"); false: closes
  // the handle and releases the library. Nothing happens when the value is unchanged; a failed
  // activation leaves Active false.
  void SetActive(bool value);

  // Translates AText (UTF-8) from SourceLang to TargetLang, blocking. Raises "No Source Lang
  // specified" / "No Target Lang specified" when a code is blank, and the library's refusals:
  // "Unknown source language code <code>", "Unknown target language code <code>" (not one of
  // NLLB-200's 202 codes) or "Translation failed". An inactive translator returns the empty
  // string without calling the library.
  std::string Translate(const std::string& AText) const;

  // Guards against looping output (a length limit relative to the input and a repeated n-gram
  // block, nllb_translate_guarded with its default guards). Off: the translation is the library's
  // plain one, byte for byte. A library without the guarded entry point translates unguarded.
  // May change between translations; set it on the thread that translates, or while none runs.
  bool LoopGuards() const { return FLoopGuards; }
  void SetLoopGuards(bool on) { FLoopGuards = on; }
  // Whether the bound library offers the guards.
  static bool LoopGuardsAvailable();

 private:
  void Activate();
  void Deactivate() noexcept;

  std::string FSourceLang;
  std::string FTargetLang;
  std::string FModel;
  std::string FSpmModel;
  bool FActive = false;
  void* FHandle = nullptr;  // the library's translator handle, null while inactive
  bool FLoopGuards = false;
};

}  // namespace lumenote
