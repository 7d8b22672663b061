/*
 * Turns text into model token ids with SentencePiece and turns ids back into text. The link is the
 * piece string: each SentencePiece id is mapped to the vocabulary id of the same string. The
 * constructor marks in is_piece_ which vocabulary ids are ordinary pieces, so Decode keeps only
 * those and skips control tokens and any id outside the vocabulary.
 */
#include "translate/nllb/Tokenizer.h"

#include <sentencepiece_processor.h>

#include "translate/nllb/ModelConfig.h"
#include "translate/nllb/NllbError.h"

namespace lumenote::nllb {

namespace {

const std::string kSpaceMark = "\xE2\x96\x81";  // U+2581, SentencePiece's word boundary

}  // namespace

Tokenizer::Tokenizer(const std::filesystem::path& spm_model, const Vocabulary& vocabulary)
    : vocabulary_(vocabulary), processor_(std::make_unique<sentencepiece::SentencePieceProcessor>()) {
  if (!std::filesystem::is_regular_file(spm_model))
    throw NllbError("the SentencePiece model " + spm_model.string() + " does not exist");
  const auto status = processor_->Load(spm_model.string());
  if (!status.ok())
    throw NllbError("cannot load the SentencePiece model " + spm_model.string() + ": " + status.ToString());
  // One flag per vocabulary id, 0 by default, so tokens that SentencePiece does not produce as
  // normal pieces stay unflagged.
  is_piece_.assign(vocabulary.Size(), 0);
  int pieces = 0;
  // The check below allows at most pieces/100 missing, using integer division. For example, 256000
  // pieces allow 2560 missing, while fewer than 100 pieces allow none.
  int missing = 0;
  for (int id = 0; id < processor_->GetPieceSize(); ++id) {
    // Control, unknown and unused pieces are neither counted nor flagged.
    if (processor_->IsControl(id) || processor_->IsUnknown(id) || processor_->IsUnused(id)) continue;
    ++pieces;
    const int vocab_id = vocabulary.Find(processor_->IdToPiece(id));
    if (vocab_id < 0)
      ++missing;
    else
      is_piece_[vocab_id] = 1;
  }
  // The tokenizer must be the one the model was trained with: nearly all of its pieces are
  // tokens of the model.
  if (pieces == 0 || missing > pieces / 100)
    throw NllbError("the SentencePiece model " + spm_model.string() + " does not match the model's vocabulary (" +
                    std::to_string(missing) + " of " + std::to_string(pieces) + " pieces missing)");
}

Tokenizer::~Tokenizer() = default;

std::vector<int> Tokenizer::Encode(const std::string& text) const {
  std::vector<int> spm_ids;
  const auto status = processor_->Encode(text, &spm_ids);
  if (!status.ok()) throw NllbError("cannot tokenise the text: " + status.ToString());
  std::vector<int> ids;
  ids.reserve(spm_ids.size());
  for (int spm_id : spm_ids)
    ids.push_back(processor_->IsUnknown(spm_id) ? vocabulary_.UnkId() : vocabulary_.IdOf(processor_->IdToPiece(spm_id)));
  return ids;
}

std::string Tokenizer::Decode(const std::vector<int>& ids) const {
  std::string joined;
  for (int id : ids)
    if (id >= 0 && id < static_cast<int>(is_piece_.size()) && is_piece_[id]) joined += vocabulary_.Token(id);
  std::string text;
  text.reserve(joined.size());
  for (size_t i = 0; i < joined.size();) {
    // Each word-boundary mark becomes one space; every other byte is copied unchanged.
    if (joined.compare(i, kSpaceMark.size(), kSpaceMark) == 0) {
      text += ' ';
      i += kSpaceMark.size();
    } else {
      text += joined[i++];
    }
  }
  // Only leading spaces are removed, because the first piece usually starts with a boundary mark;
  // trailing spaces are kept.
  const auto first = text.find_first_not_of(' ');
  return first == std::string::npos ? std::string() : text.substr(first);
}

}  // namespace lumenote::nllb
