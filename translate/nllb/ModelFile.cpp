/*
 * Opens model.bin with a POSIX descriptor, and the constructor immediately parses the headers with
 * a Cursor. The Cursor walks the file from offset 0 and records each variable's offset and size in
 * variables_, without reading the data, then fills aliases_. Later, ReadBytes uses positional
 * reads to fetch a variable's bytes into a caller's buffer, and Find resolves names through
 * aliases. The descriptor stays open for the object's lifetime and is closed on a failed
 * construction or in the destructor.
 */
#include "translate/nllb/ModelFile.h"

#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "translate/nllb/NllbError.h"

namespace lumenote::nllb {

namespace {

// Files before version 4 store only an item size, so a 2-byte item is taken as int16 and a 1-byte
// item as int8.
DataType TypeFromItemSize(uint8_t size) {
  switch (size) {
    case 4: return DataType::kFloat32;
    case 2: return DataType::kInt16;
    case 1: return DataType::kInt8;
    default: throw NllbError("model.bin has an unknown item size " + std::to_string(size));
  }
}

}  // namespace

// A bounds-checked cursor over the file's header fields; little-endian like every converter
// writes. Variable bytes are skipped, not read.
class ModelFile::Cursor {
 public:
  explicit Cursor(const ModelFile& file) : file_(file) {}

  template <typename T>
  T Read(const char* what) {
    // The raw bytes are copied into `value` as they are; ReadAt throws rather than leave it partly
    // filled.
    T value;
    file_.ReadAt(Take(sizeof(T), what), &value, sizeof(T));
    return value;
  }

  // A uint16 length that counts a trailing NUL, then the bytes and the NUL.
  std::string ReadString(const char* what) {
    // The length includes the NUL. For example, 5 covers "abcd" plus NUL, and the resize leaves
    // "abcd". A length of 0 would have no room for the NUL.
    const auto length = Read<uint16_t>(what);
    if (length == 0) throw NllbError(std::string("model.bin has an empty string for the ") + what);
    std::string text(length, '\0');
    file_.ReadAt(Take(length, what), text.data(), length);
    text.resize(length - 1);
    return text;
  }

  // Passes over `count` bytes; returns where they start.
  uint64_t Take(uint64_t count, const char* what) {
    // Comparing with size_ - pos_, rather than pos_ + count, cannot wrap around, since pos_ never
    // exceeds size_.
    if (count > file_.size_ - pos_) throw NllbError(std::string("model.bin is truncated (in the ") + what + ")");
    const uint64_t here = pos_;
    pos_ += count;
    return here;
  }

 private:
  const ModelFile& file_;
  uint64_t pos_ = 0;
};

size_t DataTypeSize(DataType type) {
  switch (type) {
    case DataType::kFloat32:
    case DataType::kInt32: return 4;
    case DataType::kInt16:
    case DataType::kFloat16:
    case DataType::kBFloat16: return 2;
    case DataType::kInt8: return 1;
  }
  // Reached only for a value outside the enumerators.
  return 0;
}

size_t Variable::Elements() const {
  // An empty shape, which is a scalar, counts as one element.
  size_t count = 1;
  for (auto dim : shape) count *= dim;
  return count;
}

ModelFile::ModelFile(const std::filesystem::path& file) : path_(file.string()) {
  // O_CLOEXEC keeps the descriptor from leaking into child processes started by exec.
  fd_ = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) throw NllbError("cannot open " + path_ + ": " + std::strerror(errno));
  struct stat info {};
  // Directories and devices are refused, and st_size is taken as the bound for every later Take.
  if (::fstat(fd_, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd_);
    throw NllbError(path_ + " is not a regular file");
  }
  size_ = static_cast<uint64_t>(info.st_size);
  ::posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL);  // a hint only: its result does not matter
  // A destructor does not run when a constructor throws, so the descriptor is closed here before
  // rethrowing.
  try {
    Parse();
  } catch (...) {
    ::close(fd_);
    throw;
  }
}

ModelFile::~ModelFile() { ::close(fd_); }

void ModelFile::ReadAt(uint64_t offset, void* out, size_t count) const {
  auto* to = static_cast<uint8_t*>(out);
  while (count > 0) {
    // pread takes its own offset and leaves the descriptor's position alone, so const reads need
    // no shared cursor. The loop continues after short reads and retries on EINTR. A return of 0
    // means the file ended before `count` bytes.
    const ssize_t got = ::pread(fd_, to, count, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0)
      throw NllbError("cannot read " + path_ + ": " + (got < 0 ? std::strerror(errno) : "the file became shorter"));
    to += got;
    offset += static_cast<uint64_t>(got);
    count -= static_cast<size_t>(got);
  }
}

