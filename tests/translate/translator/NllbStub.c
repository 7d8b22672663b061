/* A stand-in for the nllb library that reports what the translator component passed to it.
 * Its counters live in the library, so they restart at zero whenever the library is really
 * unloaded and loaded again. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int inits; /* successful nllb_init calls since this copy of the library was loaded */

struct StubHandle {
  int number;
};

void* nllb_init(const char* model_dir, const char* spm_model) {
  (void)spm_model;
  if (strstr(model_dir, "reject") != NULL) return NULL;
  struct StubHandle* handle = malloc(sizeof *handle);
  handle->number = ++inits;
  return handle;
}

/* Writes "<clean|dirty>|<src>><tgt>|<text>|handle=<n>|inits=<n>|size=<n>", where dirty means
 * the caller's buffer was not zero-filled, and returns 0. The text "fill" fills the whole buffer
 * with 'x' and no terminator; the text "fail:<n>" writes "partial" and returns n. */
int nllb_translate(void* handle, const char* text, const char* src_lang, const char* tgt_lang,
                   char* out, int out_size) {
  int dirty = 0;
  for (int i = 0; i < out_size; ++i) dirty |= out[i] != 0;
  if (strcmp(text, "fill") == 0) {
    memset(out, 'x', (size_t)out_size);
    return 0;
  }
  if (strncmp(text, "fail:", 5) == 0) {
    snprintf(out, (size_t)out_size, "partial");
    return atoi(text + 5);
  }
  const int number = handle != NULL ? ((struct StubHandle*)handle)->number : 0;
  snprintf(out, (size_t)out_size, "%s|%s>%s|%s|handle=%d|inits=%d|size=%d",
           dirty ? "dirty" : "clean", src_lang, tgt_lang, text, number, inits, out_size);
  return 0;
}

void nllb_uninit(void* handle) { free(handle); }
