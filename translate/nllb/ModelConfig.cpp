/*
 * Loads a model folder's config.json and shared vocabulary. LoadConfig starts from ModelConfig's
 * defaults and overwrites only the keys that are present with the expected JSON type, so a missing
 * file or an unknown key changes nothing. Vocabulary reads the token list from the JSON array,
 * else from the text file, then Index builds the string-to-id map and guarantees that the unknown
 * token has an id.
 */
#include "translate/nllb/ModelConfig.h"

#include <algorithm>
#include <fstream>
#include <iterator>

#include <nlohmann/json.hpp>

#include "translate/nllb/NllbError.h"

namespace lumenote::nllb {

namespace {

std::string ReadText(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw NllbError("cannot read " + file.string());
  // Binary mode keeps every byte, including any '\r', so the text-file path below can decide for
  // itself whether to strip line ends.
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// An absent key, or one holding another JSON type, leaves `value` at its default.
void ReadString(const nlohmann::json& json, const char* key, std::string& value) {
  if (auto it = json.find(key); it != json.end() && it->is_string()) value = it->get<std::string>();
}

void ReadBool(const nlohmann::json& json, const char* key, bool& value) {
  if (auto it = json.find(key); it != json.end() && it->is_boolean()) value = it->get<bool>();
}

}  // namespace

ModelConfig LoadConfig(const std::filesystem::path& model_dir) {
  ModelConfig config;
  const auto file = model_dir / "config.json";
  if (!std::filesystem::exists(file)) return config;
  // With a null callback and exceptions turned off, malformed JSON yields a discarded value rather
  // than a throw, and the next line turns that into an NllbError.
  const auto json = nlohmann::json::parse(ReadText(file), nullptr, false);
  if (json.is_discarded() || !json.is_object()) throw NllbError(file.string() + " is not a JSON object");
  ReadBool(json, "add_source_bos", config.add_source_bos);
  ReadBool(json, "add_source_eos", config.add_source_eos);
  ReadString(json, "bos_token", config.bos_token);
  ReadString(json, "eos_token", config.eos_token);
  ReadString(json, "unk_token", config.unk_token);
  // A null start token means the caller supplies it; for NLLB that is the end token.
  config.decoder_start_token = config.eos_token;
  // Only a string value replaces the end-token default; an absent key or a JSON null leaves it.
  ReadString(json, "decoder_start_token", config.decoder_start_token);
  // is_number also accepts an integer such as 0, which get<float> converts.
  if (auto it = json.find("layer_norm_epsilon"); it != json.end() && it->is_number())
    config.layer_norm_epsilon = it->get<float>();
  return config;
}

Vocabulary::Vocabulary(const std::filesystem::path& model_dir, const std::string& unk_token) {
  const auto json_file = model_dir / "shared_vocabulary.json";
  const auto text_file = model_dir / "shared_vocabulary.txt";
  if (std::filesystem::exists(json_file)) {
    const auto json = nlohmann::json::parse(ReadText(json_file), nullptr, false);
    if (json.is_discarded() || !json.is_array()) throw NllbError(json_file.string() + " is not a JSON array");
    for (const auto& token : json) {
      if (!token.is_string()) throw NllbError(json_file.string() + " holds a token that is not a string");
      tokens_.push_back(token.get<std::string>());
    }
  } else if (std::filesystem::exists(text_file)) {
    // Each '\n' ends a token. A final newline adds no empty token because the loop stops once
    // start reaches the end, so "a\nb\n" gives "a" and "b". An empty line in the middle still
    // becomes an empty token.
    const auto text = ReadText(text_file);
    size_t start = 0;
    while (start < text.size()) {
      auto end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      tokens_.push_back(text.substr(start, end - start));
      start = end + 1;
    }
    // Windows line ends are stripped only when every line has one.
    const bool all_cr = !tokens_.empty() &&
                        std::all_of(tokens_.begin(), tokens_.end(), [](const auto& t) { return t.ends_with('\r'); });
    if (all_cr)
      for (auto& t : tokens_) t.pop_back();
  } else {
    throw NllbError("the model folder has no shared vocabulary (shared_vocabulary.json or .txt)");
  }
  // An empty JSON array or an empty text file ends up here.
  if (tokens_.empty()) throw NllbError("the model's vocabulary is empty");
  Index(unk_token);
}

void Vocabulary::Index(const std::string& unk_token) {
  // emplace never overwrites an existing key, so a duplicated token keeps its lowest id.
  for (int id = 0; id < Size(); ++id) ids_.emplace(tokens_[id], id);  // the first occurrence wins
  // When the unknown token is missing, it is appended as a new last id, so Size() grows by one and
  // Token() can return it.
  if (Find(unk_token) < 0) {
    tokens_.push_back(unk_token);
    ids_.emplace(unk_token, Size() - 1);
  }
  unk_id_ = Find(unk_token);
}

int Vocabulary::Find(const std::string& token) const {
  const auto it = ids_.find(token);
  return it == ids_.end() ? -1 : it->second;
}

// Both an out-of-vocabulary string and an empty one map to the unknown id here; callers that must
// tell them apart use Find.
int Vocabulary::IdOf(const std::string& token) const {
  const int id = Find(token);
  return id < 0 ? unk_id_ : id;
}

}  // namespace lumenote::nllb
