#pragma once
// Reads CTranslate2's model.bin: a header (binary version, spec name, spec revision), named
// variables with shape, type and raw bytes, then aliases. Parsing reads only the headers and
// notes where each variable's bytes lie; ReadBytes then reads them straight into the caller's
// array, so the weights are held once (the file is neither mapped nor read whole). Every read
// is bounds-checked and a malformed file throws NllbError, never reads past the end.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace lumenote::nllb {

// Type codes as the file stores them (version 4 and later).
enum class DataType : uint8_t { kFloat32 = 0, kInt8 = 1, kInt16 = 2, kInt32 = 3, kFloat16 = 4, kBFloat16 = 5 };

size_t DataTypeSize(DataType type);

struct Variable {
  std::string name;
  DataType type = DataType::kFloat32;
  std::vector<uint32_t> shape;  // empty for a scalar
  uint64_t offset = 0;  // where the bytes start in the file
  size_t bytes = 0;

  size_t Elements() const;
  size_t Dim(size_t i) const { return i < shape.size() ? shape[i] : 0; }
};

class ModelFile {
 public:
  static constexpr uint32_t kNewestVersion = 6;

  // Throws NllbError when the file is missing, truncated or of an unknown version.
  explicit ModelFile(const std::filesystem::path& file);
  ~ModelFile();
  ModelFile(const ModelFile&) = delete;
  ModelFile& operator=(const ModelFile&) = delete;

  uint32_t Version() const { return version_; }
  const std::string& SpecName() const { return spec_name_; }
  uint32_t SpecRevision() const { return spec_revision_; }

  // Looks a variable up by name, following aliases (an alias of W also aliases W_scale).
  const Variable* Find(const std::string& name) const;
  const Variable& Require(const std::string& name) const;
  bool Has(const std::string& name) const { return Find(name) != nullptr; }
  std::vector<std::string> Names() const;

  // Reads the variable's var.bytes bytes into `out`; throws NllbError when the file fails.
  void ReadBytes(const Variable& var, void* out) const;

 private:
  class Cursor;
  void Parse();
  void ReadAt(uint64_t offset, void* out, size_t count) const;
  const Variable* FindDepth(const std::string& name, int depth) const;

  std::string path_;
  int fd_ = -1;
  uint64_t size_ = 0;
  uint32_t version_ = 0;
  std::string spec_name_;
  uint32_t spec_revision_ = 1;
  std::map<std::string, Variable> variables_;
  std::map<std::string, std::string> aliases_;
};

}  // namespace lumenote::nllb
