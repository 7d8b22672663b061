#ifndef LUMENOTE_NLLB_H
#define LUMENOTE_NLLB_H
/*
 * nllb: translation with an NLLB-200 model in CTranslate2's folder format, run on the CPU.
 *
 * Thread safety: a handle may be used from several threads. Calls on one handle are serialised
 * by a mutex that the handle owns (a second nllb_translate waits for the first to finish);
 * different handles run independently. nllb_uninit must not overlap any other call on the
 * same handle.
 *
 * Strings are NUL-terminated UTF-8. No function lets a C++ exception escape.
 */

#ifdef __cplusplus
extern "C" {
#endif

/* Loads the model folder (model.bin, config.json, shared_vocabulary.json or .txt) and the
 * SentencePiece model. Returns an opaque handle, or null when anything is missing or malformed;
 * the reason is then written to standard error. */
void* nllb_init(const char* model_dir, const char* spm_model);

/* Results of the translation calls. */
#define NLLB_OK 0
#define NLLB_UNKNOWN_SOURCE_LANGUAGE 1 /* not one of NLLB-200's 202 language codes */
#define NLLB_UNKNOWN_TARGET_LANGUAGE 2
#define NLLB_FAILED 3 /* null handle or argument, or a failure inside the engine */

/* Translates `text` from `src_lang` to `tgt_lang` (NLLB-200 codes such as "eng_Latn").
 * The translation is written to `out` as NUL-terminated UTF-8, cut to the longest prefix of
 * whole characters that fits in `out_size` bytes including the terminator. Long text is split
 * into sentences, each translated on its own, joined by one space (by none for Chinese and
 * Japanese). Returns NLLB_OK, or one of the failures above; `out` then receives the empty
 * string and the reason goes to standard error. Computes on every hardware thread. */
int nllb_translate(void* handle, const char* text, const char* src_lang, const char* tgt_lang,
                   char* out, int out_size);

/* As nllb_translate, on at most `threads` threads (the calling one included; at least 1). */
int nllb_translate_threads(void* handle, const char* text, const char* src_lang, const char* tgt_lang,
                           char* out, int out_size, int threads);

/* Guards against looping output, for nllb_translate_guarded. */
typedef struct nllb_guard_params {
  /* Decoding of a sentence stops after max_length_ratio * (its source tokens) + max_length_extra
   * tokens; a ratio of 0 or less sets no limit of its own. */
  float max_length_ratio;
  int max_length_extra;
  /* No n-gram of this many tokens is generated twice in one sentence (0: no block). */
  int no_repeat_ngram_size;
} nllb_guard_params;

/* The guards in force when a caller asks for them: 2 x the source + 10 tokens, no repeated
 * 4-gram. */
nllb_guard_params nllb_default_guard_params(void);

/* As nllb_translate_threads, with the guards; a null `guards` is nllb_translate_threads itself,
 * byte for byte. */
int nllb_translate_guarded(void* handle, const char* text, const char* src_lang, const char* tgt_lang,
                           char* out, int out_size, int threads, const nllb_guard_params* guards);

/* Frees the handle; null is ignored. */
void nllb_uninit(void* handle);

#ifdef __cplusplus
}
#endif

#endif /* LUMENOTE_NLLB_H */