void ModelFile::ReadBytes(const Variable& var, void* out) const { ReadAt(var.offset, out, var.bytes); }

void ModelFile::Parse() {
  Cursor in(*this);
  version_ = in.Read<uint32_t>("binary version");
  if (version_ < 2 || version_ > kNewestVersion)
    throw NllbError("model.bin has binary version " + std::to_string(version_) +
                    ", this library reads versions 2 to " + std::to_string(kNewestVersion));
  spec_name_ = in.ReadString("spec name");
  spec_revision_ = in.Read<uint32_t>("spec revision");

  const auto count = in.Read<uint32_t>("variable count");
  for (uint32_t i = 0; i < count; ++i) {
    Variable var;
    var.name = in.ReadString("variable name");
    const auto rank = in.Read<uint8_t>("variable rank");
    for (uint8_t d = 0; d < rank; ++d) var.shape.push_back(in.Read<uint32_t>("variable shape"));
    size_t bytes = 0;
    // From version 4 the file stores a type code and a byte count. Earlier files store an item
    // size and an element count, so a count of 10 with item size 2 gives 20 bytes of int16.
    if (version_ >= 4) {
      const auto code = in.Read<uint8_t>("variable type");
      if (code > static_cast<uint8_t>(DataType::kBFloat16))
        throw NllbError("model.bin variable " + var.name + " has an unknown type " + std::to_string(code));
      var.type = static_cast<DataType>(code);
      bytes = in.Read<uint32_t>("variable size");
    } else {
      var.type = TypeFromItemSize(in.Read<uint8_t>("variable item size"));
      bytes = size_t{in.Read<uint32_t>("variable size")} * DataTypeSize(var.type);
    }
    // Guard the element count against overflow before comparing it with the stored size.
    size_t elements = 1;
    for (auto dim : var.shape) {
      // Keeping elements at or below SIZE_MAX/8 means that multiplying by any item size, at most
      // 4, cannot overflow. A zero dimension skips the check and makes the count 0.
      if (dim != 0 && elements > SIZE_MAX / 8 / dim) throw NllbError("model.bin variable " + var.name + " is too large");
      elements *= dim;
    }
    if (elements * DataTypeSize(var.type) != bytes)
      throw NllbError("model.bin variable " + var.name + " has a size that does not match its shape");
    // Take checks that the data lies inside the file and skips past it without reading it.
    var.offset = in.Take(bytes, "variable data");
    var.bytes = bytes;
    // The name is copied first because the key and the moved Variable cannot both take var.name.
    // If a name repeats, emplace keeps the first entry.
    auto name = var.name;
    variables_.emplace(std::move(name), std::move(var));
  }
  if (version_ >= 3) {
    const auto aliases = in.Read<uint32_t>("alias count");
    for (uint32_t i = 0; i < aliases; ++i) {
      auto alias = in.ReadString("alias name");
      auto target = in.ReadString("alias target");
      aliases_.emplace(std::move(alias), std::move(target));
    }
  }
}

const Variable* ModelFile::Find(const std::string& name) const { return FindDepth(name, 0); }

const Variable* ModelFile::FindDepth(const std::string& name, int depth) const {
  // More than 8 hops is treated as an alias cycle and reported as not found.
  if (depth > 8) return nullptr;  // an alias cycle
  if (auto it = variables_.find(name); it != variables_.end()) return &it->second;
  if (auto it = aliases_.find(name); it != aliases_.end()) return FindDepth(it->second, depth + 1);
  // For example, if "a/weight" aliases "b/weight", then "a/weight_scale" is looked up as
  // "b/weight_scale".
  for (const std::string suffix : {"_scale", "_zero"}) {
    if (name.size() > suffix.size() && name.ends_with(suffix)) {
      const auto base = name.substr(0, name.size() - suffix.size());
      if (auto it = aliases_.find(base); it != aliases_.end()) return FindDepth(it->second + suffix, depth + 1);
    }
  }
  return nullptr;
}

const Variable& ModelFile::Require(const std::string& name) const {
  const auto* var = Find(name);
  if (var == nullptr) throw NllbError("model.bin has no variable " + name);
  return *var;
}

// Lists stored variables, then aliases, each group in sorted map order. Names reachable only
// through the suffix rule are not listed.
std::vector<std::string> ModelFile::Names() const {
  std::vector<std::string> names;
  for (const auto& [name, var] : variables_) names.push_back(name);
  for (const auto& [alias, target] : aliases_) names.push_back(alias);
  return names;
}

}  // namespace lumenote::nllb
