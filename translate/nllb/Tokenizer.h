#pragma once
// SentencePiece pieces mapped to the model's vocabulary by their strings, and back to text.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace sentencepiece {
class SentencePieceProcessor;
}

namespace lumenote::nllb {

class Vocabulary;

class Tokenizer {
 public:
  // Throws NllbError when the file is not a SentencePiece model or its pieces are not the
  // model's vocabulary.
  Tokenizer(const std::filesystem::path& spm_model, const Vocabulary& vocabulary);
  ~Tokenizer();

  // Vocabulary ids of the pieces of `text`; a piece the vocabulary lacks becomes the unknown id.
  std::vector<int> Encode(const std::string& text) const;

  // Joins the pieces of ordinary tokens (specials, language codes and fillers are dropped),
  // turns "▁" into spaces and removes the leading spaces, as SentencePiece decodes.
  std::string Decode(const std::vector<int>& ids) const;

 private:
  const Vocabulary& vocabulary_;
  std::unique_ptr<sentencepiece::SentencePieceProcessor> processor_;
  // Per vocabulary id: 1 when it is an ordinary SentencePiece piece, kept by Decode.
  std::vector<char> is_piece_;
};

}  // namespace lumenote::nllb
