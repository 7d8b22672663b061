/* A library that lacks nllb_translate, for the binding's "Load %s failed!" path. */
#include <stddef.h>

void* nllb_init(const char* model_dir, const char* spm_model) {
  (void)model_dir;
  (void)spm_model;
  return NULL;
}

void nllb_uninit(void* handle) { (void)handle; }
