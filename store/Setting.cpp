/*
 * Reads and writes TSetting's eight subtitle settings as JSON. Load parses the file and demands
 * three integer members through RequiredInteger, which raises EJsonValueNotFound or EConvertError.
 * It then applies the optional members through setters, but only when they convert.
 * TryIntegerValue does the range-checked conversion for both kinds of member. ToJsonText writes
 * all eight members in a fixed order, and Save prepends the byte-order mark and replaces the file.
 * The language map turns display names into codes and back.
 */
#include "store/Setting.h"

#include <cmath>
#include <limits>
#include <optional>

namespace lumenote {
namespace {

using json = nlohmann::json;

// How a JSON value is called in conversion errors.
std::string JsonTypeName(const json& value) {
  // Every other type, including all three number kinds, reads as "JSON number". A boolean names
  // its value.
  switch (value.type()) {
    case json::value_t::object: return "JSON object";
    case json::value_t::array: return "JSON array";
    case json::value_t::string: return "JSON string";
    case json::value_t::boolean: return value.get<bool>() ? "JSON true" : "JSON false";
    case json::value_t::null: return "JSON null";
    default: return "JSON number";
  }
}

// A JSON number as an integer in [min, max]; a float counts when it holds a whole number.
template <typename T>
std::optional<T> TryIntegerValue(const json& value) {
  // The bounds are doubles only for the float check below. For int32_t they are exact.
  constexpr auto kMin = static_cast<double>(std::numeric_limits<T>::min());
  constexpr auto kMax = static_cast<double>(std::numeric_limits<T>::max());
  // Unsigned is tested first because is_number_integer is also true for unsigned values, and
  // reading one above INT64_MAX as int64_t would wrap.
  if (value.is_number_unsigned()) {
    const auto number = value.get<uint64_t>();
    // Only the upper bound is needed for an unsigned value. Example: 4294967295 exceeds 2147483647
    // for int32_t, so nullopt is returned.
    if (number > static_cast<uint64_t>(std::numeric_limits<T>::max())) return std::nullopt;
    return static_cast<T>(number);
  }
  if (value.is_number_integer()) {
    const auto number = value.get<int64_t>();
    if (number < static_cast<int64_t>(std::numeric_limits<T>::min()) ||
        number > static_cast<int64_t>(std::numeric_limits<T>::max())) {
      return std::nullopt;
    }
    return static_cast<T>(number);
  }
  if (value.is_number_float()) {
    const double number = value.get<double>();
    // Example: 24.0 passes and gives 24, while 24.5 fails the trunc test. NaN and infinity are
    // rejected by isfinite before any comparison or cast.
    if (!std::isfinite(number) || std::trunc(number) != number || number < kMin || number > kMax) {
      return std::nullopt;
    }
    return static_cast<T>(number);
  }
  return std::nullopt;
}

std::optional<std::string> TryStringValue(const json& value) {
  if (!value.is_string()) return std::nullopt;
  return value.get<std::string>();
}

// The target type names used in conversion errors.
template <typename T> constexpr const char* TypeName();
template <> constexpr const char* TypeName<int32_t>() { return "Integer"; }
template <> constexpr const char* TypeName<TAlphaColor>() { return "TAlphaColor"; }

template <typename T>
T RequiredInteger(const json& object, const char* key) {
  const auto member = object.find(key);
  if (member == object.end()) {
    throw EJsonValueNotFound(std::string("Value '") + key + "' not found");
  }
  // A member that is present but cannot convert, such as the string "24" or 24.5, raises
  // EConvertError naming both types.
  if (auto number = TryIntegerValue<T>(*member)) return *number;
  throw EConvertError("Conversion from " + JsonTypeName(*member) + " to " + TypeName<T>() +
                      " is not supported");
}

template <typename T, typename Setter>
void OptionalInteger(const json& object, const char* key, Setter set) {
  const auto member = object.find(key);
  if (member == object.end()) return;
  // A member of the wrong type or out of range is ignored silently, so the current value stays.
  if (auto number = TryIntegerValue<T>(*member)) set(*number);
}

template <typename Setter>
void OptionalString(const json& object, const char* key, Setter set) {
  const auto member = object.find(key);
  if (member == object.end()) return;
  if (auto text = TryStringValue(*member)) set(*text);
}

}  // namespace

// The rows' order is what LangMap shows and the order the lookups search.
TSetting::TSetting()
    : FLangMap{{"Chinese", "zho_Hans"},   {"Japanese", "jpn_Jpan"}, {"English", "eng_Latn"},
               {"French", "fra_Latn"},    {"Russian", "rus_Cyrl"},  {"Spanish", "spa_Latn"},
               {"Portuguese", "por_Latn"}, {"German", "deu_Latn"}} {}

void TSetting::Load(const std::filesystem::path& file) {
  const json root = LoadJsonFile(file);
  // An array or scalar root raises EInvalidCast before any member is read.
  if (!root.is_object()) throw EInvalidCast();

  // Required members are set one by one, so a failure at "FontColor" leaves the new FontSize
  // already in place.
  SetFontSize(RequiredInteger<int32_t>(root, "FontSize"));
  SetFontColor(RequiredInteger<TAlphaColor>(root, "FontColor"));
  SetTranscribeBufferDuration(RequiredInteger<int32_t>(root, "TranscribeBufferDuration"));

  OptionalString(root, "SourceLang", [this](const std::string& v) { SetSourceLang(v); });
  OptionalString(root, "TargetLang", [this](const std::string& v) { SetTargetLang(v); });
  OptionalInteger<int32_t>(root, "TranslationTH", [this](int32_t v) { SetTranslationTh(v); });
  OptionalInteger<int32_t>(root, "TransFontSize", [this](int32_t v) { SetTransFontSize(v); });
  OptionalInteger<TAlphaColor>(root, "TransFontColor",
                               [this](TAlphaColor v) { SetTransFontColor(v); });
}

std::string TSetting::ToJsonText() const {
  // ordered_json keeps the members in the order they are added; colours go in as unsigned
  // numbers so that the top bit never turns them negative.
  nlohmann::ordered_json object;
  object["FontSize"] = FFontSize;
  object["FontColor"] = FFontColor;
  object["TranscribeBufferDuration"] = FTranscribeBufferDuration;
  object["SourceLang"] = FSourceLang;
  object["TargetLang"] = FTargetLang;
  object["TranslationTH"] = FTranslationTh;
  object["TransFontSize"] = FTransFontSize;
  object["TransFontColor"] = FTransFontColor;
  // Text that is not valid UTF-8 is written with replacement characters rather than failing.
  return object.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

void TSetting::Save(const std::filesystem::path& file) const {
  // The mark is prepended to the compact text so that WriteFileAtomically receives the whole
  // content in one call.
  WriteFileAtomically(file, std::string(kUtf8Bom) + ToJsonText());
}

std::string TSetting::GetLangCode(const std::string& display) const {
  // A linear, case-sensitive search returns the first row whose name matches.
  for (const auto& [name, code] : FLangMap) {
    if (name == display) return code;
  }
  throw EListError("Item not found");
}

std::string TSetting::GetLangDisplay(const std::string& code) const {
  for (const auto& [name, rowCode] : FLangMap) {
    if (rowCode == code) return name;
  }
  // An unknown code gives an empty string, so SourceLangDisplay shows a blank instead of raising.
  return {};
}

TSetting& AppSetting() {
  static TSetting setting;
  return setting;
}

}  // namespace lumenote
