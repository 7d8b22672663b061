/*
 * Loads a JSON file in two steps. ReadWholeFile takes the raw bytes, then ParseJsonFile strips a
 * leading UTF-8 byte-order mark and parses without exceptions, turning a failed parse into
 * EJsonParseError. The two public loaders differ only in the JSON value type they ask for, so both
 * raise the same errors in the same cases.
 */
#include "store/JsonFile.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

namespace lumenote {
namespace {

std::string ErrnoText(int error) { return std::strerror(error); }

std::string ReadWholeFile(const std::filesystem::path& fileName) {
  std::ifstream in(fileName, std::ios::binary);
  if (!in) {
    // errno is read right after the failed open, so the message carries the system's reason for
    // it.
    throw EFOpenError("Cannot open file \"" + fileName.string() + "\". " + ErrnoText(errno));
  }
  std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) {
    throw EFOpenError("Cannot read file \"" + fileName.string() + "\". " + ErrnoText(errno));
  }
  return bytes;
}

template <typename Json>
Json ParseJsonFile(const std::filesystem::path& fileName) {
  std::string text = ReadWholeFile(fileName);
  // Only a mark at the very start is removed; a mark anywhere else stays in the text and reaches
  // the parser.
  if (text.starts_with(kUtf8Bom)) text.erase(0, kUtf8Bom.size());
  // Without exceptions the parser answers "discarded" for anything that is not one value,
  // including invalid UTF-8 inside strings.
  Json value = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  // A discarded value is the parser's only failure signal when exceptions are off, so it is turned
  // into the one error type callers catch.
  if (value.is_discarded()) throw EJsonParseError();
  return value;
}

}  // namespace

nlohmann::json LoadJsonFile(const std::filesystem::path& fileName) {
  return ParseJsonFile<nlohmann::json>(fileName);
}

nlohmann::ordered_json LoadOrderedJsonFile(const std::filesystem::path& fileName) {
  return ParseJsonFile<nlohmann::ordered_json>(fileName);
}

}  // namespace lumenote
