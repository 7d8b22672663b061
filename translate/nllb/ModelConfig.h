#pragma once
// config.json and the shared vocabulary of a converted model folder.

#include <filesystem>
#include <string>
#include <unordered_map>
#include <vector>

namespace lumenote::nllb {

struct ModelConfig {
  bool add_source_bos = false;
  bool add_source_eos = false;
  std::string bos_token = "<s>";
  std::string eos_token = "</s>";
  std::string unk_token = "<unk>";
  std::string decoder_start_token = "</s>";
  float layer_norm_epsilon = 0.0f;  // 0: the layer norm's own default
};

// Reads config.json; a folder without one (written before binary version 6) gets NLLB's values.
ModelConfig LoadConfig(const std::filesystem::path& model_dir);

// Token strings by id: shared_vocabulary.json (an array of strings), else shared_vocabulary.txt
// (one token per line).
class Vocabulary {
 public:
  Vocabulary(const std::filesystem::path& model_dir, const std::string& unk_token);

  int Size() const { return static_cast<int>(tokens_.size()); }
  const std::string& Token(int id) const { return tokens_.at(id); }
  // The id of a token, or -1.
  int Find(const std::string& token) const;
  // The id of a token, or the unknown token's id.
  int IdOf(const std::string& token) const;
  int UnkId() const { return unk_id_; }

 private:
  void Index(const std::string& unk_token);

  std::vector<std::string> tokens_;
  std::unordered_map<std::string, int> ids_;
  int unk_id_ = 0;
};

}  // namespace lumenote::nllb
