#pragma once
// Reading JSON files and writing text files whole.
//
// Thread safety: the functions keep no state; concurrent calls on different files are safe.

#include <nlohmann/json.hpp>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

namespace lumenote {

// A file that cannot be opened for reading.
class EFOpenError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A file that cannot be created or written.
class EFCreateError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Text that is not one JSON value.
class EJsonParseError : public std::runtime_error {
 public:
  EJsonParseError() : std::runtime_error("Failed to parse JSON") {}
};

// The UTF-8 byte-order mark that the program's text files begin with.
inline constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

// Reads the whole file as UTF-8 and parses it as one JSON value; a leading byte-order mark is
// skipped. Raises EFOpenError when the file cannot be read and EJsonParseError ("Failed to parse
// JSON") when the text is not exactly one JSON value.
nlohmann::json LoadJsonFile(const std::filesystem::path& fileName);
// The same, keeping the members of every object in the file's order (for files written back).
nlohmann::ordered_json LoadOrderedJsonFile(const std::filesystem::path& fileName);

// Replaces the file with the given bytes so that a reader sees either the old file or the whole
// new one, never a part: the bytes go to a temporary file beside it, which is flushed to disk and
// then renamed over the target. Raises EFCreateError; the target is untouched on failure.
void WriteFileAtomically(const std::filesystem::path& fileName, std::string_view bytes);

}  // namespace lumenote
