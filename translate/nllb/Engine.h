#pragma once
// The translation engine behind the C interface, also used directly by tests and benchmarks:
// model folder and tokenizer loading, source and target tokens as NLLB expects them, decoding
// and detokenisation. Not thread-safe: the C interface serialises calls per handle.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "translate/nllb/BeamSearch.h"
#include "translate/nllb/Model.h"
#include "translate/nllb/ModelConfig.h"

namespace lumenote::nllb {

// Limits against looping output (nllb_guard_params).
struct TranslationGuards {
  float max_length_ratio = 0.0f;  // of the source tokens; 0 or less: no limit of its own
  int max_length_extra = 0;
  int no_repeat_ngram_size = 0;
};

class ThreadPool;
class Tokenizer;
class Transformer;

class Engine {
 public:
  static constexpr int kMaxInputLength = 1024;

  // Throws NllbError with the reason when the folder or the tokenizer cannot be used.
  // `threads` counts the caller; 0 uses every hardware thread.
  Engine(const std::filesystem::path& model_dir, const std::filesystem::path& spm_model, int threads = 0);
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // Sentence by sentence, joined by one space (with none for Chinese and Japanese targets);
  // empty for text without pieces. Throws UnknownLanguageError for a code that is not one of
  // NLLB-200's 202 languages (or that the vocabulary lacks).
  std::string Translate(const std::string& text, const std::string& src_lang, const std::string& tgt_lang);
  // As Translate, each sentence decoded with the guards.
  std::string Translate(const std::string& text, const std::string& src_lang, const std::string& tgt_lang,
                        const TranslationGuards& guards);
  // The decoding options for one sentence of `source_length` tokens under the guards.
  SearchOptions GuardedOptions(int source_length, const TranslationGuards& guards) const;

  // The threads (the caller included) the next calls compute on: 1 to the pool's size; 0 or
  // less means all of them.
  void SetThreads(int threads);
  int Threads() const;

  // The source tokens of one sentence: [source language] pieces [end], cut to 1024 tokens
  // keeping the end token; empty when the sentence has no pieces.
  std::vector<int> SourceIds(const std::string& sentence, int src_lang_id) const;

  // The generated ids after the target language token, without the end token.
  std::vector<int> Generate(const std::vector<int>& source_ids, int tgt_lang_id);
  std::vector<int> Generate(const std::vector<int>& source_ids, int tgt_lang_id, const SearchOptions& options);

  // Teacher-forced decoding: the [V] logits after each of `decoder_inputs` (which start with
  // the decoder start token).
  std::vector<std::vector<float>> ForcedLogits(const std::vector<int>& source_ids,
                                               const std::vector<int>& decoder_inputs);

  std::vector<int> Tokenize(const std::string& text) const;
  std::string Detokenize(const std::vector<int>& ids) const;
  // The id of a language code or other token, or -1.
  int TokenId(const std::string& token) const;
  int EndId() const { return end_id_; }
  int StartId() const { return start_id_; }

  const Model& GetModel() const { return model_; }
  SearchOptions& Options() { return options_; }

 private:
  int LanguageId(const std::string& code, bool source) const;

  ModelConfig config_;
  std::unique_ptr<Vocabulary> vocabulary_;
  Model model_;
  std::unique_ptr<Tokenizer> tokenizer_;
  std::unique_ptr<ThreadPool> pool_;
  std::unique_ptr<Transformer> transformer_;
  SearchOptions options_;
  int end_id_ = 2;
  int start_id_ = 2;
};

}  // namespace lumenote::nllb
