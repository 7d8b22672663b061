#pragma once
// Reading JSON files (and, through platform/FileWrite.h, writing files whole).
//
// Thread safety: the functions keep no state; concurrent calls on different files are safe.

#include "platform/FileWrite.h"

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

}  // namespace lumenote
