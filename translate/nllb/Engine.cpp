/*
 * Loads an NLLB model folder and translates text with it. The constructor builds its parts in a
 * fixed order: the config names the special tokens, the vocabulary must match the model's size,
 * and the transformer comes last, made from the model and the pool. Translate resolves both
 * language codes, splits the text into sentences, turns each into source ids, and decodes it by
 * beam search with the target language as a forced prefix. It then detokenises and joins the
 * results. Bad folders and unknown codes surface as thrown exceptions.
 */
#include "translate/nllb/Engine.h"

#include <algorithm>
#include <cmath>

#include "translate/nllb/LanguageCodes.h"
#include "translate/nllb/ModelFile.h"
#include "translate/nllb/NllbError.h"
#include "translate/nllb/TextSplit.h"
#include "translate/nllb/ThreadPool.h"
#include "translate/nllb/Tokenizer.h"
#include "translate/nllb/Transformer.h"

namespace lumenote::nllb {

namespace {

// Strips spaces, tabs, CR and LF from both ends, so " fra_Latn " gives "fra_Latn"; a string of
// only those yields empty.
std::string TrimBlanks(const std::string& s) {
  const auto begin = s.find_first_not_of(" \t\r\n");
  if (begin == std::string::npos) return {};
  return s.substr(begin, s.find_last_not_of(" \t\r\n") - begin + 1);
}

}  // namespace

Engine::Engine(const std::filesystem::path& model_dir, const std::filesystem::path& spm_model, int threads) {
  if (!std::filesystem::is_directory(model_dir))
    throw NllbError("the model folder " + model_dir.string() + " does not exist");
  config_ = LoadConfig(model_dir);
  vocabulary_ = std::make_unique<Vocabulary>(model_dir, config_.unk_token);
  {
    // The ModelFile lives only in this block, for the duration of LoadModel.
    const ModelFile file(model_dir / "model.bin");
    model_ = LoadModel(file, config_.layer_norm_epsilon);
  }
  // Vocabulary ids must cover exactly the model's output rows, so a mismatch is rejected here
  // rather than during decoding.
  if (vocabulary_->Size() != model_.vocab_size)
    throw NllbError("the vocabulary has " + std::to_string(vocabulary_->Size()) + " tokens but the model " +
                    std::to_string(model_.vocab_size));
  end_id_ = vocabulary_->Find(config_.eos_token);
  start_id_ = vocabulary_->Find(config_.decoder_start_token);
  if (end_id_ < 0 || start_id_ < 0) throw NllbError("the vocabulary lacks the end or the decoder start token");
  // BeamSearch requires a decoder position row for every step up to max_length; this checks the
  // defaults held in options_.
  if (model_.DecoderPositions() < options_.max_length)
    throw NllbError("the decoder's position table is shorter than the decoding length");
  tokenizer_ = std::make_unique<Tokenizer>(spm_model, *vocabulary_);
  pool_ = std::make_unique<ThreadPool>(threads);
  transformer_ = std::make_unique<Transformer>(model_, *pool_);
}

Engine::~Engine() = default;

int Engine::TokenId(const std::string& token) const { return vocabulary_->Find(token); }

int Engine::LanguageId(const std::string& code, bool source) const {
  const std::string trimmed = TrimBlanks(code);
  // Any other token of the vocabulary (a word piece, <unk>) would be taken for a language.
  const int id = IsLanguageCode(trimmed) ? vocabulary_->Find(trimmed) : -1;
  if (id < 0) throw UnknownLanguageError(code, source);
  return id;
}

// Zero or less is replaced by the pool's size, so every thread is used.
void Engine::SetThreads(int threads) { pool_->SetThreads(threads > 0 ? threads : pool_->Size()); }

int Engine::Threads() const { return pool_->Threads(); }

std::vector<int> Engine::SourceIds(const std::string& sentence, int src_lang_id) const {
  const auto pieces = tokenizer_->Encode(sentence);
  if (pieces.empty()) return {};
  std::vector<int> ids;
  // The ids come out as [bos] source-language pieces end [end], with the bracketed ones only when
  // the config asks.
  if (config_.add_source_bos) ids.push_back(vocabulary_->IdOf(config_.bos_token));
  ids.push_back(src_lang_id);
  ids.insert(ids.end(), pieces.begin(), pieces.end());
  ids.push_back(end_id_);
  if (config_.add_source_eos) ids.push_back(end_id_);
  const int limit = std::min(kMaxInputLength, model_.EncoderPositions());
  // Over the limit, the tail is cut and the last kept id becomes the end token: 1030 ids with a
  // limit of 1024 keep 1023 ids plus end.
  if (static_cast<int>(ids.size()) > limit) {
    ids.resize(limit);
    ids.back() = end_id_;
  }
  return ids;
}

std::vector<int> Engine::Generate(const std::vector<int>& source_ids, int tgt_lang_id) {
  return Generate(source_ids, tgt_lang_id, options_);
}

std::vector<int> Engine::Generate(const std::vector<int>& source_ids, int tgt_lang_id, const SearchOptions& options) {
  if (source_ids.empty()) return {};
  const auto memory = transformer_->Encode(source_ids);
  // The target language id is the forced one-token prefix; the result starts with it, so it is
  // erased below.
  auto result = BeamSearch(*transformer_, memory, start_id_, {tgt_lang_id}, end_id_, options);
  if (!result.tokens.empty()) result.tokens.erase(result.tokens.begin());
  return result.tokens;
}

std::vector<std::vector<float>> Engine::ForcedLogits(const std::vector<int>& source_ids,
                                                     const std::vector<int>& decoder_inputs) {
  const auto memory = transformer_->Encode(source_ids);
  // One beam suffices because every input is forced; each step's logits are kept in input order.
  auto cache = transformer_->StartDecoding(memory, 1);
  std::vector<std::vector<float>> steps;
  for (int token : decoder_inputs) {
    std::vector<float> logits;
    transformer_->Step(cache, {token}, &logits);
    steps.push_back(std::move(logits));
  }
  return steps;
}

std::vector<int> Engine::Tokenize(const std::string& text) const { return tokenizer_->Encode(text); }

std::string Engine::Detokenize(const std::vector<int>& ids) const { return tokenizer_->Decode(ids); }

std::string Engine::Translate(const std::string& text, const std::string& src_lang, const std::string& tgt_lang) {
  return Translate(text, src_lang, tgt_lang, TranslationGuards{});
}

SearchOptions Engine::GuardedOptions(int source_length, const TranslationGuards& guards) const {
  SearchOptions options = options_;
  options.no_repeat_ngram_size = std::max(0, guards.no_repeat_ngram_size);
  // With ratio 1.5, 10 source ids and extra 5, the limit is ceil(15) + 5 + 1 = 21, then clamped
  // between min_length + 1 and the engine's own max_length.
  if (guards.max_length_ratio > 0.0f) {
    // The limit counts generated tokens; the decoding length counts the target prefix too.
    const int limit = static_cast<int>(std::ceil(guards.max_length_ratio * source_length)) +
                      std::max(0, guards.max_length_extra) + 1;
    options.max_length = std::clamp(limit, options.min_length + 1, options_.max_length);
  }
  return options;
}

std::string Engine::Translate(const std::string& text, const std::string& src_lang, const std::string& tgt_lang,
                              const TranslationGuards& guards) {
  const int src = LanguageId(src_lang, true);
  const int tgt = LanguageId(tgt_lang, false);
  // Without any active guard, the engine's default options are used unchanged.
  const bool guarded = guards.max_length_ratio > 0.0f || guards.no_repeat_ngram_size > 0;
  const char* separator = JoinsSentencesWithoutSpace(TrimBlanks(tgt_lang)) ? "" : " ";
  std::string joined;
  for (const auto& sentence : SplitSentences(text)) {
    const auto source = SourceIds(sentence, src);
    // Sentences without pieces and empty translations are skipped, so no separator is doubled.
    if (source.empty()) continue;
    const auto translated = Detokenize(guarded ? Generate(source, tgt, GuardedOptions(static_cast<int>(source.size()), guards))
                                               : Generate(source, tgt));
    if (translated.empty()) continue;
    if (!joined.empty()) joined += separator;
    joined += translated;
  }
  return joined;
}

}  // namespace lumenote::nllb
